// SPDX-License-Identifier: MIT
// fltLoad through the built module, on files written byte by byte: every
// image type and depth, palettes, orientation, flags, row ranges, window
// sizes, every failure path, and what a load costs in memory.
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Ordinals.h"
#include "RecordingHost.h"
#include "LoadSupport.h"
#include "TestFiles.h"
#include "TgaBuilder.h"
#include "oravik_test.h"

using namespace tgatest;
using loadtest::pixelsWithRuns;
using loadtest::splitRows;
namespace {

constexpr int32_t kUntouched = LoadHost::kUntouched;

struct Shape {
  int type;
  int depth;
  int mapBits = 0;    // color map entry size; 0 with mapLength 0: no color map
  int mapFirst = 0;
  int mapLength = 0;
  int width = 23;
  int height = 17;
  bool topDown = false;
  int idLength = 0;
  bool rightToLeft = false;  // descriptor bit 4: each row stored rightmost pixel first
};

struct Fixture {
  TgaBuilder file;
  std::vector<Bytes> fileRows;  // in the order the file stores them
  size_t rowBytes;
  int32_t colorCount;
  int32_t paletteCount;  // entries the bitmap is given; kUntouched when it gets none
  std::vector<PaletteEntry> palette;
  int32_t orientation;
  int32_t colorOrder;
};

PaletteEntry entry(int b, int g, int r, int reserved = 0) {
  return {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), static_cast<uint8_t>(reserved)};
}

// Stored color map entry i as a palette color, worked out here on its own terms.
PaletteEntry mapColor(const Bytes& map, int bits, int i) {
  const size_t entryBytes = static_cast<size_t>(bits + 7) / 8;
  const uint8_t* e = &map[static_cast<size_t>(i) * entryBytes];
  if (bits >= 24) return entry(e[0], e[1], e[2], entryBytes == 4 ? e[3] : 0);
  const int v = e[0] | (e[1] << 8);  // 15 and 16 bits: x-r5-g5-b5, each five bits widened to eight
  auto widen = [](int c) { return (c & 31) << 3 | (c & 31) >> 2; };
  return entry(widen(v), widen(v >> 5), widen(v >> 10));
}

Fixture makeFixture(const Shape& s, uint32_t seed) {
  Fixture f;
  const bool compressed = s.type > 8;
  const size_t pixelBytes = static_cast<size_t>(s.depth + 7) / 8;
  f.file.imageType(s.type).depth(s.depth).size(s.width, s.height);
  if (s.topDown) f.file.topDown();
  if (s.rightToLeft) f.file.descriptor(f.file.header[17] | 0x10);
  if (s.idLength > 0) f.file.imageId(patternBytes(static_cast<size_t>(s.idLength), seed + 100));
  Bytes map;
  if (s.mapLength > 0) {
    map = patternBytes(static_cast<size_t>(s.mapLength) * static_cast<size_t>((s.mapBits + 7) / 8), seed + 200);
    f.file.colorMapType(1).colorMapFields(s.mapFirst, s.mapLength, s.mapBits).withColorMap(map);
  }
  const Bytes pixels = pixelsWithRuns(static_cast<size_t>(s.width) * static_cast<size_t>(s.height),
                                      static_cast<int>(pixelBytes), seed);
  f.file.withPixels(compressed ? packRle(pixels, static_cast<int>(pixelBytes)) : pixels);
  f.file.withTrailer(patternBytes(26, seed + 300));  // a footer, say: never read as pixels
  f.rowBytes = static_cast<size_t>(s.width) * pixelBytes;
  f.fileRows = splitRows(pixels, f.rowBytes);
  f.orientation = s.topDown ? OrientationTopDown : OrientationBottomUp;

  const int kind = s.type & 7;  // 1 color-mapped, 2 true color, 3 gray
  const bool ramp = kind == 3 || (kind == 2 && s.depth <= 8);
  f.colorOrder = kind == 1 ? 0 : 1;
  // A color map that is read holds palette entries first .. first + length - 1.
  const bool mapRead = s.mapLength > 0 && s.depth <= 8;
  f.colorCount = ramp ? 256 : std::min(mapRead ? s.mapFirst + s.mapLength : s.mapLength, 256);
  f.paletteCount = kUntouched;
  if (s.depth <= 8 && f.colorCount > 0) {
    f.paletteCount = f.colorCount;
    for (int i = 0; i < f.colorCount; ++i) {
      if (ramp) f.palette.push_back(entry(i, i, i));
      else f.palette.push_back(i < s.mapFirst ? entry(0, 0, 0) : mapColor(map, s.mapBits, i - s.mapFirst));
    }
  }
  return f;
}

