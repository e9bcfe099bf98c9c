// SPDX-License-Identifier: MIT
// Files cut at every byte, reads that stop delivering at every byte, reads
// cut short at every call, and writes cut short at every byte of every save,
// both at the service call and below it, where the kernel writes gathered
// bytes to the system. A load may report success only when every
// row it delivered came from the file's own bytes and every row came;
// otherwise it gives the failure for the part that was cut. A save gives
// ResultWriteFailed with the file closed and holding exactly the bytes that
// were accepted.
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "Harness.h"
#include "ModuleUnderTest.h"
#include "Ordinals.h"
#include "TestFiles.h"
#include "oravik_test.h"

using namespace tgasweep;
using tgatest::Bytes;
using tgatest::resultName;
using tgatest::ScratchDir;
namespace {

void expectClean() {
  EXPECT_EQ(oravikLiveBlocks(), 0);
  EXPECT_EQ(oravikOpenFiles(), 0);
}

void report(const char* what, long long points) {
  std::printf("[ sweep    ] %s: %lld\n", what, points);
  ::testing::Test::RecordProperty(what, std::to_string(points));
}

// The delivered rows are the first rows of the image, byte for byte.
void expectPrefix(const LoadOutcome& got, const LoadFixture& fx) {
  ASSERT_LE(got.rows.size(), fx.rows.size());
  for (std::size_t r = 0; r < got.rows.size(); ++r) EXPECT_EQ(got.rows[r], fx.rows[r]) << "row " << r;
}

std::size_t rowBytesOf(const LoadFixture& fx) {
  return static_cast<std::size_t>(fx.width) * static_cast<std::size_t>(fx.pixelBytes);
}

// What a load of the fixture's first `cut` bytes gives: the result, and how
// many rows it delivers (the rows those bytes hold in full).
struct CutOutcome {
  std::int32_t result;
  std::size_t rows;
};

CutOutcome afterCut(const LoadFixture& fx, std::size_t cut) {
  if (cut < fx.idEnd) return {ResultReadFailed, 0};                          // the header or the image ID
  if (fx.colorMapRead && cut < fx.pixelStart) return {ResultBadFormat, 0};  // a color map that is read
  std::size_t whole = 0;
  while (whole < fx.rowNeeds.size() && fx.rowNeeds[whole] <= cut) ++whole;
  return {whole == fx.rows.size() ? ResultSuccess : ResultReadFailed, whole};
}

}  // namespace

TEST(IoSweep, FileCutAtEveryByte) {
  ScratchDir dir;
  long long loads = 0;
  for (const LoadFixture& fx : loadFixtures()) {
    const std::string path = dir.file(fx.name + ".tga");
    for (std::size_t cut = 0; cut <= fx.file.size(); ++cut) {
      SCOPED_TRACE(fx.name + " cut at " + std::to_string(cut) + " of " + std::to_string(fx.file.size()));
      tgatest::writeFile(path, Bytes(fx.file.begin(), fx.file.begin() + static_cast<std::ptrdiff_t>(cut)));

      const CutOutcome want = afterCut(fx, cut);
      for (const std::int32_t bufferSize : {7, 4096}) {
        LoadOptions options;
        options.bufferSize = bufferSize;
        const LoadOutcome got = load(path, rowBytesOf(fx), options);
        ++loads;
        expectClean();
        EXPECT_EQ(got.result, want.result) << resultName(got.result) << ", bufferSize " << bufferSize;
        EXPECT_EQ(got.rows.size(), want.rows) << "bufferSize " << bufferSize;
        expectPrefix(got, fx);
      }

      // The information query reads the header and nothing else.
      const std::int32_t handle = fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
      ASSERT_GE(handle, 0);
      FileInfo info{};
      InfoRequest request{handle, &info};
      const std::int32_t result = tgatest::module().info(&request);
      const bool readable = fx.file[16] == 8 || fx.file[16] == 16 || fx.file[16] == 24 || fx.file[16] == 32;
      EXPECT_EQ(result, cut < 18 || !readable ? ResultNotRecognized : ResultSuccess) << resultName(result);
      EXPECT_EQ(oravikOpenFiles(), 1) << "fltInfo closed the host's file";
      fileClose(handle);
      ++loads;
    }
  }
  report("truncation calls (loads and queries)", loads);
}

// The file stays whole, but the kernel's reads stop delivering after a given
// number of bytes, at every byte the complete load reads. The bytes of a color
// map that is skipped are sought over, not read, so a budget past the image
// ID stands for the file cut that many bytes further on.
TEST(IoSweep, ReadsEndAtEveryByte) {
  ScratchDir dir;
  long long points = 0;
  for (const LoadFixture& fx : loadFixtures()) {
    const std::string path = dir.write(fx.name + ".tga", fx.file);
    const std::size_t skipped = fx.colorMapRead ? 0 : fx.pixelStart - fx.idEnd;
    const std::size_t reads = fx.file.size() - skipped;
    for (std::size_t budget = 0; budget <= reads; ++budget) {
      const std::size_t cut = budget < fx.idEnd ? budget : budget + skipped;
      SCOPED_TRACE(fx.name + ": reads end after " + std::to_string(budget) + " of " + std::to_string(reads) + " bytes");
      const CutOutcome want = afterCut(fx, cut);
      for (const std::int32_t bufferSize : {7, 4096}) {
        LoadOptions options;
        options.bufferSize = bufferSize;
        oravikLimitReads(static_cast<std::int64_t>(budget));
        const LoadOutcome got = load(path, rowBytesOf(fx), options);
        oravikResetFaults();
        ++points;
        expectClean();
        EXPECT_EQ(got.result, want.result) << resultName(got.result) << ", bufferSize " << bufferSize;
        EXPECT_EQ(got.rows.size(), want.rows) << "bufferSize " << bufferSize;
        expectPrefix(got, fx);
      }
    }
  }
  report("read-budget offsets (loads)", points);
}

