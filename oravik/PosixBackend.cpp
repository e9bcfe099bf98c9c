// POSIX back end of the kernel library.
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Internal.h"

namespace oravik {

std::int32_t osOpen(const char* path, std::int32_t openFlags, std::int32_t permission) {
  int flags = O_CLOEXEC;
  switch (openFlags & 3) {
    case 0: flags |= O_RDONLY; break;
    case 1: flags |= O_WRONLY; break;
    default: flags |= O_RDWR; break;
  }
  if (openFlags & 0x0008) flags |= O_APPEND;
  if (openFlags & ORAVIK_OPEN_CREATE) flags |= O_CREAT;
  if (openFlags & 0x0400) flags |= O_EXCL;
  // Our choice: opening for writing with create, or with the truncate bit, discards old content.
  if ((openFlags & 0x0200) || ((openFlags & ORAVIK_OPEN_CREATE) && (openFlags & 3) != 0)) flags |= O_TRUNC;
  // As in the runtime convention, files are always readable; the write bit decides writability.
  const mode_t mode = (permission & ORAVIK_PERMISSION_WRITE) ? 0666 : 0444;
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::int32_t osRead(std::int32_t handle, void* buffer, std::uint32_t count) {
  // Loop until the count or the end of the file, so that a short count always means the end.
  std::uint32_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(handle, static_cast<char*>(buffer) + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<std::int32_t>(done) : -1;
    }
    if (got == 0) break;
    done += static_cast<std::uint32_t>(got);
  }
  return static_cast<std::int32_t>(done);
}

std::int32_t osWrite(std::int32_t handle, const void* buffer, std::uint32_t count) {
  std::uint32_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(handle, static_cast<const char*>(buffer) + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<std::int32_t>(done) : -1;
    }
    if (put == 0) break;
    done += static_cast<std::uint32_t>(put);
  }
  return static_cast<std::int32_t>(done);
}

std::int64_t osSeek(std::int32_t handle, std::int64_t offset, std::int32_t origin) {
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  return static_cast<std::int64_t>(::lseek(handle, static_cast<off_t>(offset), whence));
}

std::int32_t osClose(std::int32_t handle) { return ::close(handle) == 0 ? 0 : -1; }

void* osAlignedAlloc(std::size_t bytes) {
  void* block = nullptr;
  return ::posix_memalign(&block, 64, bytes) == 0 ? block : nullptr;
}

void osAlignedFree(void* block) { std::free(block); }

}  // namespace oravik
