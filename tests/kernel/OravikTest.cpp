// SPDX-License-Identifier: MIT
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Ordinals.h"
#include "TestFiles.h"
#include "oravik_test.h"

using tgatest::Bytes;
using tgatest::readFile;
using tgatest::ScratchDir;
namespace {

// Passed as UTF-16 but reported back by oravikLiveBlockInfo as a plain char string; the literal
// compared in RecordsEveryLiveBlockWithTagAndLine must change together with this one.
const char16_t kTag[] = u".\\Test\\Kernel";

// Hands back the raw result, -1 on failure, so that tests expecting a refusal can use it too.
int32_t openRead(const std::string& path) { return fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ); }
int32_t openCreate(const std::string& path) {
  return fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE | ORAVIK_OPEN_CREATE, ORAVIK_PERMISSION_WRITE);
}

// The byte at offset i has the value i, so a byte read back tells which file offset it came from;
// the seek and short-read tests rely on that.
Bytes allByteValues() {
  Bytes b(256);
  for (int i = 0; i < 256; ++i) b[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
  return b;
}

}  // namespace

TEST(KernelMemory, RefusesProductsThatOverflow) {
  // The product is 0xFFFFFFFE00000001, which 32-bit arithmetic would wrap to 1, turning a hopeless
  // request into a tiny one that succeeds.
  EXPECT_EQ(memAlloc(0xFFFFFFFFu, 0xFFFFFFFFu, __LINE__, kTag), nullptr);
  // This is 2 to the power 62: it wraps to 0 in 32 bits, and a zero-byte request is one the kernel
  // grants.
  EXPECT_EQ(memAlloc(0x80000000u, 0x80000000u, __LINE__, kTag), nullptr);
  // 0x80000000 times 2 is 4 GiB, which overflows only where sizes have 32 bits; a 64-bit build
  // could really grant it, so nothing is expected there.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(memAlloc(0x80000000u, 2, __LINE__, kTag), nullptr);
  }
  EXPECT_EQ(oravikLiveBlocks(), 0);
}

TEST(KernelMemory, RecordsEveryLiveBlockWithTagAndLine) {
  void* a = memAlloc(10, 1, 111, kTag);
  void* b = memAlloc(1, 300, 222, kTag);
  void* empty = memAlloc(0, 1, 333, kTag);  // a zero-byte request still gets a block of its own
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
  EXPECT_EQ(oravikLiveBlocks(), 3);
  // 10 * 1 + 1 * 300 + 0: the empty block counts as a block but adds no bytes.
  EXPECT_EQ(oravikLiveBytes(), 310u);

  // Blocks are recognised by their source line, so the test does not depend on the order in which
  // the kernel lists them.
  int found = 0;
  OravikBlockInfo info;
  for (int i = 0; oravikLiveBlockInfo(i, &info) != 0; ++i) {
    EXPECT_STREQ(info.sourceTag, ".\\Test\\Kernel");
    if (info.sourceLine == 111) { EXPECT_EQ(info.bytes, 10u); ++found; }
    if (info.sourceLine == 222) { EXPECT_EQ(info.bytes, 300u); ++found; }
    if (info.sourceLine == 333) { EXPECT_EQ(info.bytes, 0u); ++found; }
  }
  EXPECT_EQ(found, 3);
  // Valid indices run from 0 to the live count less one, so 3 is the first past the end.
  EXPECT_EQ(oravikLiveBlockInfo(3, &info), 0);

  memFree(a, __LINE__, kTag);
  memFree(a, __LINE__, kTag);  // a second release of the same block does nothing
  memFree(nullptr, __LINE__, kTag);
  memFree(b, __LINE__, kTag);
  memFree(empty, __LINE__, kTag);
  EXPECT_EQ(oravikLiveBlocks(), 0);
  EXPECT_EQ(oravikLiveBytes(), 0u);
}

