// SPDX-License-Identifier: MIT
// POSIX back end of the kernel library.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<sys/random.h>)
#include <sys/random.h>
#define ORAVIK_HAVE_GETRANDOM 1
#endif

#include "Internal.h"

namespace oravik {
namespace {

// Repeats one read() or write() step until count bytes have moved or the
// file moves no more; -1 only if nothing moved.
template <typename Step>
std::int32_t untilMoved(std::uint32_t count, Step step) {
  std::uint32_t done = 0;
  while (done < count) {
    const ssize_t moved = step(done);
    if (moved < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<std::int32_t>(done) : -1;
    }
    if (moved == 0) break;
    done += static_cast<std::uint32_t>(moved);
  }
  return static_cast<std::int32_t>(done);
}

// read() until count bytes or the end of the file.
std::int32_t readFully(std::int32_t handle, void* buffer, std::uint32_t count) {
  return untilMoved(count, [&](std::uint32_t done) { return ::read(handle, static_cast<char*>(buffer) + done, count - done); });
}

// write() until count bytes, or until the file takes no more.
std::int32_t writeFully(std::int32_t handle, const void* buffer, std::uint32_t count) {
  return untilMoved(count, [&](std::uint32_t done) {
    return ::write(handle, static_cast<const char*>(buffer) + done, count - done);
  });
}

}  // namespace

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
  return fd < 0 ? -1 : fd;
}

std::int32_t osRead(std::int32_t handle, void* buffer, std::uint32_t count) {
  // Until the count or the end of the file, so that a short count always means the end.
  return readFully(handle, buffer, count);
}

std::int32_t osWrite(std::int32_t handle, const void* buffer, std::uint32_t count) { return writeFully(handle, buffer, count); }

std::int64_t osSeek(std::int32_t handle, std::int64_t offset, std::int32_t origin) {
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  return static_cast<std::int64_t>(::lseek(handle, static_cast<off_t>(offset), whence));
}

std::int32_t osClose(std::int32_t handle) { return ::close(handle) == 0 ? 0 : -1; }

bool osIsRegularFile(std::int32_t handle) {
  struct stat status {};
  return ::fstat(handle, &status) == 0 && S_ISREG(status.st_mode);
}

std::uint32_t osProcessId() { return static_cast<std::uint32_t>(::getpid()); }

bool osRandomBytes(void* buffer, std::uint32_t count) {
  auto* out = static_cast<char*>(buffer);
#if defined(ORAVIK_HAVE_GETRANDOM)
  std::uint32_t done = 0;
  while (done < count) {
    const ssize_t got = ::getrandom(out + done, count - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // no such call in this kernel: /dev/urandom below
    done += static_cast<std::uint32_t>(got);
  }
  if (done == count) return true;
#endif
  int fd;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const bool filled = readFully(fd, out, count) == static_cast<std::int32_t>(count);
  ::close(fd);
  return filled;
}

}  // namespace oravik
