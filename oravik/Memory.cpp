// SPDX-License-Identifier: MIT
// Memory services and the live-block accounting behind them.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define ORAVIK_HAVE_VALGRIND_H 1
#endif
#endif
#if !defined(ORAVIK_HAVE_VALGRIND_H)
#define ORAVIK_HAVE_VALGRIND_H 0
#endif

#include "Internal.h"
#include "oravik_test.h"

namespace oravik {
namespace {

// Every block carries its record in a header of its own, just before it:
// a memAlloc takes no other allocation. Which blocks are live is kept in
// shards by address, each an open-addressing table of the blocks under its
// own lock, so that threads allocating at once seldom meet; a pointer that is
// not in the table (never given out, or released already) is refused
// without its memory being read. A shard's count of blocks is its table's;
// the live bytes are one atomic total, so that the peak is exactly the
// largest total they ever took.
constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kAlignment = 64;

struct Header {
  void* start;  // what malloc gave
  std::uint64_t bytes;
  std::int32_t line;
  bool kernelOwned;  // the kernel's own (a file's write block): memFree leaves it alone
  char tag[64];
};
static_assert(sizeof(Header) <= kHeaderBytes, "the header fits before the block");

Header* headerOf(void* block) { return reinterpret_cast<Header*>(static_cast<char*>(block) - kHeaderBytes); }

struct AllocationRecord {
  std::uint64_t bytes;
  bool succeeded;
};

constexpr int kLogSize = 256;
// A thread that allocates and frees per row gets the same addresses back row
// after row, so two threads whose blocks share a shard meet on every row, not
// by chance: 1024 shards (64 KiB) make such pairs rare at 15 threads, where
// 64 had several.
constexpr int kShardBits = 10;

struct Slot {
  void* block;  // null: empty
  void* start;  // the start of its memory too, so that a leak checker sees it reachable
};

// A shard's lock: held for a few table probes only, so a waiter spins, and
// yields once the holder seems to have lost its processor. It costs one
// atomic exchange to take and a plain store to give back, where a mutex
// costs two exchanges; a module's save makes four allocations per row.
class ShardLock {
 public:
  void lock() {
    for (int spins = 0; held_.exchange(true, std::memory_order_acquire);) {
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins > 100) {
          std::this_thread::yield();
        } else {
#if defined(__SSE2__)
          _mm_pause();
#endif
        }
      }
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

struct alignas(64) Shard {
  ShardLock mutex;
  Slot* slots = nullptr;
  std::size_t capacity = 0;  // a power of two, or 0
  std::size_t used = 0;
};

struct Registry {
  Shard shards[1 << kShardBits];
  std::atomic<std::uint64_t> liveBytes{0};
  std::atomic<std::uint64_t> peakBytes{0};
  std::mutex logMutex;
  AllocationRecord log[kLogSize];
  int logCount = 0;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: blocks may be freed during exit
  return *r;
}

std::uint64_t mixed(const void* block) {
  return (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block)) >> 6) * 0x9E3779B97F4A7C15ull;
}

Shard& shardOf(Registry& r, const void* block) { return r.shards[mixed(block) >> (64 - kShardBits)]; }

std::size_t home(const Shard& shard, const void* block) { return static_cast<std::size_t>(mixed(block)) & (shard.capacity - 1); }

std::size_t find(const Shard& shard, const void* block) {
  if (shard.capacity == 0) return static_cast<std::size_t>(-1);
  for (std::size_t i = home(shard, block);; i = (i + 1) & (shard.capacity - 1)) {
    if (shard.slots[i].block == block) return i;
    if (shard.slots[i].block == nullptr) return static_cast<std::size_t>(-1);
  }
}

void place(Shard& shard, const Slot& slot) {
  std::size_t i = home(shard, slot.block);
  while (shard.slots[i].block != nullptr) i = (i + 1) & (shard.capacity - 1);
  shard.slots[i] = slot;
}

// False without memory for a larger table.
bool insert(Shard& shard, const Slot& slot) {
  if (2 * (shard.used + 1) > shard.capacity) {
    const std::size_t capacity = shard.capacity == 0 ? 16 : 2 * shard.capacity;
    auto* grown = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
    if (grown == nullptr) return false;
    Slot* old = shard.slots;
    const std::size_t oldCapacity = shard.capacity;
    shard.slots = grown;
    shard.capacity = capacity;
    for (std::size_t i = 0; i < oldCapacity; ++i) {
      if (old[i].block != nullptr) place(shard, old[i]);
    }
    std::free(old);
  }
  place(shard, slot);
  ++shard.used;
  return true;
}

// Linear probing's deletion: the entries after the hole move back into it
// when their home allows, so that no search stops early.
void erase(Shard& shard, std::size_t i) {
  const std::size_t mask = shard.capacity - 1;
  for (std::size_t j = (i + 1) & mask; shard.slots[j].block != nullptr; j = (j + 1) & mask) {
    const std::size_t k = home(shard, shard.slots[j].block);
    const bool between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (!between) {
      shard.slots[i] = shard.slots[j];
      i = j;
    }
  }
  shard.slots[i] = Slot{nullptr, nullptr};
  --shard.used;
}

// Under AddressSanitizer or valgrind a block must end where its memory does,
// so that they catch a write one byte past it: its memory is then aligned
// to 64 bytes, with the header filling the first 128 (the C library's
// aligned allocation, slower than malloc, which the other builds use).
#if !defined(_WIN32)
bool blocksEndExactly() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  static const bool underValgrind = [] {
#if ORAVIK_HAVE_VALGRIND_H
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;  // without valgrind's header no run is taken for one under it
#endif
  }();
  return underValgrind;
#endif
}
#endif