TEST(KernelMemory, PeakFollowsLiveBytes) {
  oravikResetPeak();
  const uint64_t base = oravikPeakBytes();
  void* a = memAlloc(1000, 1, __LINE__, kTag);
  void* b = memAlloc(500, 1, __LINE__, kTag);
  memFree(a, __LINE__, kTag);
  // Only the 500 bytes of b are live by now; the peak must still hold the moment when both blocks
  // were, 1000 + 500.
  EXPECT_EQ(oravikPeakBytes(), base + 1500);
  memFree(b, __LINE__, kTag);
  oravikResetPeak();
  EXPECT_EQ(oravikPeakBytes(), 0u);
}

TEST(KernelMemory, CopyFillCompare) {
  uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t b[8];
  memFill(b, 0, sizeof b);
  EXPECT_NE(memCompare(a, b, 8), 0);
  memCopy(b, a, 8);
  EXPECT_EQ(memCompare(a, b, 8), 0);
  EXPECT_EQ(memCompare(a, b, 0), 0);
  b[7] = 9;
  EXPECT_NE(memCompare(a, b, 8), 0);
  // The changed byte is at index 7, just outside a count of 7.
  EXPECT_EQ(memCompare(a, b, 7), 0);
}

TEST(KernelFaults, AllocationFailsOnceOrForever) {
  // The number counts allocations from this call on, starting at 1: the first succeeds, the second
  // returns null and, with OravikFailOnce, the third succeeds again.
  oravikFailAllocation(2, OravikFailOnce);
  void* first = memAlloc(1, 1, __LINE__, kTag);
  EXPECT_EQ(oravikFaultTriggered(), 0);
  void* second = memAlloc(1, 1, __LINE__, kTag);
  void* third = memAlloc(1, 1, __LINE__, kTag);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(oravikFaultTriggered(), 1);
  memFree(first, __LINE__, kTag);
  memFree(third, __LINE__, kTag);

  oravikResetFaults();
  oravikFailAllocation(1, OravikFailForever);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(memAlloc(1, 1, __LINE__, kTag), nullptr);
  // Without this reset the standing failure would also refuse the allocation below.
  oravikResetFaults();
  void* after = memAlloc(1, 1, __LINE__, kTag);
  EXPECT_NE(after, nullptr);
  memFree(after, __LINE__, kTag);
}

TEST(KernelFaults, AllocationLogKeepsRequestsInOrder) {
  oravikCountCalls(1);
  // Drops whatever was counted earlier, so that log index 0 and the call counts below start with
  // the next request.
  oravikResetCallCounts();
  oravikFailAllocation(1, OravikFailOnce);
  EXPECT_EQ(memAlloc(8192, 1, __LINE__, kTag), nullptr);
  void* block = memAlloc(2, 3, __LINE__, kTag);
  memFree(block, __LINE__, kTag);
  uint64_t bytes = 0;
  int32_t ok = -1;
  ASSERT_EQ(oravikAllocationLog(0, &bytes, &ok), 1);
  EXPECT_EQ(bytes, 8192u);
  EXPECT_EQ(ok, 0);
  ASSERT_EQ(oravikAllocationLog(1, &bytes, &ok), 1);
  // The log holds the product of the two arguments, 2 * 3, not either one.
  EXPECT_EQ(bytes, 6u);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(oravikAllocationLog(2, &bytes, &ok), 0);
  // The refused request counts as a call too.
  EXPECT_EQ(oravikCallCount(ordinal::memAlloc), 2);
  EXPECT_EQ(oravikCallCount(ordinal::memFree), 1);
  oravikCountCalls(0);
}

