#include "walk/archive_walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace zip64mend {
namespace {

namespace fs = std::filesystem;

fs::path PathOf(const std::string& name) {
#ifdef _WIN32
  return fs::u8path(name);
#else
  return name;
#endif
}

std::string NameOf(const fs::path& path) {
#ifdef _WIN32
  return path.u8string();
#else
  return path.string();
#endif
}

// A link or, on Windows, any reparse point (junctions and mount points
// among them): never entered as a folder.
bool IsLink(const fs::directory_entry& entry) {
  std::error_code error;
  if (entry.is_symlink(error)) return true;
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(entry.path().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  return false;
#endif
}

struct Entry {
  std::string name;  // the bytes the order goes by
  fs::directory_entry entry;
};

class Walk {
 public:
  explicit Walk(const ArchiveWalkVisitor& visitor) : visitor_(visitor) {}

  void Folder(const fs::path& folder) {
    std::error_code error;
    // A folder met again below itself (a link the platform shows as a
    // plain folder) would never end.
    for (const fs::path& ancestor : ancestors_)
      if (fs::equivalent(ancestor, folder, error)) return;

    std::vector<Entry> entries;
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error))
      entries.push_back({NameOf(it->path().filename()), *it});
    if (error) {
      visitor_.unlisted(NameOf(folder));
      return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });

    ancestors_.push_back(folder);
    for (const Entry& item : entries) {
      const bool link = IsLink(item.entry);
      if (item.entry.is_directory(error)) {
        if (!link) Folder(item.entry.path());
      } else if (item.entry.is_regular_file(error) && HasZipExtension(item.name)) {
        visitor_.archive(NameOf(item.entry.path()));
      }
    }
    ancestors_.pop_back();
  }

 private:
  const ArchiveWalkVisitor& visitor_;
  std::vector<fs::path> ancestors_;
};

}  // namespace

bool IsFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(PathOf(path), error);
}

bool HasZipExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string extension = name.substr(name.size() - 4);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return extension == ".zip";
}

void WalkArchives(const std::string& folder, const ArchiveWalkVisitor& visitor) {
  Walk(visitor).Folder(PathOf(folder));
}

}  // namespace zip64mend
