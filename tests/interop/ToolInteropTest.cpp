// SPDX-License-Identifier: MIT
// tgatool against the same oracles: its TGA -> PNG conversion of every file
// the other tools write gives the pixels they decode, and the TGA files it
// makes from PNGs decode in each tool to the PNG's pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "HandBuilt.h"
#include "PngFiles.h"
#include "Variants.h"

namespace interop {
namespace {

// Runs `tgatool convert IN OUT [options]` with the module under test.
::testing::AssertionResult convert(const std::string& in, const std::string& out, const std::string& options = "") {
  std::string output;
  const int status = runCommand(shellQuote(TGA_TOOL) + " --plugin " + shellQuote(TGA_MODULE_PATH) + " convert " +
                                    shellQuote(in) + " " + shellQuote(out) + (options.empty() ? "" : " " + options),
                                output);
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "tgatool convert " << in << " " << out << " " << options << ": status "
                                       << status << ": " << output;
}

#define REQUIRE_TGATOOL()                                                       \
  do {                                                                          \
    if (std::string(TGA_TOOL).empty()) GTEST_SKIP() << "tgatool is not built"; \
  } while (0)

Rgba opaque(Rgba image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  return image;
}

// Alpha as one bit: opaque from 128 up, else transparent.
Rgba oneBitAlpha(Rgba image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = image.pixels[i] >= 128 ? 255 : 0;
  return image;
}

class TheirsThroughTgatool : public ::testing::TestWithParam<Oracle> {};

TEST_P(TheirsThroughTgatool, ConvertsEveryVariantToThePixelsTheToolDecodes) {
  REQUIRE_TGATOOL();
  const Oracle oracle = GetParam();
  INTEROP_REQUIRE(oracle);
  tgatest::ScratchDir dir;
  TheirFiles theirs;
  writeAndDecode(oracle, dir, theirs);
  for (std::size_t i = 0; i < theirs.variants.size(); ++i) {
    const Variant& v = theirs.variants[i];
    SCOPED_TRACE(describe(oracle, v));
    ASSERT_EQ(theirs.writeErrors[i], "");
    ASSERT_TRUE(theirs.decoded[i].ok) << theirs.decoded[i].error;
    const std::string png = theirs.jobs[i].output + ".png";
    ASSERT_TRUE(convert(theirs.jobs[i].output, png));
    Rgba converted;
    std::string error;
    ASSERT_TRUE(readPng(png, converted, error)) << error;
    // The one-bit alpha that ImageMagick writes in bit 15 (declaring 1 alpha
    // bit) reaches the PNG as ImageMagick shows it.
    EXPECT_EQ(compareImages(theirs.decoded[i].image, converted, v.precision), "");
  }
}

// A gray-scale file of 16 bits holds a gray byte and an alpha byte per pixel
// (Pillow's LA mode, stb's two channels); the three tools read it so. The
// module reports such a file as depth 16 with color order 1, the same codes as
// a 5-5-5 color file; tgatool tells them apart by the header's image type.
// (The variants above include these files too; this one names the case.)
TEST(TgatoolGrayAlpha, SixteenBitGrayScaleFilesKeepGrayAndAlpha) {
  REQUIRE_TGATOOL();
  std::vector<Oracle> writers;
  for (Oracle oracle : {Oracle::Pillow, Oracle::Stb}) {
    if (unavailableReason(oracle).empty()) writers.push_back(oracle);
  }
  if (writers.empty()) INTEROP_REQUIRE(Oracle::Pillow);
  tgatest::ScratchDir dir;
  const Rgba source = rgbaPattern(9, 3, 12, true, 41);
  for (Oracle oracle : writers) {
    for (bool rle : {false, true}) {
      WriteVariant fixture;
      fixture.kind = oracle == Oracle::Pillow ? "LA" : "2";
      fixture.rle = rle;
      const std::string tga = dir.file(std::string(oracleName(oracle)) + (rle ? "-rle" : "") + ".tga");
      SCOPED_TRACE(tga);
      ASSERT_EQ(encodeAll(oracle, {{fixture, &source, tga}}, dir.path().string())[0], "");
      const auto decoded = decodeAll(oracle, {tga}, dir.path().string());
      ASSERT_TRUE(decoded[0].ok) << decoded[0].error;
      ASSERT_TRUE(convert(tga, tga + ".png"));
      Rgba converted;
      std::string error;
      ASSERT_TRUE(readPng(tga + ".png", converted, error)) << error;
      EXPECT_EQ(compareImages(decoded[0].image, converted, Precision::Exact), "");
    }
  }
}

// The hand-built files of every origin and first entry index: tgatool, which
// orders rows only by the module's orientation code and takes each row left to
// right as the module hands it over, converts each to the pixels ImageMagick
// shows (-auto-orient), and Pillow where it reads the file.
TEST(TgatoolHandBuilt, EveryOriginAndFirstEntryIndexConvertsAsImageMagickAndPillowShowIt) {
  REQUIRE_TGATOOL();
  INTEROP_REQUIRE(Oracle::ImageMagick);
  tgatest::ScratchDir dir;
  const std::vector<HandBuilt> files = handbuilt::allFiles();
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < files.size(); ++i) {
    paths.push_back(dir.write("hand-" + std::to_string(i) + ".tga", files[i].bytes));
  }
  const auto magick = decodeAll(Oracle::ImageMagick, paths, dir.path().string());
  std::vector<Decoded> pillow;
  if (unavailableReason(Oracle::Pillow).empty()) pillow = decodeAll(Oracle::Pillow, paths, dir.path().string());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    ASSERT_TRUE(magick[i].ok) << magick[i].error;
    ASSERT_EQ(compareImages(files[i].picture, magick[i].image, files[i].precision), "") << "the fixture itself";
    const std::string png = paths[i] + ".png";
    ASSERT_TRUE(convert(paths[i], png));
    Rgba converted;
    std::string error;
    ASSERT_TRUE(readPng(png, converted, error)) << error;
    EXPECT_EQ(compareImages(magick[i].image, converted, files[i].precision), "") << "against ImageMagick";
    if (!pillow.empty() && pillow[i].ok) {
      EXPECT_EQ(compareImages(pillow[i].image, converted, files[i].precision), "") << "against Pillow";
    }
  }
}

