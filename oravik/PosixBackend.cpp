// SPDX-License-Identifier: MIT
// POSIX back end of the kernel library.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// ---------------- Staged writes
//
// write() copies from the caller's buffer into the page cache the way a
// forward memcpy does, and slows down the same way when the bytes land 1 to
// 31 bytes further into a page than they sit in the buffer: rows written
// from a page-aligned row buffer after an 18-byte header are such writes
// (docs/performance.md has the figures). Such a write goes through a staging
// block instead, placed at the file offset's place in a page, and our own
// copy, which avoids the slow case, moves the bytes into it. Each piece is
// written when the call is made, so counts and failures are the file's own.
//
// Every regular file opened for writing gets its staging block at open,
// counted in the kernel's accounting under its own tag, and gives it back at
// close. Reads are never staged: no load of the module reads into a buffer
// out of step with the file.
constexpr std::uint32_t kStageFrom = 1024;  // below this the copy costs no more than the detour
constexpr std::uint32_t kStagePiece = 65536;
constexpr std::size_t kStagingBytes = kStagePiece + 4096;

struct Staging {
  std::mutex mutex;
  bool append = false;  // writes go to the end, wherever the position is
  // Where the file stands, as our own calls moved it. Only a hint for placing
  // bytes in a page (an lseek to ask would cost a system call per write): if
  // something else moves the file, the bytes land where the file stands all the same.
  std::uint64_t at = 0;
  std::uint8_t* block = nullptr;  // kStagingBytes, page-aligned
  ~Staging() {
    if (block != nullptr) {
      forgetKernelBlock(block);
      std::free(block);
    }
  }
};

struct StagedFiles {
  std::mutex mutex;
  std::unordered_map<std::int32_t, std::shared_ptr<Staging>> files;
};

StagedFiles& stagedFiles() {
  static StagedFiles* r = new StagedFiles;  // never destroyed: files may be closed during exit
  return *r;
}

// Files with a staging block are open: reads then keep the position hint, otherwise they look nothing up.
std::atomic<int> gStagedOpen{0};

std::shared_ptr<Staging> stagingOf(std::int32_t handle) {
  StagedFiles& r = stagedFiles();
  std::lock_guard lock(r.mutex);
  auto it = r.files.find(handle);
  return it == r.files.end() ? nullptr : it->second;
}

// Files opened from now on stage their writes unless ORAVIK_FILE_BUFFERING is
// set without "staging" in it: the benchmark measures the gain in one run
// with it, so it is read at every open.
bool stagingWanted() {
  const char* chosen = std::getenv("ORAVIK_FILE_BUFFERING");
  return chosen == nullptr || std::strstr(chosen, "staging") != nullptr;
}

bool staged(const Staging& staging, const void* buffer, std::uint32_t count) {
  if (count < kStageFrom || staging.append) return false;
  const auto place = reinterpret_cast<std::uintptr_t>(buffer), file = static_cast<std::uintptr_t>(staging.at);
  return pageOffsetsCollide(file - place);
}

std::int32_t writeStaged(std::int32_t handle, std::uint8_t* block, const std::uint8_t* in, std::uint32_t count, std::uint64_t at) {
  std::uint32_t done = 0;
  while (done < count) {
    std::uint8_t* const place = block + static_cast<std::size_t>(at + done) % 4096;
    const std::uint32_t piece = count - done < kStagePiece ? count - done : kStagePiece;
    copyMemory(place, in + done, piece);
    const std::int32_t put = writeFully(handle, place, piece);
    if (put < 0) return done > 0 ? static_cast<std::int32_t>(done) : -1;
    done += static_cast<std::uint32_t>(put);
    if (static_cast<std::uint32_t>(put) < piece) break;  // the file took no more
  }
  return static_cast<std::int32_t>(done);
}

// Moves the position hint past what a read or write moved.
std::int32_t moved(Staging& staging, std::int32_t count) {
  if (count > 0) staging.at += static_cast<std::uint32_t>(count);
  return count;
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
  if (fd < 0) return fd;
  // Only regular files opened for writing stage: the position of a pipe or a
  // device says nothing about its pages. Without memory for the block the
  // file writes straight.
  struct stat status {};
  std::shared_ptr<Staging> staging;
  if ((openFlags & 3) != 0 && stagingWanted() && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    void* block = nullptr;
    if (::posix_memalign(&block, 4096, kStagingBytes) == 0) {
      staging = std::make_shared<Staging>();
      staging->append = (flags & O_APPEND) != 0;
      staging->block = static_cast<std::uint8_t*>(block);
      rememberKernelBlock(block, kStagingBytes, "oravik: staging block of a file open for writing");
    }
  }
  StagedFiles& r = stagedFiles();
  std::lock_guard lock(r.mutex);
  if (r.files.erase(fd) != 0) --gStagedOpen;  // a descriptor closed behind our back and given out again
  if (staging) {
    r.files[fd] = std::move(staging);
    ++gStagedOpen;
  }
  return fd;
}

std::int32_t osRead(std::int32_t handle, void* buffer, std::uint32_t count) {
  // Until the count or the end of the file, so that a short count always means the end.
  if (gStagedOpen.load(std::memory_order_relaxed) == 0) return readFully(handle, buffer, count);
  const std::shared_ptr<Staging> staging = stagingOf(handle);
  if (!staging) return readFully(handle, buffer, count);
  std::lock_guard lock(staging->mutex);
  return moved(*staging, readFully(handle, buffer, count));
}

std::int32_t osWrite(std::int32_t handle, const void* buffer, std::uint32_t count) {
  const std::shared_ptr<Staging> staging = stagingOf(handle);
  if (!staging) return writeFully(handle, buffer, count);
  std::lock_guard lock(staging->mutex);
  const bool viaBlock = staged(*staging, buffer, count);
  return moved(*staging, viaBlock ? writeStaged(handle, staging->block, static_cast<const std::uint8_t*>(buffer), count, staging->at)
                                  : writeFully(handle, buffer, count));
}

std::int64_t osSeek(std::int32_t handle, std::int64_t offset, std::int32_t origin) {
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  const std::shared_ptr<Staging> staging = stagingOf(handle);
  if (!staging) return static_cast<std::int64_t>(::lseek(handle, static_cast<off_t>(offset), whence));
  std::lock_guard lock(staging->mutex);
  const off_t now = ::lseek(handle, static_cast<off_t>(offset), whence);
  if (now >= 0) staging->at = static_cast<std::uint64_t>(now);
  return static_cast<std::int64_t>(now);
}

std::int32_t osClose(std::int32_t handle) {
  {
    StagedFiles& r = stagedFiles();
    std::lock_guard lock(r.mutex);
    if (r.files.erase(handle) != 0) --gStagedOpen;
  }
  return ::close(handle) == 0 ? 0 : -1;
}

void* osAlignedAlloc(std::size_t bytes) {
  void* block = nullptr;
  return ::posix_memalign(&block, 64, bytes) == 0 ? block : nullptr;
}

void osAlignedFree(void* block) { std::free(block); }

}  // namespace oravik
