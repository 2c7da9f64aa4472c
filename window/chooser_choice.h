// A confirmed choice of a window's file chooser and the batch it makes.
// Both windows' choosers give it in the form of the Windows chooser: the
// one chosen file's full path, or the folder followed by the bare name of
// each chosen file, in the chooser's order.
#ifndef ZIP64MEND_WINDOW_CHOOSER_CHOICE_H_
#define ZIP64MEND_WINDOW_CHOOSER_CHOICE_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "batch/archive_batch.h"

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

// The names of a choice as a batch takes them: the one full path, or each
// bare name in the chooser's order, opened in the chosen folder and shown
// bare. The current folder is neither needed nor changed.
std::vector<BatchName> ChoiceNames(const std::vector<std::string>& choice);

// The folder of a choice, for the next chooser to open in.
std::string ChoiceFolder(const std::vector<std::string>& choice);

// The folder a chooser opens in: the last one chosen, remembered from one
// run to the next, while it is still a folder; otherwise `fallback`, the
// user's own (documents or home), never the program's folder that a Start
// menu entry starts it in.
std::string ChooserStartFolder(const std::string& remembered, const std::string& fallback);

}  // namespace zip64mend

#endif  // ZIP64MEND_WINDOW_CHOOSER_CHOICE_H_
