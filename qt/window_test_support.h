// For the window's tests: a scratch folder for archives (made with
// MakeFaultyArchive), and the list's lines.
#ifndef ZIP64MEND_QT_WINDOW_TEST_SUPPORT_H_
#define ZIP64MEND_QT_WINDOW_TEST_SUPPORT_H_

#include <QStringList>
#include <filesystem>
#include <string>

#include "testing/test_archive.h"

using zip64mend::IsRepaired;
using zip64mend::MakeFaultyArchive;

class QListView;

// A fresh folder, made the current directory for the test's life.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

QStringList Lines(const QListView* list);

// The rows the list shows.
int Count(const QListView* list);

// Runs the event loop until the list holds `count` lines, or a while.
void RunLoopUntilLines(const QListView* list, int count);

#endif  // ZIP64MEND_QT_WINDOW_TEST_SUPPORT_H_
