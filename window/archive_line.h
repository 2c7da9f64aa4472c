// The line a window's list shows for one archive.
#ifndef ZIP64MEND_WINDOW_ARCHIVE_LINE_H_
#define ZIP64MEND_WINDOW_ARCHIVE_LINE_H_

#include <string>

namespace zip64mend {

struct FoundArchive;

// Patches the named archive (the name as the system's bytes, UTF-8 on
// Windows) and returns its result line: the outcome's prefix and the name,
// unchanged.
std::string ArchiveLine(const std::string& name);

// The same for an archive that a walk found, opened through its folder.
std::string ArchiveLine(const FoundArchive& archive);

}  // namespace zip64mend

#endif  // ZIP64MEND_WINDOW_ARCHIVE_LINE_H_
