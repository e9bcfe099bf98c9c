// SPDX-License-Identifier: MIT
// Save, then load through the module: every row comes back as it was
// fetched, at every depth, compressed or not, from top-down and bottom-up
// bitmaps; every RLE row is packed by the rule and decodes on its own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModuleUnderTest.h"
#include "RecordingHost.h"
#include "RlePackets.h"
#include "TestFiles.h"
#include "TgaBuilder.h"

using tgatest::decodeRow;
using tgatest::packByRule;
using tgatest::SaveHost;
using tgatest::Bytes;
using tgatest::readFile;
using tgatest::resultName;
using tgatest::ScratchDir;

namespace {

// One row of width pixels of e bytes made of runs and raw stretches of
// varied lengths (some over 128), ending in a run or in a raw stretch.
Bytes makeRow(std::size_t width, std::size_t e, bool endsInRun, std::uint32_t seed) {
  // At least 10 bytes even for width 1, so noise[0] exists and the modulo below never divides by
  // zero.
  const Bytes noise = tgatest::patternBytes(2 * width + 8, seed);
  std::vector<std::uint32_t> values;
  std::uint32_t value = seed * 977u;
  bool run = noise[0] % 2 == 0;
  // Stretches alternate between run and raw until the row is full. The last one may overshoot,
  // hence the resize afterwards.
  for (std::size_t k = 1; values.size() < width; ++k, run = !run) {
    // Lengths are 1 to 9 pixels, but every fifth stretch may reach 200, which is what can push a
    // stretch past the 128 pixels one packet holds.
    const std::size_t length = 1 + noise[k % noise.size()] % (k % 5 == 0 ? 200 : 9);
    for (std::size_t i = 0; i < length; ++i) {
      // A run takes a new value only at its first pixel, a raw stretch at every pixel. The first
      // pixel always steps, so a stretch never continues the value of the one before it.
      if (!run || i == 0) ++value;
      values.push_back(value);
    }
  }
  values.resize(width);
  // The cut may fall anywhere in a stretch, so the last pixel is set by hand: equal to its
  // neighbour to end in a run, one higher to end raw. A single pixel has no neighbour and stays as
  // it is.
  if (width >= 2) values[width - 1] = endsInRun ? values[width - 2] : values[width - 2] + 1;
  Bytes row;
  for (std::uint32_t v : values) {
    const std::uint32_t mixed = v * 0x9E3779B1u;  // odd factor: adjacent values stay different in every width
    for (std::size_t b = 0; b < e; ++b) row.push_back(static_cast<std::uint8_t>(mixed >> (8 * b)));
  }
  return row;
}

// What one load produced; rows are kept in the order the callback received them.
struct Loaded {
  std::int32_t result;
  BitmapDescriptor bitmap;
  std::vector<Bytes> rows;
};

// The context must be the Loaded that load() passes in. Each row is copied out of the buffer, so
// nothing here depends on that buffer after the callback returns.
int32_t TGAFLT_CALL collectRow(void* context, BitmapDescriptor* bitmap, uint8_t* row, int32_t, int32_t, int32_t,
                               void*) {
  auto& loaded = *static_cast<Loaded*>(context);
  // Pixel bytes only, without padding: 3 pixels at 24 bits give 9 bytes, the same size makeRow
  // builds.
  const std::size_t bytes = static_cast<std::size_t>(bitmap->width) * static_cast<std::size_t>((bitmap->bitsPerPixel + 7) / 8);
  loaded.rows.emplace_back(row, row + bytes);
  return ResultSuccess;
}

// The request points at the path's characters and at the local result, so both must stay alive
// until the module's load returns.
Loaded load(const std::string& path, int32_t width, int32_t height, int32_t bitsPerPixel) {
  Loaded loaded{0, BitmapDescriptor{}, {}};
  loaded.bitmap.width = width;
  loaded.bitmap.bitsPerPixel = bitsPerPixel;
  LoadRequest request{};
  request.fileName = path.c_str();
  request.bitmap = &loaded.bitmap;
  request.rowCallback = collectRow;
  request.callbackContext = &loaded;
  request.bufferSize = 4096;
  request.firstRow = 0;
  request.rowCount = height;
  loaded.result = tgatest::module().load(&request);
  return loaded;
}

}  // namespace