TEST(IoSweep, ShortReadAtEveryCall) {
  ScratchDir dir;
  long long points = 0;
  for (const LoadFixture& fx : loadFixtures()) {
    const std::string path = dir.write(fx.name + ".tga", fx.file);
    for (const std::int32_t bufferSize : {7, 4096}) {
      LoadOptions options;
      options.bufferSize = bufferSize;
      const LoadOutcome probe = counted([&] { return load(path, rowBytesOf(fx), options); });
      ASSERT_EQ(probe.result, ResultSuccess) << fx.name;
      const auto reads = oravikCallCount(ordinal::fileRead);

      for (std::int32_t j = 1; j <= reads; ++j) {
        // Nothing, one byte, or one byte less than asked.
        for (const std::int32_t count : {0, 1, -1}) {
          for (const bool forever : {false, true}) {
            SCOPED_TRACE(fx.name + ", bufferSize " + std::to_string(bufferSize) + ", read " + std::to_string(j) +
                         " of " + std::to_string(reads) + " moves " +
                         (count < 0 ? "all but one byte" : std::to_string(count)) + (forever ? ", and every later one" : ""));
            oravikShortenRead(j, count, forever ? OravikFailForever : OravikFailOnce);
            const LoadOutcome got = load(path, rowBytesOf(fx), options);
            const bool triggered = oravikFaultTriggered() != 0;
            oravikResetFaults();
            expectClean();
            expectPrefix(got, fx);
            ++points;
            if (!triggered) {  // asked for no more than it was allowed
              EXPECT_EQ(got.result, ResultSuccess) << resultName(got.result);
              continue;
            }
            const int beforePixels = fx.readsBeforePixels();
            if (j == 1 || (j == 2 && fx.idEnd > 18)) {
              EXPECT_EQ(got.result, ResultReadFailed) << "header or image ID: " << resultName(got.result);
              EXPECT_TRUE(got.rows.empty());
            } else if (j < beforePixels + 1) {
              EXPECT_EQ(got.result, ResultBadFormat) << "color map: " << resultName(got.result);
              EXPECT_TRUE(got.rows.empty());
            } else if (count == 0 && !fx.compressed) {
              // The row reader takes an empty refill for the end of the file.
              EXPECT_EQ(got.result, ResultReadFailed) << resultName(got.result);
              EXPECT_LT(got.rows.size(), fx.rows.size());
            } else if (count == 0 || (count < 0 && forever && !fx.compressed)) {
              // An empty refill fails the row that needs a byte from it; while an
              // RLE run goes on no byte is needed, and a later refill may bring
              // them. A row window that every refill leaves one byte shorter
              // shrinks to nothing. Either way: success only with every row.
              EXPECT_EQ(got.result, got.rows.size() == fx.rows.size() ? ResultSuccess : ResultReadFailed)
                  << resultName(got.result);
            } else {
              // A refill that brings some bytes: slower, never wrong.
              EXPECT_EQ(got.result, ResultSuccess) << resultName(got.result);
              EXPECT_EQ(got.rows.size(), fx.rows.size());
            }
          }
        }
      }
    }
  }
  report("short-read runs", points);
}

// The two places a save's bytes can be refused: the service call, which
// then takes exactly the bytes it is allowed, and the kernel's writes of
// gathered bytes to the system, which the module hears of at a later write
// or at the close. Either way the save fails and the file holds what was taken.
void sweepSaveWrites(void(ORAVIK_CALL* limit)(std::int64_t), const char* what) {
  ScratchDir dir;
  long long points = 0;
  for (const SaveJob& job : saveJobs()) {
    SCOPED_TRACE(job.name);
    const std::string path = dir.file(job.name + ".tga");
    const SaveOutcome probe = counted([&] { return save(path, job); });
    ASSERT_EQ(probe.result, ResultSuccess) << resultName(probe.result);
    const Bytes full = tgatest::readFile(path);
    // One write for the header, one for the color map, one per row.
    EXPECT_EQ(oravikCallCount(ordinal::fileWrite), static_cast<std::int64_t>(writeEnds(full, job).size()));

    for (std::size_t accepted = 0; accepted <= full.size(); ++accepted) {
      SCOPED_TRACE("the file system takes " + std::to_string(accepted) + " of " + std::to_string(full.size()) + " bytes");
      std::filesystem::remove(path);
      limit(static_cast<std::int64_t>(accepted));
      const SaveOutcome got = save(path, job);
      oravikResetFaults();
      expectClean();
      EXPECT_EQ(got.beginCalls, 1);
      EXPECT_EQ(got.endCalls, 1);
      EXPECT_EQ(got.openFilesAtEnd, 0) << "endSaveCallback ran with the file still open";
      const Bytes file = tgatest::readFile(path);
      ++points;
      if (accepted == full.size()) {
        EXPECT_EQ(got.result, ResultSuccess) << resultName(got.result);
        EXPECT_EQ(file, full);
        continue;
      }
      EXPECT_EQ(got.result, ResultWriteFailed) << resultName(got.result);
      EXPECT_EQ(file, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(accepted)));
    }
  }
  report(what, points);
}

TEST(IoSweep, SaveWritesCutAtEveryByte) { sweepSaveWrites(oravikLimitWrites, "short-write offsets"); }

TEST(IoSweep, SaveSystemWritesCutAtEveryByte) {
  sweepSaveWrites(oravikLimitSystemWrites, "system-write offsets (gathered bytes)");
}
