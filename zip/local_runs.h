// Local headers that lie close together are read in one run, so that
// 70,000 small entries' headers take tens of reads, not 70,000: each read
// of a file may cost a round trip (the page's, a share's).
#ifndef ZIP64MEND_ZIP_LOCAL_RUNS_H_
#define ZIP64MEND_ZIP_LOCAL_RUNS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zip/archive_reader.h"

namespace zip64mend {

// A run's length from its first local header on: each header and name
// after it joins while it starts at most kSmallGap bytes after the one
// before ends, and the run stays within kRunBytes.
class RunPlan {
 public:
  // `named`: the first header's 30 bytes and name.
  explicit RunPlan(uint64_t named) : length_(named) {}
  // The next header, `from_first` bytes after the first begins: whether
  // it joins the run. Once one does not, none after it does.
  bool Join(uint64_t from_first, uint64_t named) {
    if (closed_ || from_first < length_ || from_first - length_ > kSmallGap ||
        from_first + named > kRunBytes)
      return !(closed_ = true);
    length_ = from_first + named;
    return true;
  }
  uint64_t length() const { return length_; }

 private:
  uint64_t length_;
  bool closed_ = false;
};

// Small reads served from the last run read.
class BlockReader {
 public:
  explicit BlockReader(ArchiveReader& reader) : reader_(reader) {}
  // As ArchiveReader::Read; where the n bytes are not in the last run,
  // reads `run` bytes from `at` on (at most kRunBytes) when that is more.
  int Read(uint64_t at, void* out, size_t n, uint64_t run = 0);
  // Whether the n bytes at `at` are in the last run read.
  bool Holds(uint64_t at, size_t n) const {
    return !block_.empty() && at >= start_ && at - start_ <= block_.size() &&
           block_.size() - (at - start_) >= n;
  }
  ArchiveReader& reader() { return reader_; }

 private:
  ArchiveReader& reader_;
  std::vector<uint8_t> block_;
  uint64_t start_ = 0;
};

}  // namespace zip64mend

#endif  // ZIP64MEND_ZIP_LOCAL_RUNS_H_
