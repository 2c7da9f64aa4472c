#include "qt/main_window.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "qt/select_files_dialog.h"
#include "qt/system_names.h"
#include "ui_main_window.h"
#include "window/chooser_choice.h"

MainWindow::MainWindow(std::vector<std::string> arguments, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::MainWindow>()),
      arguments_(std::move(arguments)), progress_delay_(new QTimer(this)) {
  ui_->setupUi(this);
  move(173, 139);  // the form's stored place; uic sets only its size
  connect(ui_->SelectButton, &QPushButton::clicked, this, &MainWindow::SelectButtonClick);
  setAcceptDrops(true);
  // Only a batch that takes more than a moment shows its progress.
  progress_delay_->setSingleShot(true);
  progress_delay_->setInterval(300);
  connect(progress_delay_, &QTimer::timeout, this, [this] {
    ui_->BatchProgress->setVisible(progress_.busy);
  });
  batches_ = std::make_unique<zip64mend::WindowBatches>(
      [this] { QCoreApplication::postEvent(this, new QEvent(WM_BATCHLINES)); });
}

MainWindow::~MainWindow() { batches_.reset(); }

QPushButton* MainWindow::SelectButton() const { return ui_->SelectButton; }
QListWidget* MainWindow::ResultList() const { return ui_->ResultList; }
QProgressBar* MainWindow::BatchProgress() const { return ui_->BatchProgress; }

void MainWindow::PatchSingleFile(const std::string& name) {
  batches_->Queue(zip64mend::BatchNames({name}));
}

void MainWindow::WMBatchLines() {
  zip64mend::BatchProgress progress;
  const std::vector<std::string> lines = batches_->Take(&progress);
  QListWidget* list = ui_->ResultList;
  // The newest line stays in view, unless the user has scrolled up to read.
  QScrollBar* scroll = list->verticalScrollBar();
  const bool at_end = scroll->value() == scroll->maximum();
  QStringList added;
  added.reserve(static_cast<int>(lines.size()));
  for (const std::string& line : lines) added << FromSystemText(line);
  list->addItems(added);
  if (at_end && !lines.empty()) list->scrollToBottom();

  if (progress.busy && !progress_.busy) progress_delay_->start();
  progress_ = progress;
  QProgressBar* bar = ui_->BatchProgress;
  if (!progress.busy) {
    progress_delay_->stop();
    bar->hide();
    return;
  }
  // Until a walk has counted, the bar only says that work goes on.
  bar->setRange(0, progress.counted ? static_cast<int>(progress.total) : 0);
  bar->setValue(static_cast<int>(progress.done));
  bar->setFormat(progress.counted ? tr("%1 of %2").arg(progress.done).arg(progress.total)
                                  : tr("%1 done, counting").arg(progress.done));
  bar->setTextVisible(true);
}

void MainWindow::SelectButtonClick() {
  std::vector<std::string> choice;
  if (!SelectFilesDialog(this, choice, "*.zip",
                         "Select one or more ZIP files to patch"))
    return;
  batches_->Queue(zip64mend::ChoiceNames(choice));
}

void MainWindow::LayOutControls() {
  QListWidget* list = ui_->ResultList;
  list->resize(std::max(0, width() - 2 * list->x()),
               std::max(0, height() - list->y() - list->x()));
  QProgressBar* bar = ui_->BatchProgress;
  bar->resize(std::max(0, width() - bar->x() - list->x()), bar->height());
}

void MainWindow::OnFirstShow() {
  if (!arguments_.empty())
    QCoreApplication::postEvent(this, new QEvent(WM_PATCHPARAMS));
}

void MainWindow::WMPatchParams() {
  // The posted batch can arrive before the window's first paint (on xcb
  // before its first expose), and a window left blank through a long batch
  // looks hung: then the batch waits for that paint. A window started
  // minimised is never painted, and does not wait.
  if (!painted_ && !isMinimized()) {
    batch_waits_for_paint_ = true;
    return;
  }
  batches_->Queue(zip64mend::BatchNames(arguments_));
}

void MainWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  painted_ = true;
  if (batch_waits_for_paint_) {
    batch_waits_for_paint_ = false;
    QCoreApplication::postEvent(this, new QEvent(WM_PATCHPARAMS));
  }
}

namespace {

bool HoldsLocalFiles(const QMimeData* data) {
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) return true;
  return false;
}

}  // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (HoldsLocalFiles(event->mimeData())) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  if (!HoldsLocalFiles(event->mimeData())) return;
  event->acceptProposedAction();
  // Copy the names first: the drop's data lives only as long as the event.
  std::vector<std::string> names;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) names.push_back(LocalFileName(url));
  batches_->Queue(zip64mend::BatchNames(names));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOutControls();
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Restoring a minimised window shows it again; the batch runs once.
  if (shown_) return;
  shown_ = true;
  OnFirstShow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // No archive is started any more; those in hand (each a byte and a
  // flush) finish before the window goes.
  if (progress_.busy) {
    batches_->Stop();  // before anything else, which may take a while
    hide();
    batches_->Close();
  }
  QWidget::closeEvent(event);
}

void MainWindow::customEvent(QEvent* event) {
  if (event->type() == WM_PATCHPARAMS) WMPatchParams();
  if (event->type() == WM_BATCHLINES) WMBatchLines();
}
