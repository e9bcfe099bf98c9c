// SPDX-License-Identifier: MIT
// Memory files: bytes held in memory, or behind a host's callbacks, that the
// file services open by a name this file hands out. A module opens files only
// by name, so this is how a host gives it an image in memory, a stream that
// arrives in pieces, or a sink for its output.
//
// Names are "oravik-memory:<token>:<serial>". The token is random and made
// once per process, so that no real path a user types or a program builds is
// ever taken for a memory file; every name with the prefix is answered here
// and never reaches the file system, so a stale or mistyped memory name
// opens nothing rather than some file of that name.
//
// Each file has its own lock; a stream's reader waits on its condition
// variable for bytes to arrive. A file lives while the host holds it or a
// handle is open on it: its name goes at the release, its memory with the
// last reference.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "Internal.h"

namespace oravik {
namespace {

constexpr char kPrefix[] = "oravik-memory:";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kTokenLength = 32;  // 16 random bytes in hex
constexpr std::int32_t kCallbacks = 3;     // the kind of a callback file, beside the public three

// No file of ours grows beyond what one block may hold, as memAlloc's limit.
constexpr std::uint64_t kMaxBytes = sizeof(void*) == 4 ? 0x7FFF0000ull : (1ull << 40);
constexpr std::uint64_t kFirstCapacity = 4096;

std::uint64_t splitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The process's token: from the system's random source, or, where it has
// none, from what differs between runs (the clock, the process, where the
// library was loaded), which still keeps real names apart.
const char* token() {
  static const struct Token {
    char text[kTokenLength + 1];
    Token() {
      std::uint8_t bytes[kTokenLength / 2];
      if (!osRandomBytes(bytes, sizeof bytes)) {
        std::uint64_t state = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
        state ^= static_cast<std::uint64_t>(osProcessId()) << 32;
        state ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this));
        for (std::size_t i = 0; i < sizeof bytes; i += 8) {
          const std::uint64_t word = splitMix(state);
          for (std::size_t k = 0; k < 8 && i + k < sizeof bytes; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
      }
      static const char kHex[] = "0123456789abcdef";
      for (std::size_t i = 0; i < sizeof bytes; ++i) {
        text[2 * i] = kHex[bytes[i] >> 4];
        text[2 * i + 1] = kHex[bytes[i] & 15];
      }
      text[kTokenLength] = 0;
    }
  } made;
  return made.text;
}

}  // namespace
}  // namespace oravik

// The file itself. The public name is the C type of oravik.h.
struct OravikMemoryFile {
  std::int32_t kind = ORAVIK_MEMORY_BUFFER;
  std::uint64_t serial = 0;
  char name[oravik::kPrefixLength + oravik::kTokenLength + 1 + 20 + 1] = {};

  mutable std::mutex mutex;         // every field below
  std::condition_variable arrived;  // a stream's new bytes, or its end
  const std::uint8_t* view = nullptr;  // a buffer's bytes (the caller's)
  std::uint8_t* block = nullptr;       // a stream's or sink's bytes: a kernel block
  std::uint64_t capacity = 0;
  std::uint64_t size = 0;  // bytes held; a callback file's size, when known (else -1 in knownSize)
  bool ended = false;      // stream: no more bytes will come
  bool failed = false;     // stream: ended by a failure
  OravikFileCallbacks callbacks{};
  std::int64_t knownSize = -1;

  // The host's reference and one per open handle.
  std::atomic<std::int32_t> references{1};
};

