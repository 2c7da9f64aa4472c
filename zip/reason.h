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
  kDeflate64Size,        // written so, but entry `size` is Deflate64 data long
                         // enough to pass 4 GiB, which no build can inflate
  kAppendedTail,         // repaired so, by a new tail of `appended` bytes
                         // after the archive's end at `size`
  kEndWrapped,           // repaired so: the end record held the directory's
                         // values modulo 2^16 or 2^32 beside ZIP64 records
                         // holding them (`entries`), now left to them
  kHeldBeside,           // repaired so: central headers (`entries`) held their
                         // offset or sizes beside the same values in their
                         // ZIP64 fields, now left to those fields
  kStreamedLocal,        // repaired so: local headers (`entries`) of streamed
                         // entries, bit 3 set, held placeholder or guessed
                         // sizes, now zeros as bit 3 asks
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

// What strict readers say of an archive whose records otherwise hold: one
// of them warns, or some refuse it, though others read it whole. Told
// beside the verdict, and after a repair too: a repair mends only its
// bytes, not this.
enum class Caveat : uint8_t {
  kNone,
  // Refusals.
  kEndDiskPlaceholder,        // no ZIP64 records, yet the end record's disk is 0xFFFF
  kEntriesOnDiskDiffer,       // no ZIP64 records, the end record's two counts differ
  kZip64EntriesOnDiskDiffer,  // the ZIP64 end record's two counts differ
  kZip64Extensible,           // the ZIP64 end record holds extensible data
  kEndDirectoryDisk,          // with ZIP64 records, the end record's directory disk is another
  kZip64DirectoryDisk,        // the ZIP64 end record's directory disk is another
  kLocalDiffers,       // bit 3 clear, a local header's CRC or sizes are not its
                       // central header's
  kDescriptorFlagDiffers,   // bit 3 is set in one of an entry's two headers only
  kDescriptorValuesDiffer,  // with bit 3, a local header's nonzero CRC or sizes
                            // are not its central header's
  kLocalPlaceholder,   // a local header leaves its sizes to a ZIP64 field it does not have
  kLocalSizeWrapped,   // a local header holds a size past 4 GiB modulo 2^32, its
                       // central header the true one
  kDeflate64,          // an entry is compressed with Deflate64 (method 9)
  kStreamedPlaceholder,  // bit 3 set, a local header's size is 0xFFFFFFFF, and it
                         // has no ZIP64 field to leave it to
  kStreamedGuess,        // bit 3 set, a local header's ZIP64 field holds sizes
                         // neither zero nor its central header's: a guess
  // Warnings.
  kSurplusZip64Extra,  // a ZIP64 field holds values no placeholder asks for
};
// The last caveat, for tests that go through them all.
constexpr Caveat kLastCaveat = Caveat::kSurplusZip64Extra;

// Whether the reason names what a repair mended: a new tail, or fields
// written in place.
inline bool NamesRepair(Reason reason) {
  return reason == Reason::kAppendedTail || reason == Reason::kEndWrapped ||
         reason == Reason::kHeldBeside || reason == Reason::kStreamedLocal;
}

// True where every strict reader reads the archive and one warns; false
// where some refuse it.
inline bool IsWarning(Caveat caveat) {
  switch (caveat) {
    case Caveat::kNone:
    case Caveat::kEndDiskPlaceholder:
    case Caveat::kEntriesOnDiskDiffer:
    case Caveat::kZip64EntriesOnDiskDiffer:
    case Caveat::kZip64Extensible:
    case Caveat::kEndDirectoryDisk:
    case Caveat::kZip64DirectoryDisk:
    case Caveat::kLocalDiffers:
    case Caveat::kDescriptorFlagDiffers:
    case Caveat::kDescriptorValuesDiffer:
    case Caveat::kLocalPlaceholder:
    case Caveat::kLocalSizeWrapped:
    case Caveat::kDeflate64:
    case Caveat::kStreamedPlaceholder:
    case Caveat::kStreamedGuess:
      return false;
    case Caveat::kSurplusZip64Extra:
      return true;
  }
  return false;
}

// True where some strict readers refuse the archive.
inline bool IsRefusal(Caveat caveat) { return caveat != Caveat::kNone && !IsWarning(caveat); }

// Of two caveats, the one to tell: a refusal before a warning, and the
// first found before a later one.
inline Caveat Graver(Caveat first, Caveat second) {
  if (first == Caveat::kNone || (IsWarning(first) && IsRefusal(second))) return second;
  return first;
}

}  // namespace zip64mend

#endif  // ZIP64MEND_ZIP_REASON_H_
