// SPDX-License-Identifier: MIT
// libtgahost over the shared fixture table (tests/data/kinds.py): every kind
// of TGA file is described with its facts and read, as RGBA with the file's
// own alpha, to the pixels the table gives; the other layouts follow from
// those pixels by the rules the header documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kinds.h"
#include "TestFiles.h"
#include "HostModule.h"
#include "tgahost.h"

#ifndef TGA_MODULE_PATH
#error TGA_MODULE_PATH names the built module
#endif

namespace {

using Pixels = std::vector<std::uint8_t>;

TgaHostModule* module() { return tgatest::hostModule(); }

// A gray file's depth decides its code: 16 bits leave a byte for alpha beside the gray byte, while
// other depths mean plain gray. A word other than "color-mapped" and "gray" falls through to true
// color, so a new kind in the table needs a branch here.
int kindCode(const std::string& kind, int bitsPerPixel) {
  if (kind == "color-mapped") return TGAHOST_KIND_COLOR_MAPPED;
  if (kind == "gray") return bitsPerPixel == 16 ? TGAHOST_KIND_GRAY_ALPHA : TGAHOST_KIND_GRAY;
  return TGAHOST_KIND_TRUE_COLOR;
}

// Words other than the two named here, "none" among them, give TGAHOST_ALPHA_NONE. The hasAlpha
// check in the test compares with "none" itself, so a new alpha word in the table would expect no
// alpha kind but hasAlpha 1.
int alphaCode(const std::string& alpha) {
  if (alpha == "straight") return TGAHOST_ALPHA_STRAIGHT;
  if (alpha == "premultiplied") return TGAHOST_ALPHA_PREMULTIPLIED;
  return TGAHOST_ALPHA_NONE;
}

// The table's RGBA pixels in another layout: RGB drops alpha; gray and
// gray + alpha are the documented luma (299 R + 587 G + 114 B) / 1000, rounded.
Pixels inLayout(const Pixels& rgba, int layout) {
  Pixels out;
  // Steps a whole pixel at a time and reads four bytes from i, so the table's pixel data must be a
  // multiple of four bytes long.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const unsigned r = rgba[i], g = rgba[i + 1], b = rgba[i + 2], a = rgba[i + 3];
    // Adding 500 before the integer division rounds half up: (0, 0, 5) sums to 570, and 1070 /
    // 1000 gives 1 where plain truncation would give 0. The weights add up to 1000, so white gives
    // 255 and the result fits a byte.
    const auto luma = static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
    switch (layout) {
      case TGAHOST_LAYOUT_RGB8: out.insert(out.end(), {rgba[i], rgba[i + 1], rgba[i + 2]}); break;
      case TGAHOST_LAYOUT_GRAY8: out.push_back(luma); break;
      case TGAHOST_LAYOUT_GRAYA8: out.insert(out.end(), {luma, static_cast<std::uint8_t>(a)}); break;
      // Takes RGBA8, but also a layout code not listed above, so a layout added to the test's loop
      // needs its own case here.
      default: out.insert(out.end(), {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]}); break;
    }
  }
  return out;
}

TEST(TgaHostKinds, EveryKindOfTheTableIsDescribedAndReadInEveryLayout) {
  tgatest::ScratchDir dir;
  const std::vector<tgatest::KindFile> kinds = tgatest::loadKinds();
  // Without a lower bound, an empty or cut-off table would let the loop below pass with little or
  // nothing checked.
  ASSERT_GT(kinds.size(), 30u);
  for (const tgatest::KindFile& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string path = dir.write(kind.name + ".tga", kind.tga);
    TgaHostInfo info{};
    TgaHostError error{};
    // Asserted, not expected: the checks below read info, which means nothing after a failed call.
    // A failure here ends the test, so the kinds after this one are not tried.
    ASSERT_EQ(tgahostDescribe(module(), path.c_str(), &info, &error), TGAHOST_OK) << error.message;
    const nlohmann::json& facts = kind.facts;
    EXPECT_EQ(info.format, TGAHOST_FORMAT_TGA);
    EXPECT_EQ(info.width, kind.width());
    EXPECT_EQ(info.height, kind.height());
    EXPECT_EQ(info.imageType, facts.at("imageType").get<int>());
    EXPECT_EQ(info.bitsPerPixel, facts.at("bitsPerPixel").get<int>());
    EXPECT_EQ(info.compressed, facts.at("compressed").get<bool>() ? 1 : 0);
    EXPECT_EQ(info.topDown, facts.at("topDown").get<bool>() ? 1 : 0);
    EXPECT_EQ(info.rightToLeft, facts.at("rightToLeft").get<bool>() ? 1 : 0);
    // The depth comes from info and not from the table; it was compared with the table's
    // bitsPerPixel a few lines up, so a wrong depth shows there too.
    EXPECT_EQ(info.kind, kindCode(facts.at("kind").get<std::string>(), info.bitsPerPixel));
    EXPECT_EQ(info.alphaKind, alphaCode(facts.at("alpha").get<std::string>()));
    EXPECT_EQ(info.hasAlpha, facts.at("alpha").get<std::string>() == "none" ? 0 : 1);
    // Optional facts come in groups: the first key stands for its group, and at() throws when a
    // partner is missing. An entry that gives colorMapFirst must therefore give the length and
    // entry bits as well.
    if (facts.contains("colorMapFirst")) {
      EXPECT_EQ(info.colorMapFirst, facts.at("colorMapFirst").get<int>());
      EXPECT_EQ(info.colorMapLength, facts.at("colorMapLength").get<int>());
      EXPECT_EQ(info.colorMapEntryBits, facts.at("colorMapEntryBits").get<int>());
    }
    if (facts.contains("attributesType")) {
      EXPECT_EQ(info.metadata.attributesType, facts.at("attributesType").get<int>());
    }
    if (facts.contains("author")) {
      EXPECT_EQ(std::string(info.metadata.author), facts.at("author").get<std::string>());
      EXPECT_EQ(std::string(info.metadata.comments), facts.at("comments").get<std::string>());
      EXPECT_EQ(std::string(info.metadata.software), facts.at("software").get<std::string>());
    }
    for (const int layout : {TGAHOST_LAYOUT_RGBA8, TGAHOST_LAYOUT_RGB8, TGAHOST_LAYOUT_GRAY8, TGAHOST_LAYOUT_GRAYA8}) {
      SCOPED_TRACE("layout " + std::to_string(layout));
      const Pixels want = inLayout(kind.rgba, layout);
      const std::size_t stride = tgahostRowBytes(&info, layout);
      // Checks the size before the buffer is handed over: the read gets only a pointer and a
      // stride, so a stride larger than the layout needs would send it past the end of got. It
      // also shows that rows are packed without padding.
      ASSERT_EQ(stride * static_cast<std::size_t>(kind.height()), want.size());
      // The filler makes a byte the read never wrote differ from the wanted pixels, unless the
      // wanted value happens to be 0xEE too.
      Pixels got(want.size(), 0xEE);
      TgaHostReadOptions options{};
      options.layout = layout;
      ASSERT_EQ(tgahostReadImage(module(), path.c_str(), &options, got.data(), stride, &error), TGAHOST_OK)
          << error.message;
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace
