// SPDX-License-Identifier: MIT
#include "AlphaRules.h"

#include <vector>

namespace tgahost {

namespace {

// Attributes types 0 and unknown ones are read like a missing area: writers
// leave the byte at 0 while storing real alpha.
bool areaDecides(int attributesType) { return attributesType >= 1 && attributesType <= 4; }

std::string bitsWord(int bits) { return std::to_string(bits) + (bits == 1 ? " alpha bit" : " alpha bits"); }

}  // namespace

bool alphaDependsOnValues(const AlphaFacts& facts) {
  // The area's word settles it when there is one. Without it, a 32-bit file declaring 0 alpha bits
  // still gives true, while a 16-bit file declaring 0 gives false.
  if (facts.stored == StoredAlpha::None || areaDecides(facts.attributesType)) return false;
  // A 16-bit pixel's bit 15 counts only where the header declares it.
  return facts.alphaBits > 0 || facts.stored == StoredAlpha::EightBit;
}

AlphaRuling ruleAlpha(const AlphaFacts& facts, bool everyAlphaZero) {
  if (facts.stored == StoredAlpha::None) return {TGAHOST_ALPHA_NONE, "no alpha channel"};
  const std::string area = "attributes type " + std::to_string(facts.attributesType);
  // The attributes type outranks the header: type 2 with 8 declared alpha bits is still ruled to
  // have no alpha.
  switch (facts.attributesType) {
    case 1:
    case 2: return {TGAHOST_ALPHA_NONE, area};
    case 3: return {TGAHOST_ALPHA_STRAIGHT, area};
    case 4: return {TGAHOST_ALPHA_PREMULTIPLIED, area};
    default: break;
  }
  if (facts.alphaBits == 0 && facts.stored == StoredAlpha::OneBit) {
    return {TGAHOST_ALPHA_NONE, "no alpha bits at 16 bits"};
  }
  const std::string declared =
      facts.alphaBits > 0 ? bitsWord(facts.alphaBits) : "no alpha bits at " + std::to_string(facts.bitsPerPixel) + " bits";
  // Taken at its word, such an alpha would make the whole image invisible, so it counts as unused.
  if (everyAlphaZero) return {TGAHOST_ALPHA_NONE, declared + ", every alpha 0"};
  return {TGAHOST_ALPHA_STRAIGHT, declared};
}

const std::uint8_t* straightTable() {
  // Built on the first call and kept until the program ends; the language makes this
  // initialization happen once even when threads race to it.
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> t(256 * 256);
    for (unsigned a = 0; a < 256; ++a) {
      for (unsigned c = 0; c < 256; ++c) {
        // For c = 64 and a = 128 this is (2 * 64 * 255 + 128) / 256 = 128.
        t[a * 256 + c] = straightFromPremultiplied(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(a));
      }
    }
    return t;
  }();
  return table.data();
}

void straightenRgba(std::uint8_t* rgba, std::size_t count) {
  const std::uint8_t* table = straightTable();
  for (std::size_t i = 0; i < count; ++i, rgba += 4) {
    // Alpha picks the row and is not changed itself. The row for alpha 0 is all zeros, so fully
    // transparent pixels become black.
    const std::uint8_t* row = table + std::size_t{rgba[3]} * 256;
    rgba[0] = row[rgba[0]];
    rgba[1] = row[rgba[1]];
    rgba[2] = row[rgba[2]];
  }
}

}  // namespace tgahost
