#include "qt/select_files_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "qt/system_names.h"

bool SelectFilesDialog(QWidget* owner, std::vector<std::string>& choice,
                       const QString& pattern, const QString& title) {
  QFileDialog dialog(owner, title, QDir::currentPath());
  dialog.setFileMode(QFileDialog::ExistingFiles);
  // Qt's own chooser everywhere, so the filters, the order of the choice
  // and the folder behave the same on every desktop. Each entry shows its
  // pattern alone; "*.*" lists every file, with a dot in its name or not.
  dialog.setOptions(QFileDialog::DontUseNativeDialog |
                    QFileDialog::HideNameFilterDetails);
  dialog.setNameFilters({pattern + " (" + pattern + ")", "*.* (*)"});
  dialog.selectNameFilter(dialog.nameFilters().first());
  if (dialog.exec() != QDialog::Accepted) return false;

  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return false;
  const QString folder = QFileInfo(files.first()).absolutePath();
  QDir::setCurrent(folder);
  choice.clear();
  if (files.size() == 1) {
    choice.push_back(ToSystemName(QFileInfo(files.first()).absoluteFilePath()));
    return true;
  }
  choice.push_back(ToSystemName(folder));
  for (const QString& file : files) {
    const QFileInfo info(file);
    // A name typed with another folder keeps its path to stay openable.
    choice.push_back(ToSystemName(info.absolutePath() == folder
                                    ? info.fileName()
                                    : info.absoluteFilePath()));
  }
  return true;
}
