// SPDX-License-Identifier: MIT
// What a TGA file's fourth channel is, decided once per file from the
// extension area's attributes type, the header's alpha bits and, where those
// leave it open, whether every stored alpha value is zero; and the division
// that turns premultiplied colors back into straight ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tgahost.h"

namespace tgahost {

// The alpha a file's pixels can hold.
enum class StoredAlpha {
  None,      // no channel for it (24-bit color, 8-bit gray, 24-bit map entries)
  OneBit,    // bit 15 of a 16-bit pixel
  EightBit,  // the fourth byte of 32-bit pixels or map entries, the second of 16-bit gray
};

struct AlphaFacts {
  int attributesType = -1;  // the extension area's; -1 without one
  int alphaBits = 0;        // image descriptor bits 0-3
  int bitsPerPixel = 0;     // of the pixels (or map entries) that hold the alpha
  StoredAlpha stored = StoredAlpha::None;
};

struct AlphaRuling {
  int kind = TGAHOST_ALPHA_NONE;  // TgaHostAlphaKind
  std::string reason;             // a few words: "attributes type 3", "8 alpha bits"
};

// True when the ruling depends on whether every alpha value is zero, so the
// pixels must be read to decide.
bool alphaDependsOnValues(const AlphaFacts& facts);

// The ruling; `everyAlphaZero` matters only where alphaDependsOnValues says so.
AlphaRuling ruleAlpha(const AlphaFacts& facts, bool everyAlphaZero);

// A premultiplied color component back to straight: min(255, round(c * 255 / a)); 0 when a is 0.
constexpr std::uint8_t straightFromPremultiplied(std::uint8_t c, std::uint8_t a) {
  if (a == 0) return 0;
  const unsigned straight = (2u * c * 255u + a) / (2u * a);
  return static_cast<std::uint8_t>(straight > 255u ? 255u : straight);
}

// straightFromPremultiplied(c, a) at [a * 256 + c], for every a and c: a
// lookup, not a division, for a row's pixels.
const std::uint8_t* straightTable();

// Divides the alpha out of `count` RGBA pixels in place.
void straightenRgba(std::uint8_t* rgba, std::size_t count);

}  // namespace tgahost
