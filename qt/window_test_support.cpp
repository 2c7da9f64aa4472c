/*
 * Gives a test its own current folder and reads the list through its model, running events while
 * lines are awaited.
 */
#include "qt/window_test_support.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QListView>
#include <QTemporaryDir>

ScratchFolder::ScratchFolder()
    : previous_(std::filesystem::current_path()) {
  QTemporaryDir made(QDir::tempPath() + "/zip64mend_window_XXXXXX");
  made.setAutoRemove(false);  // removed with its contents below
  path_ = made.path().toStdString();
  std::filesystem::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
  // Stepped out of first: some systems refuse to remove a process's current folder.
  std::filesystem::current_path(previous_);
  std::filesystem::remove_all(path_);
}

QStringList Lines(const QListView* list) {
  QStringList lines;
  for (int row = 0; row < Count(list); ++row)
    lines << list->model()->index(row, 0).data().toString();
  return lines;
}

int Count(const QListView* list) { return list->model()->rowCount(); }

void RunLoopUntilLines(const QListView* list, int count) {
  QDeadlineTimer deadline(10000);
  while (Count(list) < count && !deadline.hasExpired())
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  // Handles what is still queued, so a surplus line can show too. Running out of time returns
  // quietly, leaving the caller's checks to fail.
  QApplication::processEvents();
}
