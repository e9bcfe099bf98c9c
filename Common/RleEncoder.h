// SPDX-License-Identifier: MIT
// Packs one row of pixels into TGA run-length packets and writes it.
#pragma once

#include <cstdint>

namespace tga {

// Bytes of one pixel value at a saved depth of 8, 16, 24 or 32 bits.
constexpr std::uint32_t savedPixelBytes(std::int32_t bitsPerPixel) {
  return static_cast<std::uint32_t>(bitsPerPixel / 8);
}

// The most a packed row of rowBytes bytes can take: one header byte per pixel
// at worst, so pixels x (pixel bytes + 1) for the row's whole pixels.
constexpr std::uint64_t packedRowLimit(std::uint32_t rowBytes, std::int32_t bitsPerPixel) {
  const std::uint32_t pixelBytes = savedPixelBytes(bitsPerPixel);
  return static_cast<std::uint64_t>(rowBytes / pixelBytes) * (pixelBytes + 1);
}

static_assert(packedRowLimit(15, 24) == 20 && packedRowLimit(7, 24) == 8 && packedRowLimit(0, 32) == 0);

// Packs the whole pixels of row (bytes after the last whole pixel
// are ignored) into output, which holds at least packedRowLimit bytes, and
// appends the packed row to the file with one fileWrite, also when it is
// empty. Packets never reach past the row: each row decodes by itself. Where
// the row ends in pixels that form no run, its last pixel goes in a raw packet
// of its own. bitsPerPixel is 8, 16, 24 or 32. ResultSuccess, ResultNoMemory
// (nothing written) or ResultWriteFailed.
[[nodiscard]] std::int32_t encodeRleRow(std::int32_t fileHandle, const std::uint8_t* row, std::uint32_t rowBytes,
                                        std::int32_t bitsPerPixel, std::uint8_t* output);

}  // namespace tga
