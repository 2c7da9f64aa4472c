// The repair of one archive: find the ZIP64 end record through its locator
// near the archive's end, verify them, and rewrite the one byte of each
// known fault: a size field holding 56 instead of 44, and a locator
// counting 0 disks instead of 1. Where the model of the end finds another
// fault, its own repair: the end record's values left to ZIP64
// (repair/end_wrapped.h), or a new tail (repair/append_tail.h).
#ifndef ZIP64MEND_REPAIR_ZIP64_PATCH_H_
#define ZIP64MEND_REPAIR_ZIP64_PATCH_H_

#include <string>

#include "zip/directory_check.h"
#include "platform/file.h"
#include "repair/inflate.h"
#include "repair/patch_outcome.h"

namespace zip64mend {

enum class PatchMode {
  kWrite,
  kDryRun,  // everything but the write
};

// Opens the named archive through the file system, reads at most its last
// TailWindowSize bytes and the first 12 bytes of the record its tail names
// (24 where the locator counts no disks), writes at most the two bytes of
// the two faults, flushes once, and closes it again before returning; the
// other repairs read what proves them, and write their own fields.
// Repairs the named archive, or says why not. With `check`, its central
// directory is checked as well, through the same open file and the tail
// already read, and before anything is written: as it will be once the
// repair is made. A fault is then repaired only in an archive whose
// directory holds; otherwise nothing is written, the line is "Would
// patch" and the reason kDirectoryBroken. An archive written without
// ZIP64 whose large entry must be inflated to count its size is inflated
// as far as `bound` lets it: past it, or stopped, nothing is written.
PatchOutcome PatchArchive(FileSystem& file_system, const std::string& name,
                          PatchMode mode = PatchMode::kWrite, DirectoryCheck* check = nullptr,
                          const CheckProgressFn& progress = nullptr,
                          const InflateBound& bound = InflateBound());

// Checks the named archive, opened for reading, as it would be once the
// faults a repair finds in it are mended.
DirectoryCheck CheckDirectory(FileSystem& file_system, const std::string& name,
                              const CheckProgressFn& progress = nullptr);

}  // namespace zip64mend

#endif  // ZIP64MEND_REPAIR_ZIP64_PATCH_H_