// A color-mapped file with 16-bit map entries is the same picture as its
// true-color twins: the eight colors of full and no intensity as 24-bit pixels,
// and every 5-bit level as 16-bit pixels, convert to the very same pixels.
// Against ImageMagick, the 32 levels agree within 1 (it scales by v * 255 / 31,
// rounding down: level 16 is 131 there, 132 here) and exactly at 0 and 31.
TEST(TgatoolColorMap, SixteenBitMapEntriesGiveTheColorsOfTheirTrueColorTwins) {
  REQUIRE_TGATOOL();
  INTEROP_REQUIRE(Oracle::ImageMagick);
  tgatest::ScratchDir dir;
  auto le16 = [](tgatest::Bytes& out, int v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  // Entry k of the levels map: blue k, green 31 - k, red k; pixel x uses entry x.
  tgatest::Bytes levelsMap, levelsPixels, levels16;
  for (int k = 0; k < 32; ++k) {
    le16(levelsMap, k | ((31 - k) << 5) | (k << 10));
    levelsPixels.push_back(static_cast<std::uint8_t>(k));
  }
  for (int x = 0; x < 32; ++x) le16(levels16, x | ((31 - x) << 5) | (x << 10));
  // The corners of the color cube: entry k has blue = bit 0, green = bit 1, red = bit 2.
  tgatest::Bytes cornersMap, cornersPixels, corners24;
  for (int k = 0; k < 8; ++k) {
    le16(cornersMap, ((k & 1) ? 31 : 0) | ((k & 2) ? 31 << 5 : 0) | ((k & 4) ? 31 << 10 : 0));
    for (int bit : {1, 2, 4}) corners24.push_back((k & bit) ? 255 : 0);
    cornersPixels.push_back(static_cast<std::uint8_t>(7 - k));
  }
  tgatest::Bytes corners24Reordered;  // pixel x shows entry 7 - x
  for (int x = 0; x < 8; ++x) {
    const auto* c = &corners24[static_cast<std::size_t>(3 * (7 - x))];
    corners24Reordered.insert(corners24Reordered.end(), c, c + 3);
  }
  auto mapped = [](int width, const tgatest::Bytes& map, const tgatest::Bytes& pixels) {
    tgatest::TgaBuilder b;
    b.imageType(1).depth(8).size(width, 1).colorMapType(1).colorMapFields(0, static_cast<int>(map.size() / 2), 16);
    return b.withColorMap(map).withPixels(pixels).bytes();
  };
  auto trueColor = [](int width, int depth, const tgatest::Bytes& pixels) {
    tgatest::TgaBuilder b;
    b.imageType(2).depth(depth).size(width, 1);
    return b.withPixels(pixels).bytes();
  };
  const std::string levelsMapped = dir.write("levels-mapped.tga", mapped(32, levelsMap, levelsPixels));
  const std::string levelsTwin = dir.write("levels-16.tga", trueColor(32, 16, levels16));
  const std::string cornersMapped = dir.write("corners-mapped.tga", mapped(8, cornersMap, cornersPixels));
  const std::string cornersTwin = dir.write("corners-24.tga", trueColor(8, 24, corners24Reordered));

  auto converted = [&](const std::string& tga) {
    Rgba image;
    std::string error;
    EXPECT_TRUE(convert(tga, tga + ".png"));
    EXPECT_TRUE(readPng(tga + ".png", image, error)) << error;
    return image;
  };
  const Rgba levels = converted(levelsMapped);
  const Rgba corners = converted(cornersMapped);
  EXPECT_EQ(compareImages(converted(levelsTwin), levels, Precision::Exact), "") << "levels: map against 16-bit pixels";
  EXPECT_EQ(compareImages(converted(cornersTwin), corners, Precision::Exact), "") << "corners: map against 24-bit pixels";

  const auto magick = decodeAll(Oracle::ImageMagick, {levelsMapped, cornersMapped}, dir.path().string());
  ASSERT_TRUE(magick[0].ok && magick[1].ok) << magick[0].error << magick[1].error;
  EXPECT_EQ(compareImages(magick[1].image, corners, Precision::Exact), "") << "corners against ImageMagick";
  ASSERT_EQ(magick[0].image.pixels.size(), levels.pixels.size());
  for (int x = 0; x < 32; ++x) {
    for (int c = 0; c < 4; ++c) {
      const int theirs = magick[0].image.at(x, 0)[c], ours = levels.at(x, 0)[c];
      EXPECT_LE(std::abs(theirs - ours), 1) << "level " << x << ", channel " << c;
      if (theirs == 0 || theirs == 255) {
        EXPECT_EQ(theirs, ours) << "level " << x << ", channel " << c;
      }
    }
  }
}

// PNG -> TGA through tgatool at every depth, both compressions; each tool
// decodes the TGA to the PNG's pixels as the depth keeps them.
class OursThroughTgatool : public ::testing::TestWithParam<Oracle> {};

TEST_P(OursThroughTgatool, FilesConvertedFromPngDecodeToThePngPixels) {
  REQUIRE_TGATOOL();
  const Oracle oracle = GetParam();
  INTEROP_REQUIRE(oracle);
  tgatest::ScratchDir dir;
  const Rgba color = rgbaPattern(131, 7, 40, true, 31);
  const Rgba gray = rgbaPattern(131, 7, 60, false, 32);
  const std::string colorPng = dir.file("color.png");
  const std::string grayPng = dir.file("gray.png");
  std::string error;
  ASSERT_TRUE(writePng(colorPng, color, false, error)) << error;
  ASSERT_TRUE(writePng(grayPng, gray, true, error)) << error;
  Rgba grayPixels;
  ASSERT_TRUE(readPng(grayPng, grayPixels, error)) << error;

  struct Case {
    std::string label;
    std::string png;
    std::string options;
    Rgba want;
    Precision precision;
  };
  std::vector<Case> cases;
  for (const char* rle : {"--no-rle", "--rle"}) {
    const std::string r = rle;
    // 8 and 24 bits drop alpha; 16 keeps the top 5 bits of each channel and
    // the alpha as bit 15 (set from 128), declared as 1 alpha bit: ImageMagick
    // reads it, Pillow and stb ignore that bit.
    cases.push_back({"8-bit " + r, colorPng, "--depth 8 " + r, opaque(color), Precision::Exact});
    cases.push_back({"16-bit " + r, colorPng, "--depth 16 " + r,
                     oracle == Oracle::ImageMagick ? oneBitAlpha(color) : opaque(color), Precision::FiveBitRgb});
    cases.push_back({"24-bit " + r, colorPng, "--depth 24 " + r, opaque(color), Precision::Exact});
    cases.push_back({"32-bit " + r, colorPng, "--depth 32 " + r, color, Precision::Exact});
    cases.push_back({"gray PNG, default depth " + r, grayPng, r, grayPixels, Precision::Exact});
  }
  std::vector<std::string> files;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    files.push_back(dir.file("tool-" + std::to_string(i) + ".tga"));
    EXPECT_TRUE(convert(cases[i].png, files.back(), cases[i].options)) << cases[i].label;
  }
  const auto decoded = decodeAll(oracle, files, dir.path().string());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    ASSERT_TRUE(decoded[i].ok) << oracleName(oracle) << " refuses tgatool's file: " << decoded[i].error;
    EXPECT_EQ(compareImages(cases[i].want, decoded[i].image, cases[i].precision), "");
  }
}

const auto kOracles = ::testing::Values(Oracle::Pillow, Oracle::ImageMagick, Oracle::Stb);
std::string oracleParamName(const ::testing::TestParamInfo<Oracle>& param) { return oracleName(param.param); }

INSTANTIATE_TEST_SUITE_P(Oracles, TheirsThroughTgatool, kOracles, oracleParamName);
INSTANTIATE_TEST_SUITE_P(Oracles, OursThroughTgatool, kOracles, oracleParamName);

}  // namespace
}  // namespace interop
