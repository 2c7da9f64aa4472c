// What the POSIX file layer offers beyond FileSystem: opening an entry of
// a folder that a walk holds open, so that no link or rename made by
// someone else can move the open elsewhere.
#ifndef ZIP64MEND_PLATFORM_FILE_POSIX_H_
#define ZIP64MEND_PLATFORM_FILE_POSIX_H_

#include <memory>
#include <string>

#include "platform/file.h"

namespace zip64mend {

// Opens `entry`, a name within the open folder `folder_fd`, as
// OpenExisting opens a name, except that a link is never followed: a link
// named `entry` is refused, whatever it points at.
std::unique_ptr<File> OpenEntryAt(int folder_fd, const std::string& entry,
                                  Access access);

// The file key (FileSystem::FileKey) of `entry` within `folder_fd`;
// `flags` as fstatat's (AT_SYMLINK_NOFOLLOW for a walk's entries).
std::string FileKeyAt(int folder_fd, const std::string& entry, int flags);

}  // namespace zip64mend

#endif  // ZIP64MEND_PLATFORM_FILE_POSIX_H_
