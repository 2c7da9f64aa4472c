// The platform file layer: the few operations the patch needs on one
// existing file. Each operation gives a status, 0 for success, read right
// after it. One realisation per platform (file_posix.cc, file_win32.cc) is
// chosen by the build; tests substitute an in-memory fake.
#ifndef ZIP64MEND_PLATFORM_FILE_H_
#define ZIP64MEND_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zip64mend {

// A signed 64-bit byte offset from the start of a file; -1 means none.
using FilePosition = int64_t;

// The system's move methods, with their system values.
enum MoveMethod : uint8_t {
  FILE_BEGIN = 0,
  FILE_CURRENT = 1,
  FILE_END = 2,
};

// Status of a transfer that moved fewer bytes than asked.
constexpr int kShortTransferStatus = 101;
// Status of a write refused because the file changed since it was read
// (ESTALE's number on Linux, and the page's).
constexpr int kChangedStatus = 116;

// What a file is at one moment: its size and the system's stamp of its
// last change. A write compares them with what the plan read, so that it
// never lands in a file that another program changed meanwhile.
struct FileState {
  FilePosition size = -1;
  uint64_t stamp = 0;  // the last change's time, as the system keeps it
  bool operator==(const FileState& other) const {
    return size == other.size && stamp == other.stamp;
  }
  bool operator!=(const FileState& other) const { return !(*this == other); }
};

// An open file. Destroying it closes the
// file; the outcome of the close is not examined.
class File {
 public:
  virtual ~File() = default;

  // Moves the position. On success stores the new position (counted from
  // the start) in *new_position and returns 0; on failure returns the
  // system's error code and leaves the position where it was.
  virtual uint32_t Seek(FilePosition distance, MoveMethod method,
                        FilePosition* new_position) = 0;

  // Reads n bytes at the position and advances it. 0 only when exactly n
  // bytes arrived; a failure or a shorter transfer gives a nonzero status.
  virtual int Read(void* buffer, size_t n) = 0;

  // Writes n bytes at the position. 0 only when exactly n bytes were
  // written; a failure gives the system's error code, a shorter transfer
  // kShortTransferStatus.
  virtual int Write(const void* buffer, size_t n) = 0;

  // Brings written data to storage; 0 or the system's error code.
  virtual int Flush() = 0;

  // Cuts the file to `size` bytes, or extends it with zeros: 0 or the
  // system's error code. A repair that appends takes back its bytes so.
  virtual int Truncate(FilePosition size) = 0;

  // The file's size and change stamp now: 0 or the system's error code.
  virtual int State(FileState* state) = 0;

  // Whether a flush makes its writes all or none: no power cut can leave
  // part of them, so a repair that appends needs no order of its own.
  virtual bool FlushesWhole() const { return false; }
};

// What an opened file is for: a repair writes, a dry run only reads, and
// so also works on read-only media and files.
// Why the last OpenExisting on the calling thread gave no file, as the
// file layer saw it; the system's code besides, for kSystemError.
enum class OpenFailure : uint8_t {
  kNone,
  kNotFound,
  kPermission,
  kReadOnly,
  kFolder,
  kNotRegularFile,
  kInUse,  // another zip64mend holds it, or another program writes it
  kSystemError,
};
struct LastOpen {
  OpenFailure failure = OpenFailure::kNone;
  int system_error = 0;
};
extern thread_local LastOpen LastOpenFailure;

// The system's own words for an error code of the file layer ("No space
// left on device"); for kShortTransferStatus, that fewer bytes moved than
// asked.
std::string SystemErrorText(int code);

enum class Access {
  kReadWrite,
  kReadOnly,
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing regular file by name (bytes passed to the system
  // unchanged), with no other writer admitted while it is held. Returns
  // null when that cannot be done; for kReadWrite, also when the file is
  // read-only.
  virtual std::unique_ptr<File> OpenExisting(const std::string& name,
                                             Access access) = 0;

  // A key that two names of one file share (the same name twice, a link,
  // a hard link; on Windows also a short name or a subst drive), so that a
  // batch never works on one file twice at once; empty when the name
  // cannot be looked at. Opens nothing for transfers: on Windows the file
  // is opened without access rights for its ID, a device never.
  virtual std::string FileKey(const std::string& name) = 0;
};

// The file system of the platform this build is for.
FileSystem& PlatformFileSystem();

}  // namespace zip64mend

#endif  // ZIP64MEND_PLATFORM_FILE_H_
