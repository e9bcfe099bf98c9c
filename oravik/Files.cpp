// SPDX-License-Identifier: MIT
// File services: the portable front end over the platform back end. It keeps
// the table of open handles, applies the injected faults and gathers writes.
// A name under the memory files' prefix goes to MemoryFiles.cpp instead of
// the system; its handle keeps its own position here, and the same faults
// act on it.
//
// Gathering: a row of a save is a few KiB, and one system call per row costs
// more than the bytes it moves. The bytes of small fileWrite calls to a
// regular file are kept in a block of the file's own and written in one call
// when the block is full, before the file is read or sought, and at close.
// Nothing is lost on the way: once a write of gathered bytes fails, every
// later fileWrite of that file returns -1 and its fileClose returns -1, so a
// caller that checks the close learns of every byte that did not reach the
// file. ORAVIK_FILE_BUFFERING=none (read at every fileOpen) opens files that
// write every call straight through, as the benchmark's rows without it do.
//
// The table of open handles takes no process-wide lock: each handle has a
// record of its own, reached through a table of chunks that are only ever
// added, and each call locks only its file's record. Records stay for the
// life of the process, so a call racing a close of its handle finds a closed
// record, never freed memory.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Internal.h"
#include "oravik_test.h"

namespace oravik {
namespace {

constexpr std::uint32_t kBlockBytes = 1u << 20;  // gathered bytes of one file, at most

struct OpenFile {
  std::mutex mutex;  // one call of this file at a time
  bool open = false;
  bool gathers = false;  // a regular file open for writing, with gathering wanted
  bool failed = false;   // gathered bytes did not reach the file: later writes and the close fail
  std::uint8_t* block = nullptr;  // kBlockBytes once the first small write came
  std::uint32_t used = 0;
  std::uint32_t process = 0;  // that opened it: a child after fork() leaves the parent's bytes alone
  // A memory file's handle: the file, this handle's own position and access.
  OravikMemoryFile* memory = nullptr;
  std::int64_t position = 0;
  std::int32_t access = 0;  // the low two bits of the open flags
  bool append = false;
};

// Handles are small numbers on both systems (descriptors of the C library),
// so a two-level table indexed by the handle covers all of them. Memory
// files take their handles from a range of their own, far above any
// descriptor, in the upper half of the same table.
constexpr std::int32_t kChunkBits = 8;
constexpr std::int32_t kChunkSize = 1 << kChunkBits;
constexpr std::int32_t kRangeChunks = 1 << 16;  // 16.7 million handles: far beyond any open-file limit in use
constexpr std::int32_t kRangeSize = kRangeChunks * kChunkSize;
constexpr std::int32_t kMemoryBase = 1 << 30;  // the first memory file handle
constexpr std::int32_t kChunks = 2 * kRangeChunks;

struct Chunk {
  OpenFile files[kChunkSize];
};

std::atomic<Chunk*> gChunks[kChunks];
std::atomic<std::int32_t> gOpenCount{0};

// The handle's place in the table, or -1 for a value no handle has.
std::int32_t indexOf(std::int32_t handle) {
  if (handle >= 0 && handle < kRangeSize) return handle;
  if (handle >= kMemoryBase && handle - kMemoryBase < kRangeSize) return handle - kMemoryBase + kRangeSize;
  return -1;
}

// The record of a handle that may be open, or null for one that never was.
OpenFile* recordOf(std::int32_t handle) {
  const std::int32_t index = indexOf(handle);
  if (index < 0) return nullptr;
  Chunk* chunk = gChunks[index >> kChunkBits].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr : &chunk->files[index & (kChunkSize - 1)];
}

// The record of a handle just opened, adding its chunk if need be; null without memory.
OpenFile* recordFor(std::int32_t handle) {
  const std::int32_t index = indexOf(handle);
  std::atomic<Chunk*>& slot = gChunks[index >> kChunkBits];
  Chunk* chunk = slot.load(std::memory_order_acquire);
  if (chunk == nullptr) {
    Chunk* fresh = new (std::nothrow) Chunk;
    if (fresh == nullptr) return nullptr;
    if (slot.compare_exchange_strong(chunk, fresh, std::memory_order_acq_rel)) {
      chunk = fresh;
    } else {
      delete fresh;  // another open added it first; chunk holds that one
    }
  }
  return &chunk->files[index & (kChunkSize - 1)];
}

// Memory file handles: the range's next one, or one given back, as
// descriptors are reused.
struct MemoryHandles {
  std::mutex mutex;
  std::int32_t next = kMemoryBase;
  std::vector<std::int32_t> freed;
};

MemoryHandles& memoryHandles() {
  static MemoryHandles* m = new MemoryHandles;  // never destroyed: handles may close during exit
  return *m;
}

// A memory handle not in use, or -1 once the range is spent.
std::int32_t takeMemoryHandle() {
  MemoryHandles& m = memoryHandles();
  std::lock_guard lock(m.mutex);
  if (!m.freed.empty()) {
    const std::int32_t handle = m.freed.back();
    m.freed.pop_back();
    return handle;
  }
  return m.next - kMemoryBase < kRangeSize ? m.next++ : -1;
}

void giveBackMemoryHandle(std::int32_t handle) {
  MemoryHandles& m = memoryHandles();
  std::lock_guard lock(m.mutex);
  try {
    m.freed.push_back(handle);
  } catch (...) {
    // Without memory the number is not reused: the range holds millions.
  }
}

// Files opened from now on gather their writes unless ORAVIK_FILE_BUFFERING
// is set without "gather" in it ("none" writes straight through).
bool gatheringWanted() {
  const char* chosen = std::getenv("ORAVIK_FILE_BUFFERING");
  return chosen == nullptr || std::strstr(chosen, "gather") != nullptr;
}

// One write to the system, where the second fault switch acts: it stands for
// the file system refusing bytes that the service call had accepted.
std::int32_t systemWrite(std::int32_t handle, const void* buffer, std::uint32_t count) {
  if (!gFaultsArmed.load(std::memory_order_relaxed)) return osWrite(handle, buffer, count);
  const std::uint32_t allowed = systemWriteAllowance(count);
  const std::int32_t moved = allowed == 0 ? 0 : osWrite(handle, buffer, allowed);
  if (moved > 0) systemWriteMoved(static_cast<std::uint32_t>(moved));
  return moved;
}

// Writes the gathered bytes; a failure is kept for the next write and the close.
void flush(OpenFile& file, std::int32_t handle) {
  if (file.used == 0) return;
  const std::int32_t put = systemWrite(handle, file.block, file.used);
  if (put < 0 || static_cast<std::uint32_t>(put) != file.used) file.failed = true;
  file.used = 0;
}

void dropBlock(OpenFile& file) {
  if (file.block == nullptr) return;
  releaseKernelBlock(file.block);
  file.block = nullptr;
  file.used = 0;
}

// What fileWrite does with the bytes the injected faults let through.
std::int32_t memoryWriteOut(OpenFile& file, const void* buffer, std::uint32_t count);

std::int32_t writeOut(OpenFile& file, std::int32_t handle, const void* buffer, std::uint32_t count) {
  if (file.memory != nullptr) return memoryWriteOut(file, buffer, count);
  if (file.failed) return -1;
  if (!file.gathers) return systemWrite(handle, buffer, count);
  if (file.used + static_cast<std::uint64_t>(count) > kBlockBytes) {
    flush(file, handle);
    if (file.failed) return -1;
  }
  // A write as large as the block gains nothing from a copy.
  if (count >= kBlockBytes) return systemWrite(handle, buffer, count);
  if (file.block == nullptr) {
    file.block = static_cast<std::uint8_t*>(newKernelBlock(kBlockBytes, "oravik: write block of a file open for writing"));
    if (file.block == nullptr) {
      file.gathers = false;  // without memory for the block the file writes straight
      return systemWrite(handle, buffer, count);
    }
  }
  copyMemory(file.block + file.used, buffer, count);
  file.used += count;
  return static_cast<std::int32_t>(count);
}

// The read below the injected faults: of the system, or of a memory file at the handle's position.
std::int32_t readIn(OpenFile& file, std::int32_t handle, void* buffer, std::uint32_t count) {
  if (file.memory == nullptr) return osRead(handle, buffer, count);
  if (count == 0) return 0;
  if ((file.access & 3) == 1) return -1;  // open for writing only, as a descriptor refuses it
  const std::int32_t moved = memoryRead(file.memory, file.position, buffer, count);
  if (moved > 0) file.position += moved;
  return moved;
}

// A memory file's write, where the system-write switch stands for a full
// file system as it does below a real file's writes.
std::int32_t memoryWriteOut(OpenFile& file, const void* buffer, std::uint32_t count) {
  if ((file.access & 3) == 0) return -1;  // open for reading only
  std::uint32_t allowed = count;
  if (gFaultsArmed.load(std::memory_order_relaxed)) allowed = systemWriteAllowance(count);
  if (allowed == 0) return 0;
  const std::int32_t moved = memoryWrite(file.memory, file.position, file.append, buffer, allowed);
  if (moved > 0 && gFaultsArmed.load(std::memory_order_relaxed)) systemWriteMoved(static_cast<std::uint32_t>(moved));
  return moved;
}

// A memory handle's seek: positions are the handle's own, and may lie past the end.
std::int64_t memorySeek(OpenFile& file, std::int64_t offset, std::int32_t origin) {
  std::int64_t base = -1;
  if (origin == 0) base = 0;
  if (origin == 1) base = file.position;
  if (origin == 2) base = memorySize(file.memory);
  if (base < 0) return -1;
  if (offset > 0 ? base > INT64_MAX - offset : base + offset < 0) return -1;
  file.position = base + offset;
  return file.position;
}

// At exit, files that a host left open still get their gathered bytes, as
// they would have without gathering; a child that exits after fork() writes
// none of the bytes its parent gathered.
// Memory files never gather, and a reader waiting on a stream holds its
// record's lock: the memory range is left alone.
struct FlushAtExit {
  ~FlushAtExit() {
    for (std::int32_t c = 0; c < kRangeChunks; ++c) {
      Chunk* chunk = gChunks[c].load(std::memory_order_acquire);
      if (chunk == nullptr) continue;
      for (std::int32_t i = 0; i < kChunkSize; ++i) {
        OpenFile& file = chunk->files[i];
        std::lock_guard lock(file.mutex);
        if (file.open && file.used != 0 && file.process == osProcessId()) flush(file, (c << kChunkBits) | i);
      }
    }
  }
} gFlushAtExit;

}  // namespace

}  // namespace oravik

