// SPDX-License-Identifier: MIT
// The alpha decision, one row per case of the table in docs/tgatool.md, and the
// premultiplied division against values worked out here in floating point.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "AlphaRules.h"

using tgahost::AlphaFacts;
using tgahost::StoredAlpha;

// Each row is ruled twice, once as if some stored alpha were not 0 and once as if all were, so a
// row pins both outcomes and whether the pixel values matter at all.
TEST(AlphaRules, DecisionTable) {
  struct Case {
    const char* name;
    // In order: attributes type (-1 when there is no area), alpha bits, bits per pixel, and the
    // form of the stored alpha.
    AlphaFacts facts;
    // True in exactly the rows whose two kinds below differ; a new row must keep that agreement.
    bool dependsOnValues;
    int kindIfSomeAlpha;   // when some stored alpha is not 0
    int kindIfAllZero;     // when every stored alpha is 0
    const char* reason;    // of the first
  };
  constexpr int none = TGAHOST_ALPHA_NONE, straight = TGAHOST_ALPHA_STRAIGHT, pre = TGAHOST_ALPHA_PREMULTIPLIED;
  const Case cases[] = {
      {"type 3 at 32 bits, no alpha bits", {3, 0, 32, StoredAlpha::EightBit}, false, straight, straight, "attributes type 3"},
      {"type 3 at 16 bits", {3, 0, 16, StoredAlpha::OneBit}, false, straight, straight, "attributes type 3"},
      {"type 4 at 32 bits", {4, 8, 32, StoredAlpha::EightBit}, false, pre, pre, "attributes type 4"},
      {"type 1 with 8 alpha bits", {1, 8, 32, StoredAlpha::EightBit}, false, none, none, "attributes type 1"},
      {"type 2 with 8 alpha bits", {2, 8, 32, StoredAlpha::EightBit}, false, none, none, "attributes type 2"},
      {"type 0 with 8 alpha bits", {0, 8, 32, StoredAlpha::EightBit}, true, straight, none, "8 alpha bits"},
      {"no area, 8 alpha bits", {-1, 8, 32, StoredAlpha::EightBit}, true, straight, none, "8 alpha bits"},
      {"no area, 1 alpha bit at 16 bits", {-1, 1, 16, StoredAlpha::OneBit}, true, straight, none, "1 alpha bit"},
      {"type 0, no alpha bits at 32 bits", {0, 0, 32, StoredAlpha::EightBit}, true, straight, none, "no alpha bits at 32 bits"},
      {"no area, no alpha bits at 32 bits", {-1, 0, 32, StoredAlpha::EightBit}, true, straight, none, "no alpha bits at 32 bits"},
      {"no area, no alpha bits at 16 bits", {-1, 0, 16, StoredAlpha::OneBit}, false, none, none, "no alpha bits at 16 bits"},
      {"type 0, no alpha bits at 16 bits", {0, 0, 16, StoredAlpha::OneBit}, false, none, none, "no alpha bits at 16 bits"},
      {"an unknown type reads like 0", {9, 8, 32, StoredAlpha::EightBit}, true, straight, none, "8 alpha bits"},
      {"type 3 without an alpha channel", {3, 8, 24, StoredAlpha::None}, false, none, none, "no alpha channel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tgahost::alphaDependsOnValues(c.facts), c.dependsOnValues);
    // The second argument says whether every stored alpha is 0.
    const tgahost::AlphaRuling some = tgahost::ruleAlpha(c.facts, false);
    EXPECT_EQ(some.kind, c.kindIfSomeAlpha);
    EXPECT_EQ(some.reason, c.reason);
    // Strictly less, so the longest reason still leaves a byte spare in the info field.
    EXPECT_LT(some.reason.size(), sizeof TgaHostInfo{}.alphaReason);
    const tgahost::AlphaRuling zero = tgahost::ruleAlpha(c.facts, true);
    EXPECT_EQ(zero.kind, c.kindIfAllZero);
    // Where the values decide, the all-zero ruling must say so in its reason; in the other rows
    // that text is not checked.
    if (c.dependsOnValues) {
      EXPECT_NE(zero.reason.find("every alpha 0"), std::string::npos) << zero.reason;
    }
  }
}

TEST(AlphaRules, PremultipliedComponentsDivideOutRoundedAndCapped) {
  // The counters are int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int a = 0; a < 256; ++a) {
    for (int c = 0; c < 256; ++c) {
      // Zero alpha is handled first, as the division has no usable result there. lround takes
      // halves away from zero: c 64, a 128 gives 127.5, so 128. A component above its alpha
      // overshoots and is capped: c 200, a 100 gives 510, so 255.
      const long want = a == 0 ? 0 : std::min(255L, std::lround(c * 255.0 / a));
      ASSERT_EQ(tgahost::straightFromPremultiplied(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(a)), want)
          << "c " << c << ", a " << a;
    }
  }
  // Whole pixels: alpha stays, opaque pixels are untouched.
  std::uint8_t rgba[] = {64, 32, 128, 128, 10, 20, 30, 255, 90, 90, 90, 0, 200, 100, 1, 100};
  // The count is in pixels, not bytes: 16 bytes make 4, changed in place.
  tgahost::straightenRgba(rgba, 4);
  // The third pixel has alpha 0, so its colour is cleared; in the last, 1 * 255 / 100 = 2.55
  // rounds to 3.
  const std::uint8_t want[] = {128, 64, 255, 128, 10, 20, 30, 255, 0, 0, 0, 0, 255, 255, 3, 100};
  for (std::size_t i = 0; i < sizeof want; ++i) EXPECT_EQ(rgba[i], want[i]) << "byte " << i;
}
