// Whether an archive's central directory holds together: read whole, once,
// bounded by the size its records give, never a member's data (that is a
// reader's test, unzip -t's). Every central header's signature and
// lengths, the number of entries and the directory's size against the
// records, and each entry's local header placed before the directory.
#ifndef ZIP64MEND_PATCH_DIRECTORY_CHECK_H_
#define ZIP64MEND_PATCH_DIRECTORY_CHECK_H_

#include <cstdint>
#include <functional>
#include <string>

#include "patch/file.h"

namespace zip64mend {

struct DirectoryCheck {
  bool sound = false;
  uint64_t entries = 0;         // central headers read
  uint64_t directory_size = 0;  // as the records give it
  uint64_t bytes_read = 0;      // from the archive, the tail included
  uint64_t tail_read = 0;       // of those, the tail's and the ZIP64 end record's
  std::string problem;          // what is wrong, in plain words, unless sound
};

// Checks the named archive, opened for reading. `progress`, where given,
// hears the directory's bytes read so far and its size as it goes.
DirectoryCheck CheckDirectory(
    FileSystem& file_system, const std::string& name,
    const std::function<void(uint64_t done, uint64_t total)>& progress = nullptr);

// "checked: 70000 entries in a directory of 5.6 MB: sound", or what is wrong.
std::string DirectoryCheckText(const DirectoryCheck& check);

}  // namespace zip64mend

#endif  // ZIP64MEND_PATCH_DIRECTORY_CHECK_H_
