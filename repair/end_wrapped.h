// The repair of an end record that holds the directory's count, size or
// offset modulo 2^16 or 2^32 beside ZIP64 records that hold the true
// values, as a .NET writer leaves an archive past 65,535 entries: each
// such value set to all ones, which leaves it to the ZIP64 end record.
#ifndef ZIP64MEND_REPAIR_END_WRAPPED_H_
#define ZIP64MEND_REPAIR_END_WRAPPED_H_

#include <optional>

#include "repair/patch_outcome.h"
#include "repair/zip64_patch.h"
#include "zip/archive_end.h"
#include "zip/archive_reader.h"
#include "zip/directory_check.h"

namespace zip64mend {

// The fields of the end record to set, or nothing where some value of it
// differs from the ZIP64 record's otherwise: a value that is not the true
// one modulo its width, a true value that fits the field.
std::optional<PatchOutcome> PlanWrappedEnd(const ArchiveEnd& end);

// Mends an end whose verdict is kRecordsDisagree by that fault alone, where
// the archive as it will be holds: the directory has the ZIP64 record's
// count of entries and starts where it says. Nothing where it is not that
// fault, or the directory would not hold; `check`, where given, is then
// left for the caller.
std::optional<PatchOutcome> MendWrappedEnd(ArchiveReader& reader, const ArchiveEnd& end,
                                           PatchMode mode, DirectoryCheck* check,
                                           const CheckProgressFn& progress,
                                           const FileState& read_as);

}  // namespace zip64mend

#endif  // ZIP64MEND_REPAIR_END_WRAPPED_H_
