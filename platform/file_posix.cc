// POSIX file layer: openat(2), lseek(2), read(2)/write(2) looping until
// the whole transfer, end of file or an error, fdatasync(2), close(2).
// Linux's O_PATH and /proc make the open exact; other systems, and Linux
// without /proc, check what they opened instead.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/file.h"
#include "platform/file_posix.h"

namespace zip64mend {
namespace {

// Repeats a read or write until n bytes have moved (0), it fails (errno)
// or it moves nothing more (kShortTransferStatus).
template <typename Transfer>
int TransferAll(size_t n, Transfer transfer) {
  size_t done = 0;
  while (done < n) {
    const ssize_t moved = transfer(done);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) return errno;
    if (moved == 0) return kShortTransferStatus;
    done += static_cast<size_t>(moved);
  }
  return 0;
}

// Nanoseconds of the change time, where the system keeps them.
uint64_t ChangeStamp(const struct stat& st) {
#if defined(__APPLE__)
  const struct timespec& changed = st.st_ctimespec;
#else
  const struct timespec& changed = st.st_ctim;
#endif
  return static_cast<uint64_t>(changed.tv_sec) * 1000000000u +
         static_cast<uint64_t>(changed.tv_nsec);
}

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { close(fd_); }

  uint32_t Seek(FilePosition distance, MoveMethod method,
                FilePosition* new_position) override {
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                                          : SEEK_END;
    off_t result = lseek(fd_, static_cast<off_t>(distance), whence);
    if (result < 0) return static_cast<uint32_t>(errno);
    *new_position = static_cast<FilePosition>(result);
    return 0;
  }

  int Read(void* buffer, size_t n) override {
    char* at = static_cast<char*>(buffer);
    return TransferAll(n, [&](size_t done) { return read(fd_, at + done, n - done); });
  }

  int Write(const void* buffer, size_t n) override {
    const char* at = static_cast<const char*>(buffer);
    return TransferAll(n, [&](size_t done) { return write(fd_, at + done, n - done); });
  }

  int Flush() override { return fdatasync(fd_) == 0 ? 0 : errno; }

  int Truncate(FilePosition size) override {
    while (ftruncate(fd_, static_cast<off_t>(size)) != 0)
      if (errno != EINTR) return errno;
    return 0;
  }

  // Any write moves the change time (ctime), which no program can set
  // back as it can the modification time.
  int State(FileState* state) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return errno;
    state->size = static_cast<FilePosition>(st.st_size);
    state->stamp = ChangeStamp(st);
    return 0;
  }

 private:
  int fd_;
};

// The GNU strerror_r gives its own text, the POSIX one fills the buffer.
[[maybe_unused]] const char* ErrorText(const char* gnu, const char*) { return gnu; }
[[maybe_unused]] const char* ErrorText(int, const char* buffer) { return buffer; }

// Why an open failed, from errno.
void FailedWith(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      LastOpenFailure = {OpenFailure::kNotFound, error};
      break;
    case EACCES:
    case EPERM:
      LastOpenFailure = {OpenFailure::kPermission, error};
      break;
    case EROFS:
      LastOpenFailure = {OpenFailure::kReadOnly, error};
      break;
    case EISDIR:
      LastOpenFailure = {OpenFailure::kFolder, error};
      break;
    case ELOOP:  // a link where none is followed
    case ENXIO:
    case ENODEV:
      LastOpenFailure = {OpenFailure::kNotRegularFile, error};
      break;
    case EWOULDBLOCK:  // a lease held past the wait
      LastOpenFailure = {OpenFailure::kInUse, error};
      break;
    default:
      LastOpenFailure = {OpenFailure::kSystemError, error};
  }
}

// Why a file that was found is no archive to open.
void FailedAsUnusable(const struct stat& st) {
  LastOpenFailure = {S_ISDIR(st.st_mode)   ? OpenFailure::kFolder
                     : !S_ISREG(st.st_mode) ? OpenFailure::kNotRegularFile
                                            : OpenFailure::kReadOnly,
                     0};
}