std::string describe(const Shape& s) {
  return "type " + std::to_string(s.type) + ", depth " + std::to_string(s.depth) +
         (s.mapLength ? ", map " + std::to_string(s.mapLength) + "x" + std::to_string(s.mapBits) + " from " +
                            std::to_string(s.mapFirst)
                      : "") +
         (s.topDown ? ", top-down" : ", bottom-up") + ", id " + std::to_string(s.idLength);
}

void expectPalette(const LoadHost& host, const Fixture& f) {
  EXPECT_EQ(host.bitmap.colorCount, f.colorCount);
  ASSERT_EQ(host.bitmap.paletteCount, f.paletteCount);
  for (size_t i = 0; i < f.palette.size(); ++i) {
    const PaletteEntry& have = host.bitmap.palette[i];
    const PaletteEntry& want = f.palette[i];
    ASSERT_EQ(std::memcmp(&have, &want, sizeof have), 0) << "palette entry " << i;
  }
}

// A stored row of a right-to-left file as it reads left to right: its pixels
// in reverse order, each kept whole.
Bytes leftToRight(const Bytes& stored, size_t pixelBytes) {
  Bytes out;
  for (size_t at = stored.size(); at >= pixelBytes && pixelBytes > 0; at -= pixelBytes) {
    out.insert(out.end(), stored.begin() + static_cast<std::ptrdiff_t>(at - pixelBytes),
               stored.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return out;
}

std::vector<Bytes> leftToRight(const std::vector<Bytes>& rows, size_t pixelBytes) {
  std::vector<Bytes> out;
  for (const Bytes& row : rows) out.push_back(leftToRight(row, pixelBytes));
  return out;
}

std::vector<int32_t> upTo(int32_t n) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}

}  // namespace

TEST(LoadDriver, EveryImageTypeAndDepthDeliversTheFileRowsUnchanged) {
  const Shape shapes[] = {
      {1, 8, 24, 0, 256}, {1, 8, 32, 3, 200}, {1, 8, 16, 1, 16}, {1, 8, 15, 0, 2},   // color-mapped
      {2, 8},           {2, 15},          {2, 16},          {2, 24},          {2, 32},  // true color
      {2, 24, 24, 0, 300},                                                          // with a map to skip
      {3, 8},           {3, 16},                                                    // gray
  };
  const int idLengths[] = {0, 1, 255};
  uint32_t seed = 1;
  for (const Shape& base : shapes) {
    for (bool compressed : {false, true}) {
      for (bool topDown : {false, true}) {
        Shape s = base;
        if (compressed) s.type += 8;
        s.topDown = topDown;
        s.idLength = idLengths[seed % 3];
        const Fixture f = makeFixture(s, seed++);
        ScratchDir dir;
        const std::string path = dir.write("image.tga", f.file.bytes());
        // Windows of 1 byte, smaller than a row, a row, a row and one, and
        // more than the file; for RLE files 0 and -1 clamp to 2048 and 65536.
        const std::vector<int32_t> bufferSizes =
            compressed ? std::vector<int32_t>{0, 5000, -1}
                       : std::vector<int32_t>{1, 7, static_cast<int32_t>(f.rowBytes),
                                              static_cast<int32_t>(f.rowBytes) + 1, 65536};
        for (int32_t bufferSize : bufferSizes) {
          SCOPED_TRACE(describe(s) + ", bufferSize " + std::to_string(bufferSize));
          LoadHost host;
          host.rowBytes = f.rowBytes;
          const int32_t result = host.load(path, bufferSize, 0, s.height);
          ASSERT_EQ(result, ResultSuccess) << resultName(result);
          EXPECT_TRUE(host.problems.empty()) << host.problems.front();
          ASSERT_EQ(host.rows.size(), f.fileRows.size());
          for (size_t r = 0; r < f.fileRows.size(); ++r) ASSERT_EQ(host.rows[r], f.fileRows[r]) << "row " << r;
          EXPECT_EQ(host.indices, upTo(s.height));
          EXPECT_EQ(host.bitmap.orientation, f.orientation);
          EXPECT_EQ(host.bitmap.colorOrder, f.colorOrder);
          expectPalette(host, f);
        }
      }
    }
  }
}

