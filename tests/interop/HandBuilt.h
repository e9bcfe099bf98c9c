// SPDX-License-Identifier: MIT
// TGA files written byte by byte by the tests, not by any writer: the four
// origins (right-to-left rows included), color maps that start past entry 0
// or run past entry 255, raw rows and RLE packets that stay in their rows or
// run across them. Each comes with the picture it is meant to show, so that
// the oracles that decode it are themselves checked against the intent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OurHost.h"
#include "RlePackets.h"
#include "TgaBuilder.h"

namespace interop {

enum class Packing { Raw, RleInRows, RleAcrossRows };

struct HandBuilt {
  std::string name;
  tgatest::Bytes bytes;
  Rgba picture;          // what the file shows, top row first, left to right
  PixelMeaning meaning;  // how our host reads the rows the module delivers
  Precision precision;
  int descriptor;
  bool rle;
  bool acrossRows;       // RLE packets run across row ends
  bool mapPast255;       // color map entries land past palette entry 255
};

namespace handbuilt {

inline constexpr int kWidth = 7;
inline constexpr int kHeight = 5;

// Picture cell (x, y) as one of 8 values: rows 0, 1 and 4 mix runs and single
// pixels and differ left from right; rows 2 and 3 are one value, so that
// packets of a whole-image stream run across row ends in every origin.
inline int cell(int x, int y) {
  static constexpr int shape[kWidth] = {0, 1, 1, 1, 2, 3, 3};
  if (y == 2 || y == 3) return 5;
  return (shape[x] + 3 * y) % 8;
}

struct Kind {
  std::string name;
  int imageType;  // uncompressed type
  int depth;
  int mapFirst = -1;  // color-mapped: the first entry index
  PixelMeaning meaning;
  Precision precision;
};

// One pixel of a kind for picture value v: its stored bytes and its RGBA.
inline tgatest::Bytes storedPixel(const Kind& k, int v, std::uint8_t rgba[4]) {
  switch (k.depth) {
    case 8:
      if (k.mapFirst >= 0) {
        // Map entry k holds (blue, green, red) = (20 + 29k, 250 - 23k, 7 + 31k) mod 256: all distinct.
        // A map from 200 is used at its last entries, 248 to 255.
        const int entry = k.mapFirst >= 200 ? 48 + v : v;
        rgba[0] = static_cast<std::uint8_t>(7 + 31 * entry);
        rgba[1] = static_cast<std::uint8_t>(250 - 23 * entry);
        rgba[2] = static_cast<std::uint8_t>(20 + 29 * entry);
        rgba[3] = 255;
        return {static_cast<std::uint8_t>(k.mapFirst + entry)};
      }
      rgba[0] = rgba[1] = rgba[2] = static_cast<std::uint8_t>(10 + 33 * v);
      rgba[3] = 255;
      return {rgba[0]};
    case 16: {
      const unsigned r = (3u + 4u * static_cast<unsigned>(v)) & 31u;
      const unsigned g = (29u - 3u * static_cast<unsigned>(v)) & 31u;
      const unsigned b = (11u * static_cast<unsigned>(v) + 1u) & 31u;
      // 5-bit channels widened by replication; compared in their top 5 bits only.
      rgba[0] = static_cast<std::uint8_t>(r << 3 | r >> 2);
      rgba[1] = static_cast<std::uint8_t>(g << 3 | g >> 2);
      rgba[2] = static_cast<std::uint8_t>(b << 3 | b >> 2);
      rgba[3] = 255;
      const unsigned word = r << 10 | g << 5 | b;  // bit 15 clear: no attribute
      return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)};
    }
    default: {
      rgba[0] = static_cast<std::uint8_t>(200 - 27 * v);
      rgba[1] = static_cast<std::uint8_t>(13 + 35 * v);
      rgba[2] = static_cast<std::uint8_t>(90 + 51 * v);
      static constexpr std::uint8_t alphas[8] = {255, 0, 128, 1, 254, 64, 200, 255};
      rgba[3] = k.depth == 32 ? alphas[v] : 255;
      tgatest::Bytes out = {rgba[2], rgba[1], rgba[0]};
      if (k.depth == 32) out.push_back(rgba[3]);
      return out;
    }
  }
}

