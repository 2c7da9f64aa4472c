// POSIX file layer: open(2), lseek(2), read(2)/write(2) looping until the
// whole transfer, end of file or an error, fdatasync(2), close(2).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> OpenExisting(const std::string& name) override {
    // O_NONBLOCK and O_NOCTTY keep a FIFO or a terminal from stalling or
    // adopting the process; anything but a regular file is refused below.
    int fd = open(name.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    // A file without any write permission is read-only to us even where
    // the process could override that (root); POSIX has no share modes, so
    // an exclusive advisory lock keeps a second instance away.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        // Blocking transfers again: some network file systems do honour
        // O_NONBLOCK on regular files. It is the only status flag set.
        fcntl(fd, F_SETFL, 0) != 0) {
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
