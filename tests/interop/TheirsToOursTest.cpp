// Files written by Pillow, ImageMagick and stb in every TGA variant each can
// write, loaded through fltInfo + fltLoad: our host must get the pixels that
// the writing tool itself decodes the file to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OurHost.h"
#include "Patterns.h"
#include "TestFiles.h"

namespace interop {
namespace {

// One variant a tool writes, and what the file must then hold.
struct Variant {
  WriteSpec spec;
  int imageType;        // header byte 2
  int depth;            // header byte 16
  PixelMeaning meaning; // how a host that knows the image type reads the pixels
  Precision precision;  // FiveBitRgb where the tool stores 5-bit channels
  bool lossless;        // the tool's own decode gives back the source exactly
};

std::string describe(Oracle oracle, const Variant& v) {
  std::string text = std::string(oracleName(oracle)) + " " + v.spec.kind + (v.spec.rle ? " RLE" : " uncompressed");
  text += v.spec.origin == Origin::Top ? " top-left" : v.spec.origin == Origin::Bottom ? " bottom-left" : " default origin";
  if (!v.spec.imageId.empty()) text += " with image ID";
  return text;
}

// Each kind in both compressions and both origins; the top-left files carry an
// image ID where the tool writes one.
std::vector<Variant> expand(const std::vector<Variant>& kinds, bool origins, bool ids) {
  std::vector<Variant> out;
  for (const Variant& kind : kinds) {
    for (bool rle : {false, true}) {
      for (Origin origin : {Origin::Bottom, Origin::Top}) {
        if (!origins && origin == Origin::Top) continue;
        Variant v = kind;
        v.spec.rle = rle;
        v.spec.origin = origin;
        if (ids && origin == Origin::Top) v.spec.imageId = "written by " + kind.spec.kind;
        if (rle) v.imageType += 8;
        out.push_back(v);
      }
    }
  }
  return out;
}

Variant kind(const char* name, int imageType, int depth, PixelMeaning meaning, Precision precision, bool lossless) {
  Variant v{};
  v.spec.kind = name;
  v.imageType = imageType;
  v.depth = depth;
  v.meaning = meaning;
  v.precision = precision;
  v.lossless = lossless;
  return v;
}

std::vector<Variant> variantsOf(Oracle oracle) {
  using M = PixelMeaning;
  using P = Precision;
  switch (oracle) {
    case Oracle::Pillow:
      return expand({kind("P", 1, 8, M::Indexed, P::Exact, true),
                     kind("L", 3, 8, M::Indexed, P::Exact, false),
                     kind("LA", 3, 16, M::GrayAlpha, P::Exact, false),
                     kind("RGB", 2, 24, M::Bgr, P::Exact, true),
                     kind("RGBA", 2, 32, M::Bgra, P::Exact, true)},
                    true, true);
    case Oracle::ImageMagick:
      return expand({kind("Palette", 1, 8, M::Indexed, P::Exact, true),
                     kind("Palette5", 1, 8, M::Indexed, P::FiveBitRgb, false),
                     kind("Grayscale", 3, 8, M::Indexed, P::Exact, false),
                     kind("TrueColor", 2, 24, M::Bgr, P::Exact, true),
                     kind("TrueColorAlpha", 2, 32, M::Bgra, P::Exact, true),
                     kind("TrueColor5", 2, 16, M::Rgb555, P::FiveBitRgb, false),
                     kind("TrueColorAlpha5", 2, 16, M::Rgb555Alpha, P::FiveBitRgb, false)},
                    true, true);
    case Oracle::Stb:
      return expand({kind("1", 3, 8, M::Indexed, P::Exact, false),
                     kind("2", 3, 16, M::GrayAlpha, P::Exact, false),
                     kind("3", 2, 24, M::Bgr, P::Exact, true),
                     kind("4", 2, 32, M::Bgra, P::Exact, true)},
                    false, false);
  }
  return {};
}

bool needsAlpha(const Variant& v) {
  return v.meaning == PixelMeaning::Bgra || v.meaning == PixelMeaning::GrayAlpha ||
         v.meaning == PixelMeaning::Rgb555Alpha;
}

class TheirsToOurs : public ::testing::TestWithParam<Oracle> {};

TEST_P(TheirsToOurs, LoadsEveryVariantTheToolWritesAsTheToolDecodesIt) {
  const Oracle oracle = GetParam();
  INTEROP_REQUIRE(oracle);
  tgatest::ScratchDir dir;
  // 131 wide: runs and raw stretches of more than 128 pixels; 7 rows: all three row shapes, twice.
  const Rgba opaque = rgbaPattern(131, 7, 40, false, 11);
  const Rgba translucent = rgbaPattern(131, 7, 40, true, 12);

  const auto variants = variantsOf(oracle);
  std::vector<WriteJob> jobs;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    jobs.push_back({variants[i].spec, needsAlpha(variants[i]) ? &translucent : &opaque,
                    dir.file("theirs-" + std::to_string(i) + ".tga")});
  }
  const auto writeErrors = encodeAll(oracle, jobs, dir.path().string());
  std::vector<std::string> files;
  for (const auto& job : jobs) files.push_back(job.output);
  const auto decoded = decodeAll(oracle, files, dir.path().string());

  for (std::size_t i = 0; i < variants.size(); ++i) {
    const Variant& v = variants[i];
    SCOPED_TRACE(describe(oracle, v));
    ASSERT_EQ(writeErrors[i], "");
    ASSERT_TRUE(decoded[i].ok) << oracleName(oracle) << " cannot read its own file: " << decoded[i].error;
    if (v.lossless) {
      // Guards the drivers: the tool wrote what it was given, right way up.
      EXPECT_EQ(compareImages(*jobs[i].source, decoded[i].image, Precision::Exact), "");
    }

    // The file is the variant it claims to be.
    const auto bytes = tgatest::readFile(files[i]);
    ASSERT_GE(bytes.size(), 18u);
    EXPECT_EQ(bytes[2], v.imageType);
    EXPECT_EQ(bytes[16], v.depth);
    EXPECT_EQ(bytes[0], v.spec.imageId.size());
    const bool topLeft = (bytes[17] & 0x30) == 0x20;
    EXPECT_EQ(topLeft, v.spec.origin == Origin::Top);

    const Loaded ours = loadWithModule(files[i]);
    ASSERT_EQ(ours.infoResult, ResultSuccess) << tgatest::resultName(ours.infoResult);
    EXPECT_EQ(ours.info.format, v.spec.rle ? FormatTgaRle : FormatTga);
    EXPECT_EQ(ours.info.bitsPerPixel, v.depth);
    ASSERT_EQ(ours.loadResult, ResultSuccess) << tgatest::resultName(ours.loadResult);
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
    WriteSpec spec;
    spec.kind = "1";
    spec.rle = rle;
    jobs.push_back({spec, &source, dir.file(std::string("one-bit") + (rle ? "-rle" : "") + ".tga")});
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
  WriteSpec spec;
  spec.kind = "TrueColor";
  spec.origin = Origin::WriterDefault;
  ASSERT_EQ(encodeAll(Oracle::ImageMagick, {{spec, &source, file}}, dir.path().string())[0], "");
  const auto bytes = tgatest::readFile(file);
  ASSERT_GE(bytes.size(), 18u);
  ASSERT_EQ(bytes[17] & 0x30, 0) << "bottom-left origin declared";

  const Rgba shown = flipped(source);
  const Loaded ours = loadWithModule(file);
  ASSERT_EQ(ours.loadResult, ResultSuccess);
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
