// Reads of an archive at absolute offsets, served from the tail already
// read where they fall wholly inside it, so that nothing is read twice.
// Offsets are numbers read from the file: every sum is checked.
#ifndef ZIP64MEND_ZIP_ARCHIVE_READER_H_
#define ZIP64MEND_ZIP_ARCHIVE_READER_H_

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace zip64mend {

// a + b, or false where it would pass 2^64 - 1.
inline bool AddChecked(uint64_t a, uint64_t b, uint64_t* sum) {
  return !__builtin_add_overflow(a, b, sum);
}

// Local headers that lie close together are read in one: headers with at
// most kSmallGap bytes after their names before the next (the extra
// field, an empty or tiny file's data, its descriptor), in one read of at
// most kRunBytes. A larger entry's data is never read for them.
constexpr uint64_t kSmallGap = 256;
constexpr uint64_t kRunBytes = 64 * 1024;

class ArchiveReader {
 public:
  // `window`: the file's last `window_length` bytes; the file is `size` long.
  ArchiveReader(File& file, const uint8_t* window, int window_length, FilePosition size)
      : file_(file), window_(window), window_length_(window_length), size_(size),
        window_start_(size - window_length) {}

  // Copies the n bytes at `at` to `out`: 0, kShortTransferStatus when they
  // do not lie wholly inside the file, or the system's code.
  int Read(uint64_t at, void* out, size_t n);

  // Whether [at, at + n) lies inside the file.
  bool Inside(uint64_t at, uint64_t n) const;

  File& file() { return file_; }
  FilePosition size() const { return size_; }
  const uint8_t* window() const { return window_; }
  int window_length() const { return window_length_; }
  FilePosition window_start() const { return window_start_; }
  // Bytes read from the file, the window's not counted.
  uint64_t bytes_read() const { return bytes_read_; }
  void CountRead(uint64_t n) { bytes_read_ += n; }

 private:
  File& file_;
  const uint8_t* window_;
  int window_length_;
  FilePosition size_;
  FilePosition window_start_;
  uint64_t bytes_read_ = 0;
};

}  // namespace zip64mend

#endif  // ZIP64MEND_ZIP_ARCHIVE_READER_H_
