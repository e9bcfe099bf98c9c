// SPDX-License-Identifier: MIT
// Files written byte by byte in the layouts other writers use: every origin,
// color maps from entries 0, 1, 39 and past 255, raw rows and RLE packets
// within and across rows. Each loads through fltInfo + fltLoad with the
// pixels ImageMagick shows (-auto-orient), and Pillow where it reads the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandBuilt.h"
#include "TestFiles.h"

namespace interop {
namespace {

struct Decodings {
  std::vector<HandBuilt> files;
  std::vector<std::string> paths;
  std::vector<Decoded> magick;
  std::vector<Decoded> pillow;  // empty when Pillow is not there
};

Decodings decodeHandBuilt(const tgatest::ScratchDir& dir) {
  Decodings d;
  d.files = handbuilt::allFiles();
  for (std::size_t i = 0; i < d.files.size(); ++i) {
    d.paths.push_back(dir.write("hand-" + std::to_string(i) + ".tga", d.files[i].bytes));
  }
  d.magick = decodeAll(Oracle::ImageMagick, d.paths, dir.path().string());
  if (unavailableReason(Oracle::Pillow).empty()) d.pillow = decodeAll(Oracle::Pillow, d.paths, dir.path().string());
  return d;
}

// Pillow 9.4 reads these files except where an RLE packet runs across a row
// end and where color map entries land past 255; there it refuses the file.
bool pillowReads(const HandBuilt& file) { return !file.acrossRows && !file.mapPast255; }

TEST(HandBuiltFiles, EveryOriginAndFirstEntryIndexLoadsAsImageMagickAndPillowShowIt) {
  INTEROP_REQUIRE(Oracle::ImageMagick);
  INTEROP_REQUIRE(Oracle::Pillow);
  tgatest::ScratchDir dir;
  const Decodings d = decodeHandBuilt(dir);
  ASSERT_EQ(d.pillow.size(), d.files.size());
  int pillowChecked = 0;
  for (std::size_t i = 0; i < d.files.size(); ++i) {
    const HandBuilt& file = d.files[i];
    SCOPED_TRACE(file.name);
    ASSERT_TRUE(d.magick[i].ok) << d.magick[i].error;
    // The file shows what it was written to show: checks the fixture, not the module.
    ASSERT_EQ(compareImages(file.picture, d.magick[i].image, file.precision), "") << "ImageMagick";

    const Loaded ours = loadWithModule(d.paths[i]);
    ASSERT_EQ(ours.infoResult, ResultSuccess) << tgatest::resultName(ours.infoResult);
    ASSERT_EQ(ours.loadResult, ResultSuccess) << tgatest::resultName(ours.loadResult);
    EXPECT_EQ(ours.problems, std::vector<std::string>{});
    const bool topDown = (file.descriptor & 0x20) != 0;
    EXPECT_EQ(ours.info.orientation, topDown ? OrientationTopDown : OrientationBottomUp);
    EXPECT_EQ(ours.bitmap.orientation, ours.info.orientation);
    EXPECT_EQ(ours.rowsDelivered, handbuilt::kHeight);
    const Rgba mine = toRgba(ours, file.meaning);
    EXPECT_EQ(compareImages(d.magick[i].image, mine, file.precision), "") << "against ImageMagick";

    if (d.pillow[i].ok) {
      ++pillowChecked;
      EXPECT_EQ(compareImages(d.pillow[i].image, mine, file.precision), "") << "against Pillow";
    } else {
      // Where Pillow is known to read the file, a refusal would hide a check.
      EXPECT_FALSE(pillowReads(file)) << "Pillow refused: " << d.pillow[i].error;
    }
  }
  EXPECT_GT(pillowChecked, 0);
}

}  // namespace
}  // namespace interop
