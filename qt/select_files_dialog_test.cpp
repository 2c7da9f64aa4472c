// The button's chooser batch, driving Qt's real file dialog offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "qt/main_window.h"
#include "qt/window_test_support.h"

namespace {

namespace fs = std::filesystem;

// Clicks the button and, once the chooser is up, hands it to `act`, which
// accepts or rejects it.
void ClickAndChoose(MainWindow& form, std::function<void(QFileDialog&)> act) {
  bool acted = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    acted = true;
    act(*dialog);
  });
  form.SelectButton()->click();
  ASSERT_TRUE(acted);
}

// Types names into the chooser's file name box and presses its Open button.
void TypeAndAccept(QFileDialog& dialog, const QString& typed) {
  auto* name_box = dialog.findChild<QLineEdit*>("fileNameEdit");
  auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
  ASSERT_NE(name_box, nullptr);
  ASSERT_NE(buttons, nullptr);
  name_box->setText(typed);
  buttons->button(QDialogButtonBox::Open)->click();
}

class ChooserTest : public testing::Test {
 protected:
  void SetUp() override { QSettings().clear(); }  // no folder remembered
  ScratchFolder folder_;
  MainWindow form_{{}};
};

TEST_F(ChooserTest, CancelChangesNothing) {
  const QString before = QDir::currentPath();
  ClickAndChoose(form_, [](QFileDialog& dialog) { dialog.reject(); });
  EXPECT_EQ(Count(form_.ResultList()), 0);
  EXPECT_EQ(QDir::currentPath(), before);
}

// The first chooser opens in the user's home, never where the program was
// started (a Start menu entry starts it in its own folder).
TEST_F(ChooserTest, OpensWithItsTitleFiltersAndTheUsersFolder) {
  ClickAndChoose(form_, [](QFileDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Select one or more ZIP files to patch");
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog.directory().absolutePath(),
              QDir(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)).absolutePath());
    auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 2);
    EXPECT_EQ(types->itemText(0), "*.zip");
    EXPECT_EQ(types->itemText(1), "*.*");
    EXPECT_EQ(types->currentIndex(), 0);
    dialog.reject();
  });
}

TEST_F(ChooserTest, OneFileGivesOneLineWithItsFullPath) {
  const std::string path = MakeFaultyArchive((folder_.path() / "one.zip").string());
  ClickAndChoose(form_, [&](QFileDialog& dialog) {
    TypeAndAccept(dialog, QString::fromStdString(path));
  });
  RunLoopUntilLines(form_.ResultList(), 1);
  EXPECT_EQ(Lines(form_.ResultList()),
            QStringList({"Patch OK: " + QString::fromStdString(path)}));
  EXPECT_TRUE(IsRepaired(path));
}

TEST_F(ChooserTest, SeveralFilesGiveBareNamesInTheChoosersOrder) {
  const fs::path other = folder_.path() / "elsewhere";
  fs::create_directory(other);
  for (const char* name : {"a.zip", "b.zip", "c.zip"})
    MakeFaultyArchive((other / name).string());
  form_.PatchSingleFile("missing.zip");  // an earlier line stays first

  ClickAndChoose(form_, [&](QFileDialog& dialog) {
    dialog.setDirectory(QString::fromStdString(other.string()));
    TypeAndAccept(dialog, "\"c.zip\" \"a.zip\" \"b.zip\"");
  });
  RunLoopUntilLines(form_.ResultList(), 4);
  EXPECT_EQ(Lines(form_.ResultList()),
            QStringList({"Could not open: missing.zip", "Patch OK: c.zip",
                         "Patch OK: a.zip", "Patch OK: b.zip"}));
  for (const char* name : {"a.zip", "b.zip", "c.zip"})
    EXPECT_TRUE(IsRepaired((other / name).string())) << name;
  // The current folder stays: a chosen folder on a stick can be ejected.
  EXPECT_EQ(fs::current_path(), folder_.path());

  // The next chooser opens where the last choice was made, also in the
  // next run of the program.
  MainWindow next_run({});
  ClickAndChoose(next_run, [&](QFileDialog& dialog) {
    EXPECT_EQ(fs::path(dialog.directory().absolutePath().toStdString()),
              fs::canonical(other));
    dialog.reject();
  });
  ClickAndChoose(form_, [&](QFileDialog& dialog) {
    EXPECT_EQ(fs::path(dialog.directory().absolutePath().toStdString()),
              fs::canonical(other));
    dialog.reject();
  });
}

TEST_F(ChooserTest, AFileThatIsNoZipGetsItsOwnLine) {
  const fs::path notes = folder_.path() / "notes";
  std::ofstream(notes) << std::string(500, 'n');
  ClickAndChoose(form_, [&](QFileDialog& dialog) {
    dialog.setDirectory(QString::fromStdString(folder_.path().string()));
    dialog.selectNameFilter(dialog.nameFilters().at(1));
    TypeAndAccept(dialog, "notes");
  });
  RunLoopUntilLines(form_.ResultList(), 1);
  EXPECT_EQ(Lines(form_.ResultList()),
            QStringList({"Signature not found: " +
                         QString::fromStdString(fs::canonical(notes).string())}));
}

}  // namespace
