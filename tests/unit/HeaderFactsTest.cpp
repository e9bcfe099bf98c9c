// SPDX-License-Identifier: MIT
// The one description of a header: what each descriptor value, color map and
// image type means, from 18 bytes written by hand.
#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "HeaderFacts.h"
#include "TgaBuilder.h"

using tga::HeaderFacts;
using tga::ImageKind;
using tga::Origin;
using tgatest::TgaBuilder;

namespace {

// Checks what describeHeaderBytes reports for headers built with TgaBuilder. `header` makes a 7 x
// 3 image of a given type and depth, each case chains further fields onto it, and `describe`
// passes on the header bytes alone. Image IDs, map entries and pixels never reach the code under
// test, so expected sizes and offsets follow from header fields. Two tables cover accepted
// headers, and a third covers refused ones, whose facts must stay untouched.
std::int32_t describe(const TgaBuilder& b, HeaderFacts& facts) {
  std::uint8_t bytes[tga::kHeaderBytes];
  for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = b.header[i];
  return tga::describeHeaderBytes(bytes, facts);
}

// Width and height differ, so swapping them would show in the tests.
TgaBuilder header(int type, int depth) {
  TgaBuilder b;
  b.imageType(type).depth(depth).size(7, 3);
  return b;
}

}  // namespace

// The low four bits of the descriptor are the alpha bit count, bit 4 means right to left and bit 5
// means top down. For example 0x38 is 0x20 + 0x10 + 8: top right with 8 alpha bits.
TEST(HeaderFacts, DescriptorBitsGiveOriginOrientationAndAlphaBits) {
  struct Case {
    int descriptor;
    Origin origin;
    bool topDown, rightToLeft;
    std::int32_t orientation, alphaBits;
  };
  const Case cases[] = {
      {0x00, Origin::BottomLeft, false, false, OrientationBottomUp, 0},
      {0x10, Origin::BottomRight, false, true, OrientationBottomUp, 0},
      {0x20, Origin::TopLeft, true, false, OrientationTopDown, 0},
      {0x30, Origin::TopRight, true, true, OrientationTopDown, 0},
      {0x08, Origin::BottomLeft, false, false, OrientationBottomUp, 8},
      {0x38, Origin::TopRight, true, true, OrientationTopDown, 8},
      {0x11, Origin::BottomRight, false, true, OrientationBottomUp, 1},
      {0xCF, Origin::BottomLeft, false, false, OrientationBottomUp, 15},  // bits 6 and 7 play no part
      {0xE0, Origin::TopLeft, true, false, OrientationTopDown, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "descriptor 0x" << std::hex << c.descriptor);
    HeaderFacts facts;
    // The remaining checks mean something only when the header was accepted, so a refusal ends the
    // test here.
    ASSERT_EQ(describe(header(2, 32).descriptor(c.descriptor), facts), ResultSuccess);
    EXPECT_EQ(facts.origin, c.origin);
    EXPECT_EQ(facts.topDown, c.topDown);
    EXPECT_EQ(facts.rightToLeft, c.rightToLeft);
    // The orientation code tells only top down from bottom up; in the table, right to left changes
    // the origin but not this code.
    EXPECT_EQ(tga::orientationCode(facts), c.orientation);
    EXPECT_EQ(facts.alphaBits, c.alphaBits);
  }
}

