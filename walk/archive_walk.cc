/*
 * Walks a tree of folders depth first and hands each archive found to a visitor. WalkArchives
 * opens the top folder, and Walk::Folder lists, sorts and visits, calling itself for each
 * subfolder it can open. Folders are opened through their parent and shared with the archives
 * found in them.
 */
#include "walk/archive_walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "walk/walk_folder.h"

namespace zip64mend {
namespace {

// Adds no second separator, so "/" and "a.zip" give "/a.zip".
std::string Joined(const std::string& folder, const std::string& entry) {
  const bool ends_in_separator =
      !folder.empty() && (folder.back() == kFolderSeparator || folder.back() == '/');
  return ends_in_separator ? folder + entry : folder + kFolderSeparator + entry;
}

class Walk {
 public:
  explicit Walk(const ArchiveWalkVisitor& visitor) : visitor_(visitor) {}

  void Folder(std::shared_ptr<WalkFolder> folder, const std::string& name) {
    // A folder met again below itself (a bind mount inside itself, or a
    // link shown as a plain folder) would never end.
    for (const WalkFolder* ancestor : ancestors_)
      if (ancestor->SameFolder(*folder)) return;

    std::vector<WalkFolder::Entry> entries;
    if (!folder->List(entries)) {
      visitor_.unlisted(name);
      return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const WalkFolder::Entry& a, const WalkFolder::Entry& b) {
                return a.name < b.name;
              });

    ancestors_.push_back(folder.get());
    for (const WalkFolder::Entry& entry : entries) {
      // Ends this level only; each level above asks again before its next entry, so the answer
      // must stay true.
      if (visitor_.stopped && visitor_.stopped()) break;
      const std::string below = Joined(name, entry.name);
      if (entry.kind == WalkFolder::Kind::kFolder) {
        std::shared_ptr<WalkFolder> subfolder = folder->OpenSubfolder(entry.name);
        if (subfolder)
          Folder(std::move(subfolder), below);
        else
          visitor_.unlisted(below);
      } else if (entry.kind == WalkFolder::Kind::kRegularFile &&
                 HasZipExtension(entry.name)) {
        // The key seen while listing is preferred, and the folder is asked only when there was
        // none.
        visitor_.archive({folder, entry.name, below,
                          entry.key.empty() ? folder->FileKey(entry.name) : entry.key});
      }
    }
    ancestors_.pop_back();
  }

 private:
  const ArchiveWalkVisitor& visitor_;
  std::vector<const WalkFolder*> ancestors_;
};

}  // namespace

bool IsFolder(const std::string& path) {
  // With an error code the check returns false for a missing or unreadable path instead of
  // throwing.
  std::error_code error;
#ifdef _WIN32
  return std::filesystem::is_directory(std::filesystem::u8path(path), error);
#else
  return std::filesystem::is_directory(path, error);
#endif
}

void WalkArchives(const std::string& folder, const ArchiveWalkVisitor& visitor) {
  std::unique_ptr<WalkFolder> top = OpenWalkFolder(folder);
  if (!top) {
    visitor.unlisted(folder);
    return;
  }
  Walk(visitor).Folder(std::move(top), folder);
}

}  // namespace zip64mend
