// One folder of a walk, held open while it is walked: it is listed, its
// subfolders are entered and its archives opened through it, never by a
// path that someone else could redirect, and never through a link. One
// realisation per platform (walk_folder_posix.cc, walk_folder_win32.cc) is
// chosen by the build.
#ifndef ZIP64MEND_WALK_WALK_FOLDER_H_
#define ZIP64MEND_WALK_WALK_FOLDER_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace zip64mend {

class WalkFolder : public FileSystem {
 public:
  enum class Kind {
    kFolder,
    kRegularFile,
    kOther,  // links, junctions, devices, FIFOs, sockets
  };
  struct Entry {
    std::string name;  // the system's bytes (UTF-8 on Windows)
    Kind kind;         // of the entry itself, a link not followed
    std::string key;   // its FileSystem::FileKey, or empty where that costs an
                       // open (Windows): the walk then asks for an archive's
  };

  // The entries, "." and ".." left out; false when the folder cannot be
  // listed.
  virtual bool List(std::vector<Entry>& entries) const = 0;

  // The subfolder `entry`, never through a link; null when it cannot be
  // opened as a folder.
  virtual std::unique_ptr<WalkFolder> OpenSubfolder(const std::string& entry) const = 0;

  // Whether the two are one folder, met again (a bind mount inside itself).
  virtual bool SameFolder(const WalkFolder& other) const = 0;

  // FileSystem: `name` is an entry of this folder, opened as a named
  // archive is, except that a link is refused.
};

// A folder given by name, a link to one followed as every tool follows a
// name it is given; null when it cannot be opened as a folder.
std::unique_ptr<WalkFolder> OpenWalkFolder(const std::string& name);

// The separator the platform's names use between a folder and an entry.
extern const char kFolderSeparator;

}  // namespace zip64mend

#endif  // ZIP64MEND_WALK_WALK_FOLDER_H_
