// SPDX-License-Identifier: MIT
// The header and palette writer on its own, over the real kernel library.
#include <string>

#include <gtest/gtest.h>

#include "HeaderWriter.h"
#include "Ordinals.h"
#include "TestFiles.h"
#include "TgaBuilder.h"
#include "kernel_services.h"
#include "oravik_test.h"

using tgatest::Bytes;
using tgatest::readFile;
using tgatest::resultName;
using tgatest::ScratchDir;
namespace {

// Entry i: blue i, green 255 - i, red i ^ 0x5A, reserved 0xEE (never written).
PaletteSource testPalette() {
  // The three color channels differ in nearly every entry, so swapped channels show: entry 1 is
  // blue 1, green 254, red 0x5B. A reserved byte that slipped into the file would appear as 0xEE.
  PaletteSource palette{};
  palette.size = -1;
  palette.colorCount = 3;  // the writer writes all 256 entries whatever this says
  for (int i = 0; i < 256; ++i) {
    palette.entries[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                          static_cast<std::uint8_t>(i ^ 0x5A), 0xEE};
  }
  return palette;
}

struct Written {
  std::int32_t result;
  Bytes file;
  // Both counts cover the call to the header writer alone, not the opening and closing of the
  // file.
  int64_t writes;
  int64_t allocations;
};

// Runs the writer once on a new file and returns its result with the bytes that reached the file.
// It checks nothing about the result, so failing writes can go through it too.
Written writeHeader(int32_t width, int32_t height, int bitsPerPixel, bool compressed, const PaletteSource* palette) {
  ScratchDir dir;
  const std::string path = dir.file("header.tga");
  const int32_t file = fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE | ORAVIK_OPEN_CREATE, ORAVIK_PERMISSION_WRITE);
  // EXPECT is used since ASSERT returns without a value and can't stand in a function that returns
  // one.
  EXPECT_GE(file, 0);
  BitmapDescriptor output{};
  output.width = width;
  output.height = height;
  output.bitsPerPixel = bitsPerPixel;
  // Counting starts after fileOpen and is reset right before the call, so earlier kernel calls
  // don't add to the numbers.
  oravikCountCalls(1);
  oravikResetCallCounts();
  const std::int32_t result = tga::writeTgaHeader(output, file, bitsPerPixel, palette, compressed);
  const int64_t writes = oravikCallCount(ordinal::fileWrite), allocations = oravikCallCount(ordinal::memAlloc);
  oravikCountCalls(0);
  // The file is closed before readFile opens it by path.
  fileClose(file);
  return {result, readFile(path), writes, allocations};
}

}  // namespace

// The header bytes, and the color map at 8 bits, exactly as the file holds them.
TEST(HeaderWriter, WritesTheHeaderAndColorMap) {
  struct Case {
    const char* name;
    int32_t width, height;
    int bitsPerPixel;
    bool compressed;
    Bytes header;
  };
  // Sizes are stored low byte first: 640 is 0x0280 and becomes 80 02. Type 2 is true color and 1
  // color-mapped, with 8 added when compressed. At 8 bits the map has 0x0100 = 256 entries of 0x18
  // = 24 bits. The oversized case drops the upper bits, so 0x10000 + 640 is stored as 640.
  const Case cases[] = {
      {"640 x 480 at 24 bits, uncompressed", 640, 480, 24, false,
       {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x02, 0xE0, 0x01, 0x18, 0}},
      {"640 x 480 at 32 bits, compressed", 640, 480, 32, true,
       {0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x02, 0xE0, 0x01, 0x20, 0}},
      {"100 x 50 at 8 bits, compressed", 100, 50, 8, true,
       {0, 1, 9, 0, 0, 0, 1, 0x18, 0, 0, 0, 0, 0x64, 0, 0x32, 0, 8, 0}},
      {"100 x 50 at 8 bits, uncompressed", 100, 50, 8, false,
       {0, 1, 1, 0, 0, 0, 1, 0x18, 0, 0, 0, 0, 0x64, 0, 0x32, 0, 8, 0}},
      {"16 bits, uncompressed", 3, 1, 16, false, {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, 0x10, 0}},
      {"0 x 0 at 16 bits, compressed", 0, 0, 16, true, {0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0}},
      {"65535 x 65535", 65535, 65535, 24, false,
       {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x18, 0}},
      {"larger sizes keep their low 16 bits", 0x10000 + 640, 0x30000 + 480, 24, false,
       {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x02, 0xE0, 0x01, 0x18, 0}},
  };
  const PaletteSource palette = testPalette();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The palette is passed at every depth, so the cases above 8 bits also show that it is ignored
    // there.
    const Written w = writeHeader(c.width, c.height, c.bitsPerPixel, c.compressed, &palette);
    EXPECT_EQ(w.result, ResultSuccess) << resultName(w.result);
    EXPECT_EQ(w.allocations, 0);
    // Must stop the test here, because the slice below would read past the end of a shorter file.
    ASSERT_GE(w.file.size(), 18u);
    EXPECT_EQ(Bytes(w.file.begin(), w.file.begin() + 18), c.header);
    if (c.bitsPerPixel != 8) {
      EXPECT_EQ(w.file.size(), 18u) << "a color map only at 8 bits";
      EXPECT_EQ(w.writes, 1);
      continue;
    }
    ASSERT_EQ(w.file.size(), 18u + 768u);
    // One write for the header and one for the complete color map, not one per entry.
    EXPECT_EQ(w.writes, 2);
    for (std::size_t i = 0; i < 256; ++i) {
      const PaletteEntry& entry = palette.entries[i];
      const Bytes want = {entry.blue, entry.green, entry.red};
      // Entry i takes bytes 18 + 3i to 20 + 3i, so entry 255 ends at 785, the last byte of the
      // file.
      EXPECT_EQ(Bytes(w.file.begin() + static_cast<std::ptrdiff_t>(18 + 3 * i),
                      w.file.begin() + static_cast<std::ptrdiff_t>(21 + 3 * i)),
                want)
          << "color map entry " << i;
    }
  }
}

