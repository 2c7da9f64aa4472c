/*
 * Works through dropped names in order, sending folders to the archive walk and everything else to
 * the single-file callback. Lines from a walk go straight to `append_line`.
 */
#include "window/drop_batch.h"

#include "patch/patch_outcome.h"
#include "patch/result_line.h"
#include "walk/archive_walk.h"
#include "window/archive_line.h"

namespace zip64mend {

void RunDropBatch(const std::vector<std::string>& names,
                  const std::function<void(const std::string&)>& patch_single_file,
                  const std::function<void(const std::string&)>& append_line) {
  const ArchiveWalkVisitor walk = {
      [&](const FoundArchive& archive) { append_line(ArchiveLine(archive)); },
      [&](const std::string& folder) {
        // An unlistable folder gets a line of its own, so it does not vanish silently from the
        // results.
        append_line(ResultLine({PatchResult::kCouldNotOpen}, folder));
      }};
  for (const std::string& name : names) {
    if (IsFolder(name))
      WalkArchives(name, walk);
    else
      patch_single_file(name);
  }
}

}  // namespace zip64mend