using namespace oravik;

extern "C" {

// A memory file's name: its handle comes from the memory range, and the
// file system is never asked, whether or not the name is a live one.
static int32_t openMemory(const char* path, int32_t openFlags) {
  OravikMemoryFile* memory = memoryOpen(path, openFlags);
  if (memory == nullptr) return -1;
  const std::int32_t handle = takeMemoryHandle();
  OpenFile* file = handle < 0 ? nullptr : recordFor(handle);
  if (file == nullptr) {
    if (handle >= 0) giveBackMemoryHandle(handle);
    memoryClose(memory);
    return -1;
  }
  std::lock_guard lock(file->mutex);
  gOpenCount.fetch_add(1, std::memory_order_relaxed);
  file->open = true;
  file->gathers = false;
  file->failed = false;
  file->used = 0;
  file->process = 0;
  file->memory = memory;
  file->position = 0;
  file->access = openFlags & 3;
  file->append = (openFlags & 0x0008) != 0;
  return handle;
}

int32_t ORAVIK_CALL fileOpen(const char* path, int32_t openFlags, int32_t permission) {
  count(Service::fileOpen);
  if (path == nullptr) return -1;
  if (gFaultsArmed.load(std::memory_order_relaxed) && openShouldFail()) return -1;
  if (isMemoryName(path)) return openMemory(path, openFlags);
  const std::int32_t handle = osOpen(path, openFlags, permission);
  if (handle < 0) return -1;
  OpenFile* file = handle < kRangeSize ? recordFor(handle) : nullptr;
  if (file == nullptr) {  // a handle we could not keep is given back, not left open untracked
    osClose(handle);
    return -1;
  }
  const bool gathers = (openFlags & 3) != 0 && gatheringWanted() && osIsRegularFile(handle);
  std::lock_guard lock(file->mutex);
  // Still marked open: the descriptor was closed behind our back and given out
  // again. What it had gathered belonged to a file that is gone.
  if (file->open) {
    dropBlock(*file);
  } else {
    gOpenCount.fetch_add(1, std::memory_order_relaxed);
  }
  file->open = true;
  file->gathers = gathers;
  file->failed = false;
  file->used = 0;
  file->process = gathers ? osProcessId() : 0;
  return handle;
}

int32_t ORAVIK_CALL fileRead(int32_t handle, void* buffer, uint32_t count) {
  oravik::count(Service::fileRead);
  // The result is an int32, so one call moves at most INT32_MAX bytes.
  const std::uint32_t wanted = std::min<std::uint32_t>(count, 0x7FFFFFFF);
  OpenFile* file = recordOf(handle);
  if (file == nullptr || (buffer == nullptr && wanted != 0)) return -1;
  std::lock_guard lock(file->mutex);
  if (!file->open) return -1;
  flush(*file, handle);  // the read sees every byte written before it
  if (!gFaultsArmed.load(std::memory_order_relaxed)) return readIn(*file, handle, buffer, wanted);
  const std::uint32_t allowed = readAllowance(wanted);
  const std::int32_t moved = allowed == 0 ? 0 : readIn(*file, handle, buffer, allowed);
  if (moved > 0) readMoved(static_cast<std::uint32_t>(moved));
  return moved;
}

int32_t ORAVIK_CALL fileWrite(int32_t handle, const void* buffer, uint32_t count) {
  oravik::count(Service::fileWrite);
  const std::uint32_t wanted = std::min<std::uint32_t>(count, 0x7FFFFFFF);
  OpenFile* file = recordOf(handle);
  if (file == nullptr || (buffer == nullptr && wanted != 0)) return -1;
  std::lock_guard lock(file->mutex);
  if (!file->open) return -1;
  // Injected faults act here, at the call: a write made to fail takes exactly
  // the bytes it is allowed, whether they are then gathered or not.
  if (!gFaultsArmed.load(std::memory_order_relaxed)) return wanted == 0 ? 0 : writeOut(*file, handle, buffer, wanted);
  const std::uint32_t allowed = writeAllowance(wanted);
  const std::int32_t moved = allowed == 0 ? 0 : writeOut(*file, handle, buffer, allowed);
  if (moved > 0) writeMoved(static_cast<std::uint32_t>(moved));
  return moved;
}

int64_t ORAVIK_CALL fileSeek(int32_t handle, int64_t offset, int32_t origin) {
  count(Service::fileSeek);
  OpenFile* file = recordOf(handle);
  if (file == nullptr) return -1;
  std::lock_guard lock(file->mutex);
  if (!file->open) return -1;
  if (file->memory != nullptr) return memorySeek(*file, offset, origin);
  flush(*file, handle);  // gathered bytes go where the file stood when they were written
  return osSeek(handle, offset, origin);
}

int32_t ORAVIK_CALL fileClose(int32_t handle) {
  count(Service::fileClose);
  // Only handles that fileOpen gave out are closed: a stray value never closes someone else's file.
  OpenFile* file = recordOf(handle);
  if (file == nullptr) return -1;
  std::lock_guard lock(file->mutex);
  if (!file->open) return -1;
  flush(*file, handle);
  const bool lost = file->failed;
  dropBlock(*file);
  file->open = false;
  file->failed = false;
  gOpenCount.fetch_sub(1, std::memory_order_relaxed);
  std::int32_t closed = 0;
  if (file->memory != nullptr) {
    memoryClose(file->memory);
    file->memory = nullptr;
    giveBackMemoryHandle(handle);
  } else {
    closed = osClose(handle);
  }
  if (gFaultsArmed.load(std::memory_order_relaxed) && closeShouldFail()) return -1;
  return lost ? -1 : closed;
}

int32_t ORAVIK_CALL oravikOpenFiles(void) { return gOpenCount.load(std::memory_order_relaxed); }

}  // extern "C"
