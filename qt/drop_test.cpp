// Archives dropped on the window from a file manager.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QListView>
#include <QMimeData>
#include <QUrl>
#include <filesystem>

#include "qt/main_window.h"
#include "qt/window_test_support.h"

namespace {

namespace fs = std::filesystem;

// Sends the events a file manager's drag of `urls` produces, and returns
// whether the window accepted the drop.
bool Drop(MainWindow& form, const QList<QUrl>& urls) {
  // Both events only point to this data. That is enough because sendEvent returns after the event
  // has been handled.
  QMimeData data;
  data.setUrls(urls);
  // A point over the list, though the events go to the form itself, as the form is what takes
  // drops.
  const QPoint at = form.ResultList()->geometry().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  // Qt sends no drop to a widget that refused the drag, so a refusal ends here as well.
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &drop);
  return drop.isAccepted();
}

QUrl Local(const fs::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

TEST(DropTest, PatchesDroppedArchivesInDropOrderAndWalksFolders) {
  ScratchFolder folder;
  // The names are chosen so that drop order (b, folder, a) differs from alphabetical order. They
  // also cover blanks in names and an extension in capitals.
  const fs::path b = MakeFaultyArchive((folder.path() / "b.zip").string());
  const fs::path a = MakeFaultyArchive((folder.path() / "a b.zip").string());
  const fs::path sub = folder.path() / "a folder";
  fs::create_directories(sub / "deeper");
  const fs::path inner = MakeFaultyArchive((sub / "deeper" / "C.ZIP").string());
  const fs::path first = MakeFaultyArchive((sub / "1.zip").string());
  MainWindow form({});
  form.show();

  ASSERT_TRUE(Drop(form, {Local(b), Local(sub), Local(a)}));
  RunLoopUntilLines(form.ResultList(), 4);
  auto line = [](const fs::path& path) {
    return "Patch OK: " + QString::fromStdString(path.string());
  };
  // The folder's archives appear where the folder stood in the drop, between b and a, with 1.zip
  // ahead of the one in the deeper folder.
  EXPECT_EQ(Lines(form.ResultList()),
            QStringList({line(b), line(first), line(inner), line(a)}));
  // The lines alone could claim success, so the files themselves are checked too.
  for (const fs::path& path : {a, b, inner, first}) EXPECT_TRUE(IsRepaired(path.string()));
}

TEST(DropTest, ANameThatIsNotUtf8KeepsItsBytes) {
  ScratchFolder folder;
  // E9 followed by a dot is not valid UTF-8. If the name were converted to text and back by
  // replacing that byte, the file would no longer be found.
  const std::string name = (folder.path() / "caf\xE9.zip").string();
  MakeFaultyArchive(name);
  MainWindow form({});
  form.show();
  // As a file manager sends it: the stray byte percent-encoded.
  const QUrl url = QUrl::fromEncoded(
      "file://" + QByteArray::fromStdString(name).toPercentEncoding("/"));

  ASSERT_TRUE(Drop(form, {url}));
  RunLoopUntilLines(form.ResultList(), 1);
  // The expected line is decoded the way Qt decodes file names, as fromStdString would assume
  // UTF-8.
  EXPECT_EQ(Lines(form.ResultList()),
            QStringList({"Patch OK: " + QFile::decodeName(name.c_str())}));
  EXPECT_TRUE(IsRepaired(name));
}

TEST(DropTest, RefusesADragWithoutLocalFiles) {
  MainWindow form({});
  form.show();
  // The drag is refused on entering, so no drop event is sent and the list stays empty.
  EXPECT_FALSE(Drop(form, {QUrl("https://example.org/a.zip")}));
  EXPECT_EQ(Count(form.ResultList()), 0);
}

}  // namespace