TEST(LoadDriver, UncompressedDepthsOutsideTheHostSetStillLoad) {
  // Only RLE files need a pixel of 1 to 4 bytes; an uncompressed 40-bit file
  // is passed on as 5-byte pixels.
  const Fixture f = makeFixture({2, 40, 0, 0, 0, 3, 2}, 5);
  ScratchDir dir;
  LoadHost host;
  host.rowBytes = f.rowBytes;
  EXPECT_EQ(host.load(dir.write("wide.tga", f.file.bytes()), 16, 0, 2), ResultSuccess);
  EXPECT_EQ(host.rows, f.fileRows);
}

TEST(LoadDriver, RleRowsAcrossManyWindowFills) {
  // Large enough that packets, pixel values and rows meet window edges at
  // every window size.
  for (int depth : {8, 16, 24, 32}) {
    Shape s{depth == 8 ? 11 : 10, depth};
    s.width = 61;
    s.height = 150;
    const Fixture f = makeFixture(s, static_cast<uint32_t>(depth));
    ScratchDir dir;
    const std::string path = dir.write("big.tga", f.file.bytes());
    for (int32_t bufferSize : {0, 2049, 3333, 8192}) {
      SCOPED_TRACE(describe(s) + ", bufferSize " + std::to_string(bufferSize));
      LoadHost host;
      host.rowBytes = f.rowBytes;
      ASSERT_EQ(host.load(path, bufferSize), ResultSuccess);
      ASSERT_EQ(host.rows.size(), f.fileRows.size());
      for (size_t r = 0; r < f.fileRows.size(); ++r) ASSERT_EQ(host.rows[r], f.fileRows[r]) << "row " << r;
    }
  }
}

TEST(LoadDriver, FlagPatterns) {
  struct Case {
    bool compressed;
    int height;
    std::vector<int32_t> flags;
  };
  const Case cases[] = {
      {false, 1, {47}}, {false, 2, {39, 43}}, {false, 3, {39, 35, 43}}, {false, 5, {39, 35, 35, 35, 43}},
      {true, 1, {15}},  {true, 2, {7, 11}},   {true, 3, {7, 3, 11}},    {true, 5, {7, 3, 3, 3, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.compressed ? "RLE" : "uncompressed") << ", height " << c.height);
    Shape s{c.compressed ? 10 : 2, 24};
    s.width = 3;
    s.height = c.height;
    const Fixture f = makeFixture(s, 9);
    ScratchDir dir;
    LoadHost host;
    host.rowBytes = f.rowBytes;
    ASSERT_EQ(host.load(dir.write("f.tga", f.file.bytes()), 4096, 0, c.height), ResultSuccess);
    EXPECT_EQ(host.flags, c.flags);
    EXPECT_EQ(host.indices, upTo(c.height));
  }
}

