// SPDX-License-Identifier: MIT
// The color map reader over real files: palettes from every entry width,
// maps placed at their first entry index, gray ramps, skipped maps and the
// size limits.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ColorMap.h"
#include "HeaderFacts.h"
#include "LoadSupport.h"
#include "Ordinals.h"
#include "TestFiles.h"
#include "TgaBuilder.h"
#include "oravik_test.h"

using loadtest::KernelFile;
using namespace tgatest;
namespace {

// A value none of the expected results, byte counts or entry counts can take. readMap plants it in
// the bitmap's two count fields before the call, so a case that expects it there checks that the
// reader left the field alone.
constexpr int32_t kUntouched = -7777;

// Arguments go blue, green, red, the order in which a stored entry holds its bytes, so the helpers
// below can pass map bytes straight through. The reserved byte defaults to 0, which the comparison
// also checks.
PaletteEntry color(int blue, int green, int red, int reserved = 0) {
  return {static_cast<uint8_t>(blue), static_cast<uint8_t>(green), static_cast<uint8_t>(red),
          static_cast<uint8_t>(reserved)};
}

// Packs 16-bit map entries low byte first: 0x7FFF becomes FF 7F. Values must lie in 0 to 0xFFFF,
// as bits above that are cut off by the cast.
Bytes le16s(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

// What one call of the reader left behind. The two sizes come from the header description, not
// from the reader, so they hold real values even where the reader fails.
struct MapResult {
  int32_t result = kUntouched;
  int32_t colorMapBytes = kUntouched;
  int32_t bytesPerPixel = kUntouched;
  BitmapDescriptor bitmap{};
  int64_t bytesConsumed = 0;  // file position after the call, from the first color map byte
};

// Writes the built file to a scratch directory, then takes the steps the reader depends on, in
// order: validate the header, describe it, seek to the color map, read. Validation has to come
// before the description because it can change the header, as in the case with declared entries
// but map type 0.
MapResult readMap(const TgaBuilder& file) {
  ScratchDir dir;
  const std::string path = dir.write("map.tga", file.bytes());
  tga::TgaHeader header;
  std::memcpy(&header, file.header.data(), sizeof header);
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
  // in a function that returns MapResult.
  EXPECT_EQ(tga::validateTgaHeader(header), ResultSuccess);

  const tga::HeaderFacts facts = tga::describeHeader(header);

  MapResult out;
  // What the driver seeks and reads rows by: the one description of the header.
  out.colorMapBytes = facts.colorMapBytes;
  out.bytesPerPixel = facts.bytesPerPixel;
  // Fills the descriptor with a nonzero pattern, so a palette byte that the reader forgets to set
  // shows up as 0xEE where 0 is wanted. The two counts get their marker afterwards, since the fill
  // would overwrite it.
  std::memset(&out.bitmap, 0xEE, sizeof out.bitmap);
  out.bitmap.colorCount = kUntouched;
  out.bitmap.paletteCount = kUntouched;
  KernelFile kernelFile(path);
  // The map follows the 18-byte header and the image id, whose length differs by file.
  const int64_t start = static_cast<int64_t>(18 + file.id.size());
  fileSeek(kernelFile.handle(), start, ORAVIK_SEEK_START);
  out.result = tga::readColorMap(kernelFile.handle(), facts, out.bitmap);
  // Relative to the map's first byte: 768 for a full map of 24-bit entries, whether read or
  // skipped, and 0 when the reader refuses the header's numbers before touching the file.
  out.bytesConsumed = kernelFile.position() - start;
  return out;
}

// A 2 by 1 image with a color map. The 16 zero pixel bytes behind the map give a reader that runs
// too far something to consume, which then shows in bytesConsumed.
TgaBuilder mapped(int type, int depth, int first, int length, int entryBits, Bytes entries) {
  TgaBuilder b;
  b.imageType(type).depth(depth).size(2, 1).colorMapType(1).colorMapFields(first, length, entryBits);
  b.withColorMap(std::move(entries)).withPixels(Bytes(16, 0));
  return b;
}

// One row of the reader table. Where paletteCount is kUntouched, the entry function is not called
// and black merely fills the field.
struct MapCase {
  const char* name;
  TgaBuilder file;
  int32_t result;
  int32_t colorMapBytes;
  int32_t bytesPerPixel;
  int32_t colorCount;
  int32_t paletteCount;  // entries handed to bitmapSetPalette; kUntouched: no call
  std::function<PaletteEntry(int)> entry;  // expected palette entry i, for i < paletteCount
  int64_t bytesConsumed;
};

}  // namespace

// Each row builds a file, runs it through readMap and compares the result, the sizes, the counts,
// the file position and the palette. Wanted palette entries are computed from the same bytes that
// went into the file.
TEST(ColorMap, ReaderTable) {
  const Bytes map768 = patternBytes(768, 3);
  const Bytes map1024 = patternBytes(1024, 4);
  const Bytes map12 = patternBytes(12, 5);
  const Bytes map300 = patternBytes(300, 8);
  auto from24 = [](const Bytes& m) {
    return [m](int i) { return color(m[3 * i], m[3 * i + 1], m[3 * i + 2]); };
  };
  // Stored entry k is palette entry first + k; the entries below first stay black.
  auto placedAt = [](int first, const Bytes& m) {
    // With first 2, palette entry 2 takes bytes 0 to 2 and entry 5 takes bytes 9 to 11. With first
    // 200 and 100 stored entries, the last one compared is 255, stored entry 55; the other 44 have
    // no place in the palette.
    return [first, m](int i) {
      const int k = i - first;
      return k < 0 ? color(0, 0, 0) : color(m[3 * k], m[3 * k + 1], m[3 * k + 2]);
    };
  };
  auto black = [](int) { return color(0, 0, 0); };
  auto ramp = [](int i) { return color(i, i, i); };
  // Components 1, 2, 3 in a 5-5-5 entry: v << 3 | v >> 2 gives 8, 16, 24; 31 gives 255.
  const int distinct555 = 1 | (2 << 5) | (3 << 10);
  auto from555 = [](int i) {
    // In stored order: 0x7FFF has all three fields at 31; 0x001F has just the low field, blue;
    // 0x8000 has nothing but the dropped bit 15, hence black; the last is distinct555.
    const PaletteEntry want[] = {color(255, 255, 255), color(255, 0, 0), color(0, 0, 0), color(8, 16, 24)};
    return want[i];
  };

  TgaBuilder withoutMapType = mapped(1, 8, 0, 2, 24, {1, 2, 3, 4, 5, 6});
  withoutMapType.colorMapType(0);  // validation gives it type 1: the entries are declared
  // Map type stays unset while the length field says 5: no map bytes are expected, yet colorCount
  // still reports the 5.
  TgaBuilder trueColorLengthOnly;
  trueColorLengthOnly.imageType(2).depth(24).size(2, 1).colorMapFields(0, 5, 24).withPixels(Bytes(6, 0));
  TgaBuilder gray8;
  gray8.imageType(3).depth(8).size(2, 1).withPixels(Bytes(2, 0));
  TgaBuilder gray16;
  gray16.imageType(3).depth(16).size(2, 1).withPixels(Bytes(4, 0));
  TgaBuilder cutShort = mapped(1, 8, 0, 256, 24, patternBytes(100, 6));
  // Without this the 16 pixel bytes would be taken for map data, and the read would end after 116
  // bytes instead of 100.
  cutShort.pixels.clear();

  // Map bytes are the length times the entry width rounded up to whole bytes, so four 15-bit
  // entries take 8. For color-mapped images the palette count is first index plus length, capped
  // at 256: 39 + 4 gives 43, 200 + 100 gives 256. The 8-bit entry 0x39 holds the two-bit fields 1,
  // 2, 3 from the low end, which scale to 0x55, 0xAA, 0xFF.
  const MapCase cases[] = {
      {"256 entries of 24 bits", mapped(1, 8, 0, 256, 24, map768), ResultSuccess, 768, 1, 256, 256, from24(map768), 768},
      {"RLE color-mapped reads alike", mapped(9, 8, 0, 256, 24, map768), ResultSuccess, 768, 1, 256, 256,
       from24(map768), 768},
      {"256 entries of 32 bits fill 1024 bytes", mapped(1, 8, 0, 256, 32, map1024), ResultSuccess, 1024, 1, 256, 256,
       [&](int i) { return color(map1024[4 * i], map1024[4 * i + 1], map1024[4 * i + 2], map1024[4 * i + 3]); },
       1024},
      {"16-bit entries: five bits per component, bit 15 dropped",
       mapped(1, 8, 0, 4, 16, le16s({0x7FFF, 0x001F, 0x8000, distinct555})), ResultSuccess, 8, 1, 4, 4, from555, 8},
      {"15-bit entries read like 16-bit ones", mapped(1, 8, 0, 4, 15, le16s({0x7FFF, 0x001F, 0x8000, distinct555})),
       ResultSuccess, 8, 1, 4, 4, from555, 8},
      {"16-bit entries: the middle levels 16 and 15 give 132 and 123",
       mapped(1, 8, 0, 2, 16, le16s({16 | (15 << 5) | (16 << 10), 15 | (16 << 5)})), ResultSuccess, 4, 1, 2, 2,
       [](int i) { return i == 0 ? color(132, 123, 132) : color(123, 132, 0); }, 4},
      {"8-bit entries: two bits per component", mapped(1, 8, 0, 2, 8, {0x39, 0xFF}), ResultSuccess, 2, 1, 2, 2,
       [](int i) { return i == 0 ? color(0x55, 0xAA, 0xFF) : color(0xFF, 0xFF, 0xFF); }, 2},
      {"0-bit entries take no bytes and give black", mapped(1, 8, 0, 3, 0, {}), ResultSuccess, 0, 1, 3, 3, black, 0},
      {"1-bit entries give black", mapped(1, 8, 0, 3, 1, {0xFF, 0xFF, 0xFF}), ResultSuccess, 3, 1, 3, 3, black, 3},
      {"2-bit entries give black", mapped(1, 8, 0, 3, 2, {0xFF, 0xFF, 0xFF}), ResultSuccess, 3, 1, 3, 3, black, 3},
      {"first index 2: stored entries 0 to 3 become palette entries 2 to 5", mapped(1, 8, 2, 4, 24, map12),
       ResultSuccess, 12, 1, 6, 6, placedAt(2, map12), 12},
      {"first index 1 with 16-bit entries", mapped(1, 8, 1, 3, 16, le16s({0x7FFF, 0x001F, distinct555})),
       ResultSuccess, 6, 1, 4, 4,
       [](int i) {
         // Entry 0 lies below the first index and has no stored entry, so the three stored ones
         // start at entry 1.
         const PaletteEntry want[] = {color(0, 0, 0), color(255, 255, 255), color(255, 0, 0), color(8, 16, 24)};
         return want[i];
       },
       6},
      {"first index past the length: palette entries 5 to 8", mapped(1, 8, 5, 4, 24, map12), ResultSuccess, 12, 1, 9,
       9, placedAt(5, map12), 12},
      {"first index 39", mapped(1, 8, 39, 4, 24, map12), ResultSuccess, 12, 1, 43, 43, placedAt(39, map12), 12},
      {"entries that would land past 255 are dropped", mapped(1, 8, 200, 100, 24, map300), ResultSuccess, 300, 1, 256,
       256, placedAt(200, map300), 300},
      {"first index 255 holds one entry", mapped(1, 8, 255, 4, 24, map12), ResultSuccess, 12, 1, 256, 256,
       placedAt(255, map12), 12},
      {"first index beyond the palette: every entry dropped", mapped(1, 8, 300, 4, 24, map12), ResultSuccess, 12, 1,
       256, 256, black, 12},
      {"RLE color-mapped places alike", mapped(9, 8, 39, 4, 24, map12), ResultSuccess, 12, 1, 43, 43,
       placedAt(39, map12), 12},
      {"declared entries without map type are read", withoutMapType, ResultSuccess, 6, 1, 2, 2,
       [](int i) { return i == 0 ? color(1, 2, 3) : color(4, 5, 6); }, 6},
      {"empty color map: no palette", mapped(1, 8, 0, 0, 24, {}), ResultSuccess, 0, 1, 0, kUntouched, black, 0},
      {"257 entries pass the byte limit but not the entry limit", mapped(1, 8, 0, 257, 16, patternBytes(514)),
       ResultBadFormat, 514, 1, kUntouched, kUntouched, black, 0},
      {"the limits hold whatever the first index", mapped(1, 8, 10, 257, 16, patternBytes(514)), ResultBadFormat, 514,
       1, kUntouched, kUntouched, black, 0},
      {"1200 bytes fail the byte limit", mapped(1, 8, 0, 300, 32, patternBytes(1200)), ResultBadFormat, 1200, 1,
       kUntouched, kUntouched, black, 0},
      {"color map cut short by the end of the file", cutShort, ResultReadFailed, 768, 1, kUntouched, kUntouched, black,
       100},
      {"true color skips its map with one seek", mapped(2, 24, 0, 300, 24, patternBytes(900)), ResultSuccess, 900, 3,
       256, kUntouched, black, 900},
      {"true color with only a length field", trueColorLengthOnly, ResultSuccess, 0, 3, 5, kUntouched, black, 0},
      {"8-bit true color gets the ramp; reserved bytes stay from the map",
       mapped(2, 8, 0, 2, 32, {9, 9, 9, 0x11, 9, 9, 9, 0x22}), ResultSuccess, 8, 1, 256, 256,
       [](int i) { return color(i, i, i, i == 0 ? 0x11 : i == 1 ? 0x22 : 0); }, 8},
      {"8-bit true color still has the map limits", mapped(2, 8, 0, 300, 24, patternBytes(900)), ResultBadFormat,
       900, 1, kUntouched, kUntouched, black, 0},
      {"8-bit true color with a map from index 39 keeps the ramp's 256", mapped(2, 8, 39, 4, 24, map12),
       ResultSuccess, 12, 1, 256, 256, ramp, 12},
      {"true color skips a map from index 39 and keeps its length as the count",
       mapped(2, 24, 39, 300, 24, patternBytes(900)), ResultSuccess, 900, 3, 256, kUntouched, black, 900},
      {"true color with a short skipped map from index 39", mapped(2, 16, 39, 4, 24, map12), ResultSuccess, 12, 2, 4,
       kUntouched, black, 12},
      {"8-bit gray gets the ramp", gray8, ResultSuccess, 0, 1, 256, 256, ramp, 0},
      {"16-bit gray: ramp counted, no palette", gray16, ResultSuccess, 0, 2, 256, kUntouched, black, 0},
      {"RLE gray alike", [&] { TgaBuilder b = gray8; b.imageType(11); return b; }(), ResultSuccess, 0, 1, 256, 256,
       ramp, 0},
  };

  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MapResult r = readMap(c.file);
    EXPECT_EQ(r.result, c.result) << "have " << resultName(r.result) << ", want " << resultName(c.result);
    EXPECT_EQ(r.colorMapBytes, c.colorMapBytes);
    EXPECT_EQ(r.bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(r.bitmap.colorCount, c.colorCount);
    EXPECT_EQ(r.bitmap.paletteCount, c.paletteCount);
    EXPECT_EQ(r.bytesConsumed, c.bytesConsumed);
    // kUntouched is negative, so rows without a palette skip the loop. The bound of 256 keeps a
    // wrong count in the table from indexing past the palette.
    for (int i = 0; i < c.paletteCount && i < 256; ++i) {
      const PaletteEntry want = c.entry(i);
      const PaletteEntry& have = r.bitmap.palette[i];
      // Fatal, so a wrong palette gives one message instead of up to 256; it also ends the
      // remaining rows.
      ASSERT_TRUE(have.blue == want.blue && have.green == want.green && have.red == want.red &&
                  have.reserved == want.reserved)
          << "palette entry " << i << ": have " << int{have.blue} << "/" << int{have.green} << "/" << int{have.red}
          << "/" << int{have.reserved} << ", want " << int{want.blue} << "/" << int{want.green} << "/"
          << int{want.red} << "/" << int{want.reserved};
    }
  }
}

TEST(ColorMap, EveryComponentWidthSpansTheFullRange) {
  // Entries of 3n bits hold three n-bit fields; a map lists every value v of
  // n bits as blue v, green max - v, red v. Each must come out as 0 for 0, 255
  // for the largest value, rising, and within 1 of the exact v * 255 / max.
  for (int n = 1; n < 8; ++n) {
    SCOPED_TRACE(testing::Message() << n << "-bit components");
    // For n = 3 there are 8 levels and 9-bit entries, which take 2 bytes. The widest, n = 7, has
    // 128 levels in 3 bytes, so the maps stay below the 256-entry limit.
    const int levels = 1 << n, max = levels - 1, entryBits = 3 * n, entryBytes = (entryBits + 7) / 8;
    Bytes map(static_cast<size_t>(levels * entryBytes), 0);
    for (int v = 0; v < levels; ++v) {
      // For n = 2 and v = 1 the fields are 1, 2, 1, packed as 1 + 8 + 16 = 0x19. The loop below
      // stores the bytes lowest first.
      const uint32_t packed = static_cast<uint32_t>(v | ((max - v) << n) | (v << (2 * n)));
      for (int b = 0; b < entryBytes; ++b) map[static_cast<size_t>(v * entryBytes + b)] = static_cast<uint8_t>(packed >> (8 * b));
    }
    const MapResult r = readMap(mapped(1, 8, 0, levels, entryBits, map));
    // Fatal, because after a failed read the palette may still hold the fill pattern and the
    // checks below would mean nothing.
    ASSERT_EQ(r.result, ResultSuccess);
    // Starts below 0 so that the strict comparison also accepts value 0 giving level 0.
    int previous = -1;
    for (int v = 0; v < levels; ++v) {
      const PaletteEntry& have = r.bitmap.palette[v];
      const double exact = v * 255.0 / max;
      EXPECT_LE(std::abs(have.blue - exact), 1.0) << "value " << v << " gave " << int{have.blue};
      EXPECT_EQ(have.red, have.blue) << "value " << v;
      // Green was stored as max - v, so it must equal the blue of the entry whose value is max -
      // v; this shows that both fields are scaled alike.
      EXPECT_EQ(have.green, r.bitmap.palette[max - v].blue) << "value " << v;
      EXPECT_GT(int{have.blue}, previous) << "value " << v;
      previous = have.blue;
    }
    EXPECT_EQ(r.bitmap.palette[0].blue, 0);
    EXPECT_EQ(r.bitmap.palette[max].blue, 255);
  }
}

// Counting is on for the whole of readMap, so the totals include kernel calls made by its file
// helper and header steps, not just those of the reader. The reset comes first so that calls from
// earlier tests do not add to them.
TEST(ColorMap, ReadsTheWholeMapWithOneReadAndAllocatesNothing) {
  oravikResetCallCounts();
  oravikCountCalls(1);
  const MapResult r = readMap(mapped(1, 8, 0, 256, 24, patternBytes(768)));
  oravikCountCalls(0);
  EXPECT_EQ(r.result, ResultSuccess);
  EXPECT_EQ(oravikCallCount(ordinal::fileRead), 1) << "fileRead";
  EXPECT_EQ(oravikCallCount(ordinal::memAlloc), 0) << "memAlloc";
  EXPECT_EQ(oravikCallCount(ordinal::bitmapSetPalette), 1) << "bitmapSetPalette";
}

// Source bits are numbered from the lowest bit of the first byte. Each destination byte takes up
// to eight of them, first bit highest, and a last partial byte is aligned to its low end: in the
// ten-bit case, bits 8 and 9 are 0 and 1 and give 0x01.
TEST(ColorMap, ExtractBitsTable) {
  struct Case {
    Bytes source;
    uint32_t offset, count;
    Bytes want;  // destination bytes written; the byte after them must stay untouched
  };
  const Case cases[] = {
      {{0xB2}, 0, 0, {0x00}},              // a count of 0 leaves one zero byte
      {{0xB2}, 1, 3, {0x04}},              // bits 1, 2, 3 = 1, 0, 0: the first bit taken is the most significant
      {{0x80, 0x01}, 7, 2, {0x03}},        // across a byte boundary
      {{0x1F, 0x00}, 0, 5, {0x1F}},        // a field of all ones reads the same either way
      {{0x01, 0x00}, 0, 5, {0x10}},        // ...a single low bit comes out reversed
      {{0x01}, 0, 8, {0x80}},              // eight bits fill exactly one byte
      {{0x01, 0x02}, 0, 10, {0x80, 0x01}}, // the ninth bit starts a fresh byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", count " << c.count);
    // One byte longer than the field, to catch writes past it. Starting from 0xCC instead of 0
    // also shows that the unused high bits of a partial byte are cleared.
    Bytes destination(c.want.size() + 1, 0xCC);
    tga::extractBits(destination.data(), c.source.data(), c.offset, c.count);
    EXPECT_EQ(Bytes(destination.begin(), destination.end() - 1), c.want);
    EXPECT_EQ(destination.back(), 0xCC) << "wrote past the field";
  }
}

// For a 5-bit field of 1, extractBits gives 0x10 and the table turns that into 0x08, which is 1 <<
// 3. The low bits stay 0 here, so this step alone does not take the largest value to 255.
TEST(ColorMap, BitReverseTableScalesEveryFieldWidth) {
  // extractBits + BitReverseTable turn an n-bit field v into v << (8 - n).
  for (uint32_t bits = 1; bits < 8; ++bits) {
    for (uint32_t v = 0; v < (1u << bits); ++v) {
      // Places the field at bit 3. Widths up to 5 end within the first byte; 6 and 7 run into the
      // second, which is why v >> 5 is stored there.
      const uint8_t source[2] = {static_cast<uint8_t>(v << 3), static_cast<uint8_t>(v >> 5)};
      uint8_t reversed = 0xCC;
      tga::extractBits(&reversed, source, 3, bits);
      ASSERT_EQ(tga::BitReverseTable[reversed], static_cast<uint8_t>(v << (8 - bits))) << bits << " bits, " << v;
    }
  }
}
