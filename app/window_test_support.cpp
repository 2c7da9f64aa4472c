/*
 * Gives tests a scratch current directory, an archive with one byte of the test data overwritten,
 * a byte-for-byte comparison with that data, and a list's rows as text.
 */
#include "app/window_test_support.h"

#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <vector>

#include "patch/test_archive.h"

namespace {

using zip64mend::Bytes;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

ScratchFolder::ScratchFolder()
    : previous_(std::filesystem::current_path()) {
  QTemporaryDir made(QDir::tempPath() + "/zip64mend_window_XXXXXX");
  // Otherwise `made` would delete the folder as the constructor returns.
  made.setAutoRemove(false);  // removed with its contents below
  path_ = made.path().toStdString();
  std::filesystem::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
  // Step out first: Windows refuses to remove a process's current directory.
  std::filesystem::current_path(previous_);
  std::filesystem::remove_all(path_);
}

std::string MakeFaultyArchive(const std::string& path) {
  Bytes bytes = zip64mend::ReadTestData("small_zip64.zip");
  bytes[zip64mend::SizeFieldOffset(bytes)] = 56;
  // The temporary stream closes at the end of this statement, so the bytes are flushed before the
  // path is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

bool IsRepaired(const std::string& path) {
  return ReadAll(path) == zip64mend::ReadTestData("small_zip64.zip");
}

QStringList Lines(const QListWidget* list) {
  QStringList lines;
  for (int row = 0; row < list->count(); ++row) lines << list->item(row)->text();
  return lines;
}
