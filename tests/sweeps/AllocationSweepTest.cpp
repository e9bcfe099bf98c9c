// SPDX-License-Identifier: MIT
// Every allocation of every operation fails in turn, once and from then on.
// A probe run counts the allocations; each later run fails the k-th and must
// end with the result that allocation's failure gives, no live block, no open
// file and, for saves, endSaveCallback exactly once after the file is closed.
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "Harness.h"
#include "Ordinals.h"
#include "TestFiles.h"
#include "oravik_test.h"

using namespace tgasweep;
using tgatest::resultName;
using tgatest::ScratchDir;
namespace {

std::vector<std::uint64_t> allocationSizes() {
  std::vector<std::uint64_t> sizes;
  std::uint64_t bytes = 0;
  for (int i = 0; oravikAllocationLog(i, &bytes, nullptr) != 0; ++i) sizes.push_back(bytes);
  return sizes;
}

// The decoder's window sizes tried from a request: clamped to 2048..65536, then halved down to 64.
std::vector<std::uint64_t> windowAttempts(std::int32_t bufferSize) {
  std::uint64_t size = static_cast<std::uint32_t>(bufferSize);
  size = size > 65536 ? 65536 : size < 2048 ? 2048 : size;
  std::vector<std::uint64_t> sizes;
  for (; size >= 64; size /= 2) sizes.push_back(size);
  return sizes;
}

void expectClean() {
  EXPECT_EQ(oravikLiveBlocks(), 0);
  EXPECT_EQ(oravikOpenFiles(), 0);
}

void report(const char* what, int points) {
  std::printf("[ sweep    ] %s: %d failure points\n", what, points);
  ::testing::Test::RecordProperty(what, points);
}

}  // namespace

TEST(AllocationSweep, EveryLoadAllocation) {
  ScratchDir dir;
  int swept = 0;
  for (const LoadFixture& fx : loadFixtures()) {
    const std::string path = dir.write(fx.name + ".tga", fx.file);
    const std::size_t rowBytes = static_cast<std::size_t>(fx.width) * static_cast<std::size_t>(fx.pixelBytes);
    for (const std::int32_t bufferSize : {7, 65536}) {
      LoadOptions options;
      options.bufferSize = bufferSize;
      const LoadOutcome probe = counted([&] { return load(path, rowBytes, options); });
      const auto allocations = oravikCallCount(ordinal::memAlloc);
      SCOPED_TRACE(fx.name + ", bufferSize " + std::to_string(bufferSize));
      ASSERT_EQ(probe.result, ResultSuccess) << resultName(probe.result);
      ASSERT_EQ(probe.rows, fx.rows);
      // The row buffer and one window, whatever the image.
      EXPECT_EQ(allocations, 2);

      for (const bool forever : {false, true}) {
        for (int k = 1;; ++k) {
          SCOPED_TRACE(failName(k, forever));
          oravikResetCallCounts();
          oravikCountCalls(1);
          oravikFailAllocation(k, forever ? OravikFailForever : OravikFailOnce);
          const LoadOutcome got = load(path, rowBytes, options);
          const bool triggered = oravikFaultTriggered() != 0;
          oravikCountCalls(0);
          oravikResetFaults();
          expectClean();
          if (!triggered) {
            EXPECT_EQ(got.result, ResultSuccess) << resultName(got.result);
            EXPECT_EQ(k, allocations + 1);
            break;
          }
          ++swept;
          const bool decoderWindow = fx.compressed && k == 2;
          if (decoderWindow && !forever) {
            // A smaller window serves as well: the load goes on, rows unchanged.
            EXPECT_EQ(got.result, ResultSuccess) << resultName(got.result);
            EXPECT_EQ(got.rows, fx.rows);
            const auto sizes = allocationSizes();
            ASSERT_EQ(sizes.size(), 3u);
            EXPECT_EQ(sizes[2], sizes[1] / 2);
            continue;
          }
          // Row buffer (1), read window (2, uncompressed), every decoder window (2, RLE, forever).
          EXPECT_EQ(got.result, ResultNoMemory) << resultName(got.result);
          EXPECT_TRUE(got.rows.empty());
          if (decoderWindow) {
            auto sizes = allocationSizes();
            sizes.erase(sizes.begin());  // the row buffer
            EXPECT_EQ(sizes, windowAttempts(bufferSize));
          }
        }
      }
    }
  }
  report("load allocation points", swept);
}

