// SPDX-License-Identifier: MIT
#include "HeaderFacts.h"

namespace tga {

namespace {
constexpr std::int32_t kPaletteEntries = 256;
}

// Works from the header fields alone, with no checks of its own. The color map's presence, length
// and byte count are set before the facts that build on them, so keep that order.
HeaderFacts describeHeader(const TgaHeader& header) {
  HeaderFacts facts;
  facts.compressed = isCompressed(header);
  // A descriptor of 0x20 gives 2: TopLeft, top-down, left to right.
  const auto originBits = static_cast<std::uint8_t>((header.descriptor >> 4) & 3);
  facts.origin = static_cast<Origin>(originBits);
  facts.topDown = (originBits & 2) != 0;
  facts.rightToLeft = (originBits & 1) != 0;
  facts.width = widthOf(header);
  facts.height = heightOf(header);
  facts.bitsPerPixel = header.pixelDepth;
  facts.bytesPerPixel = bytesPerPixelOf(header.pixelDepth);
  facts.idLength = header.idLength;
  facts.alphaBits = header.descriptor & 0x0F;

  const std::int32_t type = header.imageType & 7;  // 9, 10, 11 are 1, 2, 3 compressed
  // Type 2 at 8 bits or fewer also counts as gray and so gets the ramp as its palette.
  const bool gray = type == 3 || (type == 2 && header.pixelDepth <= 8);
  facts.kind = type == 1 ? ImageKind::ColorMapped : gray ? ImageKind::Gray : ImageKind::TrueColor;
  facts.grayAlpha16 = type == 3 && header.pixelDepth == 16;

  facts.colorMapFirst = colorMapFirstOf(header);
  facts.colorMapLength = colorMapLengthOf(header);
  facts.colorMapEntryBits = header.colorMapEntrySize;
  facts.hasColorMap = header.colorMapType == 1;
  // Entries take whole bytes: 256 entries of 15 bits occupy 512. Without a map the length field is
  // ignored, so it cannot shift the pixel offset.
  facts.colorMapBytes = facts.hasColorMap ? facts.colorMapLength * ((header.colorMapEntrySize + 7) / 8) : 0;
  facts.colorMapRead = facts.hasColorMap && facts.colorMapLength != 0 && header.pixelDepth <= 8;
  facts.alphaInColorMap = facts.colorMapRead && header.colorMapEntrySize == 32;
  // A map that is skipped still counts here: 18 header bytes, a 10-byte ID and a 768-byte map put
  // the pixels at 796.
  facts.pixelDataOffset = std::int64_t{kHeaderBytes} + facts.idLength + facts.colorMapBytes;

  // Stored entry k is palette entry first + k; a gray image gets the whole ramp.
  std::int32_t count = facts.colorMapRead ? facts.colorMapFirst + facts.colorMapLength : facts.colorMapLength;
  if (gray) count = kPaletteEntries;
  // First index 200 with 100 entries makes 300, cut to 256.
  facts.paletteCount = count > kPaletteEntries ? kPaletteEntries : count;
  return facts;
}

std::int32_t describeHeaderBytes(const std::uint8_t (&bytes)[kHeaderBytes], HeaderFacts& facts) {
  TgaHeader header;
  auto* out = reinterpret_cast<std::uint8_t*>(&header);
  for (std::int32_t i = 0; i < kHeaderBytes; ++i) out[i] = bytes[i];
  const std::int32_t valid = validateTgaHeader(header);
  if (valid != ResultSuccess) return valid;
  const std::int32_t depth = header.pixelDepth;
  // Checked here, not in describeHeader, so the load driver, which calls that directly, is not
  // bound by it.
  if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return ResultNotRecognized;
  facts = describeHeader(header);
  return ResultSuccess;
}

std::int64_t pixelDataBytes(const HeaderFacts& facts, std::int64_t fileSize) {
  const std::int64_t bytes = fileSize - facts.pixelDataOffset;
  return bytes > 0 ? bytes : 0;
}

}  // namespace tga
