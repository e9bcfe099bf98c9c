// SPDX-License-Identifier: MIT
// memCopy and memCompare take their own paths for pixel-sized counts; every
// path must still give exactly what memmove and memcmp give, overlaps included.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <malloc.h>
#endif

#include <gtest/gtest.h>

#include "Ordinals.h"
#include "oravik_test.h"

namespace {

// The Windows C runtime has no aligned_alloc: its aligned blocks need their own free.
void* pageAligned(std::size_t bytes) {
#if defined(_WIN32)
  return _aligned_malloc(bytes, 4096);
#else
  return std::aligned_alloc(4096, bytes);
#endif
}

void freePageAligned(void* block) {
#if defined(_WIN32)
  _aligned_free(block);
#else
  std::free(block);
#endif
}

// A page-aligned arena with a recognisable pattern, so that a byte written
// outside the destination, or copied from the wrong place, shows.
struct Arena {
  static constexpr std::size_t kSize = 5 * 4096;
  std::uint8_t* bytes = static_cast<std::uint8_t*>(pageAligned(kSize));
  Arena() {
    for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  ~Arena() { freePageAligned(bytes); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
};

int sign(int v) { return (v > 0) - (v < 0); }

// Copies `count` bytes from offset `from` to offset `to` of one arena with
// memCopy and of another with memmove; both arenas must then be equal.
void expectCopyLikeMemmove(std::size_t to, std::size_t from, std::uint32_t count) {
  Arena ours, reference;
  memCopy(ours.bytes + to, ours.bytes + from, count);
  std::memmove(reference.bytes + to, reference.bytes + from, count);
  for (std::size_t i = 0; i < Arena::kSize; ++i) {
    if (ours.bytes[i] != reference.bytes[i]) {
      ADD_FAILURE() << "copy of " << count << " bytes from " << from << " to " << to << ": byte " << i << " is "
                    << int{ours.bytes[i]} << ", memmove gives " << int{reference.bytes[i]};
      return;
    }
  }
}

TEST(KernelMemoryServices, CopiesLikeMemmoveAtEverySizeAndOffset) {
  // Pixel sizes, the edges of the inline paths, and rows; destinations at page
  // offsets near the source's (0 to 63 past it) and far from it.
  const std::uint32_t counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 256, 257, 300, 1000, 4095, 4096, 6000};
  const std::size_t offsets[] = {0, 1, 3, 16, 31, 63, 64, 65, 100, 2048, 4033, 4095};
  for (std::uint32_t count : counts) {
    for (std::size_t delta : offsets) {
      if (count + delta + 4096 > Arena::kSize) continue;
      expectCopyLikeMemmove(4096 + delta, 0, count);  // apart when count <= 4096 + delta
      expectCopyLikeMemmove(delta, 4096 + delta + 7, count);
    }
  }
}

TEST(KernelMemoryServices, OverlappingCopiesLikeMemmove) {
  // Destination above the source (only a backward copy is right) and below it
  // (only a forward one is), by less than a pixel, less than 64 bytes and more.
  const std::size_t shifts[] = {1, 3, 10, 63, 64, 100, 4096, 4096 + 5};
  const std::uint32_t counts[] = {3, 16, 17, 256, 1000, 8000};
  for (std::size_t shift : shifts) {
    for (std::uint32_t count : counts) {
      if (count + shift + 64 > Arena::kSize) continue;
      expectCopyLikeMemmove(64 + shift, 64, count);
      expectCopyLikeMemmove(64, 64 + shift, count);
    }
  }
}

TEST(KernelMemoryServices, ComparesInMemcmpOrder) {
  // One differing byte at every position, either way, for every count to 12:
  // a wrong order or a missed byte changes the sign.
  for (std::uint32_t count = 0; count <= 12; ++count) {
    std::uint8_t a[12], b[12];
    for (std::uint32_t i = 0; i < 12; ++i) a[i] = b[i] = static_cast<std::uint8_t>(0x40 + i);
    EXPECT_EQ(memCompare(a, b, count), 0) << "equal, count " << count;
    for (std::uint32_t at = 0; at < count; ++at) {
      for (int change : {+1, -1, +0x80}) {
        std::memcpy(b, a, sizeof b);
        b[at] = static_cast<std::uint8_t>(a[at] + change);
        // Later bytes pull the other way, so only the first difference may decide.
        if (at + 1 < count) b[at + 1] = static_cast<std::uint8_t>(a[at + 1] - change);
        EXPECT_EQ(sign(memCompare(a, b, count)), sign(std::memcmp(a, b, count)))
            << "count " << count << ", byte " << at << " changed by " << change;
        EXPECT_EQ(sign(memCompare(b, a, count)), sign(std::memcmp(b, a, count)))
            << "count " << count << ", byte " << at << " changed by " << change << ", swapped";
      }
    }
  }
}

TEST(KernelMemoryServices, CountedCallsStillCopyAndCompare) {
  std::uint8_t from[300], to[300] = {};
  for (int i = 0; i < 300; ++i) from[i] = static_cast<std::uint8_t>(i);
  oravikResetCallCounts();
  oravikCountCalls(1);
  memCopy(to, from, 3);
  memCopy(to + 3, from + 3, 297);
  const int equal = memCompare(to, from, 300);
  const int differ = memCompare(to, from + 1, 4);
  oravikCountCalls(0);
  EXPECT_EQ(oravikCallCount(ordinal::memCopy), 2);
  EXPECT_EQ(oravikCallCount(ordinal::memCompare), 2);
  EXPECT_EQ(equal, 0);
  EXPECT_LT(differ, 0);
  EXPECT_EQ(std::memcmp(to, from, 300), 0);
  oravikResetCallCounts();
}

}  // namespace
