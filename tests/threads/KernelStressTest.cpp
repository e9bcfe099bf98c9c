// SPDX-License-Identifier: MIT
// Many threads at once through the kernel's accounting and its table of open
// files, which take no process-wide lock: the live and peak figures and the
// blocks by tag come out exact, blocks the kernel never gave out are still
// refused, and every thread's file holds its own bytes. Under
// ThreadSanitizer the same runs show that nothing is shared unsynchronised.
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "kernel_services.h"
#include "oravik_test.h"

using tgatest::Bytes;
using tgatest::ScratchDir;

namespace {

constexpr int kThreads = 8;
constexpr int kHeld = 64;     // blocks each thread holds at the barrier
constexpr int kChurn = 2000;  // frees and allocations of each thread after it

// A meeting point that every party reaches before any goes on. Made of a
// mutex and a condition variable: the C++20 latch loses wake-ups under the
// MinGW runtime as Wine runs it.
class Gate {
 public:
  explicit Gate(int parties) : waiting_(parties) {}
  void arriveAndWait() {
    std::unique_lock lock(mutex_);
    if (--waiting_ == 0) {
      opened_.notify_all();
      return;
    }
    opened_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int waiting_;
};

std::u16string tagOf(int thread) {
  char ascii[32];
  std::snprintf(ascii, sizeof ascii, "stress thread %d", thread);
  return std::u16string(ascii, ascii + std::strlen(ascii));
}

std::uint32_t sizeOf(int thread, int block) { return static_cast<std::uint32_t>(16 + 48 * thread + (block % 7) * 100); }

// Each thread takes its blocks and holds them, all at once; then each frees
// a block and takes another of the same size, so the live bytes never rise
// above what was held at the barrier, and that is the peak to the byte.
TEST(KernelStress, LiveAndPeakFiguresStayExactUnderThreadsAllocatingAtOnce) {
  const int32_t blocksBefore = oravikLiveBlocks();
  const std::uint64_t bytesBefore = oravikLiveBytes();
  oravikResetPeak();
  std::uint64_t held = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int b = 0; b < kHeld; ++b) held += sizeOf(t, b);
  }

  Gate allHolding(kThreads + 1), checked(kThreads + 1), churned(kThreads + 1), recounted(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::u16string tag = tagOf(t);
      std::vector<void*> blocks;
      for (int b = 0; b < kHeld; ++b) blocks.push_back(memAlloc(sizeOf(t, b), 1, b, tag.c_str()));
      allHolding.arriveAndWait();
      checked.arriveAndWait();
      for (int i = 0; i < kChurn; ++i) {
        const int b = (i * 17 + t) % kHeld;
        auto* inside = static_cast<std::uint8_t*>(blocks[b]) + 8;
        memFree(inside, __LINE__, tag.c_str());  // not a block's start: refused, nothing freed
        memFree(blocks[b], __LINE__, tag.c_str());
        blocks[b] = memAlloc(sizeOf(t, b), 1, b, tag.c_str());
      }
      churned.arriveAndWait();
      recounted.arriveAndWait();
      for (void* block : blocks) memFree(block, __LINE__, tag.c_str());
    });
  }

  allHolding.arriveAndWait();
  EXPECT_EQ(oravikLiveBlocks(), blocksBefore + kThreads * kHeld);
  EXPECT_EQ(oravikLiveBytes(), bytesBefore + held);
  std::map<std::string, int> byTag;
  OravikBlockInfo info;
  for (int32_t i = 0; oravikLiveBlockInfo(i, &info) != 0; ++i) ++byTag[info.sourceTag];
  for (int t = 0; t < kThreads; ++t) {
    const std::u16string tag = tagOf(t);
    EXPECT_EQ(byTag[std::string(tag.begin(), tag.end())], kHeld) << "thread " << t;
  }
  checked.arriveAndWait();
  churned.arriveAndWait();
  EXPECT_EQ(oravikLiveBlocks(), blocksBefore + kThreads * kHeld) << "every refused free left its block alone";
  EXPECT_EQ(oravikLiveBytes(), bytesBefore + held);
  recounted.arriveAndWait();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(oravikLiveBlocks(), blocksBefore);
  EXPECT_EQ(oravikLiveBytes(), bytesBefore);
  EXPECT_EQ(oravikPeakBytes(), bytesBefore + held);
}

// Threads open, write (gathered), seek, read back and close files of their
// own, round after round, while others do the same: each file holds its
// thread's bytes, and the open-file count comes back.
TEST(KernelStress, FilesOfManyThreadsKeepTheirOwnBytes) {
  ScratchDir dir;
  constexpr int kRounds = 40;
  const int32_t openBefore = oravikOpenFiles();
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string& failed = failures[t];
      for (int round = 0; round < kRounds && failed.empty(); ++round) {
        char name[32];
        std::snprintf(name, sizeof name, "t%d-%d.bin", t, round);
        const std::string path = dir.file(name);
        const Bytes row = tgatest::patternBytes(1000 + 37 * t, static_cast<std::uint32_t>(t * 1000 + round));
        const int32_t file = fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE | ORAVIK_OPEN_CREATE, ORAVIK_PERMISSION_WRITE);
        if (file < 0) {
          failed = "open";
          break;
        }
        for (int i = 0; i < 5; ++i) {
          if (fileWrite(file, row.data(), static_cast<uint32_t>(row.size())) != static_cast<int32_t>(row.size())) failed = "write";
        }
        Bytes back(row.size());
        if (fileSeek(file, static_cast<int64_t>(2 * row.size()), ORAVIK_SEEK_START) != static_cast<int64_t>(2 * row.size()) ||
            fileRead(file, back.data(), static_cast<uint32_t>(back.size())) != static_cast<int32_t>(back.size()) || back != row) {
          failed = "read back";
        }
        if (fileClose(file) != 0) failed = "close";
        if (tgatest::readFile(path).size() != 5 * row.size()) failed = "file size";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(oravikOpenFiles(), openBefore);
  Bytes one(1);
  EXPECT_EQ(fileWrite(1 << 22, one.data(), 1), -1) << "a handle the kernel never gave out";
}

}  // namespace
