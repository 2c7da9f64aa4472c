/*
 * Patches ZIP archives and adds a result line for each to the window's list. Names come from the
 * constructor's arguments, the dialog behind the button, or files dropped on the window; all of
 * them end in PatchSingleFile, one after another in the window's own thread. The first show posts
 * WM_PATCHPARAMS, and customEvent answers it by running through the arguments.
 */
#include "app/fixunit.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <algorithm>

#include "app/select_files_dialog.h"
#include "app/system_names.h"
#include "ui_fixunit.h"
#include "patch/file.h"
#include "patch/result_line.h"
#include "patch/zip64_patch.h"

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
  const std::string line = zip64mend::ResultLine(
      zip64mend::PatchArchive(zip64mend::PlatformFileSystem(), name), name);
  ui_->ResultList->addItem(FromSystemText(line));
}

void TForm1::Button1Click() {
  std::vector<std::string> choice;
  if (!SelectFilesDialog(this, choice, "*.zip",
                         "Select one or more ZIP files to patch"))
    return;
  // A single entry is the file itself; of three entries, the first is skipped and two are patched.
  if (choice.size() == 1) {
    PatchSingleFile(choice.front());
    return;
  }
  // The first names the folder, now the current directory.
  for (size_t k = 1; k < choice.size(); ++k) PatchSingleFile(choice[k]);
}

void TForm1::FormResize() {
  QListWidget* list = ui_->ResultList;
  // The list's left offset is also its right and bottom margin: at x 8 in a form 400 wide, the
  // list is 384 wide. A form smaller than its margins gives 0, not a negative size.
  list->resize(std::max(0, width() - 2 * list->x()),
               std::max(0, height() - list->y() - list->x()));
}

void TForm1::FormShow() {
  // Posted, not called, so the show event finishes before the first archive is patched; Qt's queue
  // deletes the event.
  if (!arguments_.empty())
    QCoreApplication::postEvent(this, new QEvent(WM_PATCHPARAMS));
}

void TForm1::WMPatchParams() {
  for (const std::string& name : arguments_) PatchSingleFile(name);
}

namespace {

// One local file among the URLs is enough; dropEvent skips the others.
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
    if (url.isLocalFile())
      names.push_back(ToSystemName(url.toLocalFile()));
  for (const std::string& name : names) PatchSingleFile(name);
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
