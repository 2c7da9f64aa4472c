// A confirmed choice of a window's file chooser and the batch it starts.
// Both windows' choosers give it in the form of the Windows chooser: the
// one chosen file's full path, or the folder followed by the bare name of
// each chosen file, in the chooser's order.
#ifndef ZIP64MEND_WINDOW_CHOOSER_CHOICE_H_
#define ZIP64MEND_WINDOW_CHOOSER_CHOICE_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zip64mend {

// Reads a list of zero-terminated strings ended by an empty string, as the
// Windows chooser leaves it in its buffer, up to `size` characters; a list
// without its ending empty string is read up to the buffer's end.
template <typename Char>
std::vector<std::basic_string<Char>> SplitZeroTerminatedList(const Char* buffer,
                                                             size_t size) {
  std::vector<std::basic_string<Char>> strings;
  size_t at = 0;
  while (at < size && buffer[at] != Char{}) {
    size_t end = at;
    while (end < size && buffer[end] != Char{}) ++end;
    strings.emplace_back(buffer + at, end - at);
    at = end + 1;
  }
  return strings;
}

// Makes `folder` (the system's bytes, UTF-8 on Windows) the process's
// current directory; false when it cannot.
bool MakeCurrentFolder(const std::string& folder);

// Hands each chosen archive to `patch_single_file` in the chooser's order:
// the one full path, or each bare name after the folder. Bare names are
// opened relative to the current directory, so the folder is made current
// first; when it cannot be, no bare name is opened (a file of the same name
// in another folder could be) and each gets a "Could not open: " line
// through `append_line`.
void RunChoiceBatch(const std::vector<std::string>& choice,
                    const std::function<void(const std::string&)>& patch_single_file,
                    const std::function<void(const std::string&)>& append_line);

}  // namespace zip64mend

#endif  // ZIP64MEND_WINDOW_CHOOSER_CHOICE_H_