namespace oravik {
namespace {

// The live names, by serial. Opens are rare next to reads, so one lock serves.
struct Names {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, OravikMemoryFile*> files;
  std::uint64_t next = 1;
};

Names& names() {
  static Names* n = new Names;  // never destroyed: files may be released during exit
  return *n;
}

void dropReference(OravikMemoryFile* file) {
  if (file->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  releaseKernelBlock(file->block);
  delete file;
}

// Room for `needed` bytes, by doubling; false without memory or past the limit.
bool reserve(OravikMemoryFile& file, std::uint64_t needed) {
  if (needed <= file.capacity) return true;
  if (needed > kMaxBytes) return false;
  std::uint64_t capacity = std::max(file.capacity, kFirstCapacity);
  while (capacity < needed) capacity *= 2;
  capacity = std::min(capacity, kMaxBytes);
  auto* grown = static_cast<std::uint8_t*>(
      newKernelBlock(capacity, file.kind == ORAVIK_MEMORY_SINK ? "oravik: bytes of a memory sink" : "oravik: bytes of a memory stream"));
  if (grown == nullptr) return false;
  if (file.size != 0) std::memcpy(grown, file.block, static_cast<std::size_t>(file.size));
  releaseKernelBlock(file.block);
  file.block = grown;
  file.capacity = capacity;
  return true;
}

// Registers a new file under the next serial; false (the file deleted) without memory.
bool publish(OravikMemoryFile* file, OravikMemoryFile** out) {
  Names& n = names();
  const char* t = token();
  {
    std::lock_guard lock(n.mutex);
    file->serial = n.next++;
    try {
      n.files.emplace(file->serial, file);
    } catch (...) {
      delete file;
      return false;
    }
  }
  char digits[21];
  std::size_t count = 0;
  for (std::uint64_t v = file->serial; v != 0 || count == 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
  char* at = file->name;
  std::memcpy(at, kPrefix, kPrefixLength);
  at += kPrefixLength;
  std::memcpy(at, t, kTokenLength);
  at += kTokenLength;
  *at++ = ':';
  while (count != 0) *at++ = digits[--count];
  *at = 0;
  *out = file;
  return true;
}

// The serial a name carries, or 0 when it is not one of ours in form.
std::uint64_t serialOf(const char* path) {
  if (std::strncmp(path, kPrefix, kPrefixLength) != 0) return 0;
  const char* at = path + kPrefixLength;
  if (std::strncmp(at, token(), kTokenLength) != 0 || at[kTokenLength] != ':') return 0;
  at += kTokenLength + 1;
  if (*at < '1' || *at > '9') return 0;  // no leading zero: one name per file
  std::uint64_t serial = 0;
  for (; *at != 0; ++at) {
    if (*at < '0' || *at > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(*at - '0');
    if (serial > (UINT64_MAX - digit) / 10) return 0;
    serial = serial * 10 + digit;
  }
  return serial;
}

// Of `count` bytes at `position`, those whose offsets fit in an int64: a
// handle may be sought to the last offset, and a callback file need not end,
// so no call may run past it (the offsets handed over would wrap).
std::uint32_t upToTheLastOffset(std::int64_t position, std::uint32_t count) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(INT64_MAX - position)));
}

std::int32_t callbackRead(OravikMemoryFile& file, std::int64_t position, void* buffer, std::uint32_t count) {
  if (file.callbacks.read == nullptr) return -1;
  count = upToTheLastOffset(position, count);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    const std::int64_t got = file.callbacks.read(file.callbacks.user, position + done, out + done, count - done);
    // More than asked is as much a failure as -1: the callback broke its contract.
    if (got < 0 || got > static_cast<std::int64_t>(count - done)) return done > 0 ? static_cast<std::int32_t>(done) : -1;
    if (got == 0) break;
    done += static_cast<std::uint32_t>(got);
  }
  return static_cast<std::int32_t>(done);
}

std::int32_t callbackWrite(OravikMemoryFile& file, std::int64_t& position, bool append, const void* buffer,
                           std::uint32_t count) {
  if (file.callbacks.write == nullptr) return -1;
  std::int64_t at = position;
  if (append) {
    std::lock_guard lock(file.mutex);
    if (file.knownSize < 0) return -1;  // no end to append at
    at = file.knownSize;
  }
  count = upToTheLastOffset(at, count);
  if (count == 0) return -1;  // no offset left to write at, as a file at its largest size refuses more
  const std::int64_t put = file.callbacks.write(file.callbacks.user, at, buffer, count);
  if (put < 0 || put > static_cast<std::int64_t>(count)) return -1;
  position = at + put;
  std::lock_guard lock(file.mutex);
  if (file.knownSize >= 0 && position > file.knownSize) file.knownSize = position;
  return static_cast<std::int32_t>(put);
}

}  // namespace

