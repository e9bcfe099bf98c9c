// POSIX back end of the kernel library.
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

// ---------------- Read-ahead
//
// Reads of a few KiB (the RLE decoder asks for at most 8 KiB at a time) are
// served from a read-ahead block of 64 KiB per regular file: each read()
// costs about a microsecond besides the bytes it moves, which is as much as
// moving 8 KiB. Larger reads, and the small ones of headers, go straight to
// the file; the position the caller sees is always that of the bytes handed
// out, for seeks and writes alike.
constexpr std::uint32_t kAheadBytes = 65536;
constexpr std::uint32_t kAheadFrom = 1024;          // smaller reads go straight
constexpr std::uint32_t kAheadBelow = kAheadBytes;  // and so do reads of a whole block or more

struct ReadAhead {
  std::mutex mutex;
  bool append = false;              // writes go to the end, wherever the position is
  bool readAhead = true;            // mid-sized reads are served from a block
  bool staging = true;              // transfers that would land out of step with a page go through the block
  // Where the file itself stands, as our own calls moved it. Only a hint for
  // placing bytes in a page (an lseek to ask would cost a system call per
  // read): if something else moves the file, transfers land where the file
  // stands all the same.
  std::uint64_t at = 0;
  std::uint8_t* storage = nullptr;  // kAheadBytes + 4096, from posix_memalign; also the staging block
  std::uint8_t* bytes = nullptr;    // where the last fill began
  std::uint32_t length = 0;         // bytes of the last fill
  std::uint32_t position = 0;       // next byte to hand out; at length: empty
  ~ReadAhead() { std::free(storage); }
  std::uint32_t held() const { return length - position; }
};

// Which of the two mechanisms files opened from now on use: both, unless
// ORAVIK_FILE_BUFFERING names the ones to keep ("read-ahead", "staging",
// both with a comma, or "none"). The benchmark measures each against plain
// calls in one run with it; it is read at every open for that reason.
struct Mechanisms {
  bool readAhead = true;
  bool staging = true;
};

Mechanisms mechanisms() {
  const char* chosen = std::getenv("ORAVIK_FILE_BUFFERING");
  if (chosen == nullptr) return {};
  return {std::strstr(chosen, "read-ahead") != nullptr, std::strstr(chosen, "staging") != nullptr};
}

struct ReadAheads {
  std::mutex mutex;
  std::unordered_map<std::int32_t, std::shared_ptr<ReadAhead>> files;
};

ReadAheads& readAheads() {
  static ReadAheads* r = new ReadAheads;  // never destroyed: files may be closed during exit
  return *r;
}

std::shared_ptr<ReadAhead> readAheadOf(std::int32_t handle) {
  ReadAheads& r = readAheads();
  std::lock_guard lock(r.mutex);
  auto it = r.files.find(handle);
  return it == r.files.end() ? nullptr : it->second;
}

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

// The block that read-ahead fills and staged transfers use, made on first
// use; null when there is no memory for it.
std::uint8_t* storageOf(ReadAhead& ahead) {
  if (ahead.storage == nullptr) {
    void* block = nullptr;
    if (::posix_memalign(&block, 4096, kAheadBytes + 4096) != 0) return nullptr;
    ahead.storage = static_cast<std::uint8_t*>(block);
  }
  return ahead.storage;
}

// ---------------- Staged transfers
//
// read() and write() copy between the page cache and the caller's buffer the
// way a forward memcpy does, and slow down the same way when the bytes land 1
// to 31 bytes further into a page than they sit at the source (measured here:
// 64 KiB reads five times slower, 12 KiB row writes after an 18-byte header
// 1.4 times). Such a transfer goes through the staging block instead, placed
// at the file offset's place in a page, and our own copy, which avoids the
// slow case, moves the bytes between it and the caller's buffer. Each piece
// is read or written when the call is made, so counts and failures are those
// of the file itself.
constexpr std::uint32_t kStageFrom = 1024;  // below this the copy costs no more than the detour

bool staged(const ReadAhead& ahead, const void* buffer, std::uint32_t count, bool reading) {
  if (!ahead.staging || count < kStageFrom || ahead.append) return false;
  const auto place = reinterpret_cast<std::uintptr_t>(buffer), file = static_cast<std::uintptr_t>(ahead.at);
  return pageOffsetsCollide(reading ? place - file : file - place);
}

std::int32_t readStaged(std::int32_t handle, std::uint8_t* staging, std::uint8_t* out, std::uint32_t count, std::uint64_t at) {
  std::uint32_t done = 0;
  while (done < count) {
    std::uint8_t* const place = staging + static_cast<std::size_t>(at + done) % 4096;
    const std::uint32_t piece = count - done < kAheadBytes ? count - done : kAheadBytes;
    const std::int32_t got = readFully(handle, place, piece);
    if (got < 0) return done > 0 ? static_cast<std::int32_t>(done) : -1;
    copyMemory(out + done, place, static_cast<std::uint32_t>(got));
    done += static_cast<std::uint32_t>(got);
    if (static_cast<std::uint32_t>(got) < piece) break;  // the end of the file
  }
  return static_cast<std::int32_t>(done);
}

std::int32_t writeStaged(std::int32_t handle, std::uint8_t* staging, const std::uint8_t* in, std::uint32_t count, std::uint64_t at) {
  std::uint32_t done = 0;
  while (done < count) {
    std::uint8_t* const place = staging + static_cast<std::size_t>(at + done) % 4096;
    const std::uint32_t piece = count - done < kAheadBytes ? count - done : kAheadBytes;
    copyMemory(place, in + done, piece);
    const std::int32_t put = writeFully(handle, place, piece);
    if (put < 0) return done > 0 ? static_cast<std::int32_t>(done) : -1;
    done += static_cast<std::uint32_t>(put);
    if (static_cast<std::uint32_t>(put) < piece) break;  // the file took no more
  }
  return static_cast<std::int32_t>(done);
}

