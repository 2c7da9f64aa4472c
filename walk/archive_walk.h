// The archives in a tree of folders, for the CLI's -r and for folders
// dropped on a window. Names are the system's bytes (UTF-8 on Windows).
#ifndef ZIP64MEND_WALK_ARCHIVE_WALK_H_
#define ZIP64MEND_WALK_ARCHIVE_WALK_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/file.h"
#include "walk/zip_extension.h"

namespace zip64mend {

// Whether `path` names a folder (a link to one included: a name given
// directly is walked whatever it is).
bool IsFolder(const std::string& path);

// An archive a walk found. It is opened as `entry` through `folder`, the
// folder that the walk listed it in, held open for as long as this is
// kept, so that nothing renamed or linked meanwhile changes which file
// that is; `name` is what its line shows.
struct FoundArchive {
  std::shared_ptr<FileSystem> folder;
  std::string entry;
  std::string name;
  std::string key;  // its FileSystem::FileKey, as the walk saw it
};

struct ArchiveWalkVisitor {
  // Each archive: a regular file whose name ends in .zip in any case.
  std::function<void(const FoundArchive& archive)> archive;
  // Each folder that cannot be opened or listed; the walk goes on
  // without it.
  std::function<void(const std::string& folder)> unlisted;
  // Once true, the walk ends. Optional.
  std::function<bool()> stopped = nullptr;
};

// Walks `folder`: within each folder, entries in the byte order of their
// names, a subfolder's contents where its name falls, so every run and
// every platform visits the same order. No link is followed below the
// folder given, to a folder or to a file (on Windows no reparse point,
// junctions included), and no folder is entered from within itself, so a
// loop ends. Names handed on are `folder` joined with the path below it.
void WalkArchives(const std::string& folder, const ArchiveWalkVisitor& visitor);

}  // namespace zip64mend

#endif  // ZIP64MEND_WALK_ARCHIVE_WALK_H_
