// The main window on the offscreen platform: the deferred command-line
// batch, the layout rule, and the lines it shows.
#include "qt/main_window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "qt/window_test_support.h"

namespace {

using zip64mend::Bytes;
using zip64mend::ReadBytes;

TEST(CommandLineBatchTest, RunsOnceTheWindowIsShownOneLinePerArgument) {
  ScratchFolder folder;
  const std::string absolute = MakeFaultyArchive((folder.path() / "first.zip").string());
  MakeFaultyArchive("with blanks.zip");
  MakeFaultyArchive("third.zip");
  MainWindow form({absolute, "with blanks.zip", "missing.zip", "third.zip", absolute});

  form.show();
  EXPECT_EQ(Count(form.ResultList()), 0) << "the batch must wait for the loop";
  RunLoopUntilLines(form.ResultList(), 5);

  const QString first = QString::fromStdString(absolute);
  EXPECT_EQ(Lines(form.ResultList()),
            QStringList({"Patch OK: " + first, "Patch OK: with blanks.zip",
                         "Could not open: missing.zip", "Patch OK: third.zip",
                         "Signature2 not found: " + first}));
  EXPECT_TRUE(IsRepaired(absolute));
  EXPECT_TRUE(IsRepaired("with blanks.zip"));
  EXPECT_TRUE(IsRepaired("third.zip"));
  EXPECT_FALSE(form.ResultList()->selectionModel()->hasSelection()) << "appending selects nothing";
}

TEST(CommandLineBatchTest, ShowingAgainDoesNotRunItAgain) {
  ScratchFolder folder;
  MainWindow form({MakeFaultyArchive("a.zip")});
  form.show();
  RunLoopUntilLines(form.ResultList(), 1);
  ASSERT_EQ(Count(form.ResultList()), 1);

  form.showMinimized();
  QApplication::processEvents();
  form.showNormal();
  QApplication::processEvents();
  form.hide();
  form.show();
  QApplication::processEvents();
  EXPECT_EQ(Count(form.ResultList()), 1);
}

// A lease on an archive, as a file server holds one for a client: the
// batch's open of it waits until the lease is let go.
class HeldArchive {
 public:
  explicit HeldArchive(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {
    previous_ = signal(SIGIO, SIG_IGN);  // told of the break; let go below
    held_ = fcntl(fd_, F_SETLEASE, F_RDLCK) == 0;
  }
  ~HeldArchive() {
    Release();
    close(fd_);
    signal(SIGIO, previous_);
  }
  bool held() const { return held_; }
  void Release() { fcntl(fd_, F_SETLEASE, F_UNLCK); }

 private:
  int fd_;
  bool held_ = false;
  void (*previous_)(int);
};

// Runs the loop until `done` holds, or a while; true when it does.
bool RunLoopUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(10000);
  while (!done() && !deadline.hasExpired())
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(BatchTest, TheWindowAnswersAndShowsProgressWhileABatchWaits) {
  ScratchFolder folder;
  const std::string held_name = MakeFaultyArchive("held.zip");
  HeldArchive held(held_name);
  if (!held.held()) GTEST_SKIP() << "this file system grants no leases";
  MainWindow form({MakeFaultyArchive("a.zip"), held_name, MakeFaultyArchive("c.zip")});
  form.show();
  RunLoopUntilLines(form.ResultList(), 1);

  // The batch waits on the held archive; the window goes on answering: a
  // posted message is handled at once, and the progress shows.
  for (int probe = 0; probe < 5; ++probe) {
    QElapsedTimer answered;
    answered.start();
    bool handled = false;
    QTimer::singleShot(0, &form, [&] { handled = true; });
    ASSERT_TRUE(RunLoopUntil([&] { return handled; }));
    // A window that ran the batch itself would wait out the lease (tens of
    // seconds); a second leaves room for a loaded machine.
    EXPECT_LT(answered.elapsed(), 1000);
    QThread::msleep(60);
  }
  EXPECT_TRUE(form.Busy());
  ASSERT_TRUE(RunLoopUntil([&] { return form.BatchProgress()->isVisible(); }));
  EXPECT_EQ(form.BatchProgress()->text(), "1 of 3");
  EXPECT_EQ(Count(form.ResultList()), 1);

  held.Release();
  RunLoopUntilLines(form.ResultList(), 3);
  EXPECT_EQ(Lines(form.ResultList()),
            QStringList({"Patch OK: a.zip", "Patch OK: held.zip", "Patch OK: c.zip"}));
  ASSERT_TRUE(RunLoopUntil([&] { return !form.BatchProgress()->isVisible(); }));
}

// On a share where each open takes 2 ms, lines stream in for a second or
// more: an event posted to the window meanwhile is answered within half a
// second, as a key would be, and the progress shows, counting the names
// from the start.
TEST(BatchTest, TheWindowAnswersAndTheProgressShowsWhileLinesStreamIn) {
  zip64mend::FakeFileSystem share;
  MainWindow form(zip64mend::AddFaultyArchives(share, "a", 8000, 2), nullptr, share);
  form.show();
  QString progress;
  QElapsedTimer clock;
  clock.start();
  qint64 last_post = -1000, slowest = 0;
  int probes = 0;
  ASSERT_TRUE(RunLoopUntil([&] {
    if (form.BatchProgress()->isVisible()) progress = form.BatchProgress()->text();
    if (form.Busy() && clock.elapsed() - last_post >= 100) {
      const qint64 posted = last_post = clock.elapsed();
      QTimer::singleShot(0, &form, [&, posted] {
        slowest = std::max(slowest, clock.elapsed() - posted);
        ++probes;
      });
    }
    return !form.Busy() && Count(form.ResultList()) == 8000;
  }));
  EXPECT_GT(probes, 0);
  EXPECT_LT(slowest, 500) << "an event waited behind the batch, of " << probes;
  EXPECT_TRUE(progress.endsWith(" of 8000")) << progress.toStdString();
  EXPECT_EQ(Lines(form.ResultList()).last(), "Patch OK: a7999.zip");
}

// No handler does unbounded work: lines that waited while the window was
// busy elsewhere come a bounded number a fetch.
TEST(BatchTest, OneFetchAddsABoundedNumberOfLines) {
  ScratchFolder folder;
  MainWindow form({});
  for (int k = 0; k < 5000; ++k) form.PatchSingleFile("missing-" + std::to_string(k) + ".zip");
  QThread::msleep(1000);  // the window's thread does not look meanwhile
  QCoreApplication::sendPostedEvents(&form, WM_BATCHLINES);
  EXPECT_GT(Count(form.ResultList()), 0);
  EXPECT_LE(static_cast<size_t>(Count(form.ResultList())), zip64mend::kMaxLinesPerFetch);
  form.show();
  RunLoopUntilLines(form.ResultList(), 5000);
  EXPECT_EQ(Count(form.ResultList()), 5000);
}

TEST(BatchTest, TheNewestLineStaysInViewUnlessScrolledUp) {
  ScratchFolder folder;
  std::vector<std::string> names;
  for (int k = 0; k < 60; ++k) names.push_back("missing-" + std::to_string(k) + ".zip");
  MainWindow form(names);
  form.show();
  RunLoopUntilLines(form.ResultList(), 60);
  QListView* list = form.ResultList();
  EXPECT_TRUE(list->viewport()->rect().contains(
      list->visualRect(list->model()->index(59, 0)).bottomLeft()));

  list->scrollToTop();  // the user reads from the start
  form.PatchSingleFile("one more.zip");
  RunLoopUntilLines(list, 61);
  EXPECT_EQ(list->verticalScrollBar()->value(), 0);
}

TEST(BatchTest, ClosingDuringABatchStartsNoFurtherArchive) {
  ScratchFolder folder;
  std::vector<std::string> names;
  for (int k = 0; k < 200; ++k) names.push_back(MakeFaultyArchive("a" + std::to_string(k) + ".zip"));
  HeldArchive held(names[3]);
  if (!held.held()) GTEST_SKIP() << "this file system grants no leases";
  const Bytes faulty = ReadBytes(names[199]);
  auto form = std::make_unique<MainWindow>(names);
  form->show();
  RunLoopUntilLines(form->ResultList(), 3);
  // The close waits for the archive in hand, held until a moment later.
  std::thread release([&] {
    QThread::msleep(300);
    held.Release();
  });
  // The window stays, disabled but painting, saying what it finishes,
  // and closes once the held archive is let go.
  form->close();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->SelectButton()->isEnabled());
  EXPECT_TRUE(form->BatchProgress()->text().startsWith("Finishing ")) << form->BatchProgress()->text().toStdString();
  EXPECT_TRUE(RunLoopUntil([&] { return !form->isVisible(); })) << "closed when done";
  release.join();
  form.reset();
  int repaired = 0;
  for (const std::string& name : names) {
    const bool whole = IsRepaired(name);
    EXPECT_TRUE(whole || ReadBytes(name) == faulty) << name;
    repaired += whole;
  }
  EXPECT_GE(repaired, 4);
  EXPECT_LT(repaired, 200) << "the close started no further archive";
}

// A batch that cannot go on says so in a message, and the window lives on.
TEST(BatchTest, ABatchThatCannotGoOnSaysSoInAMessage) {
  zip64mend::FakeFileSystem share;
  const std::vector<std::string> names = zip64mend::AddFaultyArchives(share, "a", 3, 0);
  zip64mend::FailingOpens failing(share);
  failing.failing.insert(names[1]);
  MainWindow form(names, nullptr, failing);
  QString said;
  QTimer look;  // the box runs a loop of its own: answered from a timer
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      said = box->text();
      box->accept();
    }
  });
  look.start(50);
  form.show();
  EXPECT_TRUE(RunLoopUntil([&] { return !said.isEmpty() && !form.Busy(); }));
  EXPECT_TRUE(said.contains("a1.zip: the test's own failure; no further archive was started"))
      << said.toStdString();
  EXPECT_EQ(Lines(form.ResultList()).first(), "Patch OK: a0.zip");
  EXPECT_FALSE(Lines(form.ResultList()).join("\n").contains("a1.zip"));
}

