// SPDX-License-Identifier: MIT
// Files saved through fltSave, decoded by Pillow, ImageMagick and stb: each
// must give back the pixels that were saved.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "OurHost.h"
#include "Patterns.h"
#include "TestFiles.h"

namespace interop {
namespace {

struct SavedCase {
  std::string label;
  NativeImage image;
  bool rle = false;
  std::string path;
};

// What every one of the three tools makes of our pixels: the palette entry
// for 8 bits, 5-bit channels widened as v * 255 / 31 (rounded down) for 16
// bits with bit 15 ignored, and the stored alpha for 32 bits even though our
// header declares no alpha bits.
Rgba decodedByOthers(const NativeImage& image) {
  if (image.depth != 16) return toRgba(image, image.depth == 8 ? PixelMeaning::Indexed
                                              : image.depth == 24 ? PixelMeaning::Bgr
                                                                  : PixelMeaning::Bgra);
  Rgba out = toRgba(image, PixelMeaning::Rgb555);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    if (i % 4 != 3) out.pixels[i] = static_cast<std::uint8_t>((out.pixels[i] >> 3) * 255 / 31);
  }
  return out;
}

// Every depth, both compressions, sizes that matter to packets (1 x 1, odd,
// 129 and 300 wide so that runs and raw stretches split, tall), rows fetched
// from top-down and bottom-up source bitmaps alike, and a 16-bit level ramp.
std::vector<SavedCase> saveEveryVariant(const tgatest::ScratchDir& dir) {
  struct Size { int width, height; };
  static constexpr Size sizes[] = {{1, 1}, {7, 5}, {129, 3}, {300, 4}, {3, 257}};
  std::vector<SavedCase> cases;
  std::uint32_t seed = 1;
  for (int depth : {8, 16, 24, 32}) {
    for (bool rle : {false, true}) {
      for (const Size& size : sizes) {
        SavedCase c;
        c.label = std::to_string(depth) + "-bit " + (rle ? "RLE " : "uncompressed ") + std::to_string(size.width) +
                  "x" + std::to_string(size.height);
        c.image = nativePattern(depth, size.width, size.height, seed++);
        c.rle = rle;
        cases.push_back(std::move(c));
      }
    }
  }
  for (bool rle : {false, true}) {
    SavedCase c;
    c.label = std::string("16-bit level ramp ") + (rle ? "RLE" : "uncompressed");
    c.image = levelRamp16();
    c.rle = rle;
    cases.push_back(std::move(c));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SavedCase& c = cases[i];
    c.path = dir.file("saved-" + std::to_string(i) + ".tga");
    const int orientation = i % 2 == 0 ? OrientationTopDown : OrientationBottomUp;
    const Saved saved = saveWithModule(c.path, c.image, c.rle, orientation);
    EXPECT_EQ(saved.result, ResultSuccess) << c.label << ": " << tgatest::resultName(saved.result);
    EXPECT_EQ(saved.problems, std::vector<std::string>{}) << c.label;
  }
  return cases;
}

// What each tool says our files hold, by depth: all three read a 32-bit file
// as having alpha and a 16-bit one as having none.
std::string nativeKindWanted(Oracle oracle, int depth) {
  static const std::map<int, std::string> pillow = {{8, "P"}, {16, "RGB"}, {24, "RGB"}, {32, "RGBA"}};
  static const std::map<int, std::string> stb = {{8, "3"}, {16, "3"}, {24, "3"}, {32, "4"}};
  switch (oracle) {
    case Oracle::Pillow: return pillow.at(depth);
    case Oracle::Stb: return stb.at(depth);
    case Oracle::ImageMagick: break;  // its class words depend on the colors as well
  }
  return {};
}

class OursToTheirs : public ::testing::TestWithParam<Oracle> {};

TEST_P(OursToTheirs, DecodesEverySavedVariantToTheSavedPixels) {
  const Oracle oracle = GetParam();
  INTEROP_REQUIRE(oracle);
  tgatest::ScratchDir dir;
  const auto cases = saveEveryVariant(dir);
  std::vector<std::string> files;
  for (const auto& c : cases) files.push_back(c.path);
  const auto decoded = decodeAll(oracle, files, dir.path().string());
  ASSERT_EQ(decoded.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    ASSERT_TRUE(decoded[i].ok) << oracleName(oracle) << " refuses our file: " << decoded[i].error;
    EXPECT_EQ(compareImages(decodedByOthers(cases[i].image), decoded[i].image, Precision::Exact), "");
    const std::string kind = nativeKindWanted(oracle, cases[i].image.depth);
    if (!kind.empty()) {
      EXPECT_EQ(decoded[i].nativeKind, kind);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Oracles, OursToTheirs,
                         ::testing::Values(Oracle::Pillow, Oracle::ImageMagick, Oracle::Stb),
                         [](const ::testing::TestParamInfo<Oracle>& param) { return std::string(oracleName(param.param)); });

}  // namespace
}  // namespace interop
