// SPDX-License-Identifier: MIT
// The host's pixel work: TGA pixel codes to RGBA and back, palettes, and the
// choice of output layouts.
#include <gtest/gtest.h>

#include "Pixels.h"
#include "RowShape.h"

namespace tgahost {
namespace {

// Covers all 65536 codes. Bit 15 holds no color and is lost on the way, so 0x8001 comes back as
// 0x0001, which is why the expected value is masked with 0x7FFF.
TEST(FiveFiveFive, EveryValueSurvivesUnpackAndPack) {
  for (unsigned value = 0; value < 0x10000; ++value) {
    const auto pixel = static_cast<std::uint16_t>(value);
    ASSERT_EQ(pack555(unpack555(pixel)), pixel & 0x7FFF) << "pixel " << value;
  }
}

TEST(FiveFiveFive, ChannelsSpreadOverTheWholeByteRange) {
  struct Case {
    std::uint16_t pixel;
    Rgba color;
  };
  // Five bits widen to eight by repeating the top three bits below: 16 gives 128 + 4 = 132, 1
  // gives 8 + 0 = 8, and 31 reaches 255. A shift by three alone would stop at 248.
  const Case cases[] = {
      {0x7C00, {255, 0, 0, 255}},     // red in bits 10-14
      {0x03E0, {0, 255, 0, 255}},     // green in bits 5-9
      {0x001F, {0, 0, 255, 255}},     // blue in bits 0-4
      {0x801F, {0, 0, 255, 255}},     // bit 15 is ignored
      {0x4210, {132, 132, 132, 255}}, // 16 of 31 in each channel
      {0x0421, {8, 8, 8, 255}},       // 1 of 31
      {0x0000, {0, 0, 0, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(unpack555(c.pixel), c.color) << std::hex << c.pixel;
  // 255, 128 and 7 shift down to 31, 16 and 0, and 0x7C00 + 0x0200 is 0x7E00. Blue 7 vanishes
  // because it lies below the lowest of the five bits kept.
  EXPECT_EQ(pack555(Rgba{255, 128, 7, 0}), 0x7E00);  // 8-bit channels keep their top five bits
}

// One pixel per layout, with differing bytes where the layout has several channels, so that a
// swapped channel shows. The count of 2 makes index 1 the last valid entry and index 2 the first
// one past it.
TEST(RowConversion, EachLayoutReadsItsOwnByteOrder) {
  Palette palette;
  palette.count = 2;
  palette.colors[1] = Rgba{10, 20, 30, 255};
  using Bytes = std::vector<std::uint8_t>;
  const std::vector<std::tuple<Layout, Bytes, Rgba>> cases = {
      {Layout::Gray8, {77}, {77, 77, 77, 255}},
      {Layout::GrayAlpha8, {77, 9}, {77, 77, 77, 9}},
      {Layout::Index8, {1}, {10, 20, 30, 255}},
      {Layout::Index8, {2}, {0, 0, 0, 0}},  // past the palette's count: transparent black
      {Layout::Rgb8, {1, 2, 3}, {1, 2, 3, 255}},
      {Layout::Rgba8, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {Layout::Tga16, {0x1F, 0x7C}, {255, 0, 255, 255}},  // little-endian 0x7C1F
      {Layout::Tga24, {1, 2, 3}, {3, 2, 1, 255}},         // blue, green, red
      {Layout::Tga32, {1, 2, 3, 4}, {3, 2, 1, 4}},        // blue, green, red, alpha
  };
  for (const auto& [layout, bytes, color] : cases) {
    Rgba out;
    toRgba(layout, bytes.data(), 1, palette, &out);
    EXPECT_EQ(out, color) << layoutName(layout);
    // A color alone does not name a palette index; the way back to indices needs a color table,
    // which DirectColorsBecomeIndicesOfTheColorTable covers.
    if (layout == Layout::Index8) continue;
    // And back: the same bytes, alpha dropped where the layout has none.
    std::vector<std::uint8_t> back(bytes.size());
    // The return trip is exact for these samples: equal channels of 77 weigh back to gray 77, and
    // (255, 0, 255) packs to 0x7C1F with bit 15 clear.
    fromRgba(&color, 1, layout, nullptr, back.data());
    EXPECT_EQ(back, bytes) << layoutName(layout);
  }
}

// Gray levels and indices are both copied as they are, with no color table given. The file's
// palette gives them their colors, so a lookup here would change the image.
TEST(RowConversion, IndicesPassUnchangedToAnEightBitFile) {
  Palette palette = grayRamp();
  const std::vector<std::uint8_t> row = {0, 5, 255, 7};
  std::vector<std::uint8_t> out(4);
  std::vector<Rgba> scratch;
  convertRow(Layout::Gray8, row.data(), palette, Layout::Index8, out.data(), 4, nullptr, scratch);
  EXPECT_EQ(out, row);
  // Entry 5 is used by the row and no longer matches the gray ramp, so a conversion that went
  // through the colors could not pass unnoticed.
  palette.colors[5] = Rgba{1, 2, 3, 255};
  convertRow(Layout::Index8, row.data(), palette, Layout::Index8, out.data(), 4, nullptr, scratch);
  EXPECT_EQ(out, row);
}

// Follows the two passes of an 8-bit output: first the colors of the rows are collected in the
// table, then the same table turns each pixel into its index. A color has to be in the table
// before its row is converted.
TEST(RowConversion, DirectColorsBecomeIndicesOfTheColorTable) {
  const std::vector<std::uint8_t> row = {1, 2, 3, 9, 9, 9, 1, 2, 3};  // BGR, BGR, BGR
  ColorTable table;
  std::vector<Rgba> rgba(3);
  toRgba(Layout::Tga24, row.data(), 3, Palette{}, rgba.data());
  ASSERT_TRUE(table.addRow(rgba.data(), 3));
  ASSERT_EQ(table.count(), 2);
  std::vector<std::uint8_t> out(3);
  std::vector<Rgba> scratch;
  convertRow(Layout::Tga24, row.data(), Palette{}, Layout::Index8, out.data(), 3, &table, scratch);
  // Indices follow the order of first appearance: (3, 2, 1) gets 0, (9, 9, 9) gets 1, and the
  // third pixel finds its color again at 0.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 1, 0}));
  const Palette palette = table.palette();
  EXPECT_EQ(palette.count, 2);
  EXPECT_EQ(palette.colors[0], (Rgba{3, 2, 1, 255}));
}

// The colors differ in red alone, so color i gets index i. Once the table is full, a color it
// already holds is still accepted; a 257th is refused and marks the table as overflowed, while the
// count stays at 256 and lookups go on working.
TEST(ColorTable, HoldsAtMost256ColorsAndIgnoresAlpha) {
  ColorTable table;
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(table.add(Rgba{static_cast<std::uint8_t>(i), 1, 2, 255}));
  EXPECT_TRUE(table.add(Rgba{7, 1, 2, 0})) << "the same color with another alpha is not a new color";
  EXPECT_FALSE(table.add(Rgba{0, 0, 0, 255}));
  EXPECT_TRUE(table.overflowed());
  EXPECT_EQ(table.count(), 256);
  EXPECT_EQ(table.indexOf(Rgba{200, 1, 2, 255}), 200);
}

// Each variant breaks one condition: a single channel of a single entry, the count, or the
// opacity. A ramp that passed despite one of these would lose that difference if its indices were
// taken for gray levels.
TEST(Palettes, OnlyTheFullIdentityRampIsGray) {
  EXPECT_TRUE(isGrayRamp(grayRamp()));
  Palette almost = grayRamp();
  almost.colors[128].b = 0;
  EXPECT_FALSE(isGrayRamp(almost));
  Palette short_ = grayRamp();
  short_.count = 16;
  EXPECT_FALSE(isGrayRamp(short_));
  Palette seeThrough = grayRamp();
  seeThrough.colors[3].a = 0;
  EXPECT_FALSE(isGrayRamp(seeThrough));
}

// Palette entries are stored blue, green, red, reserved, so {1, 2, 3, 0} becomes (3, 2, 1). The
// reserved bytes are judged over the whole palette: entry 0 is transparent here because other
// entries within the count have a nonzero byte.
TEST(Palettes, TheReservedByteIsAlphaOnlyWhenAskedAndUsed) {
  BitmapDescriptor bitmap{};
  bitmap.paletteCount = 3;
  bitmap.palette[0] = PaletteEntry{1, 2, 3, 0};
  bitmap.palette[1] = PaletteEntry{4, 5, 6, 128};
  bitmap.palette[2] = PaletteEntry{7, 8, 9, 255};
  bitmap.palette[3] = PaletteEntry{0, 0, 0, 77};  // past the count
  const Palette withAlpha = paletteOf(bitmap, true);
  EXPECT_EQ(withAlpha.count, 3);
  EXPECT_EQ(withAlpha.colors[0], (Rgba{3, 2, 1, 0}));
  EXPECT_EQ(withAlpha.colors[1], (Rgba{6, 5, 4, 128}));
  EXPECT_EQ(withAlpha.colors[2], (Rgba{9, 8, 7, 255}));
  // The 77 past the count is not read; the entry stays opaque black.
  EXPECT_EQ(withAlpha.colors[3], (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(paletteOf(bitmap, false).colors[1], (Rgba{6, 5, 4, 255}));
  // A fourth byte left 0 in every entry is unused, not transparent.
  for (int i = 0; i < 3; ++i) bitmap.palette[i].reserved = 0;
  // With the three counted entries at 0, the byte is taken as unused even though alpha was asked
  // for. Entry 3 still holds 77, which must not count as use.
  EXPECT_EQ(paletteOf(bitmap, true).colors[0], (Rgba{3, 2, 1, 255}));
}

TEST(OutputLayouts, PngLayoutLosesNothingAndDropsOnlyUselessAlpha) {
  // Builds the stats as a pass over the rows would leave them. Layouts that store no alpha of
  // their own take default stats in the cases below.
  auto alpha = [](int low, int high) {
    ImageStats stats;
    stats.alphaMin = low;
    stats.alphaMax = high;
    return stats;
  };
  struct Case {
    Layout source;
    ImageStats stats;
    Layout png;
  };
  // Alpha goes when it is 255 throughout, or 0 throughout in a Tga32 source. A constant 7 stays,
  // because dropping it would turn a translucent image opaque.
  const Case cases[] = {
      {Layout::Gray8, {}, Layout::Gray8},
      {Layout::Index8, {}, Layout::Index8},
      {Layout::Tga16, {}, Layout::Rgb8},
      {Layout::Tga24, {}, Layout::Rgb8},
      {Layout::Tga32, alpha(0, 255), Layout::Rgba8},
      {Layout::Tga32, alpha(255, 255), Layout::Rgb8},
      {Layout::Tga32, alpha(0, 0), Layout::Rgb8},  // alpha left unused by the writer: opaque
      {Layout::Tga32, alpha(7, 7), Layout::Rgba8},
      {Layout::Rgba8, alpha(0, 0), Layout::Rgba8},  // a PNG that is transparent stays so
      {Layout::Rgba8, alpha(255, 255), Layout::Rgb8},
      {Layout::GrayAlpha8, alpha(255, 255), Layout::Gray8},
      {Layout::GrayAlpha8, alpha(3, 255), Layout::GrayAlpha8},
  };
  for (const Case& c : cases) EXPECT_EQ(pngLayoutFor(c.source, c.stats), c.png) << layoutName(c.source);
}

// GrayAlpha8 goes to 32 bits although it takes only 16 in memory: a 16-bit TGA pixel has five bits
// a channel and one spare, too few for an 8-bit gray with its alpha.
TEST(OutputLayouts, DefaultTgaDepthKeepsTheSourceDepthOrWhatThePngHolds) {
  EXPECT_EQ(defaultTgaDepth(Layout::Gray8), 8);
  EXPECT_EQ(defaultTgaDepth(Layout::Index8), 8);
  EXPECT_EQ(defaultTgaDepth(Layout::Tga16), 16);
  EXPECT_EQ(defaultTgaDepth(Layout::Rgb8), 24);
  EXPECT_EQ(defaultTgaDepth(Layout::Tga24), 24);
  EXPECT_EQ(defaultTgaDepth(Layout::GrayAlpha8), 32);
  EXPECT_EQ(defaultTgaDepth(Layout::Rgba8), 32);
  EXPECT_EQ(defaultTgaDepth(Layout::Tga32), 32);
}

TEST(Gray, EveryColorGivesTheRoundedWeightedSum) {
  // All 2^24 colors against the plain division, rounded half up.
  for (std::uint32_t r = 0; r < 256; ++r) {
    for (std::uint32_t g = 0; g < 256; ++g) {
      for (std::uint32_t b = 0; b < 256; ++b) {
        const std::uint32_t sum = 299 * r + 587 * g + 114 * b;
        const std::uint32_t expected = sum / 1000 + (sum % 1000 >= 500 ? 1 : 0);
        // A plain comparison keeps the assertion macros out of a loop that runs over 16 million
        // times, and FAIL returns at the first wrong color. The int{} makes the result print as a
        // number and not as a character.
        if (grayOf(r, g, b) != expected) {
          FAIL() << "(" << r << ", " << g << ", " << b << ") gives " << int{grayOf(r, g, b)} << ", not " << expected;
        }
      }
    }
  }
}

// Every stored layout to every caller layout, with and without forced
// opacity, at widths on both sides of the vector kernels' steps, stored
// straight, staged and streamed (past a chunk of 1024 pixels, into a
// destination off every alignment); the expected bytes are worked out here,
// pixel by pixel, from the layouts' definitions.
TEST(RowShapes, EveryLayoutToEveryShapeAtEveryWidth) {
  // Five entries leave indices 5 and 6 of the test rows unmapped. Entry 2, (80, 195, 14, 90), is
  // the one that is not fully opaque, so it shows whether alpha is carried or forced.
  Palette palette;
  palette.count = 5;
  for (int i = 0; i < 5; ++i) {
    palette.colors[static_cast<std::size_t>(i)] =
        Rgba{static_cast<std::uint8_t>(40 * i), static_cast<std::uint8_t>(255 - 30 * i), static_cast<std::uint8_t>(7 * i),
             static_cast<std::uint8_t>(i == 2 ? 90 : 255)};
  }
  struct Channels {
    unsigned r, g, b, a;
    bool unmapped;  // a palette index past the color map
  };
  const auto widen5 = [](unsigned v) { return (v << 3) | (v >> 2); };
  // Kept apart from toRgba and RowShape on purpose of comparison: if the expected values came from
  // the code under test, an error in it would appear on both sides and cancel out.
  const auto decode = [&](Layout layout, const std::uint8_t* p) -> Channels {
    switch (layout) {
      case Layout::Gray8: return {p[0], p[0], p[0], 255, false};
      case Layout::GrayAlpha8: return {p[0], p[0], p[0], p[1], false};
      case Layout::Index8: {
        // The 5 repeats palette.count; the two have to change together. An unmapped index is
        // transparent black, and the flag lets the forced-opacity rule below tell it from a mapped
        // transparent color.
        if (p[0] >= 5) return {0, 0, 0, 0, true};
        const Rgba& c = palette.colors[p[0]];
        return {c.r, c.g, c.b, c.a, false};
      }
      case Layout::Rgb8: return {p[0], p[1], p[2], 255, false};
      case Layout::Rgba8: return {p[0], p[1], p[2], p[3], false};
      case Layout::Tga16:
      case Layout::Tga16Alpha: {
        const unsigned v = p[0] | (p[1] << 8u);
        // Tga16 ignores bit 15, while Tga16Alpha reads it as an on/off alpha: 0x8000 is opaque
        // black there and 0x0000 transparent black.
        const unsigned a = layout == Layout::Tga16 ? 255u : (v & 0x8000u) != 0 ? 255u : 0u;
        return {widen5((v >> 10) & 31), widen5((v >> 5) & 31), widen5(v & 31), a, false};
      }
      case Layout::Tga24: return {p[2], p[1], p[0], 255, false};
      case Layout::Tga32: return {p[2], p[1], p[0], p[3], false};
    }
    return {};
  };
  const auto grayLevel = [](const Channels& c) {
    const unsigned sum = 299 * c.r + 587 * c.g + 114 * c.b;
    return sum / 1000 + (sum % 1000 >= 500 ? 1 : 0);
  };
  const Layout layouts[] = {Layout::Gray8, Layout::GrayAlpha8, Layout::Index8, Layout::Rgb8, Layout::Rgba8,
                            Layout::Tga16, Layout::Tga16Alpha, Layout::Tga24, Layout::Tga32};
  const Shape shapes[] = {Shape::Rgba8, Shape::Rgb8, Shape::Gray8, Shape::GrayAlpha8};
  // The processor's byte shuffles where it has them, and the plain loops.
  for (const int mode : {0, 1, 2, 3}) {  // shuffles, plain loops, shuffles staged, shuffles streamed
    const bool shuffles = mode != 1;
    const RowShape::Store store = mode == 2 ? RowShape::Store::Staged : mode == 3 ? RowShape::Store::Streamed : RowShape::Store::Direct;
    const bool streaming = store != RowShape::Store::Direct;
    // A static switch, not a setting of one shaper, so it is set before the shapers of this mode
    // are built.
    RowShape::allowShuffles(shuffles);
    for (const Layout layout : layouts) {
      const std::size_t size = static_cast<std::size_t>(bytesPerPixel(layout));
      for (const std::size_t width : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{5}, std::size_t{6},
                                      std::size_t{7}, std::size_t{8}, std::size_t{11}, std::size_t{12}, std::size_t{19},
                                      std::size_t{35}, std::size_t{67}, std::size_t{1024}, std::size_t{2085}}) {
        // The long rows matter to the staged and streamed stores, which work in chunks: 2085 is
        // two chunks of 1024 and a tail of 37. Direct stores skip them.
        if (width >= 1024 && !streaming) continue;
        std::vector<std::uint8_t> row(width * size);
        // 97 is odd, so each run of 256 bytes holds every byte value once, and neighboring bytes
        // differ enough to show a misplaced channel.
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>((i * 97 + 13) % 256);
        if (layout == Layout::Index8) {
          for (std::size_t x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(x % 7);  // 5 and 6 are past the map
        }
        for (const Shape shape : shapes) {
          for (const int force : {0, 1, 2}) {  // as stored, opaque, every pixel opaque
            SCOPED_TRACE(std::string(layoutName(layout)) + " width " + std::to_string(width) + " shape " +
                         std::to_string(static_cast<int>(shape)) + " force " + std::to_string(force));
            RowShape shaper(layout, palette, shape, force == 1, force == 2);
            shaper.setStore(store);
            const std::size_t out = RowShape::bytesOf(shape);
            // Width 19 starts 3 bytes in and 2085 starts 5 bytes in, while 1024 starts at 0, so
            // both shifted and unshifted destinations are tried.
            const std::size_t skew = streaming ? width % 16 : 0;  // the destination's offset from a 16-byte boundary
            // The extra byte at the end and the skew bytes in front keep their 0xEE only if the
            // shaper stays within the row; the comparison below covers them too.
            std::vector<std::uint8_t> got(skew + width * out + 1, 0xEE);
            shaper(row.data(), width, got.data() + skew);
            std::vector<std::uint8_t> expected(skew, 0xEE);  // nothing written before the row
            for (std::size_t x = 0; x < width; ++x) {
              const Channels c = decode(layout, row.data() + x * size);
              // Index 6 shows the difference between the two kinds of force: force 1 leaves its
              // alpha at 0, since no color is mapped to it, and force 2 makes it 255. Its color is
              // black either way.
              const unsigned a = force == 2 || (force == 1 && !c.unmapped) ? 255 : c.a;
              const auto gray = static_cast<std::uint8_t>(grayLevel(c));
              switch (shape) {
                case Shape::Rgba8: expected.insert(expected.end(), {std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b), std::uint8_t(a)}); break;
                case Shape::Rgb8: expected.insert(expected.end(), {std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b)}); break;
                case Shape::Gray8: expected.push_back(gray); break;
                case Shape::GrayAlpha8: expected.insert(expected.end(), {gray, std::uint8_t(a)}); break;
              }
            }
            expected.push_back(0xEE);  // nothing written past the row
            ASSERT_EQ(got, expected) << "mode " << mode;
          }
        }
      }
    }
  }
  // Leaves the switch on whichever mode ran last, so that tests after this one do not depend on
  // the order of the modes.
  RowShape::allowShuffles(true);
}

// Both calls add to the same stats. Alpha is the fourth byte of each Tga32 pixel, and the largest
// index sits in the middle of its row, so taking just the first or last one would not pass.
TEST(Stats, AlphaRangeAndLargestIndex) {
  ImageStats stats;
  const std::vector<std::uint8_t> bgra = {0, 0, 0, 40, 0, 0, 0, 200};
  gatherStats(Layout::Tga32, bgra.data(), 2, stats);
  EXPECT_EQ(stats.alphaMin, 40);
  EXPECT_EQ(stats.alphaMax, 200);
  const std::vector<std::uint8_t> indices = {3, 90, 12};
  gatherStats(Layout::Index8, indices.data(), 3, stats);
  EXPECT_EQ(stats.maxIndex, 90);
}

}  // namespace
}  // namespace tgahost
