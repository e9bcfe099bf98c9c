// SPDX-License-Identifier: MIT
// The color map reader: turns the file's color map (or a gray ramp) into the
// destination bitmap's palette and color count.
#pragma once

#include <array>
#include <cstdint>

#include "HeaderFacts.h"
#include "tga_records.h"

namespace tga {

namespace detail {
constexpr std::array<std::uint8_t, 256> makeBitReverseTable() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < 8; ++bit) reversed |= ((i >> bit) & 1u) << (7 - bit);
    table[i] = static_cast<std::uint8_t>(reversed);
  }
  return table;
}
}  // namespace detail

// Entry i is i with its eight bits in reverse order. extractBits leaves an
// n-bit field reversed in the low n bits of a byte; one lookup here turns it
// into the field shifted up to the top of the byte, as an 8-bit component.
inline constexpr std::array<std::uint8_t, 256> BitReverseTable = detail::makeBitReverseTable();
static_assert(BitReverseTable[0x01] == 0x80 && BitReverseTable[0x03] == 0xC0 && BitReverseTable[0x1F] == 0xF8);

// An n-bit component (n from 1 to 7) held in the top n bits of top, widened to
// 8 bits by replicating those bits into the low ones: 5 bits of 31 give 255,
// of 16 give 132; 2 bits of 2 give 170. Other n return top unchanged.
constexpr std::uint8_t widenComponent(std::uint8_t top, std::uint32_t bits) {
  if (bits == 0 || bits >= 8) return top;
  unsigned wide = top;
  for (std::uint32_t shift = bits; shift < 8; shift += bits) wide |= static_cast<unsigned>(top) >> shift;
  return static_cast<std::uint8_t>(wide);
}
static_assert(widenComponent(0xF8, 5) == 255 && widenComponent(0x80, 5) == 132 && widenComponent(0x80, 2) == 170);

// Takes bitCount bits of the bit string at source (bit k is bit k % 8 of byte
// k / 8), starting at bitOffset, into destination: each bit is shifted in at
// the low end, so the first bit taken ends up the most significant. Every
// eight bits move on to the next destination byte, which is cleared first.
// Writes max(1, ceil(bitCount / 8)) bytes; a count of 0 leaves one zero byte.
// The caller guarantees that source holds bitOffset + bitCount bits.
void extractBits(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t bitOffset,
                 std::uint32_t bitCount);

// Reads or skips the color map of an open file positioned just after the
// image ID, then gives bitmap its colorCount (facts.paletteCount) and, for
// images of 8 bits per pixel or fewer, its palette: the file's, with stored
// entry k at palette entry first index + k (entries that would land at 256 or
// beyond are dropped, those below the first index stay black), or a gray ramp.
//
// facts describe the validated header. Uses fixed storage of its own and
// allocates nothing.
//
// Returns ResultSuccess, ResultBadFormat (a color map too large to read) or
// ResultReadFailed (the color map is cut short). Only on success is the bitmap
// touched.
[[nodiscard]] std::int32_t readColorMap(std::int32_t file, const HeaderFacts& facts, BitmapDescriptor& bitmap);

}  // namespace tga