// Gives the bytes read ahead but not handed out back to the file: its
// position becomes that of the caller again. False if the file cannot seek.
// The held bytes are dropped only once the seek has succeeded: after a
// failed one they are still the next bytes of the file.
bool giveBack(std::int32_t handle, ReadAhead& ahead) {
  const std::uint32_t held = ahead.held();
  if (held == 0) return true;
  const off_t now = ::lseek(handle, -static_cast<off_t>(held), SEEK_CUR);
  if (now == -1) return false;
  ahead.length = ahead.position = 0;
  ahead.at = static_cast<std::uint64_t>(now);
  return true;
}

// Moves the position hint past what a read or write moved.
std::int32_t moved(ReadAhead& ahead, std::int32_t count) {
  if (count > 0) ahead.at += static_cast<std::uint32_t>(count);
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
  // Only regular files read ahead: a pipe or a device cannot give bytes back.
  struct stat status {};
  std::shared_ptr<ReadAhead> ahead;
  const Mechanisms use = mechanisms();
  if ((use.readAhead || use.staging) && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    ahead = std::make_shared<ReadAhead>();
    ahead->append = (flags & O_APPEND) != 0;
    ahead->readAhead = use.readAhead;
    ahead->staging = use.staging;
  }
  ReadAheads& r = readAheads();
  std::lock_guard lock(r.mutex);
  if (ahead) {
    r.files[fd] = std::move(ahead);
  } else {
    r.files.erase(fd);
  }
  return fd;
}

std::int32_t osRead(std::int32_t handle, void* buffer, std::uint32_t count) {
  // Until the count or the end of the file, so that a short count always means the end.
  const std::shared_ptr<ReadAhead> ahead = readAheadOf(handle);
  if (!ahead) return readFully(handle, buffer, count);
  std::lock_guard lock(ahead->mutex);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  if (count == 0) return 0;
  if (ahead->held() != 0) {
    done = ahead->held() < count ? ahead->held() : count;
    copyMemory(out, ahead->bytes + ahead->position, done);
    ahead->position += done;
    if (done == count) return static_cast<std::int32_t>(done);
  }
  const std::uint32_t rest = count - done;
  const auto after = [done](std::int32_t got) {
    if (got < 0) return done > 0 ? static_cast<std::int32_t>(done) : -1;
    return static_cast<std::int32_t>(done + static_cast<std::uint32_t>(got));
  };
  if (!ahead->readAhead || rest < kAheadFrom || rest >= kAheadBelow) {  // small reads, and a whole block or more
    std::uint8_t* const staging = staged(*ahead, out + done, rest, true) ? storageOf(*ahead) : nullptr;
    return after(moved(*ahead, staging != nullptr ? readStaged(handle, staging, out + done, rest, ahead->at)
                                                  : readFully(handle, out + done, rest)));
  }
  if (storageOf(*ahead) == nullptr) return after(moved(*ahead, readFully(handle, out + done, rest)));  // no memory: read straight
  // The fill starts at the file offset's place in a page, so that the
  // kernel copies page to page with source and destination in step (a copy
  // whose destination runs 1 to 31 bytes past its source, modulo 4096, runs
  // several times slower here).
  ahead->bytes = ahead->storage + ahead->at % 4096;
  const std::int32_t got = moved(*ahead, readFully(handle, ahead->bytes, kAheadBytes));
  if (got <= 0) {
    ahead->length = ahead->position = 0;
    return after(got);
  }
  ahead->length = static_cast<std::uint32_t>(got);
  const std::uint32_t take = ahead->length < rest ? ahead->length : rest;
  copyMemory(out + done, ahead->bytes, take);
  ahead->position = take;
  return static_cast<std::int32_t>(done + take);
}

std::int32_t osWrite(std::int32_t handle, const void* buffer, std::uint32_t count) {
  const std::shared_ptr<ReadAhead> ahead = readAheadOf(handle);
  std::unique_lock<std::mutex> lock;
  if (ahead) {
    lock = std::unique_lock(ahead->mutex);
    if (!giveBack(handle, *ahead)) return -1;
    std::uint8_t* const staging = staged(*ahead, buffer, count, false) ? storageOf(*ahead) : nullptr;
    return moved(*ahead, staging != nullptr ? writeStaged(handle, staging, static_cast<const std::uint8_t*>(buffer), count, ahead->at)
                                            : writeFully(handle, buffer, count));
  }
  return writeFully(handle, buffer, count);
}

std::int64_t osSeek(std::int32_t handle, std::int64_t offset, std::int32_t origin) {
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  const std::shared_ptr<ReadAhead> ahead = readAheadOf(handle);
  if (!ahead) return static_cast<std::int64_t>(::lseek(handle, static_cast<off_t>(offset), whence));
  std::lock_guard lock(ahead->mutex);
  if (!giveBack(handle, *ahead)) return -1;
  const off_t now = ::lseek(handle, static_cast<off_t>(offset), whence);
  if (now >= 0) ahead->at = static_cast<std::uint64_t>(now);
  return static_cast<std::int64_t>(now);
}

std::int32_t osClose(std::int32_t handle) {
  {
    ReadAheads& r = readAheads();
    std::lock_guard lock(r.mutex);
    r.files.erase(handle);
  }
  return ::close(handle) == 0 ? 0 : -1;
}

void* osAlignedAlloc(std::size_t bytes) {
  void* block = nullptr;
  return ::posix_memalign(&block, 64, bytes) == 0 ? block : nullptr;
}

void osAlignedFree(void* block) { std::free(block); }

}  // namespace oravik
