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
}

}  // namespace
}  // namespace tgatool
