#include "window/archive_line.h"

#include "patch/file.h"
#include "patch/result_line.h"
#include "patch/zip64_patch.h"

namespace zip64mend {

std::string ArchiveLine(const std::string& name) {
  return ResultLine(PatchArchive(PlatformFileSystem(), name), name);
}

}  // namespace zip64mend
