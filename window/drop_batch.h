// The batch of names dropped on a window from a file manager or Explorer.
#ifndef ZIP64MEND_WINDOW_DROP_BATCH_H_
#define ZIP64MEND_WINDOW_DROP_BATCH_H_

#include <functional>
#include <string>
#include <vector>

namespace zip64mend {

// Hands each dropped name to `patch_single_file` in drop order; a folder
// is walked instead, each archive in it patched in the walk's order
// through the folder the walk holds open, and its line, like the line of
// a folder that cannot be listed, goes to `append_line`.
void RunDropBatch(const std::vector<std::string>& names,
                  const std::function<void(const std::string&)>& patch_single_file,
                  const std::function<void(const std::string&)>& append_line);

}  // namespace zip64mend

#endif  // ZIP64MEND_WINDOW_DROP_BATCH_H_
