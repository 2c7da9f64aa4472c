#include "qt/fixunit.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <algorithm>

#include "qt/select_files_dialog.h"
#include "qt/system_names.h"
#include "ui_fixunit.h"
#include "window/archive_line.h"
#include "window/chooser_choice.h"
#include "window/drop_batch.h"

TForm1::TForm1(std::vector<std::string> arguments, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()),
      arguments_(std::move(arguments)) {
  ui_->setupUi(this);
  move(173, 139);  // the form's stored place; uic sets only its size
  connect(ui_->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  setAcceptDrops(true);
}

TForm1::~TForm1() = default;

QPushButton* TForm1::Button1() const { return ui_->Button1; }
QListWidget* TForm1::ResultList() const { return ui_->ResultList; }

void TForm1::PatchSingleFile(const std::string& name) {
  AppendLine(zip64mend::ArchiveLine(name));
}

void TForm1::AppendLine(const std::string& line) {
  QListWidget* list = ui_->ResultList;
  list->addItem(FromSystemText(line));
  // A batch keeps the loop waiting; the line shows at once all the same.
  list->doItemsLayout();
  list->viewport()->repaint();
}

void TForm1::Button1Click() {
  std::vector<std::string> choice;
  if (!SelectFilesDialog(this, choice, "*.zip",
                         "Select one or more ZIP files to patch"))
    return;
  zip64mend::RunChoiceBatch(
      choice, [this](const std::string& name) { PatchSingleFile(name); },
      [this](const std::string& line) { AppendLine(line); });
}

void TForm1::FormResize() {
  QListWidget* list = ui_->ResultList;
  list->resize(std::max(0, width() - 2 * list->x()),
               std::max(0, height() - list->y() - list->x()));
}

void TForm1::FormShow() {
  if (!arguments_.empty())
    QCoreApplication::postEvent(this, new QEvent(WM_PATCHPARAMS));
}

void TForm1::WMPatchParams() {
  // The posted batch can arrive before the window's first paint (on xcb
  // before its first expose), and a window left blank through a long batch
  // looks hung: then the batch waits for that paint. A window started
  // minimised is never painted, and does not wait.
  if (!painted_ && !isMinimized()) {
    batch_waits_for_paint_ = true;
    return;
  }
  for (const std::string& name : arguments_) PatchSingleFile(name);
}

void TForm1::paintEvent(QPaintEvent* event) {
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

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (HoldsLocalFiles(event->mimeData())) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  if (!HoldsLocalFiles(event->mimeData())) return;
  event->acceptProposedAction();
  // Copy the names first: the drop's data lives only as long as the event.
  std::vector<std::string> names;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) names.push_back(LocalFileName(url));
  zip64mend::RunDropBatch(
      names, [this](const std::string& name) { PatchSingleFile(name); },
      [this](const std::string& line) { AppendLine(line); });
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Restoring a minimised window shows it again; the batch runs once.
  if (shown_) return;
  shown_ = true;
  FormShow();
}

void TForm1::customEvent(QEvent* event) {
  if (event->type() == WM_PATCHPARAMS) WMPatchParams();
}
