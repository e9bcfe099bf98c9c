# SPDX-License-Identifier: MIT
"""A file system that accepts every write and keeps only the first N bytes of
each file, then reports the loss once: ENOSPC from the first close (or fsync)
of a file that lost bytes, as network file systems report a refused write.
Every later close of that file succeeds. The files live in a backing folder.

    deferred_close_fs.py BACKING MOUNTPOINT N

Runs in the foreground until the mount point is unmounted. Uses Debian's
python3-fusepy (module fusepy) over libfuse2.
"""
import errno
import os
import sys

import fusepy


class DeferredCloseErrors(fusepy.Operations):
    def __init__(self, backing, keep):
        self.backing = backing
        self.keep = keep
        self.lost = set()      # backing paths that dropped bytes and have not said so yet

    def _real(self, path):
        return os.path.join(self.backing, path.lstrip('/'))

    def _report(self, path):
        real = self._real(path)
        if real in self.lost:
            self.lost.discard(real)
            raise fusepy.FuseOSError(errno.ENOSPC)

    # ---- files and folders, passed through

    def getattr(self, path, fh=None):
        st = os.lstat(self._real(path))
        return {key: getattr(st, key) for key in
                ('st_mode', 'st_nlink', 'st_uid', 'st_gid', 'st_size', 'st_atime', 'st_mtime', 'st_ctime')}

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self._real(path))

    def access(self, path, mode):
        if not os.access(self._real(path), mode):
            raise fusepy.FuseOSError(errno.EACCES)

    def statfs(self, path):
        st = os.statvfs(self._real(path))
        return {key: getattr(st, key) for key in
                ('f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail', 'f_ffree', 'f_files', 'f_flag',
                 'f_frsize', 'f_namemax')}

    def mkdir(self, path, mode):
        os.mkdir(self._real(path), mode)

    def rmdir(self, path):
        os.rmdir(self._real(path))

    def unlink(self, path):
        self.lost.discard(self._real(path))
        os.unlink(self._real(path))

    def rename(self, old, new):
        os.rename(self._real(old), self._real(new))
        if self._real(old) in self.lost:
            self.lost.discard(self._real(old))
            self.lost.add(self._real(new))

    def chmod(self, path, mode):
        os.chmod(self._real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._real(path), times)

    def truncate(self, path, length, fh=None):
        with open(self._real(path), 'r+b') as f:
            f.truncate(min(length, self.keep))

    def create(self, path, mode, fi=None):
        return os.open(self._real(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def open(self, path, flags):
        # Opened read/write whatever was asked: the writes below go by offset.
        access = flags & (os.O_RDONLY | os.O_WRONLY | os.O_RDWR)
        fd = os.open(self._real(path), os.O_RDONLY if access == os.O_RDONLY else os.O_RDWR)
        if flags & os.O_TRUNC:
            os.ftruncate(fd, 0)
        return fd

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    # ---- the point of this file system

    def write(self, path, data, offset, fh):
        kept = max(0, min(len(data), self.keep - offset))
        if kept > 0:
            os.pwrite(fh, data[:kept], offset)
        if kept < len(data):
            self.lost.add(self._real(path))
        return len(data)  # accepted, as a buffering file system accepts it

    def flush(self, path, fh):
        self._report(path)

    def fsync(self, path, datasync, fh):
        self._report(path)
        os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)


def main():
    backing, mountpoint, keep = sys.argv[1], sys.argv[2], int(sys.argv[3])
    fusepy.FUSE(DeferredCloseErrors(os.path.abspath(backing), keep), mountpoint, foreground=True, nothreads=True,
                default_permissions=True)


if __name__ == '__main__':
    main()
