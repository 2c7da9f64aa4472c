// For tests, through LD_PRELOAD: a file system without flock, as some NFS
// and SMB mounts are.
#include <cerrno>

extern "C" int flock(int, int) {
  errno = ENOLCK;
  return -1;
}
