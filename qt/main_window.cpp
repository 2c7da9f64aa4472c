#include "qt/main_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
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
#include "window/line_meaning.h"
#include "window/report.h"

namespace {

constexpr char kLastFolderKey[] = "chooser/lastFolder";

// The window reads as a frame named by its title to screen readers, not as
// a filler, which a plain top-level widget would.
QAccessibleInterface* MainWindowAccessible(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String("MainWindow") && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  return nullptr;
}

QAction* ListAction(QListWidget* list, const QString& text, QKeySequence keys) {
  auto* action = new QAction(text, list);
  action->setShortcut(keys);
  action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  list->addAction(action);
  return action;
}

}  // namespace

MainWindow::MainWindow(std::vector<std::string> arguments, QWidget* parent,
                       zip64mend::FileSystem& file_system)
    : QWidget(parent), ui_(std::make_unique<Ui::MainWindow>()),
      arguments_(std::move(arguments)), progress_delay_(new QTimer(this)) {
  static const bool accessible_installed = (QAccessible::installFactory(MainWindowAccessible), true);
  (void)accessible_installed;
  ui_->setupUi(this);
  move(173, 139);  // the form's stored place; uic sets only its size
  connect(ui_->SelectButton, &QPushButton::clicked, this, &MainWindow::SelectButtonClick);
  // Enter presses the focused button, as Space does.
  ui_->SelectButton->setAutoDefault(true);
  setAcceptDrops(true);

  // Several lines can be selected and copied, or the whole list saved.
  QListWidget* list = ui_->ResultList;
  copy_ = ListAction(list, tr("&Copy"), QKeySequence::Copy);
  select_all_ = ListAction(list, tr("Select &all"), QKeySequence::SelectAll);
  auto* separator = new QAction(list);
  separator->setSeparator(true);
  save_report_ = ListAction(list, tr("&Save report..."), QKeySequence::Save);
  list->insertAction(save_report_, separator);
  about_ = ListAction(list, tr("A&bout zip64mend"), QKeySequence());
  list->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(copy_, &QAction::triggered, this, &MainWindow::CopySelectedLines);
  connect(select_all_, &QAction::triggered, list, &QListWidget::selectAll);
  connect(save_report_, &QAction::triggered, this, &MainWindow::SaveReport);
  connect(about_, &QAction::triggered, this, &MainWindow::ShowAbout);

  // Only a batch that takes more than a moment shows its progress.
  progress_delay_->setSingleShot(true);
  progress_delay_->setInterval(zip64mend::kProgressDelay);
  connect(progress_delay_, &QTimer::timeout, this, [this] {
    ui_->BatchProgress->setVisible(progress_.busy);
  });
  batches_ = std::make_unique<zip64mend::WindowBatches>(
      [this] { QCoreApplication::postEvent(this, new QEvent(WM_BATCHLINES)); },
      zip64mend::kWindowJobs, file_system);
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
  // Added in one step: a line costs the same whatever the list's length.
  // Hovering over a line says what it means and what to do.
  list->setUpdatesEnabled(false);
  for (const std::string& line : lines) {
    auto* item = new QListWidgetItem(FromSystemText(line));
    item->setToolTip(item->text() + "\n\n" +
                     QString::fromStdString(zip64mend::LineMeaning(line)));
    list->addItem(item);
  }
  list->setUpdatesEnabled(true);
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
  QSettings settings;
  const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  const QString folder = FromSystemText(zip64mend::ChooserStartFolder(
      ToSystemName(settings.value(kLastFolderKey).toString()), ToSystemName(home)));
  std::vector<std::string> choice;
  const bool chosen = SelectFilesDialog(this, choice, "*.zip",
                                        "Select one or more ZIP files to patch", folder);
  ui_->SelectButton->setFocus();
  if (!chosen) return;
  settings.setValue(kLastFolderKey, FromSystemText(zip64mend::ChoiceFolder(choice)));
  batches_->Queue(zip64mend::ChoiceNames(choice));
}

std::vector<std::string> MainWindow::AllLines() const {
  std::vector<std::string> lines;
  for (int row = 0; row < ui_->ResultList->count(); ++row)
    lines.push_back(ui_->ResultList->item(row)->text().toStdString());
  return lines;
}

void MainWindow::CopySelectedLines() {
  QListWidget* list = ui_->ResultList;
  std::vector<std::string> lines;
  for (int row = 0; row < list->count(); ++row)
    if (list->item(row)->isSelected()) lines.push_back(list->item(row)->text().toStdString());
  if (lines.empty()) return;
  QGuiApplication::clipboard()->setText(QString::fromStdString(zip64mend::ReportText(lines, "\n")));
}

void MainWindow::SaveReport() {
  QSettings settings;
  const QString folder = FromSystemText(zip64mend::ChooserStartFolder(
      ToSystemName(settings.value(kLastFolderKey).toString()),
      ToSystemName(QStandardPaths::writableLocation(QStandardPaths::HomeLocation))));
  QFileDialog dialog(this, tr("Save report"), folder + "/zip64mend-report.txt",
                     tr("Text files (*.txt);;All files (*)"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setDefaultSuffix("txt");
  FitIntoAvailableArea(&dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().first();
  if (!zip64mend::SaveReport(ToSystemName(path), AllLines()))
    QMessageBox::warning(this, windowTitle(), tr("The report could not be saved to %1.").arg(path));
}

void MainWindow::ShowAbout() {
  QMessageBox::about(this, tr("About zip64mend"),
                     QString::fromStdString(zip64mend::AboutText(ZIP64MEND_VERSION)));
}

void MainWindow::FitIntoScreen() { FitIntoAvailableArea(this); }

void MainWindow::LayOutControls() {
  QListWidget* list = ui_->ResultList;
  list->resize(std::max(0, width() - 2 * list->x()),
               std::max(0, height() - list->y() - list->x()));
  QProgressBar* bar = ui_->BatchProgress;
  bar->resize(std::max(0, width() - bar->x() - list->x()), bar->height());
}

void MainWindow::OnFirstShow() {
  // Wholly on the screen whatever its size and scale, the stored place
  // and size notwithstanding; the button takes the keyboard.
  FitIntoScreen();
  ui_->SelectButton->setFocus();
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
  // Whatever the window has heard of it yet: a batch may have just begun.
  batches_->Stop();  // before anything else, which may take a while
  hide();
  batches_->Close();
  QWidget::closeEvent(event);
}

void MainWindow::customEvent(QEvent* event) {
  if (event->type() == WM_PATCHPARAMS) WMPatchParams();
  if (event->type() == WM_BATCHLINES) WMBatchLines();
}
