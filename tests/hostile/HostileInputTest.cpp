// SPDX-License-Identifier: MIT
// Files of the kinds that have hurt TGA readers elsewhere: extreme sizes,
// depths no pixel has, color maps that are too long, too wide or start past
// their end, image IDs longer than the file, RLE packets that claim more than
// the image or the file holds, and files that stop right after the header.
// Each case states the load's result and exactly the rows it delivers (bytes
// of the file, compared in full), at a window smaller than a pixel and at an
// ordinary one; afterwards no block is live and no file open.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Harness.h"
#include "ModuleUnderTest.h"
#include "Ordinals.h"
#include "TestFiles.h"
#include "TgaBuilder.h"
#include "oravik_test.h"

using tgasweep::load;
using tgasweep::LoadOptions;
using tgasweep::LoadOutcome;
using namespace tgatest;
namespace {

struct Case {
  std::string name;
  Bytes file;
  std::int32_t load;          // fltLoad's result
  std::vector<Bytes> rows;    // delivered rows, in file order
  std::int32_t info;          // fltInfo's result on the same file
  bool allocatesNothing = false;
};

std::vector<Bytes> splitRows(const Bytes& pixels, std::size_t rowBytes, std::size_t rows) {
  std::vector<Bytes> out;
  for (std::size_t r = 0; r < rows; ++r) {
    const auto at = static_cast<std::ptrdiff_t>(r * rowBytes);
    out.emplace_back(pixels.begin() + at, pixels.begin() + at + static_cast<std::ptrdiff_t>(rowBytes));
  }
  return out;
}

// Header width x bytes per pixel; 0 for a file too short to have them.
std::size_t rowBytesOf(const Bytes& f) {
  if (f.size() < 18) return 0;
  return static_cast<std::size_t>(f[12] | (f[13] << 8)) * static_cast<std::size_t>((f[16] + 7) / 8);
}

std::int32_t infoOf(const std::string& path) {
  const std::int32_t handle = fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  EXPECT_GE(handle, 0);
  FileInfo info{};
  InfoRequest request{handle, &info};
  const std::int32_t result = tgatest::module().info(&request);
  fileClose(handle);
  return result;
}

void runCases(const std::vector<Case>& cases) {
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("hostile.tga", c.file);
    for (const std::int32_t bufferSize : {7, 4096}) {
      SCOPED_TRACE("bufferSize " + std::to_string(bufferSize));
      LoadOptions options;
      options.bufferSize = bufferSize;
      oravikResetCallCounts();
      oravikCountCalls(1);
      const LoadOutcome got = load(path, rowBytesOf(c.file), options);
      oravikCountCalls(0);
      EXPECT_EQ(got.result, c.load) << "have " << resultName(got.result) << ", want " << resultName(c.load);
      EXPECT_EQ(got.rows.size(), c.rows.size());
      EXPECT_TRUE(got.rows == c.rows) << "delivered rows differ from the file's bytes";
      EXPECT_TRUE(got.problems.empty()) << got.problems;
      if (c.allocatesNothing) {
        EXPECT_EQ(oravikCallCount(ordinal::memAlloc), 0) << "refused only after allocating";
      }
      EXPECT_EQ(oravikLiveBlocks(), 0);
      EXPECT_EQ(oravikOpenFiles(), 0);
    }
    EXPECT_EQ(infoOf(path), c.info);
  }
}

TgaBuilder image(int type, int depth, int w, int h) { return TgaBuilder().imageType(type).depth(depth).size(w, h); }

Bytes cut(const Bytes& b, std::size_t size) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(size)); }

}  // namespace

