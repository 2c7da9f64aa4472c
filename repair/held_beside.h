// The repair of central headers whose own offset or size fields hold real
// values while their ZIP64 field holds the same values too, as client-zip
// 2.5 and archiver 5 (compress-commons 4.1) leave an entry past 4 GiB:
// each such field set to all ones, which leaves it to the value the ZIP64
// field already holds. Found where the directory is read: by the check, or
// by the look a sound ZIP64 archive's directory gets for a new tail's faults.
#ifndef ZIP64MEND_REPAIR_HELD_BESIDE_H_
#define ZIP64MEND_REPAIR_HELD_BESIDE_H_

#include <optional>

#include "repair/patch_outcome.h"
#include "repair/zip64_patch.h"
#include "zip/archive_end.h"
#include "zip/archive_reader.h"
#include "zip/directory_check.h"

namespace zip64mend {

// The memory a plan over `check`'s held headers takes: its fields, the
// bytes its guard rests on, one header's buffer.
uint64_t HeldBesideMemory(const DirectoryCheck& check);

// Mends the headers the check of a sound archive found holding values
// beside their ZIP64 field, where the archive as it will be is sound.
// Nothing where there are none, where the plan's memory is not to be had
// from the budget (the archive is left as it was, with its warning), where
// a header no longer reads as the check read it, or where the directory
// would not be sound after; `check` is then left as it was.
std::optional<PatchOutcome> MendHeldBeside(ArchiveReader& reader, const ArchiveEnd& end,
                                           PatchMode mode, DirectoryCheck& check,
                                           const CheckProgressFn& progress,
                                           const FileState& read_as);

}  // namespace zip64mend

#endif  // ZIP64MEND_REPAIR_HELD_BESIDE_H_
