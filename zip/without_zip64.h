// Archives written past 4 GiB, or past 65,535 entries, by a writer that
// knows no ZIP64 (macOS Archive Utility, Finder's "Compress" and ditto;
// streaming writers): no ZIP64 records, every offset and size stored
// modulo 2^32, the count of entries modulo 65,536. Their true values
// follow from the archive itself: the directory ends where the end record
// begins, so it starts that many bytes before it; each entry's local
// header lies at its stored offset plus k * 4 GiB, for the one k that
// finds there a local header with the same name, entries in increasing
// order.
#ifndef ZIP64MEND_ZIP_WITHOUT_ZIP64_H_
#define ZIP64MEND_ZIP_WITHOUT_ZIP64_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "zip/archive_end.h"
#include "zip/archive_reader.h"
#include "zip/local_runs.h"
#include "platform/memory_budget.h"

namespace zip64mend {

constexpr uint64_t k4GiB = uint64_t{1} << 32;

// The most directory read to tell the true values: 16 million entries of
// short names; in the page, whose memory is 2 GiB at most, 4 million.
#ifdef __EMSCRIPTEN__
constexpr uint64_t kLargestDirectoryRead = uint64_t{1} << 28;
#else
constexpr uint64_t kLargestDirectoryRead = uint64_t{1} << 30;
#endif

// Whether the end's records may be such an archive's: a directory that
// starts a multiple of 4 GiB past where the end record says, in a file
// that begins with a local header; or a directory too long for the count
// the end record gives.
bool MayBeWithoutZip64(const ArchiveEnd& end);

// The run worth reading from the local header of the entry whose central
// header starts at `at` in `directory` (RunPlan). The distances come from
// the stored offsets: modulo 2^32 they are the true ones.
uint64_t RunFrom(const std::vector<uint8_t>& directory, size_t at);

// The memory that reading a directory of `size` bytes takes, held from
// the shared budget while the repair needs it: its bytes and entry list,
// and the new directory built from them, each header grown by its ZIP64
// field.
uint64_t DirectoryMemory(uint64_t size);

// The bytes read before each local header: where it is the next entry's,
// they end the entry before, and hold its data descriptor if it has one.
constexpr size_t kDescriptorReach = 16;

struct UnwrappedEntry {
  uint64_t central;  // where its central header starts, in the directory
  uint64_t offset;   // its local header's true offset
  // As its local header was read (where `read`): its flags, its whole
  // length (where the data begins) and its sizes as stored; and (where
  // `room_read`) the bytes that end its room, before the next entry's
  // header or the directory.
  bool read = false;
  bool room_read = false;
  uint16_t flags = 0;
  uint64_t header_length = 0;
  uint32_t local_compressed = 0, local_uncompressed = 0;
  uint8_t room_end[kDescriptorReach] = {};
};

// What the archive itself proves of the true values.
struct Unwrapped {
  // kWithoutZip64 where every value is proven (and readers need ZIP64
  // records for them), kWithoutZip64Unsure where one is not, kNone where
  // the stored values are the true ones after all; kSystemError where a
  // read failed; kMemoryNeeded where the directory would take more memory
  // than the whole budget.
  Reason verdict = Reason::kNone;
  int system_error = 0;
  uint64_t directory_start = 0;  // true
  uint64_t wrapped_by = 0;       // true start less the stored offset
  uint64_t entries = 0;          // central headers counted
  uint64_t entries_past = 0;     // of them, entries whose local header is past 4 GiB
  // With kWithoutZip64Unsure: the entry (from 1) whose local header was
  // found at no offset, or at more than one; 0 where the directory's own
  // headers do not hold together.
  uint64_t unsure_entry = 0;
  std::vector<UnwrappedEntry> list;  // kept on request
  std::vector<uint8_t> directory;    // with the list: the directory's bytes
  uint64_t memory_needed = 0;        // DirectoryMemory, with kMemoryNeeded
  // Held for the directory and what is built from it.
  std::shared_ptr<MemoryReservation> memory;
};

// Walks the directory that `end` places and each entry's local header.
// Reserves DirectoryMemory from the shared budget first, waiting for it.
// Reads the directory once (at most kLargestDirectoryRead bytes), then
// about one local header per entry (or one run of small entries' headers):
// where the previous entry's header ends puts the first place to look;
// further places only where that one fails, or where an entry's room
// passes 4 GiB and another place inside it might hold its header too.
Unwrapped Unwrap(ArchiveReader& reader, const ArchiveEnd& end, bool keep_list = false);

}  // namespace zip64mend

#endif  // ZIP64MEND_ZIP_WITHOUT_ZIP64_H_
