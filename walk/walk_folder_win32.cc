// A walk's folders on Windows: each held open while it is walked, without
// sharing delete access, so that neither it nor a folder above it in the
// walk can be renamed, removed or replaced by a junction meanwhile; its
// name is the system's own \\?\ form of the folder held, so depth is no
// limit. Links, junctions and mount points below the folder given are not
// entered and not opened.
#include "walk/walk_folder.h"

// Before <windows.h>, whose FILE_BEGIN macro would replace a name in it.
#include "platform/file_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/utf16_win32.h"

namespace zip64mend {
namespace {

// The name of the folder held, in the \\?\ form; the name it was opened by
// where the system cannot say.
std::wstring FinalPath(HANDLE handle, const std::wstring& opened_as) {
  std::wstring held(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(
      handle, held.data(), static_cast<DWORD>(held.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= held.size()) return opened_as;
  held.resize(length);
  return held;
}

bool IsLinkAttribute(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsReparseTagNameSurrogate(reparse_tag);
}

class Win32WalkFolder : public WalkFolder {
 public:
  Win32WalkFolder(HANDLE handle, std::wstring path, const BY_HANDLE_FILE_INFORMATION& info)
      : handle_(handle), path_(std::move(path)),
        volume_(info.dwVolumeSerialNumber),
        index_(static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow) {}
  ~Win32WalkFolder() override { CloseHandle(handle_); }

  static std::unique_ptr<WalkFolder> Open(const std::wstring& path, bool follow_link) {
    HANDLE handle = CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
        nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
        (!follow_link && IsLinkAttribute(tag.FileAttributes, tag.ReparseTag))) {
      CloseHandle(handle);
      return nullptr;
    }
    // A link named at the top is followed once: below it the walk goes by
    // the folder it reached, wherever the link may point later.
    return std::make_unique<Win32WalkFolder>(
        handle, follow_link ? FinalPath(handle, path) : path, info);
  }

  bool List(std::vector<Entry>& entries) const override {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((path_ + L"\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const Kind kind = IsLinkAttribute(found.dwFileAttributes, found.dwReserved0)
                            ? Kind::kOther
                        : (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                            ? Kind::kFolder
                            : Kind::kRegularFile;
      // The key is the archive walk's to take, for the archives alone: it
      // costs an open.
      entries.push_back({Utf8(name), kind, std::string()});
    } while (FindNextFileW(search, &found));
    const bool listed = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return listed;
  }

  std::unique_ptr<WalkFolder> OpenSubfolder(const std::string& entry) const override {
    return Open(EntryPath(entry), /*follow_link=*/false);
  }

  bool SameFolder(const WalkFolder& other) const override {
    const auto& that = static_cast<const Win32WalkFolder&>(other);
    return volume_ == that.volume_ && index_ == that.index_;
  }

  std::unique_ptr<File> OpenExisting(const std::string& name, Access access) override {
    return OpenEntryNoFollow(EntryPath(name), access);
  }

  std::string FileKey(const std::string& name) override {
    return FileKeyOfPath(EntryPath(name), /*follow_link=*/false);
  }

 private:
  std::wstring EntryPath(const std::string& entry) const {
    return path_ + L"\\" + Widen(entry);
  }

  HANDLE handle_;
  std::wstring path_;  // \\?\C:\... or \\?\UNC\server\share\...
  DWORD volume_;
  uint64_t index_;
};

}  // namespace

const char kFolderSeparator = '\\';

std::unique_ptr<WalkFolder> OpenWalkFolder(const std::string& name) {
  const std::wstring wide = Widen(name);
  if (wide.empty()) return nullptr;
  return Win32WalkFolder::Open(LongPath(wide), /*follow_link=*/true);
}

}  // namespace zip64mend