TEST(LoadDriver, RowRanges) {
  // Image rows [firstRow, firstRow + rowCount) clipped to the image, as file
  // rows [start, end) in file order.
  struct Case {
    const char* name;
    bool topDown;
    int32_t firstRow, rowCount;
    int start, end;
  };
  const Case cases[] = {
      {"inside, bottom-up", false, 10, 20, 70, 90},
      {"inside, top-down", true, 10, 20, 10, 30},
      {"one row, bottom-up", false, 0, 1, 99, 100},
      {"one row, top-down", true, 99, 1, 99, 100},
      {"whole image", false, 0, 100, 0, 100},
      {"no rows", false, 10, 0, 0, 0},
      {"negative count", true, 10, -5, 0, 0},
      {"reaches above the top, bottom-up", false, -5, 10, 95, 100},
      {"reaches above the top, top-down", true, -5, 10, 0, 5},
      {"reaches below the bottom, bottom-up", false, 95, 10, 0, 5},
      {"reaches below the bottom, top-down", true, 95, 10, 95, 100},
      {"starts below the image", false, 100, 5, 0, 0},
      {"ends above the image", true, -10, 10, 0, 0},
      {"sums that overflow 32 bits", false, INT_MAX, INT_MAX, 0, 0},
      {"from far above, everything", false, INT_MIN + 1, INT_MAX, 0, 0},
      {"from far above, past the bottom", true, -10, INT_MAX, 0, 100},
      {"whole image as an open range", false, 0, INT_MAX, 0, 100},
  };
  // A right-to-left file (origin bottom-right or top-right) selects the same
  // rows: the reversal is within each row.
  for (bool rightToLeft : {false, true}) {
    for (bool compressed : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << (compressed ? ", RLE" : "") << (rightToLeft ? ", right to left" : ""));
        // Right to left: 2-byte pixels, so that a pixel split by the reversal would show.
        Shape s{(rightToLeft ? 2 : 3) + (compressed ? 8 : 0), rightToLeft ? 16 : 8};
        s.width = 3;
        s.height = 100;
        s.topDown = c.topDown;
        s.rightToLeft = rightToLeft;
        const Fixture f = makeFixture(s, 17);
        ScratchDir dir;
        LoadHost host;
        host.rowBytes = f.rowBytes;
        ASSERT_EQ(host.load(dir.write("r.tga", f.file.bytes()), 64, c.firstRow, c.rowCount), ResultSuccess);
        EXPECT_EQ(host.bitmap.orientation, c.topDown ? OrientationTopDown : OrientationBottomUp);
        // An RLE file always delivers every row, whatever the range says.
        const int start = compressed ? 0 : c.start;
        const int end = compressed ? 100 : c.end;
        std::vector<Bytes> want(f.fileRows.begin() + start, f.fileRows.begin() + end);
        if (rightToLeft) want = leftToRight(want, 2);
        EXPECT_EQ(host.rows, want);
        EXPECT_EQ(host.indices, upTo(end - start));
        if (end > start) {
          EXPECT_EQ(host.flags.front() & (RowFlagFirst | RowFlagLast), end - start == 1 ? 12 : RowFlagFirst);
          EXPECT_EQ(host.flags.back() & RowFlagLast, RowFlagLast);
          int marked = 0;
          for (int32_t flag : host.flags) marked += (flag & RowFlagFirst) != 0 ? 1 : 0;
          EXPECT_EQ(marked, 1);
        }
      }
    }
  }
}

// Descriptor bits 4 and 5: bit 5 alone gives the orientation (top-left and
// top-right are top-down), and a row stored right to left (bit 4) reaches the
// host left to right, its pixels reversed, each pixel kept whole, raw and RLE,
// at every depth. Files with bit 4 clear get the stored bytes exactly.
TEST(LoadDriver, EveryOriginDeliversRowsLeftToRight) {
  const Shape shapes[] = {
      {1, 8, 24, 39, 20}, {2, 8}, {3, 8}, {2, 15}, {2, 16}, {3, 16}, {2, 24}, {2, 32},
  };
  uint32_t seed = 60;
  for (const Shape& base : shapes) {
    for (bool compressed : {false, true}) {
      for (int origin = 0; origin < 4; ++origin) {
        Shape s = base;
        if (compressed) s.type += 8;
        s.width = 7;  // odd: the middle pixel stays where it is
        s.height = 5;
        s.rightToLeft = (origin & 1) != 0;
        s.topDown = (origin & 2) != 0;
        const Fixture f = makeFixture(s, seed++);
        ScratchDir dir;
        const std::string path = dir.write("origin.tga", f.file.bytes());
        for (int32_t bufferSize : {1, 4096}) {
          SCOPED_TRACE(describe(s) + (s.rightToLeft ? ", right to left" : ", left to right") + ", bufferSize " +
                       std::to_string(bufferSize));
          LoadHost host;
          host.rowBytes = f.rowBytes;
          ASSERT_EQ(host.load(path, bufferSize, 0, s.height), ResultSuccess);
          const size_t pixelBytes = static_cast<size_t>(s.depth + 7) / 8;
          EXPECT_EQ(host.rows, s.rightToLeft ? leftToRight(f.fileRows, pixelBytes) : f.fileRows);
          EXPECT_EQ(host.indices, upTo(s.height));
          EXPECT_EQ(host.bitmap.orientation, s.topDown ? OrientationTopDown : OrientationBottomUp);
          expectPalette(host, f);
        }
      }
    }
  }
  // An uncompressed depth outside the host set: 5-byte pixels are kept whole too.
  Shape wide{2, 40, 0, 0, 0, 3, 2};
  wide.rightToLeft = true;
  const Fixture f = makeFixture(wide, 77);
  ScratchDir dir;
  LoadHost host;
  host.rowBytes = f.rowBytes;
  ASSERT_EQ(host.load(dir.write("wide.tga", f.file.bytes()), 16, 0, 2), ResultSuccess);
  EXPECT_EQ(host.rows, leftToRight(f.fileRows, 5));
}

