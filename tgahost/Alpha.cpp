// SPDX-License-Identifier: MIT
#include "Alpha.h"

namespace tgahost {

// Decides from the header facts, the palette and one fact about the pixels whether a TGA file has
// straight alpha or none; only 32-bit true color needs its pixels scanned, so alphaDependsOnPixels
// is to be asked first.
bool alphaDependsOnPixels(const tga::HeaderFacts& facts) {
  return facts.kind == tga::ImageKind::TrueColor && facts.bitsPerPixel == 32;
}

AlphaDecision decideAlpha(const tga::HeaderFacts& facts, const Palette& palette, bool everyAlphaZero) {
  switch (facts.kind) {
    case tga::ImageKind::Gray:
      if (facts.grayAlpha16) return {TGAHOST_ALPHA_STRAIGHT, "16-bit gray + alpha"};
      return {TGAHOST_ALPHA_NONE, "gray"};
    case tga::ImageKind::ColorMapped: {
      if (!facts.alphaInColorMap) return {TGAHOST_ALPHA_NONE, "no alpha in the color map"};
      // paletteOf keeps the map's alpha only when some entry has one.
      for (int i = 0; i < palette.count; ++i) {
        if (palette.colors[static_cast<std::size_t>(i)].a != 255) return {TGAHOST_ALPHA_STRAIGHT, "32-bit color map"};
      }
      return {TGAHOST_ALPHA_NONE, "every color map alpha is 0 or 255"};
    }
    case tga::ImageKind::TrueColor: break;
  }
  // Only true color gets here. The depth is tested before everyAlphaZero, so a 24-bit file is
  // reported as having no alpha channel whatever that flag says.
  if (facts.bitsPerPixel != 32) return {TGAHOST_ALPHA_NONE, "no alpha channel"};
  if (everyAlphaZero) return {TGAHOST_ALPHA_NONE, "every alpha value is 0"};
  return {TGAHOST_ALPHA_STRAIGHT, "32-bit pixels"};
}

}  // namespace tgahost
