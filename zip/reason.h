// Why an archive was not repaired, or what its reading found: the verdict
// the zip layer reaches and every layer above puts into words.
#ifndef ZIP64MEND_ZIP_REASON_H_
#define ZIP64MEND_ZIP_REASON_H_

#include <cstdint>

namespace zip64mend {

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
// What strict readers say of an archive that otherwise holds: a warning
// they read past, or a refusal of some of them.
enum class Caveat : uint8_t {
  kNone,
  kSurplusZip64Extra,  // warning: a ZIP64 field holds values no placeholder asks for
  kLocalDiffers,       // refused: a local header's CRC, sizes or bit 3 are not its
                       // central header's
  kLocalPlaceholder,   // refused: a local header leaves its sizes to a ZIP64
                       // field it does not have
  kLocalSizeWrapped,   // refused: a local header holds a size past 4 GiB modulo
                       // 2^32, its central header the true one
};

// Whether readers still read an archive with the caveat (7-Zip warns).
inline bool IsWarning(Caveat caveat) { return caveat == Caveat::kSurplusZip64Extra; }

// The last reason, for tests that go through them all.
constexpr Reason kLastReason = Reason::kOutOfMemory;

}  // namespace zip64mend

#endif  // ZIP64MEND_ZIP_REASON_H_