// Neither mode gives this one: every window down to 128 bytes fails, and the
// 64-byte one that the last halving asks for is granted but too small to use.
TEST(AllocationSweep, UnusableLastDecoderWindowIsReleased) {
  ScratchDir dir;
  const auto fixtures = loadFixtures();
  for (const LoadFixture& fx : fixtures) {
    if (!fx.compressed) continue;
    const std::string path = dir.write(fx.name + ".tga", fx.file);
    for (const std::int32_t bufferSize : {100, 5000, -1}) {
      SCOPED_TRACE(fx.name + ", bufferSize " + std::to_string(bufferSize));
      const auto attempts = windowAttempts(bufferSize);
      oravikResetCallCounts();
      oravikCountCalls(1);
      // Allocation 1 is the row buffer; all window attempts but the last fail.
      oravikFailAllocations(2, static_cast<std::int32_t>(attempts.size()) - 1);
      LoadOptions options;
      options.bufferSize = bufferSize;
      const LoadOutcome got = load(path, fx.rows.empty() ? 0 : fx.rows[0].size(), options);
      oravikCountCalls(0);
      EXPECT_EQ(got.result, ResultNoMemory) << resultName(got.result);
      EXPECT_TRUE(got.rows.empty());
      auto sizes = allocationSizes();
      ASSERT_FALSE(sizes.empty());
      sizes.erase(sizes.begin());
      EXPECT_EQ(sizes, attempts);
      std::int32_t lastGranted = 0;
      ASSERT_NE(oravikAllocationLog(static_cast<std::int32_t>(attempts.size()), nullptr, &lastGranted), 0);
      EXPECT_EQ(lastGranted, 1);
      expectClean();
    }
    break;  // one compressed fixture shows it
  }
}

TEST(AllocationSweep, EverySaveAllocation) {
  ScratchDir dir;
  int swept = 0;
  for (const SaveJob& job : saveJobs()) {
    SCOPED_TRACE(job.name);
    const std::string path = dir.file(job.name + ".tga");
    const SaveOutcome probe = counted([&] { return save(path, job); });
    ASSERT_EQ(probe.result, ResultSuccess) << resultName(probe.result);
    const auto allocations = oravikCallCount(ordinal::memAlloc);
    // Uncompressed rows go straight from the host's buffer; an RLE row takes
    // the packed-row buffer and the encoder's three.
    EXPECT_EQ(allocations, job.rle ? 4 * job.height : 0);
    const tgatest::Bytes full = tgatest::readFile(path);
    const std::vector<std::size_t> ends = writeEnds(full, job);
    ASSERT_EQ(ends.back(), full.size());
    const std::size_t headerWrites = job.depth == 8 ? 2 : 1;

    for (const bool forever : {false, true}) {
      for (int k = 1;; ++k) {
        SCOPED_TRACE(failName(k, forever));
        std::filesystem::remove(path);
        oravikFailAllocation(k, forever ? OravikFailForever : OravikFailOnce);
        const SaveOutcome got = save(path, job);
        const bool triggered = oravikFaultTriggered() != 0;
        oravikResetFaults();
        expectClean();
        EXPECT_EQ(got.beginCalls, 1);
        EXPECT_EQ(got.endCalls, 1);
        EXPECT_EQ(got.openFilesAtEnd, 0) << "endSaveCallback ran with the file still open";
        if (!triggered) {
          EXPECT_EQ(got.result, ResultSuccess) << resultName(got.result);
          EXPECT_EQ(k, allocations + 1);
          break;
        }
        ++swept;
        EXPECT_EQ(got.result, ResultNoMemory) << resultName(got.result);
        // The file holds the header and the rows before the one that failed, nothing more.
        const std::size_t row = static_cast<std::size_t>(k - 1) / 4;
        const tgatest::Bytes file = tgatest::readFile(path);
        const std::size_t length = ends[headerWrites - 1 + row];
        EXPECT_EQ(file, tgatest::Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length)));
      }
    }
  }
  report("save allocation points", swept);
}
