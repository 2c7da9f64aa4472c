// The repair of an archive written past 4 GiB or 65,535 entries without
// ZIP64 records: a new tail appended after its end, the entries' data and
// the old directory and end record never touched. The tail is a new
// central directory (each header the old one, with its true values and a
// ZIP64 extended information field where they need one), a ZIP64 end of
// central directory record, its locator and an end record whose values
// are left to them. It is made only where every value is proven: each
// entry's place by its local header (zip/without_zip64.h), each
// compressed size by where the next entry begins and the data descriptor
// there, each uncompressed size by the method (stored: the same; deflated
// data too short to reach 4 GiB: the stored one; longer: inflated once).
#ifndef ZIP64MEND_REPAIR_NEW_TAIL_H_
#define ZIP64MEND_REPAIR_NEW_TAIL_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "zip/archive_end.h"
#include "zip/archive_reader.h"
#include "zip/end_records.h"
#include "zip/headers.h"
#include "repair/inflate.h"
#include "zip/without_zip64.h"

namespace zip64mend {

struct NewTail {
  uint64_t at = 0;                 // the archive's end, where it goes
  std::vector<uint8_t> directory;  // the new central directory
  std::vector<uint8_t> records;    // ZIP64 end record, locator, end record
  // A local header that strict readers still refuse once the tail is
  // there, and its entry (from 1): the first.
  Caveat caveat = Caveat::kNone;
  uint64_t caveat_entry = 0;
  uint64_t size() const { return directory.size() + records.size(); }
  // The tail's byte at `offset` (at() <= offset < at() + size()).
  uint8_t At(uint64_t offset) const {
    const auto k = static_cast<size_t>(offset - at);
    return k < directory.size() ? directory[k] : records[k - directory.size()];
  }
};

// The tail for the archive whose end `end` reads and whose entries
// `unwrapped` (with its list and directory) places. kNone with the tail
// planned; kSizeUnsure (or kCannotInflate, in a build without an
// inflater, or kDeflate64Size, for Deflate64 data that could pass 4 GiB)
// with the entry (from 1) whose sizes are not proven in *unsure,
// kWithoutZip64Unsure where its header cannot take them; kInflateLimit
// and kStopped with that entry in *unsure too, where inflating it passed
// `bound` or was stopped, and how far it got in *inflated; kSystemError
// with the status of a read that failed in *system_error.
Reason PlanNewTail(ArchiveReader& reader, const ArchiveEnd& end, const Unwrapped& unwrapped,
                   NewTail* tail, uint64_t* unsure, int* system_error, const InflateBound& bound,
                   InflateCount* inflated,
                   const std::function<void(uint64_t done, uint64_t total)>& progress = nullptr);

// The records after the tail's directory: a ZIP64 end record for
// `entries`, its locator, and an end record that leaves every value to
// them, with the comment of the old one (`old`, its bytes at `old_end`).
std::vector<uint8_t> TailRecords(const NewTail& tail, uint64_t entries, const uint8_t* old_end,
                                 const EndRecord& old);

// Appends to `out` the central header `old` with these true values, each
// that does not fit 32 bits in a ZIP64 field that replaces any it had.
// False where its extra fields do not hold together or would grow past
// their limit.
bool RebuiltHeader(const CentralHeader& old, uint64_t uncompressed, uint64_t compressed,
                   uint64_t offset, std::vector<uint8_t>& out);

}  // namespace zip64mend

#endif  // ZIP64MEND_REPAIR_NEW_TAIL_H_
