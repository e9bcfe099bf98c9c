// SPDX-License-Identifier: MIT
// Fixtures for the tgatool tests: TGA files written byte by byte (not by the
// module's own writer), PNG files written with libpng (byte by byte where the
// build has no libpng), and decoding to RGBA.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Pixels.h"
#include "TgaBuilder.h"

namespace tooltest {

using tgatest::Bytes;

enum class Kind { ColorMapped, TrueColor, Gray };

struct TgaFixture {
  Kind kind = Kind::TrueColor;
  int depth = 24;
  bool rle = false;
  bool topDown = false;
  int width = 0;
  int height = 0;
  Bytes pixels;    // rows top first, each pixel as the file stores it
  Bytes colorMap;  // entries (blue, green, red[, alpha]) for ColorMapped
  int mapEntryBits = 24;
};

// The file bytes. RLE rows are packed row by row: runs of two or more equal
// pixels become run packets, everything else raw packets.
Bytes makeTga(const TgaFixture& fixture);

// Deterministic rows of `width` x `height` pixels of `pixelBytes` bytes,
// with stretches of equal pixels so that RLE files hold runs and raw packets.
Bytes samplePixels(int width, int height, int pixelBytes, std::uint32_t seed, int valueLimit = 256);

struct PngFixture {
  int colorType = 2;  // PNG color type: 0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA
  int bitDepth = 8;
  int width = 0;
  int height = 0;
  Bytes rows;                   // packed rows as PNG stores them, top first (16-bit samples big-endian)
  std::vector<tgahost::Rgba> palette;  // color type 3
  Bytes transparency;           // tRNS: alpha per palette entry, or one 16-bit key for gray/RGB (2 or 6 bytes)
  bool interlaced = false;      // Adam7
};
void writePng(const std::string& path, const PngFixture& fixture);

// A PNG decoded with libpng and expanded to RGBA, top row first; empty when it cannot be read.
struct Decoded {
  tgahost::Layout layout = tgahost::Layout::Rgba8;
  int width = 0;
  int height = 0;
  std::vector<tgahost::Rgba> pixels;
  int paletteCount = 0;
};
Decoded decodePng(const std::string& path);

// True when `part` occurs in `text`: for the tool's messages.
inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A whole file as text; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);

// The names of the entries in `folder`, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

}  // namespace tooltest