TEST(HostileInput, ExtremeSizes) {
  const Bytes wide = patternBytes(65535, 1);
  // Two rows of 65535 gray pixels in full run packets of 128, the last of 126;
  // every packet but the first crosses nothing, one crosses the row boundary.
  Bytes wideRle;
  Bytes wideRows;
  for (int done = 0, p = 0; done < 2 * 65535; ++p) {
    const int count = std::min(128, 2 * 65535 - done);
    const auto value = static_cast<std::uint8_t>(p * 29 + 3);
    wideRle.push_back(static_cast<std::uint8_t>(0x80 | (count - 1)));
    wideRle.push_back(value);
    wideRows.insert(wideRows.end(), static_cast<std::size_t>(count), value);
    done += count;
  }
  const std::vector<Case> cases = {
      {"width 0, uncompressed: rows of no bytes", image(2, 24, 0, 3).bytes(), ResultSuccess, {{}, {}, {}}, ResultSuccess},
      {"width 0, RLE: rows of no pixels need no packet", image(10, 24, 0, 3).bytes(), ResultSuccess, {{}, {}, {}},
       ResultSuccess},
      {"height 0, uncompressed", image(2, 24, 5, 0).bytes(), ResultSuccess, {}, ResultSuccess},
      {"height 0, RLE", image(10, 24, 5, 0).bytes(), ResultSuccess, {}, ResultSuccess},
      {"0 x 0 gray", image(3, 8, 0, 0).bytes(), ResultSuccess, {}, ResultSuccess},
      {"width 65535, one full row", image(3, 8, 65535, 1).withPixels(wide).bytes(), ResultSuccess, {wide},
       ResultSuccess},
      {"width 65535, RLE runs over two rows", image(11, 8, 65535, 2).withPixels(wideRle).bytes(), ResultSuccess,
       splitRows(wideRows, 65535, 2), ResultSuccess},
      {"width 65535, RLE ends inside the first row", image(11, 8, 65535, 2).withPixels(cut(wideRle, 1000)).bytes(),
       ResultReadFailed, {}, ResultSuccess},
      {"height 65535, only the first rows there", image(2, 24, 1, 65535).withPixels(patternBytes(7, 2)).bytes(),
       ResultReadFailed, splitRows(patternBytes(7, 2), 3, 2), ResultSuccess},
      {"65535 x 65535 at 32 bits, header only", image(2, 32, 65535, 65535).bytes(), ResultReadFailed, {},
       ResultSuccess},
      {"65535 x 65535 RLE at 24 bits, header only", image(10, 24, 65535, 65535).bytes(), ResultReadFailed, {},
       ResultSuccess},
      {"65535 x 65535 RLE, one run of 128 and nothing more",
       image(10, 32, 65535, 65535).withPixels({0xFF, 1, 2, 3, 4}).bytes(), ResultReadFailed, {}, ResultSuccess},
  };
  runCases(cases);
}

// The huge claim of an 18-byte file is settled as soon as a refill comes back
// empty: a fixed number of reads, not one per row the header claims.
TEST(HostileInput, HugeHeaderOnlyFileEndsAfterOneRefill) {
  ScratchDir dir;
  for (const int type : {2, 10}) {
    SCOPED_TRACE("type " + std::to_string(type));
    const std::string path = dir.write("huge.tga", image(type, 24, 65535, 65535).bytes());
    oravikResetCallCounts();
    oravikCountCalls(1);
    const LoadOutcome got = load(path, 65535 * 3);
    oravikCountCalls(0);
    EXPECT_EQ(got.result, ResultReadFailed) << resultName(got.result);
    EXPECT_TRUE(got.rows.empty());
    EXPECT_LE(oravikCallCount(ordinal::fileRead), 3) << "the header, then at most two empty refills";
  }
}

TEST(HostileInput, DepthsNoPixelHas) {
  const Bytes deep = patternBytes(2 * 2 * 32, 3);  // 255 bits: 32 bytes a pixel
  std::vector<Case> cases = {
      // Uncompressed files take the depth as it is: rows of 0 or 32 bytes a pixel.
      {"true color at 0 bits: rows of no bytes", image(2, 0, 4, 2).bytes(), ResultSuccess, {{}, {}},
       ResultNotRecognized},
      {"gray at 0 bits", image(3, 0, 4, 2).bytes(), ResultSuccess, {{}, {}}, ResultNotRecognized},
      {"true color at 255 bits", image(2, 255, 2, 2).withPixels(deep).bytes(), ResultSuccess, splitRows(deep, 64, 2),
       ResultNotRecognized},
      {"gray at 255 bits, cut inside the second row", image(3, 255, 2, 2).withPixels(cut(deep, 100)).bytes(),
       ResultReadFailed, splitRows(deep, 64, 1), ResultNotRecognized},
  };
  // The RLE decoder holds one pixel of at most 4 bytes: these are refused before anything is allocated.
  for (const int type : {10, 11}) {
    for (const int depth : {0, 33, 255}) {
      cases.push_back({"RLE type " + std::to_string(type) + " at " + std::to_string(depth) + " bits",
                       image(type, depth, 2, 2).withPixels({0x83, 1, 2, 3, 4, 5, 6, 7, 8}).bytes(), ResultBadFormat,
                       {}, ResultNotRecognized, true});
    }
  }
  for (const int type : {1, 9}) {
    for (const int depth : {0, 255}) {
      cases.push_back({"color-mapped type " + std::to_string(type) + " at " + std::to_string(depth) + " bits",
                       image(type, depth, 2, 2).colorMapType(1).colorMapFields(0, 2, 24).withColorMap(patternBytes(6))
                           .withPixels({0, 1, 1, 0}).bytes(),
                       ResultBadFormat, {}, ResultBadFormat, true});
    }
  }
  runCases(cases);
}

