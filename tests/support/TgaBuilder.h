// SPDX-License-Identifier: MIT
// Builds TGA files byte by byte, independent of the module's own writer, so
// that a fixture shows in the test source exactly what the file holds.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "RlePackets.h"

namespace tgatest {

struct TgaBuilder {
  std::array<std::uint8_t, 18> header{};
  Bytes id;
  Bytes colorMap;
  Bytes pixels;   // pixel data as stored: raw rows, or RLE packets
  Bytes trailer;  // anything after the pixel data (a footer, say)

  TgaBuilder& imageType(int type) { header[2] = static_cast<std::uint8_t>(type); return *this; }
  TgaBuilder& colorMapType(int type) { header[1] = static_cast<std::uint8_t>(type); return *this; }
  TgaBuilder& size(int width, int height) { headerWord(12, width); headerWord(14, height); return *this; }
  TgaBuilder& depth(int bits) { header[16] = static_cast<std::uint8_t>(bits); return *this; }
  TgaBuilder& descriptor(int value) { header[17] = static_cast<std::uint8_t>(value); return *this; }
  TgaBuilder& topDown() { header[17] = static_cast<std::uint8_t>((header[17] & ~0x30) | 0x20); return *this; }
  // The header's color map fields; the entries themselves go in colorMap.
  TgaBuilder& colorMapFields(int first, int length, int entryBits) {
    headerWord(3, first); headerWord(5, length); header[7] = static_cast<std::uint8_t>(entryBits); return *this;
  }
  TgaBuilder& imageId(Bytes bytes) { id = std::move(bytes); header[0] = static_cast<std::uint8_t>(id.size()); return *this; }
  TgaBuilder& withColorMap(Bytes bytes) { colorMap = std::move(bytes); return *this; }
  TgaBuilder& withPixels(Bytes bytes) { pixels = std::move(bytes); return *this; }
  TgaBuilder& withTrailer(Bytes bytes) { trailer = std::move(bytes); return *this; }
  // Any header byte, or a little-endian 16-bit header field, at its offset.
  TgaBuilder& headerByte(int offset, int value) { header[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(value); return *this; }
  TgaBuilder& headerWord(int offset, int value) {
    header[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(value & 0xFF);
    header[static_cast<std::size_t>(offset) + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    return *this;
  }

  std::size_t pixelOffset() const { return header.size() + id.size() + colorMap.size(); }

  Bytes bytes() const {
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), colorMap.begin(), colorMap.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
  }
};

// Deterministic filler bytes, different for every seed and position.
inline Bytes patternBytes(std::size_t count, std::uint32_t seed = 1) {
  Bytes out(count);
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (auto& byte : out) {
    state ^= state << 13; state ^= state >> 17; state ^= state << 5;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return out;
}

}  // namespace tgatest
