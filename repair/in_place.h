// Writes of a plan's fields in place, in the archive's own records and
// headers, and the look at the archive as it will be once they are made.
#ifndef ZIP64MEND_REPAIR_IN_PLACE_H_
#define ZIP64MEND_REPAIR_IN_PLACE_H_

#include <cstdint>
#include <optional>

#include "platform/file.h"
#include "repair/patch_outcome.h"
#include "repair/write_guard.h"
#include "repair/zip64_patch.h"
#include "zip/archive_reader.h"
#include "zip/directory_check.h"

namespace zip64mend {

// The unit storage keeps or loses whole in a power cut.
constexpr int64_t kStoragePage = 4096;

// Whether the field would lie in two pages, where a power cut could keep
// half of it: a value no reader can take.
bool StraddlesPage(const FieldRepair& repair);

// Writes the planned fields in their order, each only where the file is
// still as the plan read it, then flushes: "Patch OK" promises they are on
// storage. A field on another page than those written since the last
// flush is written only after a flush, so that what a power cut keeps is
// always the plan's first fields: a plan puts its fields in an order each
// of whose beginnings readers take at least as well as the archive before.
// Where a flush makes its writes all or none, one flush takes them all.
// A failure keeps the fields written before it, and a rerun plans the rest.
PatchOutcome WriteRepairs(File& archive, PatchOutcome planned, PatchMode mode,
                          WriteGuard& guard);

// Checks the archive, its last `window_length` bytes in `window`, as it
// will be once the planned fields are written.
DirectoryCheck CheckPlanned(File& archive, const PatchOutcome& planned, const uint8_t* window,
                            int window_length, FilePosition size, const CheckProgressFn& progress);

// Writes the planned fields where the archive as it will be is sound,
// every header read as before; `check` then becomes that check of it.
// Nothing where it would not be sound.
std::optional<PatchOutcome> WriteIfSound(ArchiveReader& reader, PatchOutcome planned,
                                         PatchMode mode, DirectoryCheck& check,
                                         const CheckProgressFn& progress, WriteGuard& guard);

}  // namespace zip64mend

#endif  // ZIP64MEND_REPAIR_IN_PLACE_H_