TEST(HostileInput, ColorMapTypeOutsideZeroAndOne) {
  std::vector<Case> cases;
  for (const int type : {1, 2, 3, 9, 10, 11}) {
    for (const int mapType : {2, 255}) {
      const int depth = type == 1 || type == 9 ? 8 : 24;
      cases.push_back({"image type " + std::to_string(type) + ", color map type " + std::to_string(mapType),
                       image(type, depth, 2, 1).colorMapType(mapType).colorMapFields(0, 2, 24)
                           .withColorMap(patternBytes(6)).withPixels(patternBytes(6)).bytes(),
                       ResultBadFormat, {}, ResultBadFormat, true});
    }
  }
  runCases(cases);
}

// Every entry size from 0 to 255 bits, with lengths around the two limits of a
// color map that is read (256 entries, 1024 bytes), on 8-bit color-mapped
// files. The palette is checked against the fields read straight from the
// stored entries: blue, green and red of n = min(size / 3, 8) bits each,
// fields narrower than 8 bits widened by repeating their bits.
TEST(HostileInput, ColorMapEntrySizesAndLengths) {
  ScratchDir dir;
  const Bytes pixels = {0, 255, 1, 254, 128, 3};  // indices past the map pass through unread
  int loads = 0;
  for (int bits = 0; bits <= 255; ++bits) {
    const int entryBytes = (bits + 7) / 8;
    for (const int length : {1, 32, 33, 256, 257, 65535}) {
      const long long mapBytes = static_cast<long long>(length) * entryBytes;
      const bool fits = length <= 256 && mapBytes <= 1024;
      SCOPED_TRACE(std::to_string(length) + " entries of " + std::to_string(bits) + " bits");
      const Bytes map = patternBytes(static_cast<std::size_t>(std::min<long long>(mapBytes, 4096)), static_cast<std::uint32_t>(bits));
      const Bytes file = image(1, 8, 3, 2).colorMapType(1).colorMapFields(0, length, bits).withColorMap(map)
                             .withPixels(pixels).bytes();
      const std::string path = dir.write("map.tga", file);
      const LoadOutcome got = load(path, 3);
      ++loads;
      EXPECT_EQ(oravikLiveBlocks(), 0);
      EXPECT_EQ(oravikOpenFiles(), 0);
      if (!fits) {
        EXPECT_EQ(got.result, ResultBadFormat) << resultName(got.result);
        EXPECT_TRUE(got.rows.empty());
        EXPECT_EQ(got.bitmap.paletteCount, 0) << "a refused map reached the bitmap";
        continue;
      }
      ASSERT_EQ(got.result, ResultSuccess) << resultName(got.result);
      EXPECT_TRUE(got.rows == splitRows(pixels, 3, 2));
      EXPECT_EQ(got.bitmap.colorCount, length);
      ASSERT_EQ(got.bitmap.paletteCount, length);
      const int n = std::min(bits / 3, 8);
      for (int i = 0; i < length; ++i) {
        const std::uint8_t* e = map.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(entryBytes);
        auto field = [&](int k) {
          int v = 0;
          for (int b = 0; b < n; ++b) {
            const int bit = k * n + b;
            v |= ((e[bit / 8] >> (bit % 8)) & 1) << b;
          }
          if (n == 0 || n == 8) return static_cast<std::uint8_t>(v);
          // Narrower fields fill eight bits with their own bits, most significant first, over and over.
          int wide = 0;
          for (int j = 0; j < 8; ++j) wide = wide << 1 | ((v >> (n - 1 - j % n)) & 1);
          return static_cast<std::uint8_t>(wide);
        };
        const PaletteEntry want = {field(0), field(1), field(2),
                                   static_cast<std::uint8_t>(n == 8 && entryBytes == 4 ? e[3] : 0)};
        const PaletteEntry& have = got.bitmap.palette[i];
        ASSERT_EQ(std::memcmp(&have, &want, sizeof want), 0) << "palette entry " << i;
      }
    }
  }
  std::printf("[ hostile  ] color maps: %d loads over entry sizes 0 to 255\n", loads);
}

