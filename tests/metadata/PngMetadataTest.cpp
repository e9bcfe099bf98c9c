// SPDX-License-Identifier: MIT
// TGA extension fields to PNG chunks and back: text keywords, gAMA as the
// inverse of the display gamma, pHYs as the pixel aspect, the image ID as a
// title only when it is printable, and the RFC 1123 date.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "PngMetadata.h"

using tgahost::ExtensionFields;
using tgahost::PngMetadata;

namespace {
// Returns the first text with the keyword. A missing chunk yields a readable marker, so the
// comparison fails with a clear message.
std::string textOf(const PngMetadata& png, const std::string& keyword) {
  for (const auto& t : png.texts) {
    if (t.keyword == keyword) return t.text;
  }
  return "(none)";
}
}  // namespace

TEST(PngMetadata, TgaFieldsBecomeChunks) {
  ExtensionFields f;
  f.author = "Ann";
  f.comments = "one\ntwo";
  f.year = 2026;
  f.month = 12;
  f.day = 26;
  f.hour = 5;
  f.minute = 12;
  f.second = 31;
  f.software = "Painter";  // the input's: not carried
  f.gammaNumerator = 22;
  f.gammaDenominator = 10;
  f.aspectNumerator = 4;
  f.aspectDenominator = 3;
  // Padded with a space and two NULs; the title expected below has lost all three.
  const std::uint8_t id[] = {'s', 'k', 'y', ' ', 0, 0};
  const PngMetadata png = tgahost::pngMetadataOf(f, id, sizeof id, "tgatool 9.9.9");
  EXPECT_EQ(textOf(png, "Author"), "Ann");
  EXPECT_EQ(textOf(png, "Comment"), "one\ntwo");
  // The TGA fields hold no weekday, so Saturday has to be computed from the date.
  EXPECT_EQ(textOf(png, "Creation Time"), "Sat, 26 Dec 2026 05:12:31 +0000");
  EXPECT_EQ(textOf(png, "Title"), "sky");
  EXPECT_EQ(textOf(png, "Software"), "tgatool 9.9.9");
  EXPECT_EQ(png.gamma, 45455u);  // round(100000 / 2.2)
  EXPECT_TRUE(png.phys);
  EXPECT_EQ(png.physX, 3u);  // pixels per unit across: the pixel is 4/3 as wide as it is high
  EXPECT_EQ(png.physY, 4u);
  // Unit 0 in pHYs means that the two numbers give just a ratio, not a physical size.
  EXPECT_EQ(png.physUnit, 0);

  // With nothing set and a null ID of length 0, Software is the one text left. A gamma of 0 and a
  // false phys stand for chunks that are not to be written.
  const PngMetadata bare = tgahost::pngMetadataOf(ExtensionFields{}, nullptr, 0, "tgatool");
  ASSERT_EQ(bare.texts.size(), 1u);
  EXPECT_EQ(bare.texts[0].keyword, "Software");
  EXPECT_EQ(bare.gamma, 0u);
  EXPECT_FALSE(bare.phys);
}

TEST(PngMetadata, ImageIdIsATitleOnlyWhenPrintable) {
  struct Case {
    std::string id;
    bool text;
    std::string want;
  };
  // Padding is dropped before the test for emptiness, so spaces alone give no title. One
  // unprintable or non-ASCII byte rejects the whole ID. The explicit lengths keep NULs inside the
  // strings.
  const Case cases[] = {
      {"sky", true, "sky"},
      {std::string("sky\0\0", 5), true, "sky"},
      {"  ", false, ""},
      {std::string("a\nb"), false, ""},
      {std::string("\x01\x02\x03", 3), false, ""},
      {"caf\xE9", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.id));
    std::string text;
    EXPECT_EQ(tgahost::imageIdText(reinterpret_cast<const std::uint8_t*>(c.id.data()), c.id.size(), text), c.text);
    if (c.text) {
      EXPECT_EQ(text, c.want);
    }
  }
}

TEST(PngMetadata, ChunksComeBackAsTgaFields) {
  struct Case {
    const char* name;
    std::uint32_t gamma;
    bool phys;
    std::uint32_t x, y;
    int gammaNumerator, gammaDenominator;  // the display gamma's fraction
    int aspectNumerator, aspectDenominator;
  };
  // The display gamma is 100000 / gamma, over 1000 if the numerator fits 16 bits: 45455 gives
  // 2200/1000. A gamma of 1000 means 100, and 100000/1000 doesn't fit, so it becomes 10000/100.
  // The aspect is y / x: 3/100000 is scaled by 65535/100000, and 1.97 rounds to 2/65535.
  const Case cases[] = {
      {"sRGB's gamma and square pixels in meters", 45455, true, 2835, 2835, 2200, 1000, 1, 1},
      {"gamma 1 and pixels twice as wide", 100000, true, 1, 2, 1000, 1000, 2, 1},
      {"a gamma too large for three decimals", 1000, true, 3, 4, 10000, 100, 4, 3},
      {"a gamma too large to keep", 1, false, 0, 0, 0, 0, 0, 0},
      {"an aspect beyond 16 bits is scaled", 0, true, 100000, 3, 0, 0, 2, 65535},
      {"a zero pHYs is unset", 0, true, 0, 5, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngMetadata png;
    // Software and Title are there to be ignored: the software field must stay empty, since it
    // would name whoever wrote the PNG.
    png.texts = {{"Author", "Ann"}, {"Comment", "one\ntwo"}, {"Software", "someone else"}, {"Title", "t"}};
    png.gamma = c.gamma;
    png.phys = c.phys;
    png.physX = c.x;
    png.physY = c.y;
    ExtensionFields f;
    tgahost::fieldsFromPng(png, f);
    EXPECT_EQ(f.author, "Ann");
    EXPECT_EQ(f.comments, "one\ntwo");
    EXPECT_EQ(f.software, "");
    EXPECT_EQ(f.gammaNumerator, c.gammaNumerator);
    EXPECT_EQ(f.gammaDenominator, c.gammaDenominator);
    EXPECT_EQ(f.aspectNumerator, c.aspectNumerator);
    EXPECT_EQ(f.aspectDenominator, c.aspectDenominator);
  }
}

TEST(PngMetadata, Rfc1123Dates) {
  EXPECT_EQ(tgahost::rfc1123(1970, 1, 1, 0, 0, 0), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(tgahost::rfc1123(2000, 2, 29, 23, 59, 59), "Tue, 29 Feb 2000 23:59:59 +0000");
  // One day before 1970 the day count is negative, where a plain remainder by 7 could give a
  // weekday out of range.
  EXPECT_EQ(tgahost::rfc1123(1969, 12, 31, 1, 2, 3), "Wed, 31 Dec 1969 01:02:03 +0000");
  EXPECT_EQ(tgahost::iso8601(2026, 12, 26, 5, 12, 31), "2026-12-26T05:12:31");
}
