// The main window on the offscreen platform: the deferred command-line
// batch, the layout rule, and the lines it shows.
#include "qt/fixunit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "qt/window_test_support.h"

namespace {

TEST(CommandLineBatchTest, RunsOnceTheWindowIsShownOneLinePerArgument) {
  ScratchFolder folder;
  const std::string absolute = MakeFaultyArchive((folder.path() / "first.zip").string());
  MakeFaultyArchive("with blanks.zip");
  MakeFaultyArchive("third.zip");
  // The first archive comes twice: by the second time it has been repaired, so its last line reads
  // "Signature2 not found" instead of "Patch OK". The missing file in the middle shows that a
  // failure does not stop the batch.
  TForm1 form({absolute, "with blanks.zip", "missing.zip", "third.zip", absolute});

  form.show();
  // Showing the window only posts the batch as an event, and no event loop has run yet.
  EXPECT_EQ(form.ResultList()->count(), 0) << "the batch must wait for the loop";
  RunLoopUntilLines(form.ResultList(), 5);

  const QString first = QString::fromStdString(absolute);
  EXPECT_EQ(Lines(form.ResultList()),
            QStringList({"Patch OK: " + first, "Patch OK: with blanks.zip",
                         "Could not open: missing.zip", "Patch OK: third.zip",
                         "Signature2 not found: " + first}));
  EXPECT_TRUE(IsRepaired(absolute));
  EXPECT_TRUE(IsRepaired("with blanks.zip"));
  EXPECT_TRUE(IsRepaired("third.zip"));
  EXPECT_EQ(form.ResultList()->currentRow(), -1) << "appending selects nothing";
}

TEST(CommandLineBatchTest, ShowingAgainDoesNotRunItAgain) {
  ScratchFolder folder;
  TForm1 form({MakeFaultyArchive("a.zip")});
  form.show();
  RunLoopUntilLines(form.ResultList(), 1);
  ASSERT_EQ(form.ResultList()->count(), 1);

  // Restoring and the hide and show below each can send another show event; the form's shown_ flag
  // lets only the first one post the batch.
  form.showMinimized();
  QApplication::processEvents();
  form.showNormal();
  QApplication::processEvents();
  form.hide();
  form.show();
  // A batch posted a second time would be delivered here and add a line.
  QApplication::processEvents();
  EXPECT_EQ(form.ResultList()->count(), 1);
}

// Records how many lines the list held at each of its paints.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QListWidget* list) : list_(list) {
    // A list paints its contents on its viewport, so that is the widget whose paint events must be
    // watched.
    list->viewport()->installEventFilter(this);
  }
  std::vector<int> painted_with;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The filter runs before the viewport handles the event, so the count is what this paint is
    // about to show.
    if (event->type() == QEvent::Paint) painted_with.push_back(list_->count());
    // False passes the event on; true would swallow the paint.
    return false;
  }

 private:
  QListWidget* list_;
};

TEST(CommandLineBatchTest, PaintsTheWindowAndEachLineAsTheBatchGoes) {
  ScratchFolder folder;
  TForm1 form({MakeFaultyArchive("a.zip"), MakeFaultyArchive("b.zip"),
               MakeFaultyArchive("c.zip")});
  // Installed before show(), or the first paint, with the list still empty, would be missed.
  // Declared after the form, the watch is also destroyed before the list it points to.
  PaintWatch watch(form.ResultList());
  form.show();
  RunLoopUntilLines(form.ResultList(), 3);
  ASSERT_EQ(form.ResultList()->count(), 3);
  // Empty before the first archive; each line before the next archive.
  for (int lines : {0, 1, 2})
    EXPECT_NE(std::find(watch.painted_with.begin(), watch.painted_with.end(), lines),
              watch.painted_with.end())
        << "no paint with " << lines << " lines";
}

TEST(CommandLineBatchTest, WithoutArgumentsNothingHappens) {
  TForm1 form({});
  form.show();
  // Gives a wrongly posted batch the chance to run before the count is read.
  QApplication::processEvents();
  EXPECT_EQ(form.ResultList()->count(), 0);
}

TEST(CommandLineBatchTest, PatchesANameThatIsNotUtf8) {
  ScratchFolder folder;
  // Neither byte is valid where it stands, and FF occurs nowhere in UTF-8. The blank and the dot
  // after them also end the hex escapes.
  const std::string name = "caf\xE9 \xFF.zip";
  TForm1 form({MakeFaultyArchive(name)});
  form.show();
  RunLoopUntilLines(form.ResultList(), 1);
  EXPECT_EQ(Lines(form.ResultList()),
            QStringList({"Patch OK: " + QFile::decodeName(name.c_str())}));
  EXPECT_TRUE(IsRepaired(name));
}

TEST(WindowTest, ShowsItsCaptionAndButton) {
  TForm1 form({});
  // The position is set in the constructor, so it can be read without showing the window.
  EXPECT_EQ(form.pos(), QPoint(173, 139));
  EXPECT_EQ(form.size(), QSize(557, 409));
  EXPECT_EQ(form.windowTitle(), "ZIP64 patch tool for ZIP archives >4GB");
  EXPECT_EQ(form.Button1()->text(), "Select file(s) to patch");
  // Tab goes from the button straight to the list.
  EXPECT_EQ(form.Button1()->nextInFocusChain(), form.ResultList());
  EXPECT_EQ(form.ResultList()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST(WindowTest, ListFillsTheWindowBelowTheButtonAtEverySize) {
  TForm1 form({});
  form.show();
  for (QSize size : {QSize(557, 409), QSize(900, 700), QSize(300, 120),
                     QSize(10, 20)}) {
    // The resize event is what makes the form lay out its list again.
    form.resize(size);
    QApplication::processEvents();
    const QSize client = form.size();  // a platform may refuse tiny sizes
    // The list starts at (8, 36) and keeps a margin of 8 on the right and at the bottom, hence 16
    // and 44: a 557 x 409 window gives 541 x 365. At 10 x 20 both differences are negative and are
    // held at 0.
    EXPECT_EQ(form.ResultList()->geometry(),
              QRect(8, 36, std::max(0, client.width() - 16),
                    std::max(0, client.height() - 44)))
        << "at " << client.width() << "x" << client.height();
    // The button keeps its place and size even when the window is smaller than the button.
    EXPECT_EQ(form.Button1()->geometry(), QRect(8, 8, 129, 25));
  }
}

}  // namespace
