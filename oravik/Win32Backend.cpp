// SPDX-License-Identifier: MIT
// Win32 back end of the kernel library, over the C runtime's low-level I/O.
// rand_s, the runtime's call into the system's random source, is declared
// only with this set before the first include of stdlib.h.
#define _CRT_RAND_S
#include <stdlib.h>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <new>

#include <windows.h>

#include "Internal.h"

namespace oravik {
namespace {

// Paths arrive as UTF-8; the wide-character open is the one that reaches every
// file name. An invalid sequence is refused rather than replaced, so that a
// mangled name never opens some other file. Returns null on failure.
wchar_t* widePath(const char* path) {
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (wide <= 0) return nullptr;
  auto* buffer = new (std::nothrow) wchar_t[static_cast<std::size_t>(wide)];
  if (buffer == nullptr) return nullptr;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, buffer, wide) != wide) {
    delete[] buffer;
    return nullptr;
  }
  return buffer;
}

}  // namespace

std::int32_t osOpen(const char* path, std::int32_t openFlags, std::int32_t permission) {
  // Always binary, whatever the caller's flags say: text mode would turn LF into
  // CR LF on write and stop reading at a 0x1A byte, and pixel data holds both.
  int flags = _O_BINARY | _O_NOINHERIT;
  switch (openFlags & 3) {
    case 0: flags |= _O_RDONLY; break;
    case 1: flags |= _O_WRONLY; break;
    default: flags |= _O_RDWR; break;
  }
  if (openFlags & _O_APPEND) flags |= _O_APPEND;
  if (openFlags & ORAVIK_OPEN_CREATE) flags |= _O_CREAT;
  if (openFlags & _O_EXCL) flags |= _O_EXCL;
  // As on POSIX: opening for writing with create, or with the truncate bit, discards old content.
  if ((openFlags & _O_TRUNC) || ((openFlags & ORAVIK_OPEN_CREATE) && (openFlags & 3) != 0)) flags |= _O_TRUNC;
  // Files are always readable; the write bit decides whether a new file is writable.
  const int mode = (permission & ORAVIK_PERMISSION_WRITE) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;

  wchar_t* wide = widePath(path);
  if (wide == nullptr) return -1;
  const int fd = ::_wopen(wide, flags, mode);
  delete[] wide;
  return fd < 0 ? -1 : fd;
}

std::int32_t osRead(std::int32_t handle, void* buffer, std::uint32_t count) {
  // Loop until the count or the end of the file, so that a short count always means the end.
  std::uint32_t done = 0;
  while (done < count) {
    const int got = ::_read(handle, static_cast<char*>(buffer) + done, count - done);
    if (got < 0) return done > 0 ? static_cast<std::int32_t>(done) : -1;
    if (got == 0) {
      // The runtime marks the descriptor at its end and answers 0 from then
      // on until a seek, even once the file has grown (another handle wrote
      // past the end): a seek to where it stands clears the mark, so that the
      // next read sees the new bytes, as on POSIX.
      ::_lseeki64(handle, 0, SEEK_CUR);
      break;
    }
    done += static_cast<std::uint32_t>(got);
  }
  return static_cast<std::int32_t>(done);
}

std::int32_t osWrite(std::int32_t handle, const void* buffer, std::uint32_t count) {
  std::uint32_t done = 0;
  while (done < count) {
    const int put = ::_write(handle, static_cast<const char*>(buffer) + done, count - done);
    if (put < 0) return done > 0 ? static_cast<std::int32_t>(done) : -1;
    if (put == 0) break;
    done += static_cast<std::uint32_t>(put);
  }
  return static_cast<std::int32_t>(done);
}

std::int64_t osSeek(std::int32_t handle, std::int64_t offset, std::int32_t origin) {
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  return static_cast<std::int64_t>(::_lseeki64(handle, offset, whence));
}

std::int32_t osClose(std::int32_t handle) { return ::_close(handle) == 0 ? 0 : -1; }

bool osIsRegularFile(std::int32_t handle) {
  struct _stat64 status {};
  return ::_fstat64(handle, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

std::uint32_t osProcessId() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

bool osRandomBytes(void* buffer, std::uint32_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  for (std::uint32_t i = 0; i < count; i += 4) {
    unsigned int word = 0;
    if (::rand_s(&word) != 0) return false;
    for (std::uint32_t k = 0; k < 4 && i + k < count; ++k) out[i + k] = static_cast<unsigned char>(word >> (8 * k));
  }
  return true;
}


}  // namespace oravik
