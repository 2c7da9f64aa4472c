// The main window: a button that opens the file chooser and the list of
// result lines, one per archive processed.
#ifndef ZIP64MEND_QT_MAIN_WINDOW_H_
#define ZIP64MEND_QT_MAIN_WINDOW_H_

#include <QEvent>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "window/result_store.h"
#include "window/window_batches.h"

namespace Ui {
class MainWindow;
}
class QAction;
class QListView;
class ResultModel;
class QProgressBar;
class QPushButton;
class QTimer;

// Posted to the window once it is shown, so the command-line batch runs
// after the window has appeared.
constexpr QEvent::Type WM_PATCHPARAMS = static_cast<QEvent::Type>(QEvent::User + 1);
// Posted by the batches' thread when lines or progress are ready.
constexpr QEvent::Type WM_BATCHLINES = static_cast<QEvent::Type>(QEvent::User + 2);

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // `arguments`: the archive names of the command line, as the system's
  // bytes; `file_system`: where the batches open them.
  explicit MainWindow(std::vector<std::string> arguments, QWidget* parent = nullptr,
                      zip64mend::FileSystem& file_system = zip64mend::PlatformFileSystem());
  ~MainWindow() override;

  QPushButton* SelectButton() const;
  QListView* ResultList() const;
  // What the list shows, one row per line.
  const zip64mend::ResultStore& Results() const { return store_; }
  QProgressBar* BatchProgress() const;

  // Queues one archive's repair after the batches before it; its line
  // comes when it is done.
  void PatchSingleFile(const std::string& name);
  // Queues the archives named as one batch, as a drop of them does.
  void PatchFiles(const std::vector<std::string>& names);
  // Whether a batch is running or queued.
  bool Busy() const { return progress_.busy; }

  // The list's context menu and its shortcuts.
  QAction* CopyAction() const { return copy_; }
  QAction* SelectAllAction() const { return select_all_; }
  QAction* SaveReportAction() const { return save_report_; }
  QAction* CheckAction() const { return check_; }
  QAction* AboutAction() const { return about_; }

 public slots:
  void SelectButtonClick();
  // The selected lines to the clipboard, one per line, in list order.
  void CopySelectedLines();
  // Asks for a file and writes every line to it.
  void SaveReport();
  // Checks the central directories of the selected lines' archives; each
  // result comes to its line's tooltip and report.
  void CheckSelectedLines();
  void ShowAbout();

 protected:
  void LayOutControls();
  void OnFirstShow();
  void WMPatchParams();
  // Appends a bounded number of the lines that are ready and shows how
  // far the batches are; while busy, the fetch timer calls it again.
  void WMBatchLines();

  // Archives dropped from a file manager are patched in drop order.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void customEvent(QEvent* event) override;

 private:
  std::unique_ptr<Ui::MainWindow> ui_;
  const std::vector<std::string> arguments_;
  bool shown_ = false;  // the show event of the first show only
  bool painted_ = false;
  bool batch_waits_for_paint_ = false;
  // Moves the window, its frame included, wholly into the available area
  // of its screen, shrinking it where it does not fit.
  void FitIntoScreen();
  // Measures the lines from `first` on that may be wider than any before.
  void MeasureLines(size_t first);
  void ShowProgress();
  std::vector<size_t> SelectedRows() const;

  zip64mend::ResultStore store_;
  zip64mend::WidestLine widest_;
  ResultModel* model_;
  zip64mend::BatchProgress progress_;
  QTimer* progress_delay_;  // a batch shows its progress after a moment
  QTimer* fetch_timer_;     // fetches lines while busy
  bool closing_ = false;    // closed during a batch: finishing those in hand
  bool finished_ = false;   // nothing left in hand: the close goes through
  QAction* copy_;
  QAction* select_all_;
  QAction* save_report_;
  QAction* check_;
  QAction* about_;
  // Last: its thread ends before the window it posts to.
  std::unique_ptr<zip64mend::WindowBatches> batches_;
};

#endif  // ZIP64MEND_QT_MAIN_WINDOW_H_