// The exclusive lock keeps a second instance away from an archive being
// repaired (POSIX has no share modes), a shared one lets dry runs overlap.
// It is a courtesy between instances, not a condition: where the file
// system has no such locks (some NFS and SMB mounts) the archive is still
// opened; only a lock held by another holder refuses it.
bool LockOrNoLocks(int fd, Access access) {
  if (flock(fd, (access == Access::kReadWrite ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
    return true;
  if (errno != EWOULDBLOCK && errno != EINTR) return true;
  LastOpenFailure = {OpenFailure::kInUse, errno};
  return false;
}

int TransferFlags(Access access) {
  return (access == Access::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
}

// Only a regular file is an archive. A file without any write permission
// is read-only to us even where the process could override that (root).
bool Usable(const struct stat& st, Access access) {
  return S_ISREG(st.st_mode) &&
         (access == Access::kReadOnly || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0);
}

// The longest wait for a lease held elsewhere, past Linux's default
// lease-break-time of 45 s, after which the kernel breaks it anyway.
constexpr int kLeaseWaitMilliseconds = 60000;

// Opens the name itself for transfers: O_NONBLOCK so that a FIFO put there
// does not wait for a writer, O_NOCTTY so that a terminal is not taken
// over. What opened must be a regular file, and where `expected` is given
// the very one the probe saw. A lease held elsewhere refuses a
// non-blocking open, but the refused open has already asked for the lease
// back, so it is tried again until the holder lets go.
int OpenAndCheck(int folder, const char* name, int no_follow, Access access,
                 const struct stat* expected) {
  int fd = -1;
  for (int waited = 0;; waited += 10) {
    fd = openat(folder, name, TransferFlags(access) | O_NONBLOCK | no_follow);
    if (fd >= 0 || errno != EWOULDBLOCK || waited >= kLeaseWaitMilliseconds) break;
    const struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (fd < 0) {
    FailedWith(errno);
    return -1;
  }
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  // Cleared again after the checks: network file systems may honour it.
  if (fstat(fd, &st) != 0 || !Usable(st, access) ||
      (expected && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino)) ||
      flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    if (fstat(fd, &st) == 0 && !Usable(st, access))
      FailedAsUnusable(st);
    else
      LastOpenFailure = {OpenFailure::kNotRegularFile, 0};  // replaced meanwhile
    close(fd);
    return -1;
  }
  return fd;
}

#ifdef O_PATH
// O_PATH resolves the name without opening what it names: no driver's
// open runs for a device, and a FIFO does not wait for a writer. Only a
// regular file is then opened for transfers, through the probe so it is
// the very file checked. That open blocks as usual: a lease that another
// holder has (Samba oplocks, NFS delegations) is broken and waited for.
// Without /proc (chroots, rescue shells, some containers) the name is
// opened once more and checked against the probe.
int OpenRegularFile(int folder, const char* name, int no_follow, Access access) {
  const int probe = openat(folder, name, O_PATH | O_CLOEXEC | no_follow);
  if (probe < 0) {
    FailedWith(errno);
    return -1;
  }
  struct stat st;
  int fd = -1;
  if (fstat(probe, &st) != 0) {
    FailedWith(errno);
  } else if (!Usable(st, access)) {
    FailedAsUnusable(st);
  } else {
    const std::string self = "/proc/self/fd/" + std::to_string(probe);
    fd = open(self.c_str(), TransferFlags(access));
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
      fd = OpenAndCheck(folder, name, no_follow, access, &st);
    else if (fd < 0)
      FailedWith(errno);
  }
  close(probe);
  return fd;
}
#else
// Without O_PATH (macOS, the BSDs) there is no probe: the checks come
// right after the one open.
int OpenRegularFile(int folder, const char* name, int no_follow, Access access) {
  return OpenAndCheck(folder, name, no_follow, access, nullptr);
}
#endif

std::unique_ptr<File> OpenLocked(int fd, Access access) {
  if (fd < 0) return nullptr;
  if (!LockOrNoLocks(fd, access)) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd);
}

class PosixFileSystem : public FileSystem {
 public:
  // A name given is resolved as every tool resolves it: a link to an
  // archive is followed to the archive.
  std::unique_ptr<File> OpenExisting(const std::string& name,
                                     Access access) override {
    LastOpenFailure = {};
    return OpenLocked(OpenRegularFile(AT_FDCWD, name.c_str(), 0, access), access);
  }

  std::string FileKey(const std::string& name) override {
    return FileKeyAt(AT_FDCWD, name, 0);
  }
};

}  // namespace

std::string FileKeyAt(int folder_fd, const std::string& entry, int flags) {
  struct stat st;
  if (fstatat(folder_fd, entry.c_str(), &st, flags) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::unique_ptr<File> OpenEntryAt(int folder_fd, const std::string& entry,
                                  Access access) {
  LastOpenFailure = {};
  return OpenLocked(OpenRegularFile(folder_fd, entry.c_str(), O_NOFOLLOW, access), access);
}

std::string SystemErrorText(int code) {
  if (code == kShortTransferStatus) return "fewer bytes moved than asked";
  char text[256] = "";
  return ErrorText(strerror_r(code, text, sizeof text), text);
}

FileSystem& PlatformFileSystem() {
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace zip64mend
