// The open-file chooser of the window's button.
#ifndef ZIP64MEND_QT_SELECT_FILES_DIALOG_H_
#define ZIP64MEND_QT_SELECT_FILES_DIALOG_H_

#include <QString>
#include <string>
#include <vector>

class QWidget;

// Shows a modal chooser over `owner`, opening in `folder`, with two filter
// entries: `pattern` (selected) and "*.*", wholly inside the available
// area of the owner's screen. Several existing files may be chosen.
// Returns false when the user cancelled. Otherwise returns true with
// `choice` holding the one chosen file's full path, or the folder followed
// by the bare name of each file, in the chooser's order. The current
// folder is left as it is. Names are the system's bytes.
bool SelectFilesDialog(QWidget* owner, std::vector<std::string>& choice,
                       const QString& pattern, const QString& title,
                       const QString& folder);

// Resizes `window` to fit the available area of the screen it is on (or
// its owner's), and moves it wholly inside.
void FitIntoAvailableArea(QWidget* window);

#endif  // ZIP64MEND_QT_SELECT_FILES_DIALOG_H_
