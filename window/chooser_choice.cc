#include "window/chooser_choice.h"

#include <filesystem>
#include <system_error>

#include "patch/patch_outcome.h"
#include "patch/result_line.h"

namespace zip64mend {

bool MakeCurrentFolder(const std::string& folder) {
  std::error_code error;
#ifdef _WIN32
  std::filesystem::current_path(std::filesystem::u8path(folder), error);
#else
  std::filesystem::current_path(std::filesystem::path(folder), error);
#endif
  return !error;
}

void RunChoiceBatch(const std::vector<std::string>& choice,
                    const std::function<void(const std::string&)>& patch_single_file,
                    const std::function<void(const std::string&)>& append_line) {
  if (choice.empty()) return;
  if (choice.size() == 1) {
    patch_single_file(choice.front());
    return;
  }
  const bool in_folder = MakeCurrentFolder(choice.front());
  for (size_t k = 1; k < choice.size(); ++k) {
    if (in_folder)
      patch_single_file(choice[k]);
    else
      append_line(ResultLine({PatchResult::kCouldNotOpen}, choice[k]));
  }
}

}  // namespace zip64mend