TEST(HeaderFacts, KindsColorMapsAndWhereThePixelsStart) {
  struct Case {
    const char* name;
    TgaBuilder file;
    ImageKind kind;
    bool compressed;
    std::int32_t bytesPerPixel;
    bool hasColorMap, colorMapRead;
    std::int32_t colorMapBytes, paletteCount;
    std::int64_t pixelDataOffset;
    std::int32_t colorOrder;
    bool grayAlpha16, alphaInColorMap;
  };
  // For a color-mapped image the expected count is the first index plus the number of entries, at
  // most 256: 39 + 20 = 59, while 200 + 100 stops at 256. True color ignores the first index, so
  // 300 entries from index 39 count as 256 and map fields without a map still count 5. Gray has
  // 256 throughout.
  const Case cases[] = {
      {"mapped, 256 entries of 24 bits", header(1, 8).colorMapType(1).colorMapFields(0, 256, 24), ImageKind::ColorMapped,
       false, 1, true, true, 768, 256, 18 + 768, ColorOrderPalette, false, false},
      {"mapped from index 1", header(1, 8).colorMapType(1).colorMapFields(1, 4, 24), ImageKind::ColorMapped, false, 1,
       true, true, 12, 5, 18 + 12, ColorOrderPalette, false, false},
      {"mapped from index 39, with an image ID", header(9, 8).colorMapType(1).colorMapFields(39, 20, 24).imageId({1, 2, 3}),
       ImageKind::ColorMapped, true, 1, true, true, 60, 59, 18 + 3 + 60, ColorOrderPalette, false, false},
      {"mapped entries past 255 do not count", header(1, 8).colorMapType(1).colorMapFields(200, 100, 24),
       ImageKind::ColorMapped, false, 1, true, true, 300, 256, 18 + 300, ColorOrderPalette, false, false},
      {"mapped, 32-bit entries carry alpha", header(1, 8).colorMapType(1).colorMapFields(0, 16, 32),
       ImageKind::ColorMapped, false, 1, true, true, 64, 16, 18 + 64, ColorOrderPalette, false, true},
      {"mapped, 15-bit entries take 2 bytes", header(1, 8).colorMapType(1).colorMapFields(0, 3, 15),
       ImageKind::ColorMapped, false, 1, true, true, 6, 3, 18 + 6, ColorOrderPalette, false, false},
      {"mapped without the map type byte, once validated", header(1, 8).colorMapFields(0, 2, 24),
       ImageKind::ColorMapped, false, 1, true, true, 6, 2, 24, ColorOrderPalette, false, false},
      {"24-bit with a map it skips: length is the count", header(2, 24).colorMapType(1).colorMapFields(39, 300, 24),
       ImageKind::TrueColor, false, 3, true, false, 900, 256, 18 + 900, ColorOrderDirect, false, false},
      {"24-bit with map fields only", header(2, 24).colorMapFields(0, 5, 24), ImageKind::TrueColor, false, 3, false,
       false, 0, 5, 18, ColorOrderDirect, false, false},
      {"8-bit true color is gray: the ramp's 256", header(2, 8).colorMapType(1).colorMapFields(39, 4, 24),
       ImageKind::Gray, false, 1, true, true, 12, 256, 18 + 12, ColorOrderPalette, false, false},
      {"16-bit true color", header(10, 16), ImageKind::TrueColor, true, 2, false, false, 0, 0, 18, ColorOrderDirect,
       false, false},
      {"8-bit gray", header(3, 8), ImageKind::Gray, false, 1, false, false, 0, 256, 18, ColorOrderDirect, false, false},
      {"16-bit gray: gray and alpha", header(11, 16), ImageKind::Gray, true, 2, false, false, 0, 256, 18,
       ColorOrderDirect, true, false},
      {"32-bit with an image ID of 255", header(2, 32).imageId(tgatest::patternBytes(255)), ImageKind::TrueColor,
       false, 4, false, false, 0, 0, 18 + 255, ColorOrderDirect, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderFacts facts;
    ASSERT_EQ(describe(c.file, facts), ResultSuccess);
    EXPECT_EQ(facts.kind, c.kind);
    EXPECT_EQ(facts.compressed, c.compressed);
    EXPECT_EQ(facts.width, 7);
    EXPECT_EQ(facts.height, 3);
    EXPECT_EQ(facts.bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(facts.hasColorMap, c.hasColorMap);
    EXPECT_EQ(facts.colorMapRead, c.colorMapRead);
    // These are the bytes the map takes in the file, without the cap on the count: 300 entries of
    // 24 bits are 900 bytes, although the palette count is 256. An entry of 15 bits rounds up to
    // two bytes, so three take 6.
    EXPECT_EQ(facts.colorMapBytes, c.colorMapBytes);
    EXPECT_EQ(facts.paletteCount, c.paletteCount);
    // The pixels follow the 18 header bytes, the image ID and the map, as in 18 + 3 + 60 = 81. A
    // map that is skipped still moves them: 18 + 900. Where the map type byte was missing,
    // validation supplies it first, so two entries count and the offset is 24.
    EXPECT_EQ(facts.pixelDataOffset, c.pixelDataOffset);
    // In this table the palette order goes with colorMapRead, not with hasColorMap: the 24-bit
    // image that has a map but skips it stays direct.
    EXPECT_EQ(tga::colorOrderCode(facts), c.colorOrder);
    EXPECT_EQ(facts.grayAlpha16, c.grayAlpha16);
    EXPECT_EQ(facts.alphaInColorMap, c.alphaInColorMap);
    // The size passed is that of the whole file, and the result is what remains after the offset.
    // One byte short of the offset must give 0, not -1.
    EXPECT_EQ(tga::pixelDataBytes(facts, c.pixelDataOffset + 100), 100);
    EXPECT_EQ(tga::pixelDataBytes(facts, c.pixelDataOffset - 1), 0) << "a file that ends before its pixels";
  }
}

// Validation runs first, and depths the module does not read are not
// recognized; nothing is described then.
TEST(HeaderFacts, RefusedHeadersLeaveTheFactsAlone) {
  struct Case {
    const char* name;
    TgaBuilder file;
    std::int32_t result;
  };
  // The first four break a rule of validation itself. The last two pass validation, which does not
  // look at the depth of true color and gray images, and are turned away for a depth the module
  // does not read.
  const Case cases[] = {
      {"color map type 2", header(2, 24).colorMapType(2), ResultBadFormat},
      {"image type 5", header(5, 24), ResultBadFormat},
      {"mapped at 16 bits", header(1, 16).colorMapType(1).colorMapFields(0, 2, 24), ResultBadFormat},
      {"mapped without a map", header(1, 8), ResultBadFormat},
      {"15-bit true color", header(2, 15), ResultNotRecognized},
      {"depth 0", header(3, 0), ResultNotRecognized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderFacts facts;
    // No header can give a negative width, and these headers say 7, so finding -5 afterwards shows
    // that the refusal wrote nothing to this field.
    facts.width = -5;
    EXPECT_EQ(describe(c.file, facts), c.result);
    EXPECT_EQ(facts.width, -5);
  }
}
