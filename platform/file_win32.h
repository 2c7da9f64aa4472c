// What the Windows file layer offers beyond FileSystem: opening an entry
// of a folder that a walk holds, never through a link.
#ifndef ZIP64MEND_PLATFORM_FILE_WIN32_H_
#define ZIP64MEND_PLATFORM_FILE_WIN32_H_

#include <memory>
#include <string>

#include "platform/file.h"

namespace zip64mend {

// Opens the file at `system_path` (a name as the system takes it, such as
// the \\?\ form) as OpenExisting opens a name, except that a symbolic
// link, a junction or a mount point is refused, never followed.
std::unique_ptr<File> OpenEntryNoFollow(const std::wstring& system_path, Access access);

// The file key (FileSystem::FileKey) of the file at `system_path`: its
// volume and file ID, the same for every name of the file; empty for a
// device's name or a file that cannot be opened. A link is followed only
// when asked.
std::string FileKeyOfPath(const std::wstring& system_path, bool follow_link);

}  // namespace zip64mend

#endif  // ZIP64MEND_PLATFORM_FILE_WIN32_H_
