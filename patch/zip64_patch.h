// The repair of one archive: find the ZIP64 end record through its locator
// near the archive's end, verify it, and overwrite the low byte of its size
// field, 56, with 44.
#ifndef ZIP64MEND_PATCH_ZIP64_PATCH_H_
#define ZIP64MEND_PATCH_ZIP64_PATCH_H_

#include <string>

#include "patch/file.h"
#include "patch/patch_outcome.h"

namespace zip64mend {

enum class PatchMode {
  kWrite,
  kDryRun,  // everything but the write
};

// Opens the named archive through the file system, reads at most its last
// TailWindowSize bytes and 12 bytes of each candidate record, writes at most
// one byte, and closes it again before returning.
PatchOutcome PatchArchive(FileSystem& file_system, const std::string& name,
                          PatchMode mode = PatchMode::kWrite);

}  // namespace zip64mend

#endif  // ZIP64MEND_PATCH_ZIP64_PATCH_H_
