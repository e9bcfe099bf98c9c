// SPDX-License-Identifier: MIT
// The alpha decision: whether a TGA file's fourth channel is alpha, and how
// it is to be taken. Kept in this one place so that the rules can grow (the
// extension area's attributes type) without touching the readers.
#pragma once

#include <string>

#include "HeaderFacts.h"
#include "Pixels.h"
#include "tgahost.h"

namespace tgahost {

struct AlphaDecision {
  int kind = 0;        // TgaHostAlphaKind
  std::string reason;  // a few words, e.g. "32-bit pixels"
};

// True when the decision for such a file depends on whether every alpha value
// in its pixels is 0 (which older writers leave in an unused channel).
bool alphaDependsOnPixels(const tga::HeaderFacts& facts);

// The decision for a file with these facts. `palette` is the color-mapped
// file's palette as the load delivered it (paletteOf with the map's alpha);
// `everyAlphaZero` matters only where alphaDependsOnPixels says so.
AlphaDecision decideAlpha(const tga::HeaderFacts& facts, const Palette& palette, bool everyAlphaZero);

}  // namespace tgahost