TEST(HostileInput, ColorMapsThatStartPastTheirEndOrAreSkipped) {
  const Bytes pixels = patternBytes(8, 4);
  const std::vector<Case> cases = {
      {"first entry 65535 of 4", image(1, 8, 4, 2).colorMapType(1).colorMapFields(65535, 4, 24)
                                     .withColorMap(patternBytes(12)).withPixels(pixels).bytes(),
       ResultSuccess, splitRows(pixels, 4, 2), ResultSuccess},
      {"first entry equal to the length", image(9, 8, 4, 2).colorMapType(1).colorMapFields(4, 4, 16)
                                              .withColorMap(patternBytes(8)).withPixels({0x87, 9}).bytes(),
       ResultSuccess, {Bytes(4, 9), Bytes(4, 9)}, ResultSuccess},
      {"gray with a map of 257 entries", image(3, 8, 4, 2).colorMapType(1).colorMapFields(0, 257, 8)
                                             .withColorMap(patternBytes(257)).withPixels(pixels).bytes(),
       ResultBadFormat, {}, ResultSuccess},
      {"8-bit true color with a map of 65535 entries", image(2, 8, 4, 2).colorMapType(1).colorMapFields(0, 65535, 8)
                                                           .withColorMap(patternBytes(65535)).withPixels(pixels).bytes(),
       ResultBadFormat, {}, ResultSuccess},
      // Above 8 bits the map is skipped with a seek, however large.
      {"24-bit true color skips 65535 entries of 32 bits",
       image(2, 24, 2, 1).colorMapType(1).colorMapFields(0, 65535, 32).withColorMap(patternBytes(65535 * 4))
           .withPixels(patternBytes(6, 5)).bytes(),
       ResultSuccess, {patternBytes(6, 5)}, ResultSuccess},
      {"a skipped map longer than the file", image(10, 24, 2, 1).colorMapType(1).colorMapFields(0, 65535, 255)
                                                 .withColorMap(patternBytes(100)).bytes(),
       ResultReadFailed, {}, ResultSuccess},
  };
  runCases(cases);
}

TEST(HostileInput, ImageIdsLongerThanTheFile) {
  const Bytes id255 = patternBytes(255, 6);
  const Bytes pixels = patternBytes(12, 7);
  const Bytes whole = image(2, 24, 2, 2).imageId(id255).withPixels(pixels).bytes();
  const std::vector<Case> cases = {
      {"ID of 255, file ends 100 bytes into it", cut(whole, 18 + 100), ResultReadFailed, {}, ResultSuccess},
      {"ID of 255, file ends one byte short of it", cut(whole, 18 + 254), ResultReadFailed, {}, ResultSuccess},
      {"ID of 255, nothing after it", cut(whole, 18 + 255), ResultReadFailed, {}, ResultSuccess},
      {"ID of 255, then the pixels", whole, ResultSuccess, splitRows(pixels, 6, 2), ResultSuccess},
      {"ID of 255 on RLE, file ends inside it",
       cut(image(11, 8, 2, 2).imageId(id255).withPixels({0x83, 1}).bytes(), 18 + 200), ResultReadFailed, {},
       ResultSuccess},
  };
  runCases(cases);
}

