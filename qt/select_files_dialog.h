// The open-file chooser of the window's button.
#ifndef ZIP64MEND_QT_SELECT_FILES_DIALOG_H_
#define ZIP64MEND_QT_SELECT_FILES_DIALOG_H_

#include <QString>
#include <string>
#include <vector>

class QWidget;

// Shows a modal chooser over `owner`, opening in the current directory,
// with two filter entries: `pattern` (selected) and "*.*". Several existing
// files may be chosen. Returns false when the user cancelled. Otherwise
// returns true with `choice` holding the one chosen file's full path, or
// the folder followed by the bare name of each file, in the chooser's order,
// and with the current directory set to that folder, where the next chooser
// opens and the bare names are found. Names are the system's bytes.
bool SelectFilesDialog(QWidget* owner, std::vector<std::string>& choice,
                       const QString& pattern, const QString& title);

#endif  // ZIP64MEND_QT_SELECT_FILES_DIALOG_H_
