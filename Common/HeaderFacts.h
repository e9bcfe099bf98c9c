// SPDX-License-Identifier: MIT
// What the 18 header bytes say about a file, read-only: the module's own
// rules for where things lie and what the pixels mean, in one place, for the
// module and for hosts that need more than FileInfo's codes. Reads no file and
// calls no kernel service.
#pragma once

#include <cstdint>

#include "TgaHeader.h"

namespace tga {

enum class ImageKind : std::uint8_t { ColorMapped, TrueColor, Gray };

// The corner where the first stored pixel lies (descriptor bits 4 and 5).
enum class Origin : std::uint8_t { BottomLeft = 0, BottomRight = 1, TopLeft = 2, TopRight = 3 };

struct HeaderFacts {
  ImageKind kind = ImageKind::TrueColor;
  bool compressed = false;
  Origin origin = Origin::BottomLeft;
  bool topDown = false;      // bit 5: the first stored row is the top row
  bool rightToLeft = false;  // bit 4: each row stores its rightmost pixel first
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bitsPerPixel = 0;
  std::int32_t bytesPerPixel = 0;
  std::int32_t idLength = 0;
  bool hasColorMap = false;   // color map bytes follow the image ID
  bool colorMapRead = false;  // its entries become the palette (pixels of 8 bits or fewer)
  std::int32_t colorMapFirst = 0;
  std::int32_t colorMapLength = 0;
  std::int32_t colorMapEntryBits = 0;
  std::int32_t colorMapBytes = 0;    // what the color map takes in the file
  std::int32_t paletteCount = 0;     // the colorCount a load gives the bitmap
  std::int64_t pixelDataOffset = 0;  // header, image ID and color map come first
  std::int32_t alphaBits = 0;        // descriptor bits 0 to 3, as stored
  bool grayAlpha16 = false;          // 16-bit gray: a gray byte, then an alpha byte
  bool alphaInColorMap = false;      // 32-bit map entries: an alpha byte beside each color
};

// The orientation code a load and the information query report: bit 5 alone
// decides, so both top origins are top-down (a right-to-left file has its rows
// reversed by the load, not flipped).
constexpr std::int32_t orientationCode(const HeaderFacts& facts) {
  return facts.topDown ? OrientationTopDown : OrientationBottomUp;
}

// Palette order exactly when the color map becomes the palette.
constexpr std::int32_t colorOrderCode(const HeaderFacts& facts) {
  return facts.colorMapRead ? ColorOrderPalette : ColorOrderDirect;
}

// The facts of a header that validateTgaHeader has passed.
[[nodiscard]] HeaderFacts describeHeader(const TgaHeader& header);

// Validates the first 18 bytes of a file (a copy; bytes is not changed) and
// describes them. Returns what fltInfo would: ResultSuccess,
// ResultNotRecognized (a depth other than 8, 16, 24, 32) or ResultBadFormat;
// facts is written only on success.
[[nodiscard]] std::int32_t describeHeaderBytes(const std::uint8_t (&bytes)[kHeaderBytes], HeaderFacts& facts);

// The bytes from the first pixel to the end of a file of fileSize bytes (0 when
// the file ends before its pixels start).
[[nodiscard]] std::int64_t pixelDataBytes(const HeaderFacts& facts, std::int64_t fileSize);

}  // namespace tga