// Reads and writes move every byte value unchanged: no text-mode translation.
TEST(KernelFiles, ByteExactRoundTrip) {
  ScratchDir dir;
  const std::string path = dir.file("bytes.bin");
  const Bytes data = allByteValues();
  const int32_t out = openCreate(path);
  ASSERT_GE(out, 0);
  EXPECT_EQ(oravikOpenFiles(), 1);
  EXPECT_EQ(fileWrite(out, data.data(), 256), 256);
  EXPECT_EQ(fileClose(out), 0);
  EXPECT_EQ(readFile(path), data);

  const int32_t in = openRead(path);
  ASSERT_GE(in, 0);
  Bytes back(300, 0);
  EXPECT_EQ(fileRead(in, back.data(), 300), 256) << "a read at the end moves what is there, never more";
  back.resize(256);
  EXPECT_EQ(back, data);
  // The end of the file gives 0, whereas -1 is kept for errors.
  EXPECT_EQ(fileRead(in, back.data(), 10), 0);
  EXPECT_EQ(fileSeek(in, 250, ORAVIK_SEEK_START), 250);
  // Seeking returns the new absolute position: 250 - 10 = 240, where the byte is also 240.
  EXPECT_EQ(fileSeek(in, -10, ORAVIK_SEEK_CURRENT), 240);
  uint8_t one = 0;
  EXPECT_EQ(fileRead(in, &one, 1), 1);
  EXPECT_EQ(one, 240);
  EXPECT_EQ(fileWrite(in, &one, 1), -1) << "a read-only handle cannot write";
  EXPECT_EQ(fileClose(in), 0);
  EXPECT_EQ(oravikOpenFiles(), 0);
}

// Our choice: creating over an existing, longer file leaves none of its old bytes.
TEST(KernelFiles, CreateDiscardsOldContent) {
  ScratchDir dir;
  const std::string path = dir.write("old.bin", Bytes(1000, 0xEE));
  const int32_t out = openCreate(path);
  ASSERT_GE(out, 0);
  const uint8_t three[3] = {1, 2, 3};
  EXPECT_EQ(fileWrite(out, three, 3), 3);
  fileClose(out);
  // An open that kept the old content would leave 1000 bytes here, the last 997 of them 0xEE.
  EXPECT_EQ(readFile(path), (Bytes{1, 2, 3}));
}

TEST(KernelFiles, BadHandlesAndPaths) {
  ScratchDir dir;
  EXPECT_EQ(openRead(dir.file("missing.tga")), -1);
  EXPECT_EQ(fileOpen(nullptr, 0, ORAVIK_PERMISSION_READ), -1);
  // Creating a file does not create the folders above it.
  EXPECT_EQ(openCreate(dir.file("no/such/folder.tga")), -1);
  uint8_t b[4];
  EXPECT_EQ(fileRead(12345, b, 4), -1);
  EXPECT_EQ(fileWrite(12345, b, 4), -1);
  EXPECT_EQ(fileSeek(12345, 0, 0), -1);
  EXPECT_EQ(fileClose(12345), -1) << "a handle the kernel never gave out is not closed";
  EXPECT_EQ(fileClose(0), -1) << "not even standard input";
  EXPECT_EQ(oravikOpenFiles(), 0);
}

