// The archives in a tree of folders, for the CLI's -r and for folders
// dropped on a window. Names are the system's bytes (UTF-8 on Windows).
#ifndef ZIP64MEND_WALK_ARCHIVE_WALK_H_
#define ZIP64MEND_WALK_ARCHIVE_WALK_H_

#include <functional>
#include <string>

namespace zip64mend {

// Whether `path` names a folder (a link to one included: a name given
// directly is walked whatever it is).
bool IsFolder(const std::string& path);

// Whether a file name ends in ".zip", in any letter case.
bool HasZipExtension(const std::string& name);

struct ArchiveWalkVisitor {
  // Each archive: a regular file, or a link to one, whose name ends in
  // .zip in any case.
  std::function<void(const std::string& archive)> archive;
  // Each folder that cannot be listed; the walk goes on without it.
  std::function<void(const std::string& folder)> unlisted;
};

// Walks `folder`: within each folder, entries in the byte order of their
// names, a subfolder's contents where its name falls, so every run and
// every platform visits the same order. Links and junctions to folders
// are not followed, and no folder is entered from within itself, so a loop
// ends. Names handed on are `folder` joined with the path below it.
void WalkArchives(const std::string& folder, const ArchiveWalkVisitor& visitor);

}  // namespace zip64mend

#endif  // ZIP64MEND_WALK_ARCHIVE_WALK_H_