inline HandBuilt build(const Kind& k, int origin, Packing packing) {
  const bool rightToLeft = (origin & 1) != 0;
  const bool topDown = (origin & 2) != 0;
  const bool rle = packing != Packing::Raw;
  static constexpr const char* origins[] = {"bottom-left", "bottom-right", "top-left", "top-right"};
  static constexpr const char* packings[] = {"raw", "RLE in rows", "RLE across rows"};
  HandBuilt file;
  file.name = k.name + ", " + origins[origin] + ", " + packings[static_cast<int>(packing)];
  file.meaning = k.meaning;
  file.precision = k.precision;
  file.rle = rle;
  file.acrossRows = packing == Packing::RleAcrossRows;
  file.descriptor = origin << 4 | (k.depth == 32 ? 8 : 0);
  file.picture.width = kWidth;
  file.picture.height = kHeight;
  file.picture.pixels.assign(static_cast<std::size_t>(kWidth * kHeight * 4), 0);

  tgatest::TgaBuilder b;
  b.imageType(k.imageType + (rle ? 8 : 0)).depth(k.depth).size(kWidth, kHeight).descriptor(file.descriptor);
  const std::size_t e = static_cast<std::size_t>(k.depth / 8);
  if (k.mapFirst >= 0) {
    // 100 entries from the first index: past 255 when it starts at 200.
    const int length = k.mapFirst >= 200 ? 100 : 20;
    file.mapPast255 = k.mapFirst + length > 256;
    tgatest::Bytes map;
    for (int entry = 0; entry < length; ++entry) {
      map.push_back(static_cast<std::uint8_t>(20 + 29 * entry));
      map.push_back(static_cast<std::uint8_t>(250 - 23 * entry));
      map.push_back(static_cast<std::uint8_t>(7 + 31 * entry));
    }
    b.colorMapType(1).colorMapFields(k.mapFirst, length, 24).withColorMap(map);
  }

  tgatest::Bytes all;
  for (int stored = 0; stored < kHeight; ++stored) {
    const int y = topDown ? stored : kHeight - 1 - stored;
    tgatest::Bytes row;
    for (int i = 0; i < kWidth; ++i) {
      const int x = rightToLeft ? kWidth - 1 - i : i;
      std::uint8_t* rgba = &file.picture.pixels[static_cast<std::size_t>((y * kWidth + x) * 4)];
      const tgatest::Bytes pixel = storedPixel(k, cell(x, y), rgba);
      row.insert(row.end(), pixel.begin(), pixel.end());
    }
    if (packing == Packing::RleInRows) tgatest::appendPacked(all, row.data(), row.size() / e, e);
    else all.insert(all.end(), row.begin(), row.end());
  }
  if (packing == Packing::RleAcrossRows) {
    all = tgatest::packRle(all, e);
  }
  b.withPixels(all);
  file.bytes = b.bytes();
  return file;
}

// Every kind at the four origins, raw and both ways of RLE.
inline std::vector<HandBuilt> allFiles() {
  using M = PixelMeaning;
  using P = Precision;
  const Kind kinds[] = {
      {"8-bit mapped, map from 0", 1, 8, 0, M::Indexed, P::Exact},
      {"8-bit mapped, map from 1", 1, 8, 1, M::Indexed, P::Exact},
      {"8-bit mapped, map from 39", 1, 8, 39, M::Indexed, P::Exact},
      {"8-bit mapped, map from 200 past entry 255", 1, 8, 200, M::Indexed, P::Exact},
      {"8-bit gray", 3, 8, -1, M::Indexed, P::Exact},
      {"16-bit", 2, 16, -1, M::Rgb555, P::FiveBitRgb},
      {"24-bit", 2, 24, -1, M::Bgr, P::Exact},
      {"32-bit", 2, 32, -1, M::Bgra, P::Exact},
  };
  std::vector<HandBuilt> files;
  for (const Kind& k : kinds) {
    for (int origin = 0; origin < 4; ++origin) {
      for (Packing packing : {Packing::Raw, Packing::RleInRows, Packing::RleAcrossRows}) {
        files.push_back(build(k, origin, packing));
      }
    }
  }
  return files;
}

}  // namespace handbuilt
}  // namespace interop
