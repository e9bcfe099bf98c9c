// SPDX-License-Identifier: MIT
// The 18-byte TGA file header, its validation and the values derived from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tga_records.h"

namespace tga {

inline constexpr std::int32_t kHeaderBytes = 18;

// The first 18 bytes of the file exactly as stored: bytes and byte pairs only,
// so no compiler inserts padding and one 18-byte read fills it.
struct TgaHeader {
  std::uint8_t idLength;
  std::uint8_t colorMapType;
  std::uint8_t imageType;
  std::uint8_t colorMapFirst[2];  // little-endian, like every 16-bit field
  std::uint8_t colorMapLength[2];
  std::uint8_t colorMapEntrySize;  // bits per color map entry
  std::uint8_t xOrigin[2];
  std::uint8_t yOrigin[2];
  std::uint8_t width[2];
  std::uint8_t height[2];
  std::uint8_t pixelDepth;  // bits per pixel
  std::uint8_t descriptor;
};
static_assert(sizeof(TgaHeader) == kHeaderBytes && alignof(TgaHeader) == 1);
static_assert(offsetof(TgaHeader, colorMapFirst) == 3 && offsetof(TgaHeader, colorMapLength) == 5 &&
              offsetof(TgaHeader, colorMapEntrySize) == 7 && offsetof(TgaHeader, width) == 12 &&
              offsetof(TgaHeader, height) == 14 && offsetof(TgaHeader, pixelDepth) == 16 &&
              offsetof(TgaHeader, descriptor) == 17);

constexpr std::uint16_t le16(const std::uint8_t (&b)[2]) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
constexpr void putLe16(std::uint8_t (&b)[2], std::uint32_t value) {
  b[0] = static_cast<std::uint8_t>(value & 0xFF);
  b[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

constexpr std::int32_t widthOf(const TgaHeader& h) { return le16(h.width); }
constexpr std::int32_t heightOf(const TgaHeader& h) { return le16(h.height); }
constexpr std::int32_t colorMapLengthOf(const TgaHeader& h) { return le16(h.colorMapLength); }
constexpr std::int32_t colorMapFirstOf(const TgaHeader& h) { return le16(h.colorMapFirst); }

// Image types 9, 10 and 11.
constexpr bool isCompressed(const TgaHeader& h) { return h.imageType > 8; }

constexpr std::int32_t bytesPerPixelOf(std::int32_t depthBits) { return (depthBits + 7) / 8; }

// Bytes the image takes in host memory, rows padded to 4 bytes. Saturates at
// INT32_MAX so that a host sizing a buffer from it never gets too little.
constexpr std::int32_t memoryBytes(std::int32_t width, std::int32_t height, std::int32_t depthBits) {
  const std::int64_t rowBytes = (static_cast<std::int64_t>(depthBits) * width + 31) / 32 * 4;
  const std::int64_t total = rowBytes * height;
  return total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(total);
}

static_assert(memoryBytes(3, 2, 24) == 24 && memoryBytes(5, 3, 16) == 36 && memoryBytes(1, 1, 8) == 4 &&
              memoryBytes(0, 7, 32) == 0 && memoryBytes(65535, 65535, 32) == 0x7FFFFFFF);

// ResultSuccess or ResultBadFormat. May set the color map type of a
// color-mapped header from 0 to 1 when it declares color map entries.
[[nodiscard]] std::int32_t validateTgaHeader(TgaHeader& header);

// The work behind fltInfo: ResultSuccess, ResultNotRecognized or ResultBadFormat.
// Reads only the 18 header bytes of the host's file, from offset 0; on
// failure no member of the FileInfo is written.
[[nodiscard]] std::int32_t queryTgaInfo(const InfoRequest& request);

}  // namespace tga
