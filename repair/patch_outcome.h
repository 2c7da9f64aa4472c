// What patching one archive came to, before it is put into words.
#ifndef ZIP64MEND_REPAIR_PATCH_OUTCOME_H_
#define ZIP64MEND_REPAIR_PATCH_OUTCOME_H_

#include <cstdint>
#include <tuple>
#include <vector>

#include "zip/reason.h"

namespace zip64mend {

enum class PatchResult {
  kCouldNotOpen,
  kSeekError,
  kReadError,
  kSignatureNotFound,
  kSeek2Error,
  kRead2Error,
  kSignature2NotFound,
  kWriteError,
  kPatchOk,
  kWouldPatch,  // verified, left unwritten on request
};

// The fields a repair rewrites in place.
enum class RepairedField {
  kZip64EndSizeField,       // 56 -> 44, its low byte
  kZip64LocatorTotalDisks,  // 0 -> 1, its low byte
  // The end record's values, held modulo 2^16 or 2^32 -> all ones, which
  // leaves them to the ZIP64 end record.
  kEndEntriesOnDisk,
  kEndEntries,
  kEndDirectorySize,
  kEndDirectoryOffset,
  // A central header's own sizes and offset, held beside the same values
  // in its ZIP64 field -> all ones, which leaves them to that field.
  kCentralUncompressed,
  kCentralCompressed,
  kCentralOffset,
  // A streamed entry's local sizes (bit 3 set): 0xFFFFFFFF with no ZIP64
  // field, or each 4-byte half of its ZIP64 field's guessed sizes -> 0.
  kLocalCompressed,
  kLocalUncompressed,
  kLocalZip64Compressed,
  kLocalZip64Uncompressed,
};

// The bytes of the field a repair writes, little-endian as the format
// stores every value.
inline int FieldLength(RepairedField field) {
  switch (field) {
    case RepairedField::kZip64EndSizeField:
    case RepairedField::kZip64LocatorTotalDisks:
      return 1;
    case RepairedField::kEndEntriesOnDisk:
    case RepairedField::kEndEntries:
      return 2;
    case RepairedField::kEndDirectorySize:
    case RepairedField::kEndDirectoryOffset:
    case RepairedField::kCentralUncompressed:
    case RepairedField::kCentralCompressed:
    case RepairedField::kCentralOffset:
    case RepairedField::kLocalCompressed:
    case RepairedField::kLocalUncompressed:
    case RepairedField::kLocalZip64Compressed:
    case RepairedField::kLocalZip64Uncompressed:
      return 4;
  }
  return 1;
}

struct FieldRepair {
  RepairedField field;
  int64_t offset;  // of the field's first byte written, from the archive's start
  uint64_t old_value;
  uint64_t new_value;

  int length() const { return FieldLength(field); }

  bool operator==(const FieldRepair& other) const {
    return field == other.field && offset == other.offset && old_value == other.old_value &&
           new_value == other.new_value;
  }
};

// What a new tail (kAppendedTail) mends.
enum class TailFault : uint8_t {
  kWithoutZip64,       // written past 4 GiB or 65,535 entries without ZIP64 records
  kMissingZip64Value,  // a central header's placeholder with no ZIP64 field to fill it
  kPrefixed,           // bytes in front of a ZIP64 archive, its offsets not counting them
  kLongLocator,        // a ZIP64 locator of 24 bytes, its disk count 8 bytes long
};

struct PatchOutcome {
  PatchResult result;
  int write_status = 0;  // the failed write's status, with kWriteError
  // The fields written in order (in a dry run, those that would be); after
  // a write error, those written before it.
  std::vector<FieldRepair> repairs = {};
  Reason reason = Reason::kNone;
  // What strict readers say of the archive as it is left, beside the
  // reason (after a new tail, a local header it cannot mend, say); and
  // the entry it concerns, from 1, or 0 where it concerns the records.
  Caveat caveat = Caveat::kNone;
  uint64_t caveat_entry = 0;
  int system_error = 0;    // with kSystemError, the system's code
  // The number of bytes the reason names: the file's size with kCutShort
  // and kPointsPastEnd, the bytes before the archive with kPrefixed, where
  // the archive ends with kEndOutOfReach.
  int64_t size = 0;
  // With kHeldBeside and kStreamedLocal: the headers mended.
  // With kWithoutZip64 and kAppendedTail: the entries counted, those past
  // 4 GiB, and how far the directory is past where the end record says.
  uint64_t entries = 0;
  uint64_t entries_past = 0;
  uint64_t wrapped_by = 0;
  // With kAppendedTail: the bytes of the new tail, and what it mends
  // (with kPrefixed, `wrapped_by` holds the bytes in front).
  int64_t appended = 0;
  TailFault tail_fault = TailFault::kWithoutZip64;
  // With kWithoutZip64: the bytes that follow the archive's end at byte
  // `archive_end` and are no tail this repair began, which keep it from
  // appending one; 0 where nothing follows.
  int64_t trailing = 0;
  int64_t archive_end = 0;
  // With kInflateLimit and kStopped: the bytes inflated, and the
  // compressed bytes they came from, of the entry's `compressed`.
  uint64_t inflated = 0;
  uint64_t inflated_from = 0;
  uint64_t compressed = 0;

  // Every field but the repairs themselves. A new field belongs here: the
  // windows' store keeps an outcome whole where it differs from a bare one.
  auto Fields() const {
    return std::tie(result, write_status, reason, system_error, size, entries,
                    entries_past, wrapped_by, appended, trailing, archive_end, inflated,
                    inflated_from, compressed, caveat, caveat_entry, tail_fault);
  }
  // Every field, and the repairs made.
  bool operator==(const PatchOutcome& other) const {
    return Fields() == other.Fields() && repairs == other.repairs;
  }
  bool operator!=(const PatchOutcome& other) const { return !(*this == other); }
};

// True when the archive was repaired, or would have been.
inline bool Succeeded(const PatchOutcome& outcome) {
  return outcome.result == PatchResult::kPatchOk ||
         outcome.result == PatchResult::kWouldPatch;
}

}  // namespace zip64mend

#endif  // ZIP64MEND_REPAIR_PATCH_OUTCOME_H_
