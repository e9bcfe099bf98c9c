// SPDX-License-Identifier: MIT
// tgatool on images of 16384 x 16384 pixels: its peak memory stays a few
// rows above a fixed bound whatever the image, and a conversion that is
// stopped (SIGINT, SIGTERM, SIGHUP) or runs into a file-size limit leaves the
// folder as it was. Built in optimised builds without sanitizers only: under
// valgrind or a sanitizer the figures are not the program's own, and the
// runs would take minutes.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "SpawnFixture.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

constexpr int kSide = 16384;

// An RLE file of kSide x kSide pixels in runs of 128, each run's value
// following its row and column, written a row at a time: a few MB that
// decode to 256 MB (8 bits) or 1 GB (32 bits).
void writeLargeRle(const std::string& path, int depth, bool topDown) {
  tgatest::TgaBuilder builder;
  builder.imageType(depth == 8 ? 11 : 10).size(kSide, kSide).depth(depth);
  if (topDown) builder.topDown();
  std::ofstream out(path, std::ios::binary);
  const Bytes header = builder.bytes();
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  const int pixelBytes = depth / 8;
  Bytes row;
  for (int y = 0; y < kSide; ++y) {
    row.clear();
    for (int run = 0; run < kSide / 128; ++run) {
      row.push_back(0xFF);
      for (int k = 0; k < pixelBytes; ++k) row.push_back(static_cast<std::uint8_t>(y * (k + 1) + run * 7));
    }
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
}

class HeavyTest : public SpawnFixture {
 protected:
  HeavyTest() : SpawnFixture("work") {}
};

TEST_F(HeavyTest, PeakMemoryOfAConversionIsBoundedByRowsNotByTheImage) {
  // 64 MB, and a few rows of the widest pixels on top.
  const long long boundKiB = 64 * 1024 + 8LL * kSide * 4 / 1024;
  writeLargeRle(at("gray-bottom-up.tga"), 8, false);
  writeLargeRle(at("bgra-top-down.tga"), 32, true);
  struct Case {
    std::vector<std::string> args;
    const char* output;
  };
  const Case cases[] = {
      // Rows decode bottom first and are written top first.
      {{"convert", at("gray-bottom-up.tga"), at("gray.png")}, "gray.png"},
      // libpng gives the top row first, the save asks for the bottom one first.
      {{"convert", at("gray.png"), at("gray-again.tga"), "--rle"}, "gray-again.tga"},
      // The same for an RLE file read top first.
      {{"convert", at("bgra-top-down.tga"), at("bgra-copy.tga")}, "bgra-copy.tga"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const SpawnResult result = run(c.args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_LT(result.peakRssKiB, boundKiB);
    std::cout << "[ measured ] " << c.output << ": peak RSS " << result.peakRssKiB << " KiB\n";
  }
  const SpawnResult checked = run({"check", at("gray-again.tga"), at("bgra-copy.tga")});
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  const SpawnResult info = run({"info", at("gray-again.tga")});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(names(), (std::vector<std::string>{"bgra-copy.tga", "bgra-top-down.tga", "gray-again.tga",
                                                "gray-bottom-up.tga", "gray.png"}));
}

TEST_F(HeavyTest, AStoppedConversionRemovesItsTemporaryFileAndExitsWith128PlusTheSignal) {
  writeLargeRle(at("big.tga"), 8, false);
  // Stopped as soon as the temporary file exists, and once it is being
  // written (the TGA output while the module holds it open).
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const char* output : {"out.png", "out.tga"}) {
      for (const bool written : {false, true}) {
        SCOPED_TRACE(std::string(strsignal(signal)) + ", " + output + (written ? ", while written" : ""));
        SpawnOptions options;
        options.signal = signal;
        options.watchFolder = work();
        options.written = written;
        const SpawnResult result = run({"convert", at("big.tga"), at(output)}, options);
        EXPECT_TRUE(result.signalSent) << result.err;
        EXPECT_EQ(result.exitCode, 128 + signal) << "killed by " << result.killedBy;
        EXPECT_EQ(names(), std::vector<std::string>{"big.tga"});
      }
    }
  }
}

TEST_F(HeavyTest, AFileSizeLimitFailsTheWriteWithItsReasonAndLeavesNothing) {
  writeLargeRle(at("top-down.tga"), 8, true);
  writeLargeRle(at("bottom-up.tga"), 8, false);
  TgaFixture plain;
  plain.width = 1024;
  plain.height = 1024;
  plain.pixels = samplePixels(1024, 1024, 3, 3);
  tgatest::writeFile(at("plain.tga"), makeTga(plain));
  TgaFixture small = plain;  // 768 KiB: every row fits the kernel's write block, so the close finds the failure
  small.width = 512;
  small.height = 512;
  small.pixels = samplePixels(512, 512, 3, 4);
  tgatest::writeFile(at("small.tga"), makeTga(small));
  const std::vector<std::string> before = names();
  struct Case {
    const char* input;
    const char* output;
    const char* what;
  };
  const Case cases[] = {
      {"top-down.tga", "out.png", "write failed (file too large)"},     // the PNG writer's own writes
      {"plain.tga", "out.tga", "write failed (file too large)"},        // the module's writes
      {"small.tga", "out.tga", "write failed (file too large)"},        // the module's writes, found at its close
      {"bottom-up.tga", "out.tga", "write failed (file too large)"},    // rows streaming from a load on its own thread
      {"bottom-up.tga", "out.png", "cannot write a scratch file (file too large)"},  // the scratch file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " to " + c.output);
    SpawnOptions options;
    options.fileSizeLimit = 256 * 1024;
    const SpawnResult result = run({"convert", at(c.input), at(c.output)}, options);
    EXPECT_EQ(result.exitCode, 1) << "killed by " << result.killedBy;
    EXPECT_TRUE(has(result.err, c.what)) << result.err;
    EXPECT_EQ(names(), before);
  }
}

}  // namespace
}  // namespace tooltest
