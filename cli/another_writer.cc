// For tests, through LD_PRELOAD: another program that writes the archive
// while zip64mend works on it. At the Nth look at the file's state
// (fstat of a descriptor of the file named ZIP64MEND_OTHER_FILE, N from
// ZIP64MEND_OTHER_AT, counted from 1), ZIP64MEND_OTHER_BYTES bytes of 'a'
// are appended to it first, through a descriptor of its own.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

int looks = 0;

void AppendIfDue(int fd) {
  const char* path = std::getenv("ZIP64MEND_OTHER_FILE");
  const char* at = std::getenv("ZIP64MEND_OTHER_AT");
  const char* bytes = std::getenv("ZIP64MEND_OTHER_BYTES");
  struct stat mine, named;
  using Fstat = int (*)(int, struct stat*);
  static const auto real = reinterpret_cast<Fstat>(dlsym(RTLD_NEXT, "fstat"));
  if (!path || !at || !bytes || real(fd, &mine) != 0 || stat(path, &named) != 0 ||
      mine.st_ino != named.st_ino || mine.st_dev != named.st_dev || ++looks != std::atoi(at))
    return;
  const int other = open(path, O_WRONLY | O_APPEND);
  if (other < 0) return;
  const std::vector<char> text(static_cast<size_t>(std::atol(bytes)), 'a');
  if (write(other, text.data(), text.size()) < 0) {
  }
  close(other);
}

}  // namespace

extern "C" int fstat(int fd, struct stat* st) {
  using Fstat = int (*)(int, struct stat*);
  static const auto real = reinterpret_cast<Fstat>(dlsym(RTLD_NEXT, "fstat"));
  AppendIfDue(fd);
  return real(fd, st);
}
