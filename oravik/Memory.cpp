// Memory services and the live-block accounting behind them.
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "Internal.h"
#include "oravik_test.h"

namespace oravik {
namespace {

struct Block {
  std::uint64_t bytes;
  std::int32_t line;
  char tag[64];
};

struct AllocationRecord {
  std::uint64_t bytes;
  bool succeeded;
};

constexpr int kLogSize = 256;

// One registry per process: hosts and the module share this kernel instance.
struct Registry {
  std::mutex mutex;
  std::unordered_map<void*, Block> blocks;
  std::uint64_t liveBytes = 0;
  std::uint64_t peakBytes = 0;
  AllocationRecord log[kLogSize];
  int logCount = 0;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: blocks may be freed during exit
  return *r;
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

}  // namespace

void logAllocationCall(std::uint64_t bytes, bool succeeded) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.logCount < kLogSize) r.log[r.logCount] = {bytes, succeeded};
  ++r.logCount;
}

void resetAllocationLog() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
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
    block = osAlignedAlloc(bytes == 0 ? 1 : static_cast<std::size_t>(bytes));
  }
  if (gCounting.load(std::memory_order_relaxed)) logAllocationCall(bytes, block != nullptr);
  if (block == nullptr) return nullptr;
  if (gPoison.load(std::memory_order_relaxed)) std::memset(block, 0xA5, static_cast<std::size_t>(bytes));

  Block info{bytes, sourceLine, {}};
  copyTag(info.tag, sourceTag);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.blocks.emplace(block, info);
  r.liveBytes += bytes;
  if (r.liveBytes > r.peakBytes) r.peakBytes = r.liveBytes;
  return block;
}

void ORAVIK_CALL memFree(void* block, int32_t, const char16_t*) {
  oravik::count(Service::memFree);
  if (block == nullptr) return;
  Registry& r = registry();
  std::uint64_t bytes = 0;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(block);
    if (it == r.blocks.end()) return;  // not ours, or released already: never free twice
    bytes = it->second.bytes;
    r.liveBytes -= bytes;
    r.blocks.erase(it);
  }
  if (gPoison.load(std::memory_order_relaxed)) std::memset(block, 0x5A, static_cast<std::size_t>(bytes));
  osAlignedFree(block);
}

int32_t ORAVIK_CALL memCompare(const void* first, const void* second, uint32_t count) {
  oravik::count(Service::memCompare);
  return std::memcmp(first, second, count);
}

void ORAVIK_CALL memCopy(void* destination, const void* source, uint32_t count) {
  oravik::count(Service::memCopy);
  std::memmove(destination, source, count);
}

void ORAVIK_CALL memFill(void* destination, int32_t value, uint32_t count) {
  oravik::count(Service::memFill);
  std::memset(destination, value, count);
}

int32_t ORAVIK_CALL oravikLiveBlocks(void) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return static_cast<int32_t>(r.blocks.size());
}

uint64_t ORAVIK_CALL oravikLiveBytes(void) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.liveBytes;
}

uint64_t ORAVIK_CALL oravikPeakBytes(void) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.peakBytes;
}

void ORAVIK_CALL oravikResetPeak(void) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.peakBytes = r.liveBytes;
}

int32_t ORAVIK_CALL oravikLiveBlockInfo(int32_t index, OravikBlockInfo* info) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (index < 0 || static_cast<std::size_t>(index) >= r.blocks.size() || info == nullptr) return 0;
  auto it = r.blocks.begin();
  std::advance(it, index);
  info->bytes = it->second.bytes;
  info->sourceLine = it->second.line;
  std::memcpy(info->sourceTag, it->second.tag, sizeof info->sourceTag);
  return 1;
}

int32_t ORAVIK_CALL oravikAllocationLog(int32_t index, uint64_t* bytes, int32_t* succeeded) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (index < 0 || index >= r.logCount || index >= kLogSize) return 0;
  if (bytes != nullptr) *bytes = r.log[index].bytes;
  if (succeeded != nullptr) *succeeded = r.log[index].succeeded ? 1 : 0;
  return 1;
}

}  // extern "C"