TEST(CommandLineBatchTest, WithoutArgumentsNothingHappens) {
  MainWindow form({});
  form.show();
  QApplication::processEvents();
  EXPECT_EQ(Count(form.ResultList()), 0);
}

TEST(CommandLineBatchTest, PatchesANameThatIsNotUtf8) {
  ScratchFolder folder;
  const std::string name = "caf\xE9 \xFF.zip";
  MainWindow form({MakeFaultyArchive(name)});
  form.show();
  RunLoopUntilLines(form.ResultList(), 1);
  EXPECT_EQ(Lines(form.ResultList()),
            QStringList({"Patch OK: " + QFile::decodeName(name.c_str())}));
  EXPECT_TRUE(IsRepaired(name));
}

TEST(WindowTest, ShowsItsCaptionAndButton) {
  MainWindow form({});
  EXPECT_EQ(form.pos(), QPoint(173, 139));
  EXPECT_EQ(form.size(), QSize(557, 409));
  EXPECT_EQ(form.windowTitle(), "ZIP64 patch tool for ZIP archives >4GB");
  EXPECT_EQ(form.SelectButton()->text(), "Select file(s) to patch");
  EXPECT_EQ(form.SelectButton()->nextInFocusChain(), form.ResultList());
  // A line wider than the list scrolls into view; several can be chosen.
  EXPECT_EQ(form.ResultList()->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_EQ(form.ResultList()->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST(WindowTest, ListFillsTheWindowBelowTheButtonAtEverySize) {
  MainWindow form({});
  form.show();
  for (QSize size : {QSize(557, 409), QSize(900, 700), QSize(300, 120),
                     QSize(10, 20)}) {
    form.resize(size);
    QApplication::processEvents();
    const QSize client = form.size();  // a platform may refuse tiny sizes
    EXPECT_EQ(form.ResultList()->geometry(),
              QRect(8, 36, std::max(0, client.width() - 16),
                    std::max(0, client.height() - 44)))
        << "at " << client.width() << "x" << client.height();
    EXPECT_EQ(form.SelectButton()->geometry(), QRect(8, 8, 129, 25));
  }
}

}  // namespace