// One entry of blue 0x10, green 0x20, red 0x30, reserved 0xFF becomes 10 20 30.
TEST(HeaderWriter, ColorMapEntriesDropTheReservedByte) {
  PaletteSource palette{};
  // The first and last entries are set and the rest stay zero. A reserved byte written by mistake
  // would show as FF at offset 21, where entry 1 must start with zeros.
  palette.entries[0] = {0x10, 0x20, 0x30, 0xFF};
  palette.entries[255] = {0x01, 0x02, 0x03, 0xFF};
  const Written w = writeHeader(1, 1, 8, false, &palette);
  ASSERT_EQ(w.result, ResultSuccess);
  ASSERT_EQ(w.file.size(), 786u);
  EXPECT_EQ(Bytes(w.file.begin() + 18, w.file.begin() + 24), (Bytes{0x10, 0x20, 0x30, 0, 0, 0}));
  EXPECT_EQ(Bytes(w.file.end() - 3, w.file.end()), (Bytes{0x01, 0x02, 0x03}));
}

// Any write that falls short fails the header.
TEST(HeaderWriter, ShortWritesFail) {
  // A case uses one of two faults: shortening a chosen write, or a limit on the total bytes. The
  // unused one is switched off by shortenNth 0 or budget -1.
  struct Case {
    const char* name;
    int bitsPerPixel;
    int shortenNth;    // 0: use the budget instead
    int accepted;      // bytes that write takes
    int64_t budget;    // total bytes the file system accepts
  };
  // Both budgets are one byte too small: 17 of the 18 header bytes, and 785 of the 786 bytes with
  // the color map.
  const Case cases[] = {
      {"10 bytes of the header", 24, 1, 10, -1},
      {"none of the header", 32, 1, 0, -1},
      {"17 bytes in all", 16, 0, 0, 17},
      {"10 bytes of the header, at 8 bits", 8, 1, 10, -1},
      {"the header, then part of the color map", 8, 2, 100, -1},
      {"the header, then none of the color map", 8, 2, 0, -1},
      {"all but the last color map byte", 8, 0, 0, 18 + 767},
  };
  const PaletteSource palette = testPalette();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault must be armed before writeHeader, which does the writing itself.
    if (c.shortenNth > 0) oravikShortenWrite(c.shortenNth, c.accepted, OravikFailOnce);
    if (c.budget >= 0) oravikLimitWrites(c.budget);
    const Written w = writeHeader(640, 480, c.bitsPerPixel, true, &palette);
    // Shows that the failure came from the injected fault. It has to be asked before the reset,
    // which in turn keeps the fault out of the next case.
    EXPECT_TRUE(oravikFaultTriggered());
    oravikResetFaults();
    EXPECT_EQ(w.result, ResultWriteFailed) << resultName(w.result);
  }
}
