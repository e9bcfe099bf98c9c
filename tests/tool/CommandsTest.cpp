// SPDX-License-Identifier: MIT
// The small parsers and printers of the command line.
#include <gtest/gtest.h>

#include "Cli.h"
#include "Console.h"
#include "InfoReport.h"
#include "TgaBuilder.h"

namespace tgatool {
namespace {

TEST(RowsOption, TakesFirstColonCount) {
  struct Case {
    const char* text;
    bool ok;
    int first;
    int count;
  };
  const Case cases[] = {
      {"0:1", true, 0, 1},   {"10:20", true, 10, 20}, {"0:0", false, 0, 0},  {"-1:3", false, 0, 0},
      {"3", false, 0, 0},    {"3:", false, 0, 0},     {":3", false, 0, 0},   {"1:2:3", false, 0, 0},
      {"a:1", false, 0, 0},  {"1:2x", false, 0, 0},   {"99999999999:1", false, 0, 0},
  };
  for (const Case& c : cases) {
    int first = -7;
    int count = -7;
    EXPECT_EQ(parseRows(c.text, first, count), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(first, c.first) << c.text;
      EXPECT_EQ(count, c.count) << c.text;
    }
  }
}

TEST(Json, StringsAreEscapedAndAlwaysValidUtf8) {
  EXPECT_EQ(jsonString("plain.tga"), "\"plain.tga\"");
  EXPECT_EQ(jsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(jsonString("tab\there\n\x01"), "\"tab\\there\\n\\u0001\"");
  EXPECT_EQ(jsonString("caf\xC3\xA9.tga"), "\"caf\xC3\xA9.tga\"");      // UTF-8 passes through
  EXPECT_EQ(jsonString("bad\xFF.tga"), "\"bad\xEF\xBF\xBD.tga\"");      // a stray byte becomes U+FFFD
  EXPECT_EQ(jsonString("cut\xC3"), "\"cut\xEF\xBF\xBD\"");
}

TEST(PlainOutput, ControlCharactersOfNamesAreEscapedCStyle) {
  // A name holding a newline cannot forge a line of its own ("x: OK").
  EXPECT_EQ(printable("a\nb.tga: OK"), "a\\nb.tga: OK");
  EXPECT_EQ(printable("t\tr\r\x1b[2J\x7f"), "t\\tr\\r\\x1b[2J\\x7f");
  EXPECT_EQ(printable("caf\xC3\xA9 \\ ok"), "caf\xC3\xA9 \\ ok");  // bytes past ASCII and backslashes stay
  // The C1 controls too, byte by byte: NEL (U+0085) and the terminal's CSI (U+009B).
  EXPECT_EQ(printable("a\xC2\x85" "b\xC2\x9B" "2J"), "a\\xc2\\x85b\\xc2\\x9b2J");
  EXPECT_EQ(printable("\xC2\x80\xC2\x9F\xC2\xA0\xC2"), "\\xc2\\x80\\xc2\\x9f\xC2\xA0\xC2");  // U+00A0 is no control
}

InfoRecord record(const tgatest::TgaBuilder& builder, const FileInfo& info) {
  InfoRecord out;
  out.info = info;
  std::uint8_t header[tga::kHeaderBytes];
  std::copy(builder.header.begin(), builder.header.end(), header);
  EXPECT_EQ(tga::describeHeaderBytes(header, out.facts), ResultSuccess);
  return out;
}

TEST(Info, OneLineSaysWhatTheHeaderAndTheModuleReported) {
  FileInfo info{};
  info.format = FormatTgaRle;
  info.width = 640;
  info.height = 480;
  info.bitsPerPixel = 8;
  info.imageBytes = 307200;
  const char16_t name[] = u"Run Length";
  std::copy(std::begin(name), std::end(name), info.compressionName);
  info.orientation = OrientationTopDown;
  info.colorOrder = ColorOrderPalette;
  tgatest::TgaBuilder mapped;
  mapped.imageType(9).colorMapType(1).colorMapFields(0, 16, 24).size(640, 480).depth(8).descriptor(0x20).imageId({1, 2});
  EXPECT_EQ(describeInfo(record(mapped, info)),
            "640 x 480, 8 bits, color-mapped (16 entries of 24 bits from 0), alpha bits: 0, alpha used: unknown, "
            "origin: top-left, Run Length, image ID: 2 bytes, 307200 bytes in memory");

  // A gray-scale file is not "direct color", and 16-bit gray is gray + alpha, not 5-5-5.
  info.format = FormatTga;
  info.bitsPerPixel = 16;
  info.orientation = OrientationBottomUp;
  info.colorOrder = ColorOrderDirect;
  tgatest::TgaBuilder gray;
  gray.imageType(3).size(640, 480).depth(16).descriptor(0x18);
  InfoRecord grayRecord = record(gray, info);
  grayRecord.alphaUsed = true;
  EXPECT_EQ(describeInfo(grayRecord),
            "640 x 480, 16 bits, gray + alpha, alpha bits: 8, alpha used: yes, origin: bottom-right, uncompressed, "
            "image ID: 0 bytes, 307200 bytes in memory");
  tgatest::TgaBuilder color;
  color.imageType(2).size(640, 480).depth(16).descriptor(0x01);
  EXPECT_EQ(describeInfo(record(color, info)),
            "640 x 480, 16 bits, true color 5-5-5, alpha bits: 1, alpha used: unknown, origin: bottom-left, "
            "uncompressed, image ID: 0 bytes, 307200 bytes in memory");
}

TEST(Info, JsonUsesNamesAndKeepsTheCodesApart) {
  FileInfo info{};
  info.format = FormatTga;
  info.width = 2;
  info.height = 1;
  info.bitsPerPixel = 32;
  info.imageBytes = 8;
  info.orientation = OrientationTopDown;
  info.colorOrder = ColorOrderDirect;
  tgatest::TgaBuilder builder;
  builder.imageType(2).size(2, 1).depth(32).descriptor(0x38);
  EXPECT_EQ(infoJson("a.tga", record(builder, info)),
            "{\"file\":\"a.tga\",\"width\":2,\"height\":1,\"bitsPerPixel\":32,\"kind\":\"true-color\","
            "\"pixel\":\"bgra8888\",\"alphaBits\":8,\"alphaUsed\":\"unknown\",\"origin\":\"top-right\","
            "\"orientation\":\"top-down\",\"compression\":\"uncompressed\",\"colorOrder\":\"direct\","
            "\"imageIdLength\":0,\"colorMap\":null,\"imageBytes\":8,"
            "\"codes\":{\"format\":4,\"orientation\":1,\"colorOrder\":1,\"flags\":0}}");
}

}  // namespace
}  // namespace tgatool
