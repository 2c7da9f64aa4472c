#include "qt/select_files_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <algorithm>

#include "qt/system_names.h"

void FitIntoAvailableArea(QWidget* window) {
  QScreen* screen = window->screen();
  if (window->parentWidget() != nullptr) screen = window->parentWidget()->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // The frame the window system puts around the window, as it says. A
  // window manager says so only once the window is mapped, too late to
  // place it then: until it has, room is kept for a title bar and borders.
  window->winId();
  QMargins margins = window->windowHandle()->frameMargins();
  if (margins.isNull() && QGuiApplication::platformName() != QLatin1String("offscreen")) {
    const int border = window->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 2;
    margins = QMargins(border, window->style()->pixelMetric(QStyle::PM_TitleBarHeight) + border,
                       border, border);
  }
  const QSize room = area.size().shrunkBy(margins);
  window->resize(window->size().boundedTo(room).expandedTo(window->minimumSize()));
  QRect placed(window->frameGeometry().topLeft(), window->size().grownBy(margins));
  placed.moveLeft(std::clamp(placed.left(), area.left(),
                             std::max(area.left(), area.right() - placed.width() + 1)));
  placed.moveTop(std::clamp(placed.top(), area.top(),
                            std::max(area.top(), area.bottom() - placed.height() + 1)));
  // A top-level widget's position is its frame's. Moved only where it
  // must: a window manager may read a new position of a framed window as
  // its client's, a title bar lower.
  if (placed.topLeft() != window->frameGeometry().topLeft()) window->move(placed.topLeft());
}

bool SelectFilesDialog(QWidget* owner, std::vector<std::string>& choice,
                       const QString& pattern, const QString& title,
                       const QString& folder) {
  QFileDialog dialog(owner, title, folder);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  // Qt's own chooser everywhere, so the filters, the order of the choice
  // and the folder behave the same on every desktop. Each entry shows its
  // pattern alone; "*.*" lists every file, with a dot in its name or not.
  dialog.setOptions(QFileDialog::DontUseNativeDialog |
                    QFileDialog::HideNameFilterDetails);
  dialog.setNameFilters({pattern + " (" + pattern + ")", "*.* (*)"});
  dialog.selectNameFilter(dialog.nameFilters().first());
  dialog.adjustSize();
  FitIntoAvailableArea(&dialog);
  if (dialog.exec() != QDialog::Accepted) return false;

  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return false;
  const QString chosen_folder = QFileInfo(files.first()).absolutePath();
  choice.clear();
  if (files.size() == 1) {
    choice.push_back(ToSystemName(QFileInfo(files.first()).absoluteFilePath()));
    return true;
  }
  choice.push_back(ToSystemName(chosen_folder));
  for (const QString& file : files) {
    const QFileInfo info(file);
    // A name typed with another folder keeps its path to stay openable.
    choice.push_back(ToSystemName(info.absolutePath() == chosen_folder
                                    ? info.fileName()
                                    : info.absoluteFilePath()));
  }
  return true;
}
