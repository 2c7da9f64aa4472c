// What desktop users expect of the window, on the offscreen platform: the
// keyboard, copying and saving the lines, what a line means, a window that
// fits its screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "qt/main_window.h"
#include "qt/window_test_support.h"

namespace {

// Runs `act` on the modal dialog that `open` brings up; false when none came.
bool WithModal(const std::function<void()>& open, const std::function<void(QWidget&)>& act) {
  // Two flags, because the timer may fire without finding a dialog: looked ends the wait below,
  // came is the answer.
  bool came = false, looked = false;
  // The timer must be armed before open() runs: a modal dialog blocks inside open(), and its own
  // event loop is what fires the timer.
  QTimer::singleShot(100, [&] {
    looked = true;
    if (QWidget* modal = QApplication::activeModalWidget()) {
      came = true;
      act(*modal);
      // A dialog that act left open would keep open() from ever returning.
      if (modal->isVisible()) modal->close();
    }
  });
  // If open() returns without a dialog, the loop below still runs until the timer has fired, since
  // its lambda refers to this function's locals.
  open();
  while (!looked) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return came;
}

MainWindow* ShownWithLines(MainWindow& form, int count) {
  // The files do not exist, so each name yields a "Could not open" line without any archive having
  // to be made.
  for (int k = 0; k < count; ++k) form.PatchSingleFile("missing-" + std::to_string(k) + ".zip");
  form.show();
  RunLoopUntilLines(form.ResultList(), count);
  return &form;
}

TEST(KeyboardTest, FocusStartsOnTheButtonAndEnterPressesItButNotInTheList) {
  ScratchFolder folder;
  MainWindow form({});
  form.show();
  QApplication::processEvents();
  // Focus is read only after the events of showing have been processed.
  EXPECT_EQ(form.focusWidget(), form.SelectButton());
  EXPECT_TRUE(WithModal([&] { QTest::keyClick(form.SelectButton(), Qt::Key_Return); },
                        [](QWidget& chooser) { static_cast<QDialog&>(chooser).reject(); }));
  EXPECT_EQ(form.focusWidget(), form.SelectButton()) << "back after the chooser";

  form.ResultList()->setFocus();
  // The same key on the list must bring up nothing; WithModal then returns false once its timer
  // has looked in vain.
  EXPECT_FALSE(WithModal([&] { QTest::keyClick(form.ResultList(), Qt::Key_Return); },
                         [](QWidget& chooser) { static_cast<QDialog&>(chooser).reject(); }));
}

TEST(CopyTest, SelectedLinesAndAllOfThemGoToTheClipboardOnePerLine) {
  ScratchFolder folder;
  MainWindow form({});
  ShownWithLines(form, 3);
  QListView* list = form.ResultList();
  list->setFocus();
  // A plain click selects row 0 and a Ctrl+click adds row 2. Row 1 stays out, so the copy shows
  // that a gap in the selection is kept.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    list->visualRect(list->model()->index(2, 0)).center());
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "Could not open: missing-0.zip\nCould not open: missing-2.zip\n");
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  // Every copied line ends in a newline, the last one too, so three lines give three.
  EXPECT_EQ(QGuiApplication::clipboard()->text().count('\n'), 3);

  QStringList menu;
  // Separators carry no text worth comparing, and the ampersands that mark the shortcut letters
  // are stripped from the rest.
  for (QAction* action : list->actions())
    if (!action->isSeparator()) menu << action->text().remove('&');
  EXPECT_EQ(menu, QStringList({"Copy", "Select all", "Check", "Save report...", "About zip64mend"}));
  // Under this policy Qt builds the context menu from the widget's actions, so the list compared
  // above is the menu the user sees.
  EXPECT_EQ(list->contextMenuPolicy(), Qt::ActionsContextMenu);
}

TEST(CopyTest, SaveReportWritesEveryLineToTheChosenFile) {
  ScratchFolder folder;
  MainWindow form({});
  ShownWithLines(form, 2);
  const std::string path = (folder.path() / "report.txt").string();
  EXPECT_TRUE(WithModal([&] { form.SaveReportAction()->trigger(); }, [&](QWidget& dialog) {
    // These are the object names inside Qt's own file dialog, so the test needs that dialog and
    // not a native one.
    dialog.findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
    dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Save)->click();
  }));
  // Each reason follows its line, indented, for whoever reads the ticket.
  std::ifstream in(path);
  const std::string reason = "    not found: no file by this name. Check the name.\n";
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "Could not open: missing-0.zip\n" + reason + "Could not open: missing-1.zip\n" + reason);
}

