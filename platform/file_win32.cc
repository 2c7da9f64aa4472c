// Windows file layer: CreateFileW and ReOpenFile, SetFilePointer, ReadFile,
// WriteFile, FlushFileBuffers, CloseHandle. Names arrive as UTF-8 and reach
// the wide API converted, so any file name opens.
// Before <windows.h>, whose FILE_BEGIN, FILE_CURRENT and FILE_END macros
// would otherwise replace the names of the move methods.
#include "platform/file.h"

#include <atomic>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/file_win32.h"
#include "platform/utf16_win32.h"

namespace zip64mend {

std::atomic<int> win32_transfer_opens{0};

namespace {

std::string HexBytes(const void* bytes, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t k = 0; k < size; ++k) {
    const auto byte = static_cast<const unsigned char*>(bytes)[k];
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

class Win32File : public File {
 public:
  explicit Win32File(HANDLE handle) : handle_(handle) {}
  ~Win32File() override { CloseHandle(handle_); }

  // The system call takes and gives the position as two 32-bit halves; all
  // ones in the low half is a failure only when the last error says so.
  uint32_t Seek(FilePosition distance, MoveMethod method,
                FilePosition* new_position) override {
    LONG high = static_cast<LONG>(distance >> 32);
    const DWORD low = SetFilePointer(handle_, static_cast<LONG>(distance & 0xFFFFFFFF),
                                     &high, method);
    const DWORD error = low == INVALID_SET_FILE_POINTER ? GetLastError() : NO_ERROR;
    if (error != NO_ERROR) return error;
    *new_position = static_cast<FilePosition>(
        (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
    return 0;
  }

  int Read(void* buffer, size_t n) override {
    DWORD got = 0;
    if (!ReadFile(handle_, buffer, static_cast<DWORD>(n), &got, nullptr))
      return static_cast<int>(GetLastError());
    return got == n ? 0 : kShortTransferStatus;
  }

  int Write(const void* buffer, size_t n) override {
    DWORD put = 0;
    if (!WriteFile(handle_, buffer, static_cast<DWORD>(n), &put, nullptr))
      return static_cast<int>(GetLastError());
    return put == n ? 0 : kShortTransferStatus;
  }

  int Flush() override {
    return FlushFileBuffers(handle_) ? 0 : static_cast<int>(GetLastError());
  }

  int State(FileState* state) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_, &info)) return static_cast<int>(GetLastError());
    state->size = static_cast<FilePosition>(
        (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    state->stamp = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                   info.ftLastWriteTime.dwLowDateTime;
    return 0;
  }

  // The end moves to the position; the position itself is put back.
  int Truncate(FilePosition size) override {
    LARGE_INTEGER zero{}, was{}, to{};
    to.QuadPart = size;
    if (!SetFilePointerEx(handle_, zero, &was, FILE_CURRENT) ||
        !SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_))
      return static_cast<int>(GetLastError());
    SetFilePointerEx(handle_, was, nullptr, FILE_BEGIN);
    return 0;
  }

 private:
  HANDLE handle_;
};

// A reparse point that stands for another name: a symbolic link, a
// junction or a mount point. Others (cloud placeholders, deduplicated
// files) are the file itself.
bool IsLink(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  return !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
         ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
          IsReparseTagNameSurrogate(tag.ReparseTag));
}

// Why an open failed, from the system's error, and the file's attributes
// where it is there.
void FailedWith(DWORD error, const std::wstring& system_path) {
  const DWORD attributes = GetFileAttributesW(system_path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    LastOpenFailure = {OpenFailure::kFolder, static_cast<int>(error)};
    return;
  }
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      LastOpenFailure = {OpenFailure::kNotFound, static_cast<int>(error)};
      break;
    case ERROR_ACCESS_DENIED:
      LastOpenFailure = {OpenFailure::kPermission, static_cast<int>(error)};
      break;
    case ERROR_WRITE_PROTECT:
      LastOpenFailure = {OpenFailure::kReadOnly, static_cast<int>(error)};
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      LastOpenFailure = {OpenFailure::kInUse, static_cast<int>(error)};
      break;
    default:
      LastOpenFailure = {OpenFailure::kSystemError, static_cast<int>(error)};
  }
}

std::unique_ptr<File> OpenRegularFile(const std::wstring& system_path, Access access,
                                      bool follow_link) {
  const bool write = access == Access::kReadWrite;
  LastOpenFailure = {};
  // Even an open without access is seen by a device's driver (a pipe's
  // server takes it for a client): a device is refused by its name alone.
  if (IsDeviceName(system_path)) {
    LastOpenFailure = {OpenFailure::kNotRegularFile, 0};
    return nullptr;
  }
  // First without read or write access: no driver acts on such an open,
  // so a device (COM1, a pipe) is refused before anything could act on
  // it. A directory does not open at all this way.
  HANDLE probe = CreateFileW(
      system_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    FailedWith(GetLastError(), system_path);
    return nullptr;
  }
  // The read-only attribute refuses write access on its own, but not to
  // every privileged process.
  BY_HANDLE_FILE_INFORMATION info = {};
  const bool usable =
      GetFileType(probe) == FILE_TYPE_DISK && GetFileInformationByHandle(probe, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      !(write && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) &&
      (follow_link || !IsLink(probe));
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (!usable) {
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    LastOpenFailure = {folder                ? OpenFailure::kFolder
                       : write && read_only ? OpenFailure::kReadOnly
                                            : OpenFailure::kNotRegularFile,
                       0};
  }
  if (usable) {
    ++win32_transfer_opens;
    // The very file checked. Shared for reading only: while it is held no
    // other program can open it for writing, and one that holds it for
    // writing keeps us out.
    handle = ReOpenFile(probe, write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                        FILE_SHARE_READ, follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  }
  if (usable && handle == INVALID_HANDLE_VALUE) FailedWith(GetLastError(), system_path);
  CloseHandle(probe);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32File>(handle);
}

class Win32FileSystem : public FileSystem {
 public:
  std::unique_ptr<File> OpenExisting(const std::string& name,
                                     Access access) override {
    const std::wstring wide = Widen(name);
    if (wide.empty()) {
      LastOpenFailure = {OpenFailure::kNotFound, 0};
      return nullptr;
    }
    return OpenRegularFile(SystemPath(wide), access, /*follow_link=*/true);
  }

  std::string FileKey(const std::string& name) override {
    const std::wstring wide = Widen(name);
    if (wide.empty()) return {};
    return FileKeyOfPath(SystemPath(wide), /*follow_link=*/true);
  }
};

}  // namespace

std::string FileKeyOfPath(const std::wstring& system_path, bool follow_link) {
  // A device is refused by its name before any open its driver could see.
  if (IsDeviceName(system_path)) return {};
  // The file itself, whatever names it: its volume and its ID there, read
  // through a handle without access rights, which no sharing mode refuses.
  // Hard links, short names and subst drives all lead to one file.
  HANDLE handle = CreateFileW(
      system_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};  // cannot be opened for a repair either
  std::string key;
  FILE_ID_INFO id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    key = "id:" + HexBytes(&id.VolumeSerialNumber, sizeof id.VolumeSerialNumber) + ":" +
          HexBytes(id.FileId.Identifier, sizeof id.FileId.Identifier);
  } else if (GetFileInformationByHandle(handle, &info)) {  // before Windows 8, FAT
    const uint64_t index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    key = "ix:" + HexBytes(&info.dwVolumeSerialNumber, sizeof info.dwVolumeSerialNumber) + ":" +
          HexBytes(&index, sizeof index);
  }
  CloseHandle(handle);
  return key;
}

std::unique_ptr<File> OpenEntryNoFollow(const std::wstring& system_path, Access access) {
  return OpenRegularFile(system_path, access, /*follow_link=*/false);
}

std::string SystemErrorText(int code) {
  if (code == kShortTransferStatus) return "fewer bytes moved than asked";
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words(text != nullptr ? text : L"", length);
  LocalFree(text);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                            words.back() == L' ' || words.back() == L'.'))
    words.pop_back();
  return words.empty() ? "system error " + std::to_string(code) : Utf8(words);
}

FileSystem& PlatformFileSystem() {
  static Win32FileSystem file_system;
  return file_system;
}

}  // namespace zip64mend
