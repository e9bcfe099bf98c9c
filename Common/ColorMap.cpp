// SPDX-License-Identifier: MIT
#include "ColorMap.h"

#include "Kernel.h"

namespace tga {

namespace {

// 256 entries of 4 bytes: the largest color map that is read into memory.
constexpr std::int32_t kColorMapBufferBytes = 1024;
constexpr std::int32_t kPaletteEntries = 256;

// One n-bit component (n from 1 to 7) at bitOffset of entry, widened to 8
// bits by repeating its bits below it, so that the field's largest value is
// 255 and a 5-bit entry gives the same color as a 16-bit pixel.
std::uint8_t component(const std::uint8_t* entry, std::uint32_t bitOffset, std::uint32_t bits) {
  std::uint8_t reversed = 0;
  extractBits(&reversed, entry, bitOffset, bits);
  return widenComponent(BitReverseTable[reversed], bits);
}

}  // namespace

void extractBits(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t bitOffset,
                 std::uint32_t bitCount) {
  std::uint8_t* out = destination;
  *out = 0;
  std::uint32_t filled = 0;
  for (std::uint32_t bitIndex = bitOffset; bitIndex < bitOffset + bitCount; ++bitIndex) {
    if (filled == 8) {
      *++out = 0;
      filled = 0;
    }
    const auto bit = static_cast<std::uint8_t>((source[bitIndex / 8] >> (bitIndex % 8)) & 1u);
    *out = static_cast<std::uint8_t>((*out << 1) | bit);
    ++filled;
  }
}

std::int32_t readColorMap(std::int32_t file, const HeaderFacts& facts, BitmapDescriptor& bitmap) {
  PaletteEntry palette[kPaletteEntries];
  std::uint8_t stored[kColorMapBufferBytes];
  memFill(palette, 0, sizeof palette);

  const std::int32_t length = facts.colorMapLength;
  const std::int32_t mapBytes = facts.colorMapBytes;  // at most 65535 x 32
  if (facts.hasColorMap && length != 0) {
    if (!facts.colorMapRead) {
      // The pixels do not index it: skip it unread, whatever its size.
      static_cast<void>(fileSeek(file, mapBytes, ORAVIK_SEEK_CURRENT));
    } else {
      if (mapBytes > kColorMapBufferBytes || length > kPaletteEntries) return ResultBadFormat;
      if (fileRead(file, stored, static_cast<std::uint32_t>(mapBytes)) != mapBytes) return ResultReadFailed;

      const std::int32_t entryBytes = (facts.colorMapEntryBits + 7) / 8;
      const auto entryBits = static_cast<std::uint32_t>(facts.colorMapEntryBits);
      const std::uint32_t bits = entryBits / 3u > 8u ? 8u : entryBits / 3u;
      // Stored entry n is palette entry first + n; those past the palette are dropped.
      const std::int32_t first = facts.colorMapFirst;
      const std::int32_t fitting = kPaletteEntries - first < length ? kPaletteEntries - first : length;
      for (std::int32_t storedIndex = 0; storedIndex < fitting; ++storedIndex) {
        const std::uint8_t* entry = stored + storedIndex * entryBytes;
        PaletteEntry& color = palette[first + storedIndex];
        if (bits == 8) {
          color.blue = entry[0];
          color.green = entry[1];
          color.red = entry[2];
          if (entryBytes == 4) color.reserved = entry[3];
        } else {
          color.blue = component(entry, 0, bits);
          color.green = component(entry, bits, bits);
          color.red = component(entry, 2 * bits, bits);
        }
      }
    }
  }

  if (facts.kind == ImageKind::Gray) {
    for (std::int32_t i = 0; i < kPaletteEntries; ++i) {
      const auto level = static_cast<std::uint8_t>(i);
      palette[i].blue = level;
      palette[i].green = level;
      palette[i].red = level;
    }
  }

  const std::int32_t count = facts.paletteCount;  // at most 256
  bitmap.colorCount = count;
  if (count == 0) return ResultSuccess;
  if (facts.bitsPerPixel <= 8) static_cast<void>(bitmapSetPalette(&bitmap, palette, count));
  return ResultSuccess;
}

}  // namespace tga