bool isMemoryName(const char* path) { return std::strncmp(path, kPrefix, kPrefixLength) == 0; }

OravikMemoryFile* memoryOpen(const char* path, std::int32_t openFlags) {
  const std::uint64_t serial = serialOf(path);
  if (serial == 0) return nullptr;
  OravikMemoryFile* file = nullptr;
  {
    Names& n = names();
    std::lock_guard lock(n.mutex);
    const auto found = n.files.find(serial);
    if (found == n.files.end() || std::strcmp(found->second->name, path) != 0) return nullptr;
    // Exclusive creation fails, as it does for a real file that exists.
    if ((openFlags & ORAVIK_OPEN_CREATE) && (openFlags & 0x0400)) return nullptr;
    file = found->second;
    file->references.fetch_add(1, std::memory_order_relaxed);  // the host's reference keeps it alive meanwhile
  }
  const bool writes = (openFlags & 3) != 0;
  if (file->kind == ORAVIK_MEMORY_SINK && writes && (openFlags & (ORAVIK_OPEN_CREATE | 0x0200))) {
    std::lock_guard lock(file->mutex);
    file->size = 0;  // the block stays, for the bytes to come
  }
  return file;
}

std::int32_t memoryRead(OravikMemoryFile* file, std::int64_t position, void* buffer, std::uint32_t count) {
  if (file->kind == kCallbacks) return callbackRead(*file, position, buffer, count);
  std::unique_lock lock(file->mutex);
  const auto at = static_cast<std::uint64_t>(position);
  if (file->kind == ORAVIK_MEMORY_STREAM) {
    // Until the count is there or no more will come, as a read of a file runs to the count or the end.
    file->arrived.wait(lock, [&] { return file->ended || (file->size >= at && file->size - at >= count); });
  }
  if (at >= file->size || count == 0) return file->failed && count != 0 ? -1 : 0;
  const std::uint64_t n = std::min<std::uint64_t>(count, file->size - at);
  const std::uint8_t* bytes = file->kind == ORAVIK_MEMORY_BUFFER ? file->view : file->block;
  std::memcpy(buffer, bytes + at, static_cast<std::size_t>(n));
  return static_cast<std::int32_t>(n);
}

std::int32_t memoryWrite(OravikMemoryFile* file, std::int64_t& position, bool append, const void* buffer,
                         std::uint32_t count) {
  if (file->kind == kCallbacks) return callbackWrite(*file, position, append, buffer, count);
  if (file->kind != ORAVIK_MEMORY_SINK) return -1;  // a buffer or a stream is the host's to fill
  std::lock_guard lock(file->mutex);
  const std::uint64_t at = append ? file->size : static_cast<std::uint64_t>(position);
  if (at > kMaxBytes || count > kMaxBytes - at) return -1;
  const std::uint64_t end = at + count;
  if (end > file->capacity) {
    // The growth is the sink's allocation: a failed one is reported as the write's failure.
    if (gFaultsArmed.load(std::memory_order_relaxed) && allocationShouldFail()) return -1;
    if (!reserve(*file, end)) return -1;
  }
  if (at > file->size) std::memset(file->block + file->size, 0, static_cast<std::size_t>(at - file->size));
  if (count != 0) std::memcpy(file->block + at, buffer, count);
  file->size = std::max(file->size, end);
  position = static_cast<std::int64_t>(end);
  return static_cast<std::int32_t>(count);
}

