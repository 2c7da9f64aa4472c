// POSIX (Linux) file layer: open(2), lseek(2), read(2)/write(2) looping
// until the whole transfer, end of file or an error, fdatasync(2), close(2).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "patch/file.h"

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

 private:
  int fd_;
};

// The exclusive lock keeps a second instance away from an archive being
// repaired (POSIX has no share modes), a shared one lets dry runs overlap.
// It is a courtesy between instances, not a condition: where the file
// system has no such locks (some NFS and SMB mounts) the archive is still
// opened; only a lock held by another holder refuses it.
bool LockOrNoLocks(int fd, Access access) {
  if (flock(fd, (access == Access::kReadWrite ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
    return true;
  return errno != EWOULDBLOCK && errno != EINTR;
}

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> OpenExisting(const std::string& name,
                                     Access access) override {
    // O_PATH resolves the name without opening what it names: no driver's
    // open runs for a device, and a FIFO does not wait for a writer.
    const int probe = open(name.c_str(), O_PATH | O_CLOEXEC);
    if (probe < 0) return nullptr;
    struct stat st;
    // A file without any write permission is read-only to us even where
    // the process could override that (root).
    const bool usable =
        fstat(probe, &st) == 0 && S_ISREG(st.st_mode) &&
        (access == Access::kReadOnly ||
         (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0);
    // Only a regular file is opened for transfers, through the probe so it
    // is the very file checked. The open blocks as usual: a lease that
    // another holder has (Samba oplocks, NFS delegations) is broken and
    // waited for, not taken as a refusal.
    int fd = -1;
    if (usable) {
      const std::string self = "/proc/self/fd/" + std::to_string(probe);
      fd = open(self.c_str(),
                (access == Access::kReadWrite ? O_RDWR : O_RDONLY) |
                    O_CLOEXEC | O_NOCTTY);
    }
    close(probe);
    if (fd < 0) return nullptr;
    if (!LockOrNoLocks(fd, access)) {
      close(fd);
      return nullptr;
    }
    return std::make_unique<PosixFile>(fd);
  }
};

}  // namespace

FileSystem& PlatformFileSystem() {
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace zip64mend