TEST(SaveRoundTrip, RowsComeBackIdentical) {
  constexpr int32_t kHeight = 4;
  ScratchDir dir;
  std::uint32_t seed = 0;
  for (int32_t depth : {8, 16, 24, 32}) {
    const std::size_t e = static_cast<std::size_t>(depth / 8);
    for (bool compressed : {false, true}) {
      for (int32_t orientation : {OrientationTopDown, OrientationBottomUp}) {
        // 1 has no neighbouring pixel, 129 and 130 lie just past the 128-pixel packet limit, and
        // 300 needs at least three packets.
        for (int32_t width : {1, 2, 3, 7, 129, 130, 300}) {
          SCOPED_TRACE(testing::Message() << depth << " bits, " << (compressed ? "RLE" : "uncompressed") << ", "
                                          << (orientation == OrientationTopDown ? "top-down" : "bottom-up")
                                          << ", width " << width);
          SaveHost host(width, kHeight, depth, orientation);
          for (std::size_t r = 0; r < host.rows.size(); ++r) {
            // A fresh seed for each row, with even rows ending in a run and odd rows in a raw
            // stretch, so both row endings meet every combination.
            host.rows[r] = makeRow(static_cast<std::size_t>(width), e, r % 2 == 0, ++seed);
          }
          const std::string path = dir.file("round.tga");
          const int32_t saved = host.save(path, depth, compressed ? FormatTgaRle : FormatTga);
          ASSERT_EQ(saved, ResultSuccess) << resultName(saved);
          ASSERT_TRUE(host.problems.empty()) << ::testing::PrintToString(host.problems);

          // The image's bottom row is the file's first row either way.
          std::vector<Bytes> fileOrder;
          for (int32_t k = 0; k < kHeight; ++k) {
            // With four rows, a top-down source is read 3, 2, 1, 0 and a bottom-up one 0, 1, 2, 3.
            const int32_t sourceRow = orientation == OrientationBottomUp ? k : kHeight - 1 - k;
            fileOrder.push_back(host.rows[static_cast<std::size_t>(sourceRow)]);
          }

          const Loaded loaded = load(path, width, kHeight, depth);
          ASSERT_EQ(loaded.result, ResultSuccess) << resultName(loaded.result);
          EXPECT_EQ(loaded.bitmap.orientation, OrientationBottomUp);
          // Comparing the whole list also checks the number of rows and their order.
          EXPECT_EQ(loaded.rows, fileOrder);
          if (depth == 8) {
            EXPECT_EQ(loaded.bitmap.colorOrder, ColorOrderPalette);
            EXPECT_EQ(loaded.bitmap.colorCount, 256);
            for (int i = 0; i < 256; ++i) {
              const PaletteEntry& want = host.palette.entries[i];
              const PaletteEntry& have = loaded.bitmap.palette[i];
              EXPECT_TRUE(have.blue == want.blue && have.green == want.green && have.red == want.red)
                  << "palette entry " << i;
            }
          }

          if (!compressed) continue;
          // Each row's packets end with the row: decoding it alone gives it back.
          const Bytes file = readFile(path);
          // Pixel data starts after the 18-byte header, and at 8 bits also after 256 color map
          // entries of 3 bytes: 18 + 768 = 786.
          std::size_t pos = depth == 8 ? 786 : 18;
          for (const Bytes& row : fileOrder) {
            const std::size_t start = pos;
            std::string why;
            const auto decoded = decodeRow(file, pos, static_cast<std::size_t>(width), e, &why);
            ASSERT_TRUE(decoded.has_value()) << why;
            EXPECT_EQ(*decoded, row);
            // Decoding alone would accept any valid packing, so the bytes just consumed are also
            // compared with the rule. Three different 8-bit pixels A B C must give 01 A B 00 C,
            // not one packet of three.
            EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(start), file.begin() + static_cast<std::ptrdiff_t>(pos)),
                      packByRule(row, e));
          }
          EXPECT_EQ(pos, file.size()) << "bytes after the last row";
        }
      }
    }
  }
}
