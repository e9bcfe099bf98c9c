// SPDX-License-Identifier: MIT
#include "AlphaRules.h"

namespace tgahost {

namespace {

// Attributes types 0 and unknown ones are read like a missing area: writers
// leave the byte at 0 while storing real alpha.
bool areaDecides(int attributesType) { return attributesType >= 1 && attributesType <= 4; }

std::string bitsWord(int bits) { return std::to_string(bits) + (bits == 1 ? " alpha bit" : " alpha bits"); }

}  // namespace

bool alphaDependsOnValues(const AlphaFacts& facts) {
  if (facts.stored == StoredAlpha::None || areaDecides(facts.attributesType)) return false;
  // A 16-bit pixel's bit 15 counts only where the header declares it.
  return facts.alphaBits > 0 || facts.stored == StoredAlpha::EightBit;
}

AlphaRuling ruleAlpha(const AlphaFacts& facts, bool everyAlphaZero) {
  if (facts.stored == StoredAlpha::None) return {TGAHOST_ALPHA_NONE, "no alpha channel"};
  const std::string area = "attributes type " + std::to_string(facts.attributesType);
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
  if (everyAlphaZero) return {TGAHOST_ALPHA_NONE, declared + ", every alpha 0"};
  return {TGAHOST_ALPHA_STRAIGHT, declared};
}

void straightenRgba(std::uint8_t* rgba, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, rgba += 4) {
    const std::uint8_t a = rgba[3];
    if (a == 255) continue;
    rgba[0] = straightFromPremultiplied(rgba[0], a);
    rgba[1] = straightFromPremultiplied(rgba[1], a);
    rgba[2] = straightFromPremultiplied(rgba[2], a);
  }
}

}  // namespace tgahost