TEST(HostileInput, RlePacketsThatClaimTooMuch) {
  const Bytes p = {1, 2, 3};
  const Bytes q = {4, 5, 6};
  auto rows = [](std::initializer_list<Bytes> list) { return std::vector<Bytes>(list); };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  const std::vector<Case> cases = {
      // More pixels than the image has: the rest is never needed, so never read.
      {"a run of 128 on a 2 x 2 image", image(10, 24, 2, 2).withPixels({0xFF, 1, 2, 3}).bytes(), ResultSuccess,
       rows({cat({p, p}), cat({p, p})}), ResultSuccess},
      {"a raw packet of 128 whose values stop after the image",
       image(10, 24, 2, 1).withPixels(cat({{0x7F}, p, q})).bytes(), ResultSuccess, rows({cat({p, q})}),
       ResultSuccess},
      {"the last packet runs past the last row", image(10, 24, 2, 2).withPixels(cat({{0x02}, p, q, p, {0x85}, q})).bytes(),
       ResultSuccess, rows({cat({p, q}), cat({p, q})}), ResultSuccess},
      {"gray: a run of 128 then raw bytes that are never reached",
       image(11, 8, 3, 1).withPixels({0xFF, 7, 0x7F, 1, 2, 3}).bytes(), ResultSuccess, rows({{7, 7, 7}}),
       ResultSuccess},
      // More pixels than the file holds: the row that needs them is not delivered.
      {"a raw packet of 128 that the file ends inside, second row",
       image(10, 24, 2, 3).withPixels(cat({{0x7F}, p, q, p, q, {1}})).bytes(), ResultReadFailed,
       rows({cat({p, q}), cat({p, q})}), ResultSuccess},
  };
  runCases(cases);
}

TEST(HostileInput, RunValuesCutOff) {
  const std::vector<Case> cases = {
      {"file ends on a run header", image(10, 24, 2, 1).withPixels({0x81}).bytes(), ResultReadFailed, {},
       ResultSuccess},
      {"24-bit run value cut after 2 bytes", image(10, 24, 2, 1).withPixels({0x81, 1, 2}).bytes(), ResultReadFailed, {},
       ResultSuccess},
      {"32-bit run value cut after 3 bytes", image(10, 32, 2, 1).withPixels({0x81, 1, 2, 3}).bytes(), ResultReadFailed,
       {}, ResultSuccess},
      {"16-bit run value cut after 1 byte, second row", image(10, 16, 2, 2).withPixels({0x81, 1, 2, 0x81, 3}).bytes(),
       ResultReadFailed, {{1, 2, 1, 2}}, ResultSuccess},
      {"run value cut on a refill boundary, third row",
       image(11, 8, 1100, 3).withPixels([] {
         Bytes s;
         for (int i = 0; i < 2200 / 128; ++i) s.insert(s.end(), {0xFF, 5});
         s.insert(s.end(), {0x80 | (2200 % 128 - 1), 5});  // rows 0 and 1
         while (s.size() < 2047) s.insert(s.end(), {0x00, 6});  // about 1000 pixels of row 2
         s.resize(2047);
         s.push_back(0x80);  // a header as the last byte of the first 2048-byte window, its value missing
         return s;
       }()).bytes(),
       ResultReadFailed, {Bytes(1100, 5), Bytes(1100, 5)}, ResultSuccess},
  };
  runCases(cases);
}

TEST(HostileInput, FilesThatAreOnlyAHeader) {
  std::vector<Case> cases;
  for (const int type : {2, 3, 10, 11}) {
    cases.push_back({"type " + std::to_string(type), image(type, 8, 4, 3).bytes(), ResultReadFailed, {}, ResultSuccess});
  }
  // A color-mapped header promises a map: missing, it is a bad format; declared empty, the rows are missing.
  cases.push_back({"type 1 with a map of 4", image(1, 8, 4, 3).colorMapType(1).colorMapFields(0, 4, 24).bytes(),
                   ResultBadFormat, {}, ResultSuccess});
  cases.push_back({"type 9 with a map of 4", image(9, 8, 4, 3).colorMapFields(0, 4, 24).bytes(), ResultBadFormat, {},
                   ResultSuccess});
  cases.push_back({"type 1 with an empty map", image(1, 8, 4, 3).colorMapType(1).bytes(), ResultReadFailed, {},
                   ResultSuccess});
  cases.push_back({"17 bytes of a header", cut(image(2, 24, 4, 3).bytes(), 17), ResultReadFailed, {},
                   ResultNotRecognized});
  cases.push_back({"an empty file", {}, ResultReadFailed, {}, ResultNotRecognized});
  runCases(cases);
}
