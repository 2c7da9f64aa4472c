// What patching one archive came to, before it is put into words.
#ifndef ZIP64MEND_PATCH_PATCH_OUTCOME_H_
#define ZIP64MEND_PATCH_PATCH_OUTCOME_H_

#include <cstdint>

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

// The fields a repair rewrites, one byte each.
enum class RepairedField {
  kZip64EndRecordSize,      // 56 -> 44
  kZip64LocatorTotalDisks,  // 0 -> 1
};

// Why an archive was not repaired, told apart from the bytes the repair
// read and at most two small reads more: the file's first bytes, or the
// ZIP64 end record whole and the first central header it places.
enum class Reason : uint8_t {
  kNone,                 // repaired, or would be
  kEmpty,                // 0 bytes
  kWebPage,              // a web page saved under the archive's name
  kNotZip,               // no end record, and no ZIP's beginning either
  kCutShort,             // a ZIP's beginning, no end record: `size` bytes
  kOrdinaryZip,          // an end record, no ZIP64: nothing to repair
  kZip64RecordsMissing,  // the end record leaves its values to absent ZIP64 records
  kSplit,                // one part of a multi-disk archive
  kPointsPastEnd,        // the locator names a record past the end (`size`)
  kDamaged,              // no ZIP64 end record where the locator points
  kSound,                // neither fault, the directory where the records say
  kDirectoryElsewhere,   // neither fault, no central header where they say
  kPrefixed,             // sound, after `size` bytes before the archive
  kEndOutOfReach,        // readers do not find this end record: the archive
                         // ends at `size`, bytes follow it
  kRecordLength,         // the ZIP64 end record's size field is not its length
  kRecordsDisagree,      // the end record's values are not the ZIP64 record's
  kDirectoryBroken,      // the tail holds, the central directory does not
  kWithoutZip64,         // written past 4 GiB or 65,535 entries without ZIP64
                         // records: offsets wrapped by `size` bytes
  kWithoutZip64Unsure,   // seems so, but entry `size` (0: the directory)
                         // is not proven
  kSizeUnsure,           // written so, but entry `size`'s size is not proven
  kCannotInflate,        // written so, but entry `size` would need inflating,
                         // which this build cannot do
  kInflateLimit,         // written so, but inflating entry `size` to count
                         // its size passed the limit (`inflated`)
  kStopped,              // written so, but inflating entry `size` was
                         // stopped (the batch's stop) before it was proven
  kAppendedTail,         // repaired so, by a new tail of `appended` bytes
                         // after the archive's end at `size`
  kMemoryNeeded,         // reading its directory would take `size` bytes of
                         // memory, more than the run's whole budget
  kNotFound,             // could not open: no such file
  kPermission,           // could not open: not allowed
  kReadOnly,             // could not open for writing: read-only
  kFolder,               // could not open: a folder
  kUnlistedFolder,       // a walk's folder that could not be opened or listed
  kNotRegularFile,       // could not open: a device, a pipe, a link not followed
  kInUse,                // could not open: another repair holds it
  kSystemError,          // an open, read or write failed: `system_error`
  kChangedMeanwhile,     // another program changed the file while it was
                         // being repaired: nothing more was written
  kOutOfMemory,          // not enough memory to read the archive
};
// The last reason, for tests that go through them all.
constexpr Reason kLastReason = Reason::kOutOfMemory;

struct FieldRepair {
  RepairedField field;
  int64_t offset;  // of the byte written, from the archive's start
  uint32_t old_value;
  uint32_t new_value;
};

struct PatchOutcome {
  PatchResult result;
  int write_status = 0;  // the failed write's status, with kWriteError
  // The bytes written in order (in a dry run, those that would be); after
  // a write error, those written before it.
  int repair_count = 0;
  FieldRepair repairs[2] = {};
  Reason reason = Reason::kNone;
  int system_error = 0;    // with kSystemError, the system's code
  // The number of bytes the reason names: the file's size with kCutShort
  // and kPointsPastEnd, the bytes before the archive with kPrefixed, where
  // the archive ends with kEndOutOfReach.
  int64_t size = 0;
  // With kWithoutZip64 and kAppendedTail: the entries counted, those past
  // 4 GiB, and how far the directory is past where the end record says.
  uint64_t entries = 0;
  uint64_t entries_past = 0;
  uint64_t wrapped_by = 0;
  // With kAppendedTail: the bytes of the new tail.
  int64_t appended = 0;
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

  // Compares what the line says; the repairs are compared apart.
  bool operator==(const PatchOutcome& other) const {
    return result == other.result && write_status == other.write_status;
  }
};

// True when the archive was repaired, or would have been.
inline bool Succeeded(const PatchOutcome& outcome) {
  return outcome.result == PatchResult::kPatchOk ||
         outcome.result == PatchResult::kWouldPatch;
}

}  // namespace zip64mend

#endif  // ZIP64MEND_PATCH_PATCH_OUTCOME_H_