// A right-to-left RLE file whose packets run across row ends: each row is
// decoded whole, then reversed; row indices and flags are those of any RLE
// file, and reading stays in the row buffer the load already holds.
TEST(LoadDriver, RightToLeftRlePacketsAcrossRows) {
  // 5 x 4 pixels of 3 bytes: a run of 7 (row 0 and two pixels of row 1), a raw
  // packet of 6 (the rest of row 1 and two of row 2), a run of 7 to the end.
  loadtest::RleStream stream(3);
  stream.run(7, {1, 2, 3}).raw(patternBytes(18, 12)).run(7, {9, 8, 7});
  for (int descriptor : {0x10, 0x30}) {
    SCOPED_TRACE(testing::Message() << "descriptor " << descriptor);
    TgaBuilder file;
    file.imageType(10).depth(24).size(5, 4).descriptor(descriptor).withPixels(stream.bytes);
    ScratchDir dir;
    const std::string path = dir.write("rle.tga", file.bytes());
    LoadHost host(24);
    host.rowBytes = 15;
    const int32_t blocks = oravikLiveBlocks();
    oravikResetCallCounts();
    oravikCountCalls(1);
    // A range is ignored by an RLE file: every row comes.
    ASSERT_EQ(host.load(path, 0, 1, 2), ResultSuccess);
    oravikCountCalls(0);
    EXPECT_EQ(host.rows, leftToRight(splitRows(stream.pixels, 15), 3));
    EXPECT_EQ(host.indices, upTo(4));
    EXPECT_EQ(host.flags, (std::vector<int32_t>{7, 3, 3, 11}));
    EXPECT_EQ(host.bitmap.orientation, descriptor == 0x30 ? OrientationTopDown : OrientationBottomUp);
    EXPECT_EQ(oravikCallCount(ordinal::memAlloc), 2) << "the row buffer and the decoder's window, as for any RLE load";
    EXPECT_EQ(oravikLiveBlocks(), blocks);
  }
}

namespace {

struct FailureCase {
  const char* name;
  std::function<Bytes()> file;           // nothing written when null
  std::function<void(LoadHost&)> setUp;  // arms faults, shapes the bitmap or the callback
  int32_t result;
  size_t rowsDelivered;                  // calls of rowCallback
  bool opensFile;
  bool allocates;
  const char* fileName = "f.tga";        // null: no file name at all
  int32_t bufferSize = 64;
};

Bytes header18(int type, int depth, int width, int height) {
  TgaBuilder b;
  b.imageType(type).depth(depth).size(width, height);
  const Bytes all = b.bytes();
  return Bytes(all.begin(), all.begin() + 18);
}

Bytes rawImage(int type, int depth, int width, int height, uint32_t seed = 3) {
  Shape s{type, depth};
  s.width = width;
  s.height = height;
  return makeFixture(s, seed).file.bytes();
}

Bytes cut(Bytes bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}

}  // namespace

