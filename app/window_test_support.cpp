#include "app/window_test_support.h"

#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

std::vector<char> SoundArchive() {
  return ReadAll(std::string(ZIP64MEND_TESTDATA_DIR) + "/small_zip64.zip");
}

}  // namespace

ScratchFolder::ScratchFolder()
    : previous_(std::filesystem::current_path()) {
  QTemporaryDir made(QDir::tempPath() + "/zip64mend_window_XXXXXX");
  made.setAutoRemove(false);  // removed with its contents below
  path_ = made.path().toStdString();
  std::filesystem::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
  std::filesystem::current_path(previous_);
  std::filesystem::remove_all(path_);
}

std::string MakeFaultyArchive(const std::string& path) {
  std::vector<char> bytes = SoundArchive();
  // The size field of the ZIP64 end record, through its locator.
  const size_t locator = bytes.size() - 22 - 20;
  size_t record = 0;
  for (int k = 7; k >= 0; --k)
    record = record << 8 | static_cast<unsigned char>(bytes[locator + 8 + k]);
  bytes[record + 4] = 56;
  std::ofstream(path, std::ios::binary).write(bytes.data(),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

bool IsRepaired(const std::string& path) { return ReadAll(path) == SoundArchive(); }

QStringList Lines(const QListWidget* list) {
  QStringList lines;
  for (int row = 0; row < list->count(); ++row) lines << list->item(row)->text();
  return lines;
}
