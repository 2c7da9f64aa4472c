/*
 * Turns a chooser's list of strings into batch names and a folder to remember. The length of the
 * list decides its form: one string is a full path, more are a folder and the names in it.
 */
#include "window/chooser_choice.h"

#include "walk/archive_walk.h"
#include "walk/walk_folder.h"

namespace zip64mend {
namespace {

bool IsAbsolute(const std::string& name) {
#ifdef _WIN32
  // Takes a drive letter or a leading double backslash as absolute.
  return (name.size() > 1 && name[1] == ':') || name.rfind("\\\\", 0) == 0;
#else
  return name.rfind('/', 0) == 0;
#endif
}

// A chooser may name a file typed with another folder by its full path.
std::string InFolder(const std::string& folder, const std::string& name) {
  if (IsAbsolute(name)) return name;
  if (!folder.empty() && (folder.back() == kFolderSeparator || folder.back() == '/'))
    return folder + name;
  return folder + kFolderSeparator + name;
}

}  // namespace

std::string ChooserStartFolder(const std::string& remembered, const std::string& fallback) {
  return !remembered.empty() && IsFolder(remembered) ? remembered : fallback;
}

std::vector<BatchName> ChoiceNames(const std::vector<std::string>& choice) {
  if (choice.size() <= 1) return BatchNames(choice);
  std::vector<BatchName> names;
  // Starts at 1, as the first string is the folder.
  for (size_t k = 1; k < choice.size(); ++k)
    names.push_back({InFolder(choice.front(), choice[k]), choice[k]});
  return names;
}

std::string ChoiceFolder(const std::vector<std::string>& choice) {
  if (choice.size() > 1) return choice.front();
  if (choice.empty()) return {};
  const std::string& path = choice.front();
  const size_t end = path.find_last_of(kFolderSeparator == '/' ? "/" : "\\/");
  if (end == std::string::npos) return {};
  // A root keeps its separator: "/", "C:\\".
  const bool root = end == 0 || path[end - 1] == ':';
  // For "C:\\a.zip" the separator is at 2 after a colon, so 3 characters stay, "C:\\";
  // "C:\\d\\a.zip" gives "C:\\d".
  return path.substr(0, root ? end + 1 : end);
}

}  // namespace zip64mend
