// The repair of an archive written past 4 GiB or 65,535 entries without
// ZIP64 records: its new tail (repair/new_tail.h) appended after its end,
// and a repair that a power cut stopped, found again and finished. The
// same for the tails that mend ZIP64 archives (repair/rebuilt_tail.h).
#ifndef ZIP64MEND_REPAIR_APPEND_TAIL_H_
#define ZIP64MEND_REPAIR_APPEND_TAIL_H_

#include <optional>

#include "zip/archive_end.h"
#include "zip/directory_check.h"
#include "platform/file.h"
#include "repair/inflate.h"
#include "repair/patch_outcome.h"
#include "repair/zip64_patch.h"

namespace zip64mend {

// Repairs the archive that is the first `archive_end` bytes of `archive`
// (`size` bytes long) by appending its new tail at `archive_end`, or says
// why not. Bytes past the archive's end must be this same tail begun, as
// a power cut can leave it; the tail is then written whole. Nothing where
// the archive is not of this kind, or bytes past its end are another's.
// Writes only into the file as it was before it was read (`read_as`).
// Inflating a large entry to count its size goes as far as `bound` lets it.
// `known`: the archive's end as already read through `reader` (over the
// whole file), with the directory it proved; nothing is read again.
std::optional<PatchOutcome> MendWithoutZip64(File& archive, FilePosition size,
                                             FilePosition archive_end, PatchMode mode,
                                             DirectoryCheck* check,
                                             const CheckProgressFn& progress,
                                             const InflateBound& bound,
                                             const FileState& read_as,
                                             ArchiveReader* reader = nullptr,
                                             const ArchiveEnd* known = nullptr,
                                             bool* held_beside = nullptr);

// The repair by a new tail of the archive whose end `end` reads through
// `reader`: where the end record closes an archive written without ZIP64,
// and where the file is such an archive with a tail begun after it that a
// power cut stopped (found again from what storage kept). Nothing where
// the file is neither. `held_beside`, where given, tells whether the
// directory read for a rebuilt tail holds a header that an in-place write
// mends (repair/held_beside.h).
std::optional<PatchOutcome> MendAppended(ArchiveReader& reader, const ArchiveEnd& end,
                                         PatchMode mode, DirectoryCheck* check,
                                         const CheckProgressFn& progress,
                                         const InflateBound& bound, const FileState& read_as,
                                         bool* held_beside = nullptr);

// Where a tail this repair appends stopped before it was whole with its
// records on storage, the end of the archive it was appended to; -1
// elsewhere.
FilePosition UnfinishedTail(ArchiveReader& reader, const ArchiveEnd& end);

}  // namespace zip64mend

#endif  // ZIP64MEND_REPAIR_APPEND_TAIL_H_
