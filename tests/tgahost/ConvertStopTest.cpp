// SPDX-License-Identifier: MIT
// A conversion the caller stops (tgahostConvertControlled): it ends at the
// row it is told to, with TGAHOST_ERROR_STOPPED, leaves no output, no
// temporary file and nothing open in the kernel; one that is never told to
// stop, or whose control record is too small to hold the stop, converts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "RlePackets.h"
#include "TestFiles.h"
#include "TgaBuilder.h"
#include "oravik.h"
#include "HostModule.h"
#include "tgahost.h"

#ifndef TGA_MODULE_PATH
#error TGA_MODULE_PATH names the built module
#endif

namespace {

using tgatest::Bytes;

TgaHostModule* module() { return tgatest::hostModule(); }

constexpr int kWidth = 40;
constexpr int kHeight = 30;

// B, G, R of pixel (x, y) as stored: 240 distinct colors, which an 8-bit
// output collects in a pass of its own before it writes a row.
Bytes storedPixel(int x, int y) {
  return {static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>((y / 5) * 40), 7};
}

// 24-bit true color, uncompressed top-down (rows read in the order they are
// written) or RLE bottom-up (rows that go through a scratch copy first).
Bytes trueColorFile(bool rleBottomUp) {
  Bytes pixels;
  for (int row = 0; row < kHeight; ++row) {
    const int y = rleBottomUp ? kHeight - 1 - row : row;
    Bytes line;
    for (int x = 0; x < kWidth; ++x) {
      const Bytes p = storedPixel(x, y);
      line.insert(line.end(), p.begin(), p.end());
    }
    if (rleBottomUp) {
      tgatest::appendRaw(pixels, kWidth, line);
    } else {
      pixels.insert(pixels.end(), line.begin(), line.end());
    }
  }
  tgatest::TgaBuilder builder;
  builder.imageType(rleBottomUp ? 10 : 2).size(kWidth, kHeight).depth(24).withPixels(pixels);
  if (!rleBottomUp) builder.topDown();
  return builder.bytes();
}

struct Counter {
  int calls = 0;
  int stopAt = 0;  // the call that says stop (1 is the first); 0: never
};

int countingStop(void* user) {
  auto* counter = static_cast<Counter*>(user);
  ++counter->calls;
  return counter->stopAt != 0 && counter->calls >= counter->stopAt ? 1 : 0;
}

std::set<std::string> namesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct Case {
  const char* name;
  bool rleBottomUp;
  const char* output;
  int depth;
  int passes;  // over the rows, each asking for a stop before every row
};

const Case kCases[] = {
    {"to TGA", false, "out.tga", 0, 1},
    {"to 8-bit TGA (colors collected first)", false, "out.tga", 8, 2},
    {"bottom-up RLE to TGA", true, "out.tga", 0, 1},
    {"to PNG", false, "out.png", 0, 1},
    {"bottom-up RLE to PNG (through a scratch copy)", true, "out.png", 0, 2},
    {"to PAM", false, "out.pam", 0, 1},
};

TEST(TgaHostConvertStop, StopsAtTheRowItIsToldToAndLeavesNothing) {
  for (const Case& c : kCases) {
    // A run that is never stopped: a stop is asked for once a row of every pass.
    tgatest::ScratchDir full;
    const std::string whole = full.write("in.tga", trueColorFile(c.rleBottomUp));
    Counter all;
    TgaHostConvertControl counting;
    TGAHOST_INIT(counting);
    counting.stop = &countingStop;
    counting.stopUser = &all;
    TgaHostConvertOptions fullOptions{};
    fullOptions.save.depth = c.depth;
    ASSERT_EQ(tgahostConvertControlled(module(), whole.c_str(), full.file(c.output).c_str(), &fullOptions, &counting,
                                       nullptr),
              TGAHOST_OK)
        << c.name;
    EXPECT_EQ(all.calls, kHeight * c.passes) << c.name;
    for (int stopAt : {1, 2, all.calls / 2, all.calls}) {
      SCOPED_TRACE(std::string(c.name) + ", stop at call " + std::to_string(stopAt));
      tgatest::ScratchDir dir;
      const std::string input = dir.write("in.tga", trueColorFile(c.rleBottomUp));
      const std::string output = dir.file(c.output);
      const std::set<std::string> before = namesIn(dir.path());
      const int files = oravikOpenFiles();
      const int blocks = oravikLiveBlocks();

      Counter counter;
      counter.stopAt = stopAt;
      TgaHostConvertOptions options{};
      options.save.depth = c.depth;
      TgaHostConvertControl control;
      TGAHOST_INIT(control);
      control.stop = &countingStop;
      control.stopUser = &counter;
      TgaHostError error;
      TGAHOST_INIT(error);
      const TgaHostStatus status =
          tgahostConvertControlled(module(), input.c_str(), output.c_str(), &options, &control, &error);

      EXPECT_EQ(status, TGAHOST_ERROR_STOPPED) << error.message;
      EXPECT_EQ(error.status, TGAHOST_ERROR_STOPPED);
      EXPECT_STREQ(error.reason, "stopped by the caller");
      // Asked no more once it said stop.
      EXPECT_EQ(counter.calls, stopAt);
      EXPECT_FALSE(std::filesystem::exists(output));
      EXPECT_EQ(namesIn(dir.path()), before);
      EXPECT_EQ(oravikOpenFiles(), files);
      EXPECT_EQ(oravikLiveBlocks(), blocks);
    }
  }
}

TEST(TgaHostConvertStop, AStoppedConversionLeavesAnOldOutputAsItWas) {
  tgatest::ScratchDir dir;
  const std::string input = dir.write("in.tga", trueColorFile(false));
  const Bytes old = {'o', 'l', 'd'};
  const std::string output = dir.write("out.tga", old);
  Counter counter;
  counter.stopAt = kHeight / 2;
  TgaHostConvertControl control;
  TGAHOST_INIT(control);
  control.stop = &countingStop;
  control.stopUser = &counter;
  TgaHostError error;
  TGAHOST_INIT(error);
  EXPECT_EQ(tgahostConvertControlled(module(), input.c_str(), output.c_str(), nullptr, &control, &error),
            TGAHOST_ERROR_STOPPED);
  EXPECT_EQ(tgatest::readFile(output), old);
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"in.tga", "out.tga"}));
}

