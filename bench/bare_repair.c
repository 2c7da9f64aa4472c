/* The system calls of zip64mend-cli repairing one archive, made by a plain
 * C program: what the CLI's one-archive run is measured against
 * (bench/start_bench.py). Usage: bare_repair ARCHIVE */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static unsigned char window[131072];
  unsigned char header[12];
  char self[64];
  struct stat st;
  if (argc < 2) return 2;
  int probe = open(argv[1], O_PATH | O_CLOEXEC);
  if (probe < 0 || fstat(probe, &st) != 0) return 1;
  snprintf(self, sizeof self, "/proc/self/fd/%d", probe);
  int fd = open(self, O_RDWR | O_CLOEXEC | O_NOCTTY);
  close(probe);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) return 1;
  off_t here = lseek(fd, 0, SEEK_CUR);
  off_t size = lseek(fd, 0, SEEK_END);
  lseek(fd, here, SEEK_SET);
  off_t length = size < (off_t)sizeof window ? size : (off_t)sizeof window;
  lseek(fd, size - length, SEEK_SET);
  if (read(fd, window, (size_t)length) != length) return 1;
  /* The end record sits in the last 22 bytes, the locator before it. */
  const unsigned char* locator = window + length - 42;
  off_t record = 0;
  memcpy(&record, locator + 8, 8);
  lseek(fd, record, SEEK_SET);
  if (read(fd, header, sizeof header) != (ssize_t)sizeof header) return 1;
  lseek(fd, record + 4, SEEK_SET);
  const unsigned char patch = 0x2C;
  if (write(fd, &patch, 1) != 1 || fdatasync(fd) != 0) return 1;
  close(fd);
  printf("Patch OK: %s\n", argv[1]);
  return fflush(stdout) == 0 ? 0 : 1;
}
