// SPDX-License-Identifier: MIT
// What the library says of a file: the line and the JSON object of
// tgatool info, from the module's answer and the header's facts.
#include <gtest/gtest.h>

#include "InfoReport.h"
#include "TgaBuilder.h"

namespace tgahost {
namespace {

TEST(Json, StringsAreEscapedAndAlwaysValidUtf8) {
  EXPECT_EQ(jsonString("plain.tga"), "\"plain.tga\"");
  EXPECT_EQ(jsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(jsonString("tab\there\n\x01"), "\"tab\\there\\n\\u0001\"");
  EXPECT_EQ(jsonString("caf\xC3\xA9.tga"), "\"caf\xC3\xA9.tga\"");      // UTF-8 passes through
  EXPECT_EQ(jsonString("bad\xFF.tga"), "\"bad\xEF\xBF\xBD.tga\"");      // a stray byte becomes U+FFFD
  // The lead byte of a two-byte sequence ends the string, so its continuation is absent; one
  // U+FFFD stands in for it.
  EXPECT_EQ(jsonString("cut\xC3"), "\"cut\xEF\xBF\xBD\"");
}

// Joins the module's answer, taken as given, with facts parsed from the builder's header bytes. It
// leaves alphaUsed at its default, which the reports print as "unknown".
InfoRecord record(const tgatest::TgaBuilder& builder, const FileInfo& info) {
  InfoRecord out;
  out.info = info;
  std::uint8_t header[tga::kHeaderBytes];
  // std::copy checks no bounds, so the builder's header must be exactly kHeaderBytes long: more
  // would overrun the array, less would leave its tail uninitialized.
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
  // std::end of the array lies past the terminating zero, so the terminator is copied too.
  std::copy(std::begin(name), std::end(name), info.compressionName);
  info.orientation = OrientationTopDown;
  info.colorOrder = ColorOrderPalette;
  tgatest::TgaBuilder mapped;
  // Descriptor 0x20 sets only bit 5, the top origin; its low four bits, the alpha bit count, are
  // 0.
  mapped.imageType(9).colorMapType(1).colorMapFields(0, 16, 24).size(640, 480).depth(8).descriptor(0x20).imageId({1, 2});
  EXPECT_EQ(describeInfo(record(mapped, info)),
            "640 x 480, 8 bits, color-mapped (16 entries of 24 bits from 0), alpha bits: 0, alpha used: unknown, "
            "origin: top-left, Run Length, image ID: 2 bytes, 307200 bytes in memory");

  // A gray-scale file is not "direct color", and 16-bit gray is gray + alpha, not 5-5-5.
  info.format = FormatTga;
  // imageBytes stays 307200 although the depth doubles, so the expected text repeats that field
  // instead of computing it. The old compressionName also stays, yet FormatTga prints
  // "uncompressed".
  info.bitsPerPixel = 16;
  info.orientation = OrientationBottomUp;
  info.colorOrder = ColorOrderDirect;
  tgatest::TgaBuilder gray;
  // 0x18 is 0x10 (right) plus 8 alpha bits, with bit 5 clear for bottom.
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
  // 0x38 is 0x20 (top) + 0x10 (right) + 8 alpha bits. The module's orientation tells only
  // top-down, so "top-right" has to come from the header.
  builder.imageType(2).size(2, 1).depth(32).descriptor(0x38);
  EXPECT_EQ(infoJson("a.tga", record(builder, info)),
            "{\"file\":\"a.tga\",\"width\":2,\"height\":1,\"bitsPerPixel\":32,\"kind\":\"true-color\","
            "\"pixel\":\"bgra8888\",\"alphaBits\":8,\"alphaUsed\":\"unknown\",\"origin\":\"top-right\","
            "\"orientation\":\"top-down\",\"compression\":\"uncompressed\",\"colorOrder\":\"direct\","
            "\"imageIdLength\":0,\"colorMap\":null,\"imageBytes\":8,"
            "\"codes\":{\"format\":4,\"orientation\":1,\"colorOrder\":1,\"flags\":0}}");
}

}  // namespace
}  // namespace tgahost
