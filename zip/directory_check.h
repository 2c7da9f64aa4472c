// Whether an archive's central directory holds together as strict readers
// require: its records (from the one model of the archive's end), every
// central header with its extra fields, each ZIP64 extra field against the
// placeholders it stands for, and each entry's local header where the
// directory places it, its name the same, no entry running into the next
// or into the directory. Read once: the directory in order, then one local
// header per entry in the order of their offsets, in runs where entries
// are small; never the data of a member larger than 256 bytes (testing the
// data is a reader's work, unzip -t's).
#ifndef ZIP64MEND_ZIP_DIRECTORY_CHECK_H_
#define ZIP64MEND_ZIP_DIRECTORY_CHECK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zip/archive_end.h"
#include "platform/file.h"

namespace zip64mend {

// A central header whose own fields its ZIP64 field holds too
// (HeldBeside, zip/headers.h): where it begins, and its bytes up to that
// field's end.
struct HeldHeader {
  uint64_t at = 0;
  uint32_t length = 0;
};

struct DirectoryCheck {
  bool sound = false;
  bool opened = true;          // false: the archive could not be opened
  Reason tail = Reason::kNone;  // the verdict on the archive's end
  int64_t tail_bytes = 0;       // the number it names
  int system_error = 0;         // a read that failed: the system's code
  uint64_t prefix = 0;          // bytes in front of the archive
  uint64_t entries = 0;         // central headers, once all were read
  uint64_t entries_past = 0;    // of them, past 4 GiB in an archive without ZIP64
  uint64_t directory_size = 0;  // as the records give it
  uint64_t bytes_read = 0;      // from the archive, the tail included
  uint64_t tail_read = 0;       // of those, the tail's and its records'
  uint64_t local_read = 0;      // of those, the local headers'
  std::string problem;          // what is wrong in the directory, in plain words
  // What strict readers say of an archive that otherwise holds, and of
  // which entry (from 1; 0: the records): a warning leaves it sound, a
  // refusal does not.
  Caveat caveat = Caveat::kNone;
  uint64_t caveat_entry = 0;
  // Of the headers with that warning, those whose fields can be left to
  // ZIP64 in place, in the directory's order; none where it does not hold.
  std::vector<HeldHeader> held;
  // The local headers of streamed entries (bit 3 set in both headers)
  // whose sizes are 0xFFFFFFFF with no ZIP64 field, or a guess in their
  // ZIP64 field: where each begins, and its bytes up to its sizes' end.
  // In the order of their offsets; none where the directory does not hold.
  std::vector<HeldHeader> streamed;

  // Whether the directory holds together where the tail does, though
  // readers may refuse it for its caveat: what a repair under --check
  // waits for, since mending the tail leaves the caveat as it was.
  bool Holds() const { return sound || (problem.empty() && IsRefusal(caveat)); }
};

// Hears the bytes checked so far and how many there are in all.
using CheckProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// The memory that checking a directory of `directory_size` bytes takes:
// each entry's span, and the buffers of headers read.
uint64_t CheckMemory(uint64_t directory_size);

// Checks the directory that `end` (read through `reader`) places, once
// CheckMemory is reserved from the shared budget (platform/memory_budget.h).
DirectoryCheck CheckArchive(ArchiveReader& reader, const ArchiveEnd& end,
                            const CheckProgressFn& progress = nullptr);

}  // namespace zip64mend

#endif  // ZIP64MEND_ZIP_DIRECTORY_CHECK_H_