TEST(KernelFaults, ReadsAndWritesStopShort) {
  ScratchDir dir;
  const std::string path = dir.write("data.bin", allByteValues());
  Bytes buffer(256);

  int32_t in = openRead(path);
  // The limit is a budget shared by successive reads, not a cap on each: 60 bytes, then the
  // remaining 40, then 0.
  oravikLimitReads(100);
  EXPECT_EQ(fileRead(in, buffer.data(), 60), 60);
  EXPECT_EQ(fileRead(in, buffer.data(), 60), 40);
  // The second read began at file offset 60, so its last byte, index 39, is the one at offset 99.
  EXPECT_EQ(buffer[39], 99);
  EXPECT_EQ(fileRead(in, buffer.data(), 60), 0);
  EXPECT_EQ(oravikFaultTriggered(), 1);
  oravikResetFaults();
  EXPECT_EQ(fileRead(in, buffer.data(), 10), 10) << "the file itself still holds its bytes";
  // The cut-off reads moved the position only by the bytes they delivered, so reading resumes at
  // offset 100.
  EXPECT_EQ(buffer[0], 100);
  fileClose(in);

  in = openRead(path);
  // Cuts the second read from here to 7 bytes. It covers offsets 20 to 26, and the third read goes
  // on at 27 with nothing skipped.
  oravikShortenRead(2, 7, OravikFailOnce);
  EXPECT_EQ(fileRead(in, buffer.data(), 20), 20);
  EXPECT_EQ(fileRead(in, buffer.data(), 20), 7);
  EXPECT_EQ(buffer[0], 20);
  EXPECT_EQ(fileRead(in, buffer.data(), 20), 20);
  EXPECT_EQ(buffer[0], 27);
  fileClose(in);
  oravikResetFaults();

  const int32_t out = openCreate(dir.file("out.bin"));
  oravikLimitWrites(10);
  EXPECT_EQ(fileWrite(out, buffer.data(), 8), 8);
  // 8 of the 10 allowed bytes are already used, which leaves 2.
  EXPECT_EQ(fileWrite(out, buffer.data(), 8), 2);
  EXPECT_EQ(fileWrite(out, buffer.data(), 8), 0);
  oravikResetFaults();
  // From the first write on, each one moves 0 bytes, and reports 0 instead of -1.
  oravikShortenWrite(1, 0, OravikFailForever);
  EXPECT_EQ(fileWrite(out, buffer.data(), 8), 0);
  EXPECT_EQ(fileWrite(out, buffer.data(), 8), 0);
  oravikResetFaults();
  fileClose(out);
  // 8 + 2 bytes from the limited writes; those that returned 0 added nothing.
  EXPECT_EQ(readFile(dir.file("out.bin")).size(), 10u);
}

TEST(KernelFaults, NextOpenFails) {
  ScratchDir dir;
  const std::string path = dir.write("data.bin", Bytes{1});
  // The fault is used up by one open, so the same path opens on the second try.
  oravikFailNextOpen();
  EXPECT_EQ(openRead(path), -1);
  const int32_t handle = openRead(path);
  EXPECT_GE(handle, 0);
  fileClose(handle);
}

TEST(KernelPalette, CopiesTheFirstCountEntries) {
  BitmapDescriptor bitmap{};
  PaletteEntry palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = {static_cast<uint8_t>(i), 2, 3, 4};
  EXPECT_EQ(bitmapSetPalette(&bitmap, palette, 3), 1);
  EXPECT_EQ(bitmap.paletteCount, 3);
  EXPECT_EQ(bitmap.palette[2].blue, 2);
  // The descriptor started zeroed and source entry 3 has no zero among its values, so a copy one
  // entry too long would show.
  EXPECT_EQ(bitmap.palette[3].blue, 0) << "entries past the count are not touched";
  EXPECT_EQ(bitmapSetPalette(&bitmap, palette, 0), 0);
  EXPECT_EQ(bitmapSetPalette(&bitmap, palette, 257), 0);
  // The refused counts, 0 and 257, left the earlier 3 in place.
  EXPECT_EQ(bitmap.paletteCount, 3);
}

// The accounting holds when hosts call the kernel from many threads at once.
TEST(KernelMemory, AccountingIsThreadSafe) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([t] {
      std::vector<void*> blocks;
      for (int i = 0; i < 2000; ++i) {
        // Sizes run from 1 to 97 and are shifted by the thread number, so threads in step ask for
        // different amounts.
        blocks.push_back(memAlloc(static_cast<uint32_t>(1 + (i + t) % 97), 1, __LINE__, kTag));
        // Releasing every third block at once mixes frees with the allocations of other threads;
        // the rest stay live until the loop ends.
        if (i % 3 == 0) {
          memFree(blocks.back(), __LINE__, kTag);
          blocks.pop_back();
        }
      }
      for (void* b : blocks) memFree(b, __LINE__, kTag);
    });
  }
  // The totals mean something only once every thread has released its blocks; an update lost
  // between threads would then leave them off zero.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(oravikLiveBlocks(), 0);
  EXPECT_EQ(oravikLiveBytes(), 0u);
}
