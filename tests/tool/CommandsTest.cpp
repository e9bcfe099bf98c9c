// The small parsers and printers of the command line.
#include <gtest/gtest.h>

#include "Commands.h"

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
  EXPECT_EQ(jsonString("tab\there\n"), "\"tab\\u0009here\\u000a\"");
  EXPECT_EQ(jsonString("caf\xC3\xA9.tga"), "\"caf\xC3\xA9.tga\"");  // UTF-8 passes through
  EXPECT_EQ(jsonString("bad\xFF.tga"), "\"bad\\ufffd.tga\"");      // a stray byte does not
  EXPECT_EQ(jsonString("cut\xC3"), "\"cut\\ufffd\"");
}

TEST(Info, OneLineSaysWhatTheModuleReported) {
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
  EXPECT_EQ(describeInfo(info), "640 x 480, 8 bits, Run Length, top-down, color-mapped, 307200 bytes in memory");
  EXPECT_EQ(infoJson("a.tga", info),
            "{\"file\": \"a.tga\", \"width\": 640, \"height\": 480, \"bitsPerPixel\": 8, \"compression\": \"Run "
            "Length\", \"format\": 262, \"orientation\": \"top-down\", \"colorOrder\": 0, \"imageBytes\": 307200}");
  info.format = FormatTga;
  info.orientation = OrientationBottomUp;
  info.colorOrder = ColorOrderDirect;
  EXPECT_EQ(describeInfo(info), "640 x 480, 8 bits, uncompressed, bottom-up, direct color, 307200 bytes in memory");
}

}  // namespace
}  // namespace tgatool
