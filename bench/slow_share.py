#!/usr/bin/env python3
"""A slow share for benchmarks: a FUSE passthrough of a folder that adds a
fixed delay to every operation and a longer one to each flush, as the round
trips of a network share and its server's disk do. It serves many requests
at once, as a share does. Usage: slow_share.py SOURCE MOUNTPOINT [OP_MS
FLUSH_MS]; runs until unmounted (fusermount -u, or umount as root)."""
import errno
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations

OP_DELAY = float(sys.argv[3]) / 1000 if len(sys.argv) > 3 else 0.002
FLUSH_DELAY = float(sys.argv[4]) / 1000 if len(sys.argv) > 4 else 0.010


class SlowShare(Operations):
    def __init__(self, root):
        self.root = root

    def __call__(self, op, path, *args):
        time.sleep(OP_DELAY)
        return super().__call__(op, self.root + path, *args)

    def access(self, path, mode):
        if not os.access(path, mode):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = os.lstat(path)
        return {key: getattr(st, key) for key in (
            "st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink",
            "st_size", "st_uid", "st_ino")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(path)

    def readlink(self, path):
        return os.readlink(path)

    def open(self, path, flags):
        return os.open(path, flags)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        time.sleep(FLUSH_DELAY)
        os.fdatasync(fh)
        return 0

    def release(self, path, fh):
        os.close(fh)
        return 0


if __name__ == "__main__":
    FUSE(SlowShare(os.path.abspath(sys.argv[1])), sys.argv[2], foreground=True,
         nothreads=False, allow_other=True, use_ino=True)
