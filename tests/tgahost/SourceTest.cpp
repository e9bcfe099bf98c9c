// SPDX-License-Identifier: MIT
// Reading TGA files through the module as tgatool does: bands of rows for
// uncompressed files, the whole selection only for RLE files that must be
// reordered, and no allocation for a header the file cannot back.
#include <gtest/gtest.h>

#include <filesystem>

#include "Ordinals.h"
#include "Source.h"
#include "TestFiles.h"
#include "ToolFixtures.h"
#include "oravik_test.h"

#ifndef TGA_MODULE_PATH
#error TGA_MODULE_PATH names the built module
#endif

namespace tooltest {
namespace {

using tgahost::Status;
using tgahost::TgaSource;
const tgahost::Module& module() {
  static tgahost::Module* loaded = [] {
    auto* m = new tgahost::Module;
    std::string reason;
    if (!m->open(TGA_MODULE_PATH, reason)) {
      ADD_FAILURE() << reason;
      std::abort();
    }
    return m;
  }();
  return *loaded;
}

struct Layout {
  bool rle;
  bool topDown;
};

std::string describe(const Layout& l) {
  return std::string(l.rle ? "RLE" : "uncompressed") + (l.topDown ? " top-down" : " bottom-up");
}

const Layout kLayouts[] = {{false, false}, {false, true}, {true, false}, {true, true}};

class TgaSourceTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 5;
  static constexpr int kHeight = 11;

  std::string writeImage(const Layout& l) {
    TgaFixture fixture;
    fixture.depth = 24;
    fixture.rle = l.rle;
    fixture.topDown = l.topDown;
    fixture.width = kWidth;
    fixture.height = kHeight;
    fixture.pixels = pixels;
    return dir.write("image.tga", makeTga(fixture));
  }

  Bytes rowOf(int y) const {
    const auto begin = pixels.begin() + y * kWidth * 3;
    return Bytes(begin, begin + kWidth * 3);
  }

  tgatest::ScratchDir dir;
  Bytes pixels = samplePixels(kWidth, kHeight, 3, 7);
};

TEST_F(TgaSourceTest, RowsComeTopFirstInEveryLayoutAndBandSize) {
  for (const Layout& l : kLayouts) {
    for (const std::size_t bandBytes : {std::size_t{1}, std::size_t{kWidth * 3 * 4}, std::size_t{1} << 20}) {
      SCOPED_TRACE(describe(l) + ", band of " + std::to_string(bandBytes) + " bytes");
      const std::string path = writeImage(l);
      std::unique_ptr<TgaSource> source;
      ASSERT_TRUE(TgaSource::open(module(), path, source).ok());
      source->setBandBytes(bandBytes);
      ASSERT_TRUE(source->selectRows(2, 7).ok());
      std::vector<int> seen;
      Status status = source->forEachRow([&](int y, const std::uint8_t* row) {
        seen.push_back(y);
        EXPECT_EQ(Bytes(row, row + kWidth * 3), rowOf(y + 2)) << "row " << y;
        return Status();
      });
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    }
  }
}

TEST_F(TgaSourceTest, MemoryHeldIsABandForUncompressedFilesAndReorderedRleRowsGoToAScratchFile) {
  const std::size_t rowBytes = kWidth * 3;
  struct Case {
    Layout layout;
    std::size_t mostHeld;
    int spilled;
  };
  // Bands of 3 rows; top-down files stream; a bottom-up RLE file spills the
  // rows selected (all 11) and holds none of them.
  const Case cases[] = {{{false, false}, 3 * rowBytes, 0},
                        {{false, true}, 0, 0},
                        {{true, true}, 0, 0},
                        {{true, false}, 0, kHeight}};
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.layout));
    const tgatest::ScratchDir scratch;
    std::unique_ptr<TgaSource> source;
    ASSERT_TRUE(TgaSource::open(module(), writeImage(c.layout), source).ok());
    source->setBandBytes(3 * rowBytes);
    source->setScratchFolder(tgatest::utf8(scratch.path()));
    ASSERT_TRUE(source->forEachRow([](int, const std::uint8_t*) { return Status(); }).ok());
    EXPECT_EQ(source->peakHeldBytes(), c.mostHeld);
    EXPECT_EQ(source->spilledRows(), c.spilled);
#if !defined(_WIN32)
    // The scratch file has no name in the folder, even while it is in use.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
#endif
    source.reset();
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  }
}

TEST_F(TgaSourceTest, RowsAskedBottomFirstAreServedFromBandsThatEndAtThem) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(describe(l));
    std::unique_ptr<TgaSource> source;
    ASSERT_TRUE(TgaSource::open(module(), writeImage(l), source).ok());
    source->setBandBytes(4 * kWidth * 3);
    oravikCountCalls(1);
    oravikResetCallCounts();
    for (int y = kHeight - 1; y >= 0; --y) {
      const std::uint8_t* row = nullptr;
      ASSERT_TRUE(source->row(y, row).ok());
      EXPECT_EQ(Bytes(row, row + kWidth * 3), rowOf(y)) << "row " << y;
    }
    const std::int64_t opens = oravikCallCount(ordinal::fileOpen);
    oravikCountCalls(0);
    // Uncompressed: 11 rows in bands of 4 ending at rows 10, 6 and 2; RLE: one load of them all.
    EXPECT_EQ(opens, l.rle ? 1 : 3);
  }
}

TEST_F(TgaSourceTest, AnRleHeaderTheFileCannotHoldIsRefusedBeforeAllocating) {
  tgatest::TgaBuilder builder;
  builder.imageType(10).size(65535, 65535).depth(32);
  Bytes packets;
  tgatest::appendRun(packets, 128, {1, 2, 3, 4});
  builder.withPixels(packets);
  const std::string path = dir.write("huge.tga", builder.bytes());
  std::unique_ptr<TgaSource> source;
  ASSERT_TRUE(TgaSource::open(module(), path, source).ok());
  const Status status = source->forEachRow([](int, const std::uint8_t*) { return Status(); });
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.what().find("too short"), std::string::npos) << status.message();
  EXPECT_EQ(source->peakHeldBytes(), 0u);
}

TEST_F(TgaSourceTest, EightBitFilesBringTheirPaletteOrTheGrayRamp) {
  TgaFixture mapped;
  mapped.kind = Kind::ColorMapped;
  mapped.depth = 8;
  mapped.width = 2;
  mapped.height = 1;
  mapped.pixels = {0, 2};
  mapped.colorMap = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // three entries, blue-green-red
  std::unique_ptr<TgaSource> source;
  ASSERT_TRUE(TgaSource::open(module(), dir.write("mapped.tga", makeTga(mapped)), source).ok());
  EXPECT_EQ(source->layout(), tgahost::Layout::Index8);
  EXPECT_EQ(source->palette().count, 3);
  EXPECT_EQ(source->palette().colors[2], (tgahost::Rgba{9, 8, 7, 255}));

  TgaFixture gray = mapped;
  gray.kind = Kind::Gray;
  gray.colorMap.clear();
  ASSERT_TRUE(TgaSource::open(module(), dir.write("gray.tga", makeTga(gray)), source).ok());
  EXPECT_EQ(source->layout(), tgahost::Layout::Gray8);
}

}  // namespace
}  // namespace tooltest
