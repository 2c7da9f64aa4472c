// A write lands only in the file as the plan read it. Planning can take
// minutes (a large entry inflated, a slow share), and other programs may
// write the same file meanwhile: before each step of a write the file must
// still have the size and change stamp it had, and the bytes the plan
// rests on. A change anywhere stops the write before it begins.
#ifndef ZIP64MEND_REPAIR_WRITE_GUARD_H_
#define ZIP64MEND_REPAIR_WRITE_GUARD_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace zip64mend {

class WriteGuard {
 public:
  // `read_as`: the file as it was before the plan read it.
  WriteGuard(File& file, const FileState& read_as) : file_(file), expected_(read_as) {
    rests_.reserve(kMostRests);
  }

  // Bytes the plan rests on, as it read them (kMostRests places at most).
  void Rest(FilePosition at, std::vector<uint8_t> bytes) {
    rests_.emplace_back(at, std::move(bytes));
  }

  // Makes room for the checks of rests of up to n bytes, so that a check
  // between writes allocates nothing.
  void Reserve(size_t n) { buffer_.reserve(n); }

  // Right before a step: 0 where the file is as expected, kChangedStatus
  // where it is not, or the system's code where it could not be looked at.
  int Check();

  // Where the plan rests on each header it writes (many of them), a step
  // at `at` needs only its own header's bytes, the rests kept in the order
  // of their offsets: the first step looks at them all, each later one at
  // the file's state and the rests that hold `at`, so that a plan of many
  // headers is not read again whole before each of its writes.
  void CheckByHeader() { by_header_ = true; }
  int Check(FilePosition at);

  // Right after a step of this repair's own was written, up to `end`
  // (before its flush, so that a change made during the flush is still
  // seen): the file as it now is. kChangedStatus where its size is not the
  // one the write made.
  int Wrote(FilePosition end);

  // The same, after this repair wrote `bytes` at `at` in place: the bytes
  // rested on there are now those.
  int Wrote(FilePosition at, const std::vector<uint8_t>& bytes);

  const FileState& expected() const { return expected_; }

 private:
  static constexpr size_t kMostRests = 4;
  int CheckRest(FilePosition at, const std::vector<uint8_t>& rested);
  File& file_;
  FileState expected_;
  std::vector<uint8_t> buffer_;
  std::vector<std::pair<FilePosition, std::vector<uint8_t>>> rests_;
  bool by_header_ = false;
  bool looked_ = false;  // with by_header_: the first step looked at every rest
};

}  // namespace zip64mend

#endif  // ZIP64MEND_REPAIR_WRITE_GUARD_H_
