// SPDX-License-Identifier: MIT
// Files written by Pillow, ImageMagick and stb in every TGA variant each can
// write, loaded through fltInfo + fltLoad: our host must get the pixels that
// the writing tool itself decodes the file to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Variants.h"

namespace interop {
namespace {

class TheirsToOurs : public ::testing::TestWithParam<Oracle> {};

TEST_P(TheirsToOurs, LoadsEveryVariantTheToolWritesAsTheToolDecodesIt) {
  const Oracle oracle = GetParam();
  INTEROP_REQUIRE(oracle);
  tgatest::ScratchDir dir;
  TheirFiles theirs;
  writeAndDecode(oracle, dir, theirs);
  const auto& variants = theirs.variants;
  const auto& decoded = theirs.decoded;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const Variant& v = variants[i];
    SCOPED_TRACE(describe(oracle, v));
    ASSERT_EQ(theirs.writeErrors[i], "");
    ASSERT_TRUE(decoded[i].ok) << oracleName(oracle) << " cannot read its own file: " << decoded[i].error;
    if (v.lossless) {
      // Guards the drivers: the tool wrote what it was given, right way up.
      EXPECT_EQ(compareImages(*theirs.jobs[i].source, decoded[i].image, Precision::Exact), "");
    }

    // The file is the variant it claims to be.
    const auto bytes = tgatest::readFile(theirs.jobs[i].output);
    ASSERT_GE(bytes.size(), 18u);
    EXPECT_EQ(bytes[2], v.imageType);
    EXPECT_EQ(bytes[16], v.depth);
    EXPECT_EQ(bytes[0], v.fixture.imageId.size());
    const bool topLeft = (bytes[17] & 0x30) == 0x20;
    EXPECT_EQ(topLeft, v.fixture.origin == Origin::Top);

    const Loaded ours = loadWithModule(theirs.jobs[i].output);
    ASSERT_EQ(ours.infoResult, ResultSuccess) << tgatest::resultName(ours.infoResult);
    EXPECT_EQ(ours.info.format, v.fixture.rle ? FormatTgaRle : FormatTga);
    EXPECT_EQ(ours.info.bitsPerPixel, v.depth);
    ASSERT_EQ(ours.loadResult, ResultSuccess) << tgatest::resultName(ours.loadResult);
    EXPECT_EQ(ours.problems, std::vector<std::string>{});
    EXPECT_EQ(ours.rowsDelivered, ours.info.height);
    EXPECT_EQ(ours.bitmap.orientation, topLeft ? OrientationTopDown : OrientationBottomUp);
    EXPECT_EQ(ours.info.orientation, ours.bitmap.orientation);
    EXPECT_EQ(ours.bitmap.colorOrder, v.imageType % 8 == 1 ? ColorOrderPalette : ColorOrderDirect);
    EXPECT_EQ(compareImages(decoded[i].image, toRgba(ours, v.meaning), v.precision), "");
  }
}

// Pillow writes mode "1" as a 1-bit gray-scale file; the module answers that
// it does not read such a depth instead of delivering misread rows.
TEST(TheirsToOursRefused, PillowOneBitFileIsNotRecognized) {
  INTEROP_REQUIRE(Oracle::Pillow);
  tgatest::ScratchDir dir;
  const Rgba source = rgbaPattern(9, 4, 2, false, 3);
  std::vector<WriteJob> jobs;
  for (bool rle : {false, true}) {
    WriteVariant fixture;
    fixture.kind = "1";
    fixture.rle = rle;
    jobs.push_back({fixture, &source, dir.file(std::string("one-bit") + (rle ? "-rle" : "") + ".tga")});
  }
  const auto errors = encodeAll(Oracle::Pillow, jobs, dir.path().string());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(jobs[i].output);
    ASSERT_EQ(errors[i], "");
    const auto bytes = tgatest::readFile(jobs[i].output);
    ASSERT_GE(bytes.size(), 18u);
    EXPECT_EQ(bytes[16], 1);
    EXPECT_EQ(loadWithModule(jobs[i].output).infoResult, ResultNotRecognized);
  }
}

// Asked for no orientation, this ImageMagick stores the top row first under a
// bottom-left origin, so the file shows upside down in every reader that
// honours the origin: ours, Pillow, stb, and ImageMagick itself once it applies
// the orientation. The file is what it says; the module must read it as such.
TEST(TheirsToOursOrigin, ImageMagickUnaskedOriginIsReadAsTheHeaderSays) {
  INTEROP_REQUIRE(Oracle::ImageMagick);
  tgatest::ScratchDir dir;
  const Rgba source = rgbaPattern(17, 5, 30, false, 21);
  const std::string file = dir.file("unasked.tga");
  WriteVariant fixture;
  fixture.kind = "TrueColor";
  fixture.origin = Origin::WriterDefault;
  ASSERT_EQ(encodeAll(Oracle::ImageMagick, {{fixture, &source, file}}, dir.path().string())[0], "");
  const auto bytes = tgatest::readFile(file);
  ASSERT_GE(bytes.size(), 18u);
  ASSERT_EQ(bytes[17] & 0x30, 0) << "bottom-left origin declared";

  const Rgba shown = flipped(source);
  const Loaded ours = loadWithModule(file);
  ASSERT_EQ(ours.loadResult, ResultSuccess);
  EXPECT_EQ(ours.problems, std::vector<std::string>{});
  EXPECT_EQ(compareImages(shown, toRgba(ours, PixelMeaning::Bgr), Precision::Exact), "");
  for (Oracle other : {Oracle::ImageMagick, Oracle::Pillow, Oracle::Stb}) {
    if (!unavailableReason(other).empty()) continue;  // the others only confirm
    SCOPED_TRACE(oracleName(other));
    const auto decoded = decodeAll(other, {file}, dir.path().string());
    ASSERT_TRUE(decoded[0].ok) << decoded[0].error;
    EXPECT_EQ(compareImages(shown, decoded[0].image, Precision::Exact), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Oracles, TheirsToOurs, ::testing::Values(Oracle::Pillow, Oracle::ImageMagick, Oracle::Stb),
                         [](const ::testing::TestParamInfo<Oracle>& param) {
                           return std::string(oracleName(param.param));
                         });

}  // namespace
}  // namespace interop
