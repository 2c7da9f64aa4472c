// A read-only in-memory file system whose files are laid out from a small
// description: pieces of bytes at their offsets, zeros everywhere else, so
// that an archive of hundreds of gigabytes takes only its headers' memory.
// Every read is recorded.
#ifndef ZIP64MEND_TESTING_FAKE_LAYOUT_FILE_H_
#define ZIP64MEND_TESTING_FAKE_LAYOUT_FILE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file.h"

namespace zip64mend {

struct FakeLayout {
  FilePosition size = 0;
  std::map<FilePosition, std::vector<uint8_t>> pieces;  // by offset, apart

  // Puts `bytes` at `at`, the file growing to hold them.
  void Put(FilePosition at, std::vector<uint8_t> bytes);
  // Copies the n bytes at `at` (inside the file) to `out`.
  void Copy(FilePosition at, uint8_t* out, size_t n) const;
};

struct LayoutRead {
  FilePosition offset;
  size_t length;
};

class FakeLayoutFileSystem : public FileSystem {
 public:
  std::map<std::string, FakeLayout> files;
  std::vector<LayoutRead> reads;
  std::mutex mutex;  // guards `reads`

  // Opens for reading only: a write is refused, as on a read-only file.
  std::unique_ptr<File> OpenExisting(const std::string& name, Access access) override;
  std::string FileKey(const std::string& name) override { return name; }
};

}  // namespace zip64mend

#endif  // ZIP64MEND_TESTING_FAKE_LAYOUT_FILE_H_