// A report that cannot be saved says where, the path escaped as a line's
// name is: a line separator in it breaks no line of the message.
TEST(CopyTest, AReportThatCannotBeSavedNamesItsPathEscaped) {
  ScratchFolder folder;
  MainWindow form({});
  ShownWithLines(form, 1);
  // The folder "gone...folder" is never created, so the save must fail. E2 80 A8 is U+2028 in
  // UTF-8, and the literal is split after it because the f of "folder" would otherwise be read as
  // another hex digit.
  const std::string path = (folder.path() / "gone\xE2\x80\xA8" "folder" / "report.txt").string();
  QString said;
  // WithModal looks once and handles one dialog; two come up here in turn, so a repeating timer
  // looks again every 50 ms and tells them apart by type.
  QTimer look;  // the chooser, then the message: each runs a loop of its own
  QObject::connect(&look, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      // The text is copied before the box is accepted, as the box may be gone once trigger()
      // returns.
      said = box->text();
      box->accept();
    } else if (modal && modal->findChild<QLineEdit*>("fileNameEdit")) {
      modal->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
      modal->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Save)->click();
    }
  });
  look.start(50);
  form.SaveReportAction()->trigger();
  // Stopped once both dialogs are done, so that no later tick acts on another dialog.
  look.stop();
  EXPECT_TRUE(said.contains("gone\\u2028folder/report.txt")) << said.toStdString();
  // The escape must replace the separator and not merely stand beside it.
  EXPECT_FALSE(said.contains(QChar(0x2028)));
}

// "Check" reads the selected lines' central directories; the result shows
// in the line's tooltip.
TEST(MeaningTest, CheckSaysWhetherTheDirectoryHoldsTogether) {
  ScratchFolder folder;
  MainWindow form({MakeFaultyArchive("a.zip")});
  form.show();
  // The window first handles the archive named on its command line; the check needs the line that
  // this produces.
  RunLoopUntilLines(form.ResultList(), 1);
  // The action works on the selection, so without this there would be nothing to check.
  form.ResultList()->selectAll();
  form.CheckAction()->trigger();
  const QModelIndex line = form.ResultList()->model()->index(0, 0);
  // The result may arrive after trigger() has returned, so events are pumped until the tooltip
  // changes. After 20 seconds the wait ends and the expectation below fails with the tooltip's
  // text.
  QDeadlineTimer deadline(20000);
  while (!line.data(Qt::ToolTipRole).toString().contains("checked:") && !deadline.hasExpired())
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(line.data(Qt::ToolTipRole).toString().contains(": sound"))
      << line.data(Qt::ToolTipRole).toString().toStdString();
}

TEST(MeaningTest, EachLineSaysWhatItMeansAndAboutSaysWhatTheToolIs) {
  ScratchFolder folder;
  MainWindow form({});
  ShownWithLines(form, 1);
  EXPECT_TRUE(form.ResultList()->model()->index(0, 0).data(Qt::ToolTipRole).toString().contains("Not found: no file by this name"));
  QString about;
  EXPECT_TRUE(WithModal([&] { form.AboutAction()->trigger(); }, [&](QWidget& box) {
    // Only reads the text; WithModal closes the box afterwards.
    about = static_cast<QMessageBox&>(box).text();
  }));
  // Matches the major version alone, so a new minor version does not break the test.
  EXPECT_TRUE(about.contains("zip64mend 1.")) << about.toStdString();
  EXPECT_TRUE(about.contains("MIT")) << about.toStdString();
}

TEST(ScreenTest, TheWindowOpensWhollyInsideTheAvailableArea) {
  MainWindow form({});
  const QRect area = form.screen()->availableGeometry();
  // Larger than the screen both ways and placed near its bottom right corner: moving the window is
  // not enough to make it fit, it must shrink too.
  form.resize(area.width() + 300, area.height() + 200);
  form.move(area.right() - 100, area.bottom() - 100);
  form.show();
  QApplication::processEvents();
  // The frame's geometry counts the title bar and borders as well, which the widget's own geometry
  // leaves out.
  EXPECT_TRUE(area.contains(form.frameGeometry()))
      << form.frameGeometry().x() << "," << form.frameGeometry().y() << " "
      << form.frameGeometry().width() << "x" << form.frameGeometry().height();
}

// The choosers place themselves over the window; with the window moved
// partly off the screen they still open wholly inside it.
TEST(ScreenTest, TheChooserOpensWhollyInsideTheAvailableArea) {
  ScratchFolder folder;
  MainWindow form({});
  form.show();
  QApplication::processEvents();
  const QRect area = form.screen()->availableGeometry();
  // Moved after showing, so that whatever is done to fit the window as it opens does not bring it
  // back.
  form.move(area.right() - 100, area.bottom() - 80);
  QRect chooser;
  EXPECT_TRUE(WithModal([&] { form.SelectButton()->click(); }, [&](QWidget& dialog) {
    // Taken while the dialog is still open, before it is rejected.
    chooser = dialog.frameGeometry();
    static_cast<QDialog&>(dialog).reject();
  }));
  EXPECT_TRUE(area.contains(chooser)) << chooser.x() << "," << chooser.y() << " "
                                      << chooser.width() << "x" << chooser.height();
}

// A folder named on the window's command line is walked, as a dropped one.
TEST(FolderTest, AFolderOnTheCommandLineIsWalked) {
  ScratchFolder folder;
  // The archive lies two levels below the folder that is named, so looking at the folder's direct
  // contents would not find it.
  std::filesystem::create_directories(folder.path() / "tree" / "inner");
  const std::string inner = MakeFaultyArchive((folder.path() / "tree" / "inner" / "a.zip").string());
  MainWindow form({(folder.path() / "tree").string()});
  form.show();
  RunLoopUntilLines(form.ResultList(), 1);
  EXPECT_EQ(Lines(form.ResultList()), QStringList({"Patch OK: " + QString::fromStdString(inner)}));
}

}  // namespace
