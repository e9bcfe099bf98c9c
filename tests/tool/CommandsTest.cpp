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
  // Raw C1 bytes of no UTF-8 character (a Latin-1 name's CSI, a stray
  // continuation byte) are escaped; inside a character they are its own
  // (the euro sign E2 82 AC), and other bytes of no character pass.
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"a\x9B" "2Jb", "a\\x9b2Jb"},
      {"\x85\x80\x9F", "\\x85\\x80\\x9f"},
      {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
      {"\xE2\x82", "\xE2\\x82"},  // cut short: the lead byte passes, the C1 byte does not
      {"caf\xE9", "caf\xE9"},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},  // U+D7FF, just below the surrogates
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace tgatool
