// One model of an archive's end: the end of central directory record that
// readers find, its ZIP64 locator and end record, where they place the
// central directory, and the bytes in front of the archive. Parsed once,
// from the tail a repair reads and a few bytes more; the reason an archive
// was not repaired and the check of its directory both take their verdict
// on the tail from here, so they never disagree.
#ifndef ZIP64MEND_ZIP_ARCHIVE_END_H_
#define ZIP64MEND_ZIP_ARCHIVE_END_H_

#include <cstdint>
#include <memory>

#include "zip/archive_reader.h"
#include "zip/end_records.h"
#include "zip/reason.h"

namespace zip64mend {

struct Unwrapped;  // zip/without_zip64.h

// Readers look for the end record in the file's last 22 + 65,535 bytes:
// the record and the longest comment.
constexpr int kEndRecordReach = 22 + 0xFFFF;

struct ArchiveEnd {
  // kSound, kOrdinaryZip or kPrefixed where readers find the directory
  // through the records; otherwise what is wrong with the tail.
  Reason verdict = Reason::kNotZip;
  int64_t verdict_bytes = 0;  // the number the verdict names (PatchOutcome::size)
  int system_error = 0;       // with kSystemError

  // What strict readers say of an end that otherwise holds; and the entry
  // it concerns (1 for the first), 0 where it concerns the records.
  Caveat caveat = Caveat::kNone;
  uint64_t caveat_entry = 0;

  bool zip64 = false;
  FilePosition end_record = -1;  // where the end record stands
  // The records as decoded: the locator and the ZIP64 end record only
  // with zip64, and the latter once it was read.
  EndRecord eocd;
  Zip64Locator locator;
  Zip64EndRecord zip64_record;
  // Where the archive ends with the end record's comment, or -1.
  FilePosition archive_end() const { return end_record < 0 ? -1 : eocd.EndAt(end_record); }
  FilePosition records = 0;      // where the records after the directory begin
  // The directory as the records give it: offsets are the writer's, before
  // the bytes in front of the archive are added.
  uint64_t entries = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
  uint64_t prefix = 0;  // bytes in front of the archive
  // Written without ZIP64 records past their limits: the entries counted,
  // and those past 4 GiB.
  uint64_t counted = 0;
  uint64_t entries_past = 0;
  // Where the directory was read to tell those: its bytes and each entry's
  // true offset, handed on so that nothing reads the directory again.
  std::shared_ptr<const Unwrapped> unwrapped;
  // Where the directory really starts: directory_offset + prefix.
  uint64_t directory_start() const { return directory_offset + prefix; }
};

// Whether readers find the central directory through the records.
inline bool TailHolds(Reason verdict) {
  return verdict == Reason::kSound || verdict == Reason::kOrdinaryZip ||
         verdict == Reason::kPrefixed;
}

// The end record of the archive in `window`, the file's last `length`
// bytes: the last one whose comment ends inside the file. Its offset in
// the window, or -1 where there is none. ReadArchiveEnd reads this one,
// and a repair writes only at its locator.
int LastEndRecord(const uint8_t* window, int length);

// Reads the archive's end. Reads through `reader` at most the file's first
// bytes, the ZIP64 end record and two central header signatures; and where
// the records may be those of an archive written past their limits
// without ZIP64 (zip/without_zip64.h), the directory and its entries'
// local headers: what that proved is kept in `unwrapped`, its memory held
// from the shared budget (platform/memory_budget.h) while the end is.
ArchiveEnd ReadArchiveEnd(ArchiveReader& reader);

// Whether the end record at `end_record` is the one readers find: the last
// in the file's last 65,557 bytes. Otherwise they take another, or none.
bool ReadersFindEnd(const ArchiveReader& reader, FilePosition end_record);

}  // namespace zip64mend

#endif  // ZIP64MEND_ZIP_ARCHIVE_END_H_
