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
#include <QListView>
#include <QFontMetrics>
#include <QWindow>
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
#include "qt/result_model.h"
#include "ui_main_window.h"
#include "window/chooser_choice.h"
#include "words/line_meaning.h"
#include "words/printable_name.h"

namespace {

constexpr char kLastFolderKey[] = "chooser/lastFolder";

// The window reads as a frame named by its title to screen readers, not as
// a filler, which a plain top-level widget would.
QAccessibleInterface* MainWindowAccessible(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String("MainWindow") && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  return nullptr;
}

QAction* ListAction(QListView* list, const QString& text, QKeySequence keys) {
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
      arguments_(std::move(arguments)), model_(new ResultModel(store_, this)),
      progress_delay_(new QTimer(this)), fetch_timer_(new QTimer(this)) {
  static const bool accessible_installed = (QAccessible::installFactory(MainWindowAccessible), true);
  (void)accessible_installed;
  ui_->setupUi(this);
  move(173, 139);  // the form's stored place; uic sets only its size
  connect(ui_->SelectButton, &QPushButton::clicked, this, &MainWindow::SelectButtonClick);
  // Enter presses the focused button, as Space does.
  ui_->SelectButton->setAutoDefault(true);
  setAcceptDrops(true);

  // A virtual list: rows are read from the store as they are drawn, all
  // of one height, so a million lines cost no more to show than ten.
  QListView* list = ui_->ResultList;
  list->setModel(model_);
  list->setItemDelegate(new ResultDelegate(widest_, list));
  // Several lines can be selected and copied, or the whole list saved.
  copy_ = ListAction(list, tr("&Copy"), QKeySequence::Copy);
  select_all_ = ListAction(list, tr("Select &all"), QKeySequence::SelectAll);
  check_ = ListAction(list, tr("C&heck"), QKeySequence());
  auto* separator = new QAction(list);
  separator->setSeparator(true);
  save_report_ = ListAction(list, tr("&Save report..."), QKeySequence::Save);
  list->insertAction(save_report_, separator);
  about_ = ListAction(list, tr("A&bout zip64mend"), QKeySequence());
  list->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(copy_, &QAction::triggered, this, &MainWindow::CopySelectedLines);
  connect(select_all_, &QAction::triggered, list, &QListView::selectAll);
  connect(save_report_, &QAction::triggered, this, &MainWindow::SaveReport);
  connect(check_, &QAction::triggered, this, &MainWindow::CheckSelectedLines);
  connect(about_, &QAction::triggered, this, &MainWindow::ShowAbout);

  // Only a batch that takes more than a moment shows its progress.
  progress_delay_->setSingleShot(true);
  progress_delay_->setInterval(zip64mend::kProgressDelay);
  connect(progress_delay_, &QTimer::timeout, this, [this] {
    ui_->BatchProgress->setVisible(progress_.busy);
  });
  fetch_timer_->setInterval(zip64mend::kFetchInterval);
  connect(fetch_timer_, &QTimer::timeout, this, &MainWindow::WMBatchLines);
  batches_ = std::make_unique<zip64mend::WindowBatches>(
      [this] { QCoreApplication::postEvent(this, new QEvent(WM_BATCHLINES)); },
      zip64mend::kWindowJobs, file_system);
}

MainWindow::~MainWindow() { batches_.reset(); }

QPushButton* MainWindow::SelectButton() const { return ui_->SelectButton; }
QListView* MainWindow::ResultList() const { return ui_->ResultList; }
QProgressBar* MainWindow::BatchProgress() const { return ui_->BatchProgress; }

void MainWindow::PatchSingleFile(const std::string& name) { PatchFiles({name}); }

void MainWindow::PatchFiles(const std::vector<std::string>& names) {
  batches_->Queue(zip64mend::BatchNames(names));
}

void MainWindow::WMBatchLines() {
  QListView* list = ui_->ResultList;
  // The newest line stays in view, unless the user has scrolled up to read.
  QScrollBar* scroll = list->verticalScrollBar();
  const bool at_end = scroll->value() == scroll->maximum();
  const size_t before = store_.size();
  zip64mend::BatchProgress progress;
  batches_->Fetch(store_, &progress);
  if (store_.size() > before) {
    MeasureLines(before);
    model_->RowsAdded();
    if (at_end) list->scrollToBottom();
  }
  // While busy the timer fetches; a wake-up comes only for a new batch.
  if (progress.busy && !fetch_timer_->isActive()) fetch_timer_->start();
  if (!progress.busy) fetch_timer_->stop();
  if (progress.busy && !progress_.busy) progress_delay_->start();
  progress_ = progress;
  ShowProgress();
  if (closing_ && !progress.busy) {
    finished_ = true;
    close();
    return;
  }
  // Last, once the window is up to date: the box runs a loop of its own.
  if (!progress.failure.empty())
    QMessageBox::critical(this, windowTitle(),
                          FromSystemText(zip64mend::BatchFailureMessage(progress.failure)));
}

void MainWindow::ShowProgress() {
  QProgressBar* bar = ui_->BatchProgress;
  if (!progress_.busy) {
    progress_delay_->stop();
    bar->hide();
    return;
  }
  // A bar of no range shows no text: it always has one, the count so far
  // while a walk still counts.
  bar->setRange(0, static_cast<int>(std::max(progress_.total, progress_.done + 1)));
  bar->setValue(static_cast<int>(progress_.done));
  bar->setFormat(QString::fromStdString(closing_ ? zip64mend::FinishingText(progress_.in_hand)
                                                 : zip64mend::ProgressText(progress_)));
  bar->setTextVisible(true);
  if (closing_) bar->show();
}

void MainWindow::MeasureLines(size_t first) {
  // Only a line whose characters' advances add up to more than the widest
  // is shaped and measured: a few in a batch, not every one.
  const QFontMetrics metrics(ui_->ResultList->font());
  zip64mend::CharacterWidths widths;
  for (int c = 0; c < 128; ++c) widths.ascii[c] = metrics.horizontalAdvance(QChar(c));
  widths.widest = std::max(1, metrics.maxWidth());
  for (size_t row = first; row < store_.size(); ++row) {
    const std::string line = store_.Text(row);
    if (widest_.MayWiden(line, widths)) widest_.Offer(metrics.horizontalAdvance(FromSystemText(line)));
  }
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

std::vector<size_t> MainWindow::SelectedRows() const {
  std::vector<size_t> rows;
  for (const QItemSelectionRange& range : ui_->ResultList->selectionModel()->selection())
    for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(static_cast<size_t>(row));
  std::sort(rows.begin(), rows.end());  // in list order, however selected
  return rows;
}

void MainWindow::CopySelectedLines() {
  const std::vector<size_t> rows = SelectedRows();
  if (rows.empty()) return;
  QGuiApplication::clipboard()->setText(FromSystemText(store_.ReportText(rows, "\n")));
}

void MainWindow::CheckSelectedLines() {
  std::vector<zip64mend::WindowBatches::RowPath> rows;
  for (size_t row : SelectedRows()) rows.push_back({row, store_.Path(row)});
  batches_->QueueCheck(std::move(rows));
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
  if (!store_.Save(ToSystemName(path)))
    QMessageBox::warning(
        this, windowTitle(),
        tr("The report could not be saved to %1.")
            .arg(FromSystemText(zip64mend::PrintableName(ToSystemName(path)))));
}

void MainWindow::ShowAbout() {
  QMessageBox::about(this, tr("About zip64mend"),
                     QString::fromStdString(zip64mend::AboutText(ZIP64MEND_VERSION)));
}

void MainWindow::FitIntoScreen() { FitIntoAvailableArea(this); }

void MainWindow::LayOutControls() {
  QListView* list = ui_->ResultList;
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
  if (!finished_) {
    if (closing_) {  // already finishing
      event->ignore();
      return;
    }
    // No archive is started any more, whatever the window has heard of
    // the batches yet: one may have just begun.
    batches_->Stop();
    WMBatchLines();  // what is in hand now
    if (progress_.busy) {
      // The archives in hand finish first (a byte or two written and
      // flushed, or an appended tail's writes and flushes, after reading a
      // directory; an inflation ends at once, unwritten): the window stays,
      // painting, says so, and closes once they are done.
      event->ignore();
      closing_ = true;
      ui_->SelectButton->setEnabled(false);
      ui_->ResultList->setEnabled(false);
      setAcceptDrops(false);
      ShowProgress();
      return;
    }
  }
  batches_->Close();
  QWidget::closeEvent(event);
}

void MainWindow::customEvent(QEvent* event) {
  if (event->type() == WM_PATCHPARAMS) WMPatchParams();
  if (event->type() == WM_BATCHLINES) WMBatchLines();
}
