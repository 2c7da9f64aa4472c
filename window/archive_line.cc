/*
 * Patches one archive and turns the outcome into its result line.
 */
#include "window/archive_line.h"

#include "patch/file.h"
#include "patch/result_line.h"
#include "patch/zip64_patch.h"
#include "walk/archive_walk.h"

namespace zip64mend {

std::string ArchiveLine(const std::string& name) {
  return ResultLine(PatchArchive(PlatformFileSystem(), name), name);
}

// The folder opens `entry`; `name` is only what the line shows.
std::string ArchiveLine(const FoundArchive& archive) {
  return ResultLine(PatchArchive(*archive.folder, archive.entry), archive.name);
}

}  // namespace zip64mend