// A stop that never says stop, no control, and a record from a host that
// knows only its size member: each converts, to the same bytes.
TEST(TgaHostConvertStop, WithoutAStopTheConversionRunsToItsEnd) {
  tgatest::ScratchDir dir;
  const std::string input = dir.write("in.tga", trueColorFile(true));
  Counter never;
  TgaHostConvertControl asking;
  TGAHOST_INIT(asking);
  asking.stop = &countingStop;
  asking.stopUser = &never;
  // The stop is set, but the size covers the size member only: it is not read.
  Counter ignored;
  ignored.stopAt = 1;
  TgaHostConvertControl small;
  TGAHOST_INIT(small);
  small.stop = &countingStop;
  small.stopUser = &ignored;
  small.size = sizeof(std::uint32_t);
  struct Run {
    const char* name;
    const TgaHostConvertControl* control;
  };
  const Run runs[] = {{"never stops", &asking}, {"no control", nullptr}, {"older record", &small}};
  std::vector<Bytes> outputs;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    const std::string output = dir.file(std::string(run.name) + ".tga");
    TgaHostError error;
    TGAHOST_INIT(error);
    ASSERT_EQ(tgahostConvertControlled(module(), input.c_str(), output.c_str(), nullptr, run.control, &error),
              TGAHOST_OK)
        << error.message;
    outputs.push_back(tgatest::readFile(output));
  }
  EXPECT_GE(never.calls, kHeight);
  EXPECT_EQ(ignored.calls, 0);
  // The three agree up to the extension area (which holds the date of writing) ...
  const std::size_t pixelsEnd = outputs[0].size() - 495 - 26;
  for (const Bytes& bytes : outputs) {
    ASSERT_EQ(bytes.size(), outputs[0].size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(pixelsEnd), outputs[0].begin()));
  }
  // ... and hold the input's pixels.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  TgaHostReadOptions read;
  TGAHOST_INIT(read);
  read.layout = TGAHOST_LAYOUT_RGB8;
  TgaHostError error;
  TGAHOST_INIT(error);
  ASSERT_EQ(tgahostReadImage(module(), dir.file("never stops.tga").c_str(), &read, rgb.data(), kWidth * 3, &error),
            TGAHOST_OK)
      << error.message;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Bytes bgr = storedPixel(x, y);
      const std::uint8_t* got = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      ASSERT_EQ(Bytes(got, got + 3), (Bytes{bgr[2], bgr[1], bgr[0]})) << x << ", " << y;
    }
  }
}

}  // namespace
