// SPDX-License-Identifier: MIT
// The small parsers and printers of the command line.
#include <gtest/gtest.h>

#include "Cli.h"
#include "Console.h"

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

TEST(PlainOutput, ControlCharactersOfNamesAreEscapedCStyle) {
  // A name holding a newline cannot forge a line of its own ("x: OK").
  EXPECT_EQ(printable("a\nb.tga: OK"), "a\\nb.tga: OK");
  EXPECT_EQ(printable("t\tr\r\x1b[2J\x7f"), "t\\tr\\r\\x1b[2J\\x7f");
  EXPECT_EQ(printable("caf\xC3\xA9 \\ ok"), "caf\xC3\xA9 \\ ok");  // bytes past ASCII and backslashes stay
  // The C1 controls too, byte by byte: NEL (U+0085) and the terminal's CSI (U+009B).
  EXPECT_EQ(printable("a\xC2\x85" "b\xC2\x9B" "2J"), "a\\xc2\\x85b\\xc2\\x9b2J");
  EXPECT_EQ(printable("\xC2\x80\xC2\x9F\xC2\xA0\xC2"), "\\xc2\\x80\\xc2\\x9f\xC2\xA0\xC2");  // U+00A0 is no control
}

}  // namespace
}  // namespace tgatool