// A block of `bytes` with its header, 64-byte aligned; not yet live.
void* newBlock(std::uint64_t bytes) {
#if !defined(_WIN32)
  if (blocksEndExactly()) {
    void* start = nullptr;
    if (::posix_memalign(&start, kAlignment, static_cast<std::size_t>(bytes) + kHeaderBytes) != 0) return nullptr;
    void* block = static_cast<char*>(start) + kHeaderBytes;
    headerOf(block)->start = start;
    return block;
  }
#endif
  void* start = std::malloc(static_cast<std::size_t>(bytes) + kHeaderBytes + kAlignment - 1);
  if (start == nullptr) return nullptr;
  const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(start) + kHeaderBytes + kAlignment - 1) & ~std::uintptr_t{kAlignment - 1};
  void* block = reinterpret_cast<void*>(at);
  headerOf(block)->start = start;
  return block;
}

// Makes a block with its header filled in live; false (the block given back) without memory for the table.
bool remember(void* block) {
  Registry& r = registry();
  Header* header = headerOf(block);
  {
    Shard& shard = shardOf(r, block);
    std::lock_guard lock(shard.mutex);
    if (!insert(shard, Slot{block, header->start})) {
      std::free(header->start);
      return false;
    }
  }
  const std::uint64_t live = r.liveBytes.fetch_add(header->bytes, std::memory_order_relaxed) + header->bytes;
  std::uint64_t peak = r.peakBytes.load(std::memory_order_relaxed);
  while (live > peak && !r.peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return true;
}

// Takes the block out of the accounting if it is live and `kernelOwned`
// matches; false otherwise (never given out, or released already), its
// memory untouched.
bool forget(void* block, bool kernelOwned, std::uint64_t& bytes) {
  Registry& r = registry();
  {
    Shard& shard = shardOf(r, block);
    std::lock_guard lock(shard.mutex);
    const std::size_t i = find(shard, block);
    if (i == static_cast<std::size_t>(-1) || headerOf(block)->kernelOwned != kernelOwned) return false;
    bytes = headerOf(block)->bytes;
    erase(shard, i);
  }
  r.liveBytes.fetch_sub(bytes, std::memory_order_relaxed);
  return true;
}

void copyTag(char (&out)[64], const char16_t* tag) {
  std::size_t i = 0;
  if (tag != nullptr) {
    for (; i < sizeof out - 1 && tag[i] != 0; ++i) out[i] = tag[i] < 0x80 ? static_cast<char>(tag[i]) : '?';
  }
  out[i] = 0;
}

// Anything above this is refused rather than attempted: no host image needs more.
constexpr std::uint64_t kMaxBlock = sizeof(void*) == 4 ? 0x7FFF0000ull : (1ull << 40);

// ---------------- Copies and comparisons
//
// A host may call memCopy and memCompare once per pixel, so counts of 1 to
// 16 bytes are done here, inline and without a call into the C library.
// Every source byte is loaded before any is stored, so overlapping blocks
// copy as memmove would.

#if defined(__GNUC__)
#define ORAVIK_NOINLINE __attribute__((noinline))
#else
#define ORAVIK_NOINLINE
#endif

inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Pixel values (1 to 4 bytes) take no branch at all: a call per pixel costs
// little more than the call itself only if its body is short. Bytes 0,
// (count - 1) / 2, count / 2 and count - 1 cover every count from 1 to 4.
inline void copyPixelSized(std::uint8_t* to, const std::uint8_t* from, std::uint32_t count) {
  const std::uint32_t lowMiddle = (count - 1) >> 1, highMiddle = count >> 1, last = count - 1;
  const std::uint8_t a = from[0], b = from[lowMiddle], c = from[highMiddle], d = from[last];
  to[0] = a;
  to[lowMiddle] = b;
  to[highMiddle] = c;
  to[last] = d;
}

inline void copySmall(std::uint8_t* to, const std::uint8_t* from, std::uint32_t count) {
  // Two loads that overlap in the middle cover any count from one width to two.
  if (count >= 8) {
    const std::uint64_t head = load64(from), tail = load64(from + count - 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else {
    const std::uint32_t head = load32(from), tail = load32(from + count - 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  }
}

// From 17 bytes on the C library's memmove is faster than any loop of ours,
// at every offset of the destination from the source (docs/performance.md,
// "Kernel checks").
ORAVIK_NOINLINE void copyLarge(std::uint8_t* to, const std::uint8_t* from, std::uint32_t count) { std::memmove(to, from, count); }

inline void copyBytes(void* destination, const void* source, std::uint32_t count) {
  auto* to = static_cast<std::uint8_t*>(destination);
  const auto* from = static_cast<const std::uint8_t*>(source);
  if (count - 1 < 4) [[likely]] {  // 1 to 4 (0 wraps round)
    copyPixelSized(to, from, count);
  } else if (count <= 16) {
    if (count != 0) copySmall(to, from, count);
  } else {
    copyLarge(to, from, count);
  }
}

// memcmp's order. Up to 8 bytes, byte by byte: callers have often just
// stored these bytes one at a time (a pixel copied into a buffer), and a wider
// load that spans several such stores waits until they reach the cache.
inline std::int32_t compareBytes(const void* first, const void* second, std::uint32_t count) {
  const auto* a = static_cast<const std::uint8_t*>(first);
  const auto* b = static_cast<const std::uint8_t*>(second);
  if (count > 8) return std::memcmp(a, b, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// The services' paths while calls are counted: out of line, so that the
// paths taken when counting is off need no stack frame for the count.
ORAVIK_NOINLINE void countedCopy(void* destination, const void* source, std::uint32_t count) {
  countSlow(Service::memCopy);
  copyBytes(destination, source, count);
}
ORAVIK_NOINLINE std::int32_t countedCompare(const void* first, const void* second, std::uint32_t count) {
  countSlow(Service::memCompare);
  return compareBytes(first, second, count);
}

}  // namespace

void copyMemory(void* destination, const void* source, std::uint32_t count) { copyBytes(destination, source, count); }

void* newKernelBlock(std::uint64_t bytes, const char* tag) {
  void* block = newBlock(bytes);
  if (block == nullptr) return nullptr;
  Header* header = headerOf(block);
  header->bytes = bytes;
  header->line = 0;
  header->kernelOwned = true;
  std::size_t i = 0;
  for (; i < sizeof header->tag - 1 && tag[i] != 0; ++i) header->tag[i] = tag[i];
  header->tag[i] = 0;
  return remember(block) ? block : nullptr;
}

void releaseKernelBlock(void* block) {
  std::uint64_t bytes = 0;
  if (block != nullptr && forget(block, true, bytes)) std::free(headerOf(block)->start);
}

void logAllocationCall(std::uint64_t bytes, bool succeeded) {
  Registry& r = registry();
  std::lock_guard lock(r.logMutex);
  if (r.logCount < kLogSize) r.log[r.logCount] = {bytes, succeeded};
  ++r.logCount;
}

void resetAllocationLog() {
  Registry& r = registry();
  std::lock_guard lock(r.logMutex);
  r.logCount = 0;
}

}  // namespace oravik

using namespace oravik;

extern "C" {

void* ORAVIK_CALL memAlloc(uint32_t count, uint32_t elementSize, int32_t sourceLine, const char16_t* sourceTag) {
  oravik::count(Service::memAlloc);
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * elementSize;  // cannot wrap in 64 bits
  void* block = nullptr;
  if (!(gFaultsArmed.load(std::memory_order_relaxed) && allocationShouldFail()) && bytes <= kMaxBlock) {
    block = newBlock(bytes);
    if (block != nullptr) {
      Header* header = headerOf(block);
      header->bytes = bytes;
      header->line = sourceLine;
      header->kernelOwned = false;
      copyTag(header->tag, sourceTag);
      if (!remember(block)) block = nullptr;
    }
  }
  if (gCounting.load(std::memory_order_relaxed)) logAllocationCall(bytes, block != nullptr);
  if (block == nullptr) return nullptr;
  if (gPoison.load(std::memory_order_relaxed)) std::memset(block, 0xA5, static_cast<std::size_t>(bytes));
  return block;
}

void ORAVIK_CALL memFree(void* block, int32_t, const char16_t*) {
  oravik::count(Service::memFree);
  if (block == nullptr) return;
  std::uint64_t bytes = 0;
  // Not the caller's (a kernel block, or never given out), or released already: never free twice.
  if (!forget(block, false, bytes)) return;
  if (gPoison.load(std::memory_order_relaxed)) std::memset(block, 0x5A, static_cast<std::size_t>(bytes));
  std::free(headerOf(block)->start);
}

int32_t ORAVIK_CALL memCompare(const void* first, const void* second, uint32_t count) {
  // One relaxed load when calls are not counted, as oravik::count does.
  if (gCounting.load(std::memory_order_relaxed)) return countedCompare(first, second, count);
  return compareBytes(first, second, count);
}

void ORAVIK_CALL memCopy(void* destination, const void* source, uint32_t count) {
  if (gCounting.load(std::memory_order_relaxed)) return countedCopy(destination, source, count);
  copyBytes(destination, source, count);
}

void ORAVIK_CALL memFill(void* destination, int32_t value, uint32_t count) {
  oravik::count(Service::memFill);
  std::memset(destination, value, count);
}

int32_t ORAVIK_CALL oravikLiveBlocks(void) {
  std::size_t live = 0;
  for (Shard& shard : registry().shards) {
    std::lock_guard lock(shard.mutex);
    live += shard.used;
  }
  return static_cast<std::int32_t>(live);
}

uint64_t ORAVIK_CALL oravikLiveBytes(void) { return registry().liveBytes.load(std::memory_order_relaxed); }

uint64_t ORAVIK_CALL oravikPeakBytes(void) { return registry().peakBytes.load(std::memory_order_relaxed); }

void ORAVIK_CALL oravikResetPeak(void) {
  Registry& r = registry();
  r.peakBytes.store(r.liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

int32_t ORAVIK_CALL oravikLiveBlockInfo(int32_t index, OravikBlockInfo* info) {
  if (index < 0 || info == nullptr) return 0;
  Registry& r = registry();
  std::size_t skip = static_cast<std::size_t>(index);
  for (Shard& shard : r.shards) {
    std::lock_guard lock(shard.mutex);
    if (skip >= shard.used) {
      skip -= shard.used;
      continue;
    }
    for (std::size_t i = 0; i < shard.capacity; ++i) {
      if (shard.slots[i].block == nullptr) continue;
      if (skip-- != 0) continue;
      const Header* header = headerOf(shard.slots[i].block);
      info->bytes = header->bytes;
      info->sourceLine = header->line;
      std::memcpy(info->sourceTag, header->tag, sizeof info->sourceTag);
      return 1;
    }
  }
  return 0;
}

int32_t ORAVIK_CALL oravikAllocationLog(int32_t index, uint64_t* bytes, int32_t* succeeded) {
  Registry& r = registry();
  std::lock_guard lock(r.logMutex);
  if (index < 0 || index >= r.logCount || index >= kLogSize) return 0;
  if (bytes != nullptr) *bytes = r.log[index].bytes;
  if (succeeded != nullptr) *succeeded = r.log[index].succeeded ? 1 : 0;
  return 1;
}

}  // extern "C"