TEST(LoadDriver, FailuresReleaseEverything) {
  auto none = [](LoadHost&) {};
  auto bitmapDepth = [](int32_t bits) { return [bits](LoadHost& h) { h.bitmap.bitsPerPixel = bits; }; };
  auto failAllocation = [](int nth, int mode) { return [nth, mode](LoadHost&) { oravikFailAllocation(nth, mode); }; };
  auto stopAt = [](int call, int32_t with) {
    return [call, with](LoadHost& h) {
      h.stopAtCall = call;
      h.stopWith = with;
    };
  };
  TgaBuilder idCut;
  idCut.imageType(2).depth(24).size(2, 2).imageId(patternBytes(50));
  TgaBuilder mapTooLarge;
  mapTooLarge.imageType(1).depth(8).size(2, 2).colorMapType(1).colorMapFields(0, 300, 32);
  mapTooLarge.withColorMap(patternBytes(1200)).withPixels(Bytes(4, 0));
  TgaBuilder mapCut;
  mapCut.imageType(1).depth(8).size(2, 2).colorMapType(1).colorMapFields(0, 256, 24).withColorMap(patternBytes(100));
  const Bytes image = rawImage(2, 24, 5, 10);        // rows of 15 bytes
  const Bytes rleImage = rawImage(10, 24, 5, 10);

  // RLE files of 5 x 10 pixels: a complete stream of 54 bytes (rows 0-2 raw,
  // row 3 a run, rows 4-9 one run), and one that ends 3 pixels into row 3.
  loadtest::RleStream known(3);
  known.raw(patternBytes(3 * 5 * 3, 4)).run(5, {1, 2, 3}).run(30, {4, 5, 6});
  TgaBuilder rleKnown;
  rleKnown.imageType(10).depth(24).size(5, 10).withPixels(known.bytes);
  loadtest::RleStream shortStream(3);
  shortStream.raw(patternBytes(3 * 5 * 3, 4)).run(2, {1, 2, 3}).raw({7, 8, 9});
  TgaBuilder rleCut;
  rleCut.imageType(10).depth(24).size(5, 10).withPixels(shortStream.bytes);

  const FailureCase cases[] = {
      {"bitmap of 2 bits", nullptr, bitmapDepth(2), ResultBadBitsPerPixel, 0, false, false},
      {"bitmap of 0 bits", nullptr, bitmapDepth(0), ResultBadBitsPerPixel, 0, false, false},
      {"bitmap of -8 bits", nullptr, bitmapDepth(-8), ResultBadBitsPerPixel, 0, false, false},
      {"bitmap of 15 bits", nullptr, bitmapDepth(15), ResultBadBitsPerPixel, 0, false, false},
      {"no file name", nullptr, none, ResultNoFileName, 0, false, false, nullptr},
      {"missing file", nullptr, none, ResultOpenFailed, 0, true, false},
      {"open refused", [&] { return image; }, [](LoadHost&) { oravikFailNextOpen(); }, ResultOpenFailed, 0, true,
       false},
      {"10-byte file", [&] { return cut(image, 10); }, none, ResultReadFailed, 0, true, false},
      {"image type 5", [] { return header18(5, 8, 2, 2); }, none, ResultBadFormat, 0, true, false},
      {"color map type 2", [] { Bytes h = header18(2, 24, 2, 2); h[1] = 2; return h; }, none, ResultBadFormat, 0,
       true, false},
      {"color-mapped at 16 bits", [] { return header18(1, 16, 2, 2); }, none, ResultBadFormat, 0, true, false},
      {"image ID cut short", [&] { return cut(idCut.bytes(), 18 + 20); }, none, ResultReadFailed, 0, true, false},
      {"color map too large", [&] { return mapTooLarge.bytes(); }, none, ResultBadFormat, 0, true, false},
      {"color map cut short", [&] { return mapCut.bytes(); }, none, ResultBadFormat, 0, true, false},
      {"RLE at 0 bits", [] { return header18(10, 0, 2, 2); }, none, ResultBadFormat, 0, true, false},
      {"RLE at 33 bits", [] { return header18(10, 33, 2, 2); }, none, ResultBadFormat, 0, true, false},
      {"RLE gray at 40 bits", [] { return header18(11, 40, 2, 2); }, none, ResultBadFormat, 0, true, false},
      {"no memory for the row buffer", [&] { return image; }, failAllocation(1, OravikFailOnce), ResultNoMemory, 0,
       true, true},
      {"no memory for the read window", [&] { return image; }, failAllocation(2, OravikFailOnce), ResultNoMemory, 0,
       true, true},
      {"no memory for the decoder's window", [&] { return rleImage; }, failAllocation(2, OravikFailForever),
       ResultNoMemory, 0, true, true},
      // (2^30 - 4 + 4) x 4 bytes is 2^32: in 32 bits it would wrap to an empty buffer.
      {"row buffer beyond 32 bits", [&] { return image; },
       [](LoadHost& h) {
         h.bitmap.width = 0x3FFFFFFC;
         h.bitmap.bitsPerPixel = 32;
       },
       ResultNoMemory, 0, true, false},
      {"row buffer of the largest bitmap", [&] { return image; }, [](LoadHost& h) { h.bitmap.width = INT_MAX; },
       ResultNoMemory, 0, true, false},
      {"file ends inside row 7", [&] { return cut(image, 18 + 15 * 7 + 8); }, none, ResultReadFailed, 7, true, true},
      {"a read fails inside row 4", [&] { return image; }, [](LoadHost&) { oravikLimitReads(18 + 15 * 4 + 3); },
       ResultReadFailed, 4, true, true},
      {"a window of 0 bytes reads nothing", [&] { return image; }, none, ResultReadFailed, 0, true, true, "f.tga", 0},
      {"RLE stream ends inside row 3", [&] { return rleCut.bytes(); }, none, ResultReadFailed, 3, true, true},
      {"RLE read fails inside row 3", [&] { return rleKnown.bytes(); },
       [](LoadHost&) { oravikLimitReads(18 + 46 + 2); }, ResultReadFailed, 3, true, true},
      {"complete RLE file of the same rows", [&] { return rleKnown.bytes(); }, none, ResultSuccess, 10, true, true},
      {"callback stops at the third row", [&] { return image; }, stopAt(2, -100), -100, 3, true, true},
      {"callback stops at the first row with 0", [&] { return image; }, stopAt(0, 0), 0, 1, true, true},
      {"callback stops with 2", [&] { return image; }, stopAt(1, 2), 2, 2, true, true},
      {"RLE callback stops at the third row", [&] { return rleImage; }, stopAt(2, -100), -100, 3, true, true},
      {"RLE callback stops at the first row with 0", [&] { return rleImage; }, stopAt(0, 0), 0, 1, true, true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = c.file ? dir.write("f.tga", c.file()) : dir.file("f.tga");
    const int32_t blocks = oravikLiveBlocks();
    const int32_t files = oravikOpenFiles();
    LoadHost host(24);
    host.rowBytes = 15;
    c.setUp(host);
    oravikResetCallCounts();
    oravikCountCalls(1);
    const int32_t result = host.load(c.fileName ? path.c_str() : nullptr, c.bufferSize, 0, 10);
    oravikCountCalls(0);
    oravikResetFaults();
    EXPECT_EQ(result, c.result) << "have " << resultName(result) << ", want " << resultName(c.result);
    EXPECT_EQ(host.rows.size(), c.rowsDelivered);
    EXPECT_EQ(oravikCallCount(ordinal::fileOpen) > 0, c.opensFile);
    EXPECT_EQ(oravikCallCount(ordinal::memAlloc) > 0, c.allocates);
    EXPECT_EQ(oravikLiveBlocks(), blocks) << "a block stayed live";
    EXPECT_EQ(oravikOpenFiles(), files) << "the file stayed open";
  }
}

TEST(LoadDriver, AllocatesTheRowBufferAndOneWindowOnly) {
  // The row buffer is sized from the wider and deeper of the file and the
  // bitmap: (W + 4) x bytes per pixel. The uncompressed window is bufferSize
  // exactly; the decoder's is clamped to 2048..65536.
  struct Case {
    const char* name;
    int type, depth;
    int32_t bitmapWidth, bitmapBits, bufferSize;
    std::vector<uint64_t> allocations;
  };
  const Case cases[] = {
      {"uncompressed, bitmap as the file", 2, 24, 0, 24, 100, {(20 + 4) * 3, 100}},
      {"uncompressed, bitmap 10 pixels wider", 2, 24, 30, 24, 100, {(30 + 4) * 3, 100}},
      {"uncompressed, bitmap deeper", 2, 24, 0, 32, 7, {(20 + 4) * 4, 7}},
      {"uncompressed, bitmap shallower", 3, 16, 0, 1, 1, {(20 + 4) * 2, 1}},
      {"RLE, small request", 10, 16, 0, 16, 100, {(20 + 4) * 2, 2048}},
      {"RLE, bitmap wider and deeper", 10, 16, 25, 32, 5000, {(25 + 4) * 4, 5000}},
      {"RLE, negative request", 11, 8, 0, 8, -1, {(20 + 4) * 1, 65536}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shape s{c.type, c.depth};
    s.width = 20;
    s.height = 40;
    const Fixture f = makeFixture(s, 33);
    ScratchDir dir;
    const std::string path = dir.write("a.tga", f.file.bytes());
    LoadHost host(c.bitmapBits);
    host.bitmap.width = c.bitmapWidth;
    host.rowBytes = f.rowBytes;
    oravikResetCallCounts();
    oravikCountCalls(1);
    ASSERT_EQ(host.load(path, c.bufferSize, 0, s.height), ResultSuccess);
    oravikCountCalls(0);
    std::vector<uint64_t> asked;
    uint64_t bytes = 0;
    int32_t ok = 0;
    for (int32_t i = 0; oravikAllocationLog(i, &bytes, &ok) != 0; ++i) asked.push_back(bytes);
    EXPECT_EQ(asked, c.allocations);
    EXPECT_EQ(host.rows, f.fileRows);  // the rows still hold only the file's bytes
    // Header, then one read per window-full (an uncompressed window of 1 byte reads byte by byte, as asked).
    const uint64_t pixelBytes = f.file.pixels.size();
    const uint64_t window = asked.back();
    EXPECT_LE(oravikCallCount(ordinal::fileRead), static_cast<int64_t>(1 + (pixelBytes + window - 1) / window + 1));
  }
}

TEST(LoadDriver, EveryBlockCarriesTheSourceTagAndALine) {
  for (int type : {2, 10}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    Shape s{type, 24};
    const Fixture f = makeFixture(s, 41);
    ScratchDir dir;
    const std::string path = dir.write("t.tga", f.file.bytes());
    const int32_t before = oravikLiveBlocks();
    LoadHost host;
    host.rowBytes = f.rowBytes;
    std::vector<OravikBlockInfo> seen;
    host.onRow = [&](const uint8_t*) {
      if (!seen.empty()) return;
      OravikBlockInfo info;
      for (int32_t i = 0; oravikLiveBlockInfo(i, &info) != 0; ++i) seen.push_back(info);
    };
    ASSERT_EQ(host.load(path, 1000, 0, s.height), ResultSuccess);
    ASSERT_EQ(static_cast<int32_t>(seen.size()), before + 2) << "row buffer and one window";
    for (const OravikBlockInfo& info : seen) {
      EXPECT_STREQ(info.sourceTag, ".\\Common\\Tga");
      EXPECT_GT(info.sourceLine, 0);
    }
    EXPECT_NE(seen[seen.size() - 1].sourceLine, seen[seen.size() - 2].sourceLine);
  }
}

TEST(LoadDriver, MemoryDoesNotGrowWithTheHeight) {
  for (int type : {2, 10}) {
    uint64_t peak[2] = {0, 0};
    int i = 0;
    for (int height : {8, 8192}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", height " << height);
      Shape s{type, 24};
      s.width = 64;
      s.height = height;
      const Fixture f = makeFixture(s, 51);
      ScratchDir dir;
      const std::string path = dir.write("m.tga", f.file.bytes());
      LoadHost host;
      size_t rows = 0;
      host.onRow = [&](const uint8_t*) { ++rows; };
      oravikResetPeak();
      const uint64_t base = oravikLiveBytes();
      ASSERT_EQ(host.load(path, 4096, 0, height), ResultSuccess);
      peak[i++] = oravikPeakBytes() - base;
      EXPECT_EQ(rows, static_cast<size_t>(height));
    }
    EXPECT_EQ(peak[1], peak[0]) << "type " << type;
    // Exactly the row buffer ((64 + 4) pixels of the 32-bit bitmap) and one 4096-byte window.
    EXPECT_EQ(peak[0], (64u + 4u) * 4u + 4096u) << "type " << type;
  }
}
