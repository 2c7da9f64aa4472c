// For tests, through LD_PRELOAD: storage that fails to take written data,
// as a failing disk or a share that has gone away does.
#include <cerrno>

extern "C" int fdatasync(int) {
  errno = EIO;
  return -1;
}