std::int64_t memorySize(OravikMemoryFile* file) {
  std::unique_lock lock(file->mutex);
  if (file->kind == kCallbacks) return file->knownSize;
  if (file->kind == ORAVIK_MEMORY_STREAM) {
    file->arrived.wait(lock, [&] { return file->ended; });
    if (file->failed) return -1;
  }
  return static_cast<std::int64_t>(file->size);
}

void memoryClose(OravikMemoryFile* file) { dropReference(file); }

}  // namespace oravik

using namespace oravik;

extern "C" {

int32_t ORAVIK_CALL oravikMemoryFileCreate(int32_t kind, const void* data, uint64_t size, OravikMemoryFile** file) {
  if (file == nullptr) return -1;
  *file = nullptr;
  if (kind == ORAVIK_MEMORY_BUFFER) {
    if ((data == nullptr && size != 0) || size > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  } else if (kind == ORAVIK_MEMORY_STREAM || kind == ORAVIK_MEMORY_SINK) {
    if (data != nullptr || size != 0) return -1;
  } else {
    return -1;
  }
  auto* made = new (std::nothrow) OravikMemoryFile;
  if (made == nullptr) return -1;
  made->kind = kind;
  made->view = static_cast<const std::uint8_t*>(data);
  made->size = kind == ORAVIK_MEMORY_BUFFER ? size : 0;
  return publish(made, file) ? 0 : -1;
}

int32_t ORAVIK_CALL oravikMemoryFileFromCallbacks(const OravikFileCallbacks* callbacks, int64_t size,
                                                  OravikMemoryFile** file) {
  if (file == nullptr) return -1;
  *file = nullptr;
  if (callbacks == nullptr || (callbacks->read == nullptr && callbacks->write == nullptr) || size < -1) return -1;
  auto* made = new (std::nothrow) OravikMemoryFile;
  if (made == nullptr) return -1;
  made->kind = kCallbacks;
  made->callbacks = *callbacks;
  made->knownSize = size;
  return publish(made, file) ? 0 : -1;
}

const char* ORAVIK_CALL oravikMemoryFileName(const OravikMemoryFile* file) { return file == nullptr ? nullptr : file->name; }

int32_t ORAVIK_CALL oravikMemoryFileAppend(OravikMemoryFile* file, const void* data, uint64_t size) {
  if (file == nullptr || file->kind != ORAVIK_MEMORY_STREAM || (data == nullptr && size != 0)) return -1;
  {
    std::lock_guard lock(file->mutex);
    if (file->ended || size > kMaxBytes - file->size || !reserve(*file, file->size + size)) return -1;
    if (size != 0) std::memcpy(file->block + file->size, data, static_cast<std::size_t>(size));
    file->size += size;
  }
  file->arrived.notify_all();
  return 0;
}

void ORAVIK_CALL oravikMemoryFileEnd(OravikMemoryFile* file, int32_t failed) {
  if (file == nullptr || file->kind != ORAVIK_MEMORY_STREAM) return;
  {
    std::lock_guard lock(file->mutex);
    if (file->ended) return;  // the first end stands
    file->ended = true;
    file->failed = failed != 0;
  }
  file->arrived.notify_all();
}

int32_t ORAVIK_CALL oravikMemoryFileBytes(const OravikMemoryFile* file, const uint8_t** data, uint64_t* size) {
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  if (file == nullptr || file->kind == kCallbacks) return -1;
  std::lock_guard lock(file->mutex);
  if (data != nullptr) *data = file->kind == ORAVIK_MEMORY_BUFFER ? file->view : file->block;
  if (size != nullptr) *size = file->size;
  return 0;
}

void ORAVIK_CALL oravikMemoryFileRelease(OravikMemoryFile* file) {
  if (file == nullptr) return;
  {
    Names& n = names();
    std::lock_guard lock(n.mutex);
    n.files.erase(file->serial);
  }
  // A stream the host gave up on before its end ends as failed: no read waits
  // forever, and none takes the bytes so far for the whole file.
  oravikMemoryFileEnd(file, 1);
  dropReference(file);
}

}  // extern "C"
