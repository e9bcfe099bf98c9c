// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "HeaderFacts.h"
#include "Kernel.h"
#include "TgaHeader.h"
#include "oravik_test.h"

using tga::TgaHeader;

namespace {

// Checks header validation, the color order derived from a header, and the bookkeeping of the
// module's allocations. `make` fills the fields that matter here and leaves the rest zero.
// Validation may change the header it is given, so the tests also look at the header afterwards
// and compare the color order before and after.
TgaHeader make(int colorMapType, int imageType, int depth, int colorMapLength) {
  TgaHeader h{};
  h.colorMapType = static_cast<uint8_t>(colorMapType);
  h.imageType = static_cast<uint8_t>(imageType);
  h.pixelDepth = static_cast<uint8_t>(depth);
  tga::putLe16(h.colorMapLength, static_cast<uint32_t>(colorMapLength));
  return h;
}

}  // namespace

TEST(TgaHeader, ValidationAndTheColorMapTypeItMaySet) {
  struct Case {
    int colorMapType, imageType, depth, colorMapLength;
    int32_t result;
    int colorMapTypeAfter;
  };
  const Case cases[] = {
      {0, 1, 8, 256, ResultSuccess, 1},  // the declared entries make it a color-mapped file
      {0, 9, 8, 1, ResultSuccess, 1},
      {1, 1, 8, 0, ResultSuccess, 1},
      {0, 1, 8, 0, ResultBadFormat, 0},
      {1, 1, 16, 256, ResultBadFormat, 1},
      {2, 1, 8, 256, ResultBadFormat, 2},
      {0, 2, 0, 0, ResultSuccess, 0},  // true color and gray: depth and map fields are not examined
      {1, 3, 255, 9999, ResultSuccess, 1},
      {0, 10, 33, 5, ResultSuccess, 0},
      {0, 11, 8, 0, ResultSuccess, 0},
      {0, 0, 8, 0, ResultBadFormat, 0},
      {0, 5, 8, 0, ResultBadFormat, 0},
      {0, 12, 8, 0, ResultBadFormat, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "map type " << c.colorMapType << ", image type " << c.imageType << ", depth "
                                    << c.depth << ", map length " << c.colorMapLength);
    // Each case gets its own header, because validation writes to it.
    TgaHeader h = make(c.colorMapType, c.imageType, c.depth, c.colorMapLength);
    EXPECT_EQ(tga::validateTgaHeader(h), c.result);
    // This is checked for refused headers too: type 1 without entries is refused and its map type
    // stays 0, whereas with 256 entries it turns into 1.
    EXPECT_EQ(h.colorMapType, c.colorMapTypeAfter);
  }
}

TEST(TgaHeader, ColorOrderUsesTheHeaderAsValidationLeftIt) {
  auto colorOrder = [](const TgaHeader& h) { return tga::colorOrderCode(tga::describeHeader(h)); };
  TgaHeader h = make(0, 1, 8, 16);
  // Before validation the map type is still 0, so the header counts as having no map; validation
  // sets it to 1 and the same header then gives the palette order.
  EXPECT_EQ(colorOrder(h), ColorOrderDirect);
  ASSERT_EQ(tga::validateTgaHeader(h), ResultSuccess);
  EXPECT_EQ(colorOrder(h), ColorOrderPalette);
  EXPECT_EQ(colorOrder(make(1, 2, 16, 16)), ColorOrderDirect);
  EXPECT_EQ(colorOrder(make(1, 3, 8, 0)), ColorOrderDirect);
}

// Every allocation of the format code carries the module's tag and its own line.
TEST(TgaKernel, AllocationsCarryTheSourceTagAndLine) {
  // The allocation must stay on the line right after this one, since the recorded line is compared
  // with this number.
  const int line = __LINE__ + 1;
  void* block = tga::allocate(4, 1);
  ASSERT_NE(block, nullptr);
  OravikBlockInfo info{};
  ASSERT_EQ(oravikLiveBlockInfo(0, &info), 1);
  EXPECT_STREQ(info.sourceTag, ".\\Common\\Tga");
  EXPECT_EQ(info.sourceLine, line);
  // The block is released only after its record has been read, because the lookup covers live
  // blocks.
  tga::release(block);
  // The size is 2 to the power of 32, one more than 32 bits can hold; cut to 32 bits it would
  // become 0.
  EXPECT_EQ(tga::allocateBytes(0x100000000ull), nullptr) << "sizes beyond 32 bits are refused, not cut";
}
