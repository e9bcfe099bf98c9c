// SPDX-License-Identifier: MIT
// The end of a file, built byte by byte here: every field of the extension
// area read back, the developer directory, the parts the area points at, and
// a table of hostile and odd trailers that must be left out (with a note) or
// tolerated without harm; then the writer's bytes and its round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Extension.h"

using tgahost::ExtensionFields;
using tgahost::Trailer;
using tgahost::TrailerLimits;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A 2 x 2 24-bit file's header and pixels: the data ends at 30.
constexpr std::size_t kDataEnd = 18 + 12;

// A zeroed 18-byte header, then 2 x 2 pixels of 3 bytes, 12 in all, filled with 0x11 so that they
// differ from the header. Only the low bytes of the 16-bit width and height are set, which is
// enough for sizes below 256.
Bytes imageBytes() {
  Bytes b(kDataEnd, 0x11);
  std::memset(b.data(), 0, 18);
  b[2] = 2;
  b[12] = 2;
  b[14] = 2;
  b[16] = 24;
  return b;
}

// Low byte first, as TGA stores its numbers: 495 goes in as EF 01. There is no bounds check here,
// so the caller must make room for both bytes.
void put16(Bytes& b, std::size_t at, int v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
// Shifts out the low byte first: 0xFF102030 is stored as 30 20 10 FF.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Copies the characters without their NUL. A field ends in one only because the buffer was zeroed
// before, so writing a shorter text over a longer one would leave the old tail behind.
void putText(Bytes& b, std::size_t at, const char* text) { std::memcpy(&b[at], text, std::strlen(text)); }

// An extension area with every field set, its offsets 0.
Bytes fullArea(int size = 495) {
  // The buffer is 495 bytes whatever `size` says; the argument changes only the number stored in
  // front. That lets a case declare 300 or 65535 bytes over an otherwise whole area.
  Bytes a(495, 0);
  put16(a, 0, size);
  putText(a, 2, "Ren\xE9 Dupont   ");               // Latin-1, padded with spaces
  putText(a, 43, "first line");
  // Copies nothing: the line's 81 bytes stay zero. The lines start at 43, 124, 205 and 286, and
  // the date follows at 367.
  putText(a, 43 + 81, "");                           // an empty line between two...
  putText(a, 43 + 162, "third line  ");
  const int date[] = {12, 26, 2026, 5, 12, 31};       // month, day, year, hour, minute, second
  // Six 16-bit numbers fill 367 to 378, right up to the job name at 379.
  for (int i = 0; i < 6; ++i) put16(a, 367 + 2 * static_cast<std::size_t>(i), date[i]);
  putText(a, 379, "job seven");
  put16(a, 420, 3);
  put16(a, 422, 25);
  put16(a, 424, 9);
  putText(a, 426, "Painter");
  put16(a, 467, 410);
  a[469] = 'b';
  put32(a, 470, 0xFF102030u);
  put16(a, 474, 4);
  put16(a, 476, 3);
  put16(a, 478, 22);
  put16(a, 480, 10);
  // The last byte of the area. The three offsets before it, 482 to 493, stay zero until a test
  // sets them.
  a[494] = 3;
  return a;
}

// Two offsets, 17 characters of signature from byte 8, and the closing byte at 25. With `nul`
// false that byte is a second full stop, for the case of a signature that isn't terminated.
Bytes footer(std::uint32_t extension, std::uint32_t developer, bool nul = true) {
  Bytes f(26, 0);
  put32(f, 0, extension);
  put32(f, 4, developer);
  std::memcpy(&f[8], "TRUEVISION-XFILE.", 17);
  f[25] = nul ? 0 : '.';
  return f;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The limits are passed in rather than taken from the header bytes, so `dataEnd` is 30 even for a
// file shorter than that or one whose header is overwritten. `bytesPerPixel` sizes the postage
// stamp and `height` the scan-line table.
Trailer read(const Bytes& file, int bytesPerPixel = 3, int height = 2) {
  TrailerLimits limits;
  limits.fileSize = file.size();
  limits.dataEnd = kDataEnd;
  limits.bytesPerPixel = bytesPerPixel;
  limits.height = height;
  return tgahost::readTrailer(file.data(), file.size(), limits);
}

// Joined into one string so that a comparison with "" means no notes at all, and a failure prints
// every note.
std::string notes(const Trailer& t) {
  std::string all;
  for (const std::string& n : t.notes) all += n + "; ";
  return all;
}

}  // namespace

TEST(Extension, ReadsEveryFieldAndWhatTheAreaPointsAt) {
  // Layout: image (30), developer directory (2 tags) at 30, area at 52, stamp
  // 2 x 1 at 547, color-correction table at 555, scan-line table at 2603, footer.
  Bytes directory(2 + 20, 0);
  // Only the count is set; the two 10-byte tags stay zero. 2 + 20 bytes from 30 put the area at
  // 52.
  put16(directory, 0, 2);
  Bytes area = fullArea();
  // Each position is the previous one plus the size of that part, so it must follow the order of
  // the parts in `join` below. The stamp takes 2 bytes of size and 2 x 1 x 3 of pixels; the
  // color-correction table takes 2048.
  const std::uint32_t areaAt = 52, stampAt = areaAt + 495, tableAt = stampAt + 2 + 6, linesAt = tableAt + 2048;
  put32(area, 482, tableAt);
  put32(area, 486, stampAt);
  put32(area, 490, linesAt);
  // Width 2, height 1, then two pixels of three bytes.
  const Bytes stamp = {2, 1, 1, 2, 3, 4, 5, 6};
  const Bytes file = join({imageBytes(), directory, area, stamp, Bytes(2048, 7), Bytes(8, 9), footer(areaAt, 30)});

  const Trailer t = read(file);
  EXPECT_EQ(notes(t), "");
  ASSERT_TRUE(t.footer);
  ASSERT_TRUE(t.extension);
  EXPECT_EQ(t.areaBytes, 495);
  const ExtensionFields& f = t.fields;
  // The Latin-1 byte E9 comes back as the UTF-8 pair C3 A9, and the padding spaces are gone.
  EXPECT_EQ(f.author, "Ren\xC3\xA9 Dupont");
  // The empty second line is kept because text follows it; the empty fourth adds no line break,
  // and the third loses its trailing spaces.
  EXPECT_EQ(f.comments, "first line\n\nthird line");
  EXPECT_EQ(f.year, 2026);
  EXPECT_EQ(f.month, 12);
  EXPECT_EQ(f.day, 26);
  EXPECT_EQ(f.hour, 5);
  EXPECT_EQ(f.minute, 12);
  EXPECT_EQ(f.second, 31);
  EXPECT_EQ(f.jobName, "job seven");
  EXPECT_EQ(f.jobHours, 3);
  EXPECT_EQ(f.jobMinutes, 25);
  EXPECT_EQ(f.jobSeconds, 9);
  EXPECT_EQ(f.software, "Painter");
  EXPECT_EQ(f.softwareVersion, 410);
  EXPECT_EQ(f.softwareLetter, 'b');
  EXPECT_EQ(f.keyColor, 0xFF102030u);
  EXPECT_EQ(f.aspectNumerator, 4);
  EXPECT_EQ(f.aspectDenominator, 3);
  EXPECT_EQ(f.gammaNumerator, 22);
  EXPECT_EQ(f.gammaDenominator, 10);
  EXPECT_EQ(f.attributesType, 3);
  EXPECT_EQ(t.developerTags, 2);
  EXPECT_EQ(t.postageStampWidth, 2);
  EXPECT_EQ(t.postageStampHeight, 1);
  EXPECT_TRUE(t.colorCorrectionTable);
  EXPECT_TRUE(t.scanLineTable);

  std::vector<std::uint8_t> pixels;
  // Stands in for random access to a file: it refuses a range that ends past the last byte, before
  // anything is copied.
  const tgahost::ReadAt at = [&](std::uint64_t offset, void* out, std::size_t bytes) {
    if (offset + bytes > file.size()) return false;
    std::memcpy(out, &file[offset], bytes);
    return true;
  };
  ASSERT_TRUE(tgahost::readPostageStamp(at, t, 3, pixels));
  // The two size bytes are not part of the pixels handed back.
  EXPECT_EQ(pixels, (Bytes{1, 2, 3, 4, 5, 6}));

  // The same values through the C record and back again, so a field dropped in either direction
  // shows.
  TgaHostMetadata m;
  tgahost::toMetadata(t, m);
  EXPECT_EQ(m.present, 1);
  EXPECT_STREQ(m.author, "Ren\xC3\xA9 Dupont");
  EXPECT_STREQ(m.comments, "first line\n\nthird line");
  EXPECT_EQ(m.attributesType, 3);
  EXPECT_EQ(m.developerTags, 2);
  EXPECT_EQ(m.postageStampWidth, 2);
  EXPECT_EQ(m.hasScanLineTable, 1);
  const ExtensionFields back = tgahost::fieldsOf(m);
  EXPECT_EQ(back.author, f.author);
  EXPECT_EQ(back.comments, f.comments);
  EXPECT_EQ(back.keyColor, f.keyColor);
  EXPECT_EQ(back.softwareLetter, 'b');
}

TEST(Extension, HostileAndOddTrailers) {
  struct Case {
    const char* name;
    Bytes file;
    bool footer;
    bool extension;
    // Where no area is expected, -1 is what the C record must hold; the parsed field itself is
    // then not compared.
    int attributesType;  // of the fields read
    // -1 stands for no directory accepted, 0 for a directory that is there but empty.
    int developerTags;
    int stampWidth;
    const char* note;  // a note that must be there; "" for none at all
  };
  // Each case edits its own fresh copy of the full area, so no change leaks into the next row.
  auto area = [](auto edit) {
    Bytes a = fullArea();
    edit(a);
    return a;
  };
  const std::uint32_t areaAt = kDataEnd;
  // 30 + 495 = 525, the first byte after the area. In the rows that use it, the stamp or table is
  // put there and the footer moves back behind it.
  const std::size_t footerAt = kDataEnd + 495;
  const Bytes image = imageBytes();
  // The image's own pixels spell the footer: it lies over the pixel data.
  Bytes pixelsLikeFooter = image;
  const Bytes fake = footer(0, 0);
  // The last 26 of 30 bytes are replaced, so the footer starts at byte 4, well before the pixels
  // end at 30.
  std::copy(fake.begin(), fake.end(), pixelsLikeFooter.end() - 26);

  // Declares 494 bytes and has 494, so the byte where the attributes type would be is the footer's
  // first, 30 here. The expected 0 shows that it isn't read as the type.
  Bytes shortArea = fullArea(494);
  shortArea.pop_back();
  // Still declares 495 bytes but holds 400, so from offset 30 the area would end at 525 in a file
  // of 456.
  Bytes cutArea = fullArea();
  cutArea.resize(400);

  // The offsets sit at the edges of the arithmetic. 0xFFFFFFFF + 495 would wrap to 494 in 32 bits
  // and look as if it fitted; a 255 x 255 stamp needs 195,077 bytes where only the footer and two
  // more follow; 65535 tags need 655,352 bytes. A bad stamp, table or date costs only that part,
  // so those rows still expect the area itself to be read.
  const Case cases[] = {
      {"no footer", join({image, Bytes(40, 0)}), false, false, -1, -1, 0, ""},
      {"shorter than a footer", Bytes(20, 0), false, false, -1, -1, 0, ""},
      {"a footer without an area", join({image, footer(0, 0)}), true, false, -1, -1, 0, ""},
      {"a signature without its NUL", join({image, fullArea(), footer(areaAt, 0, false)}), true, true, 3, -1, 0, ""},
      {"area offset past the end", join({image, footer(100000, 0)}), true, false, -1, -1, 0, "runs past the end"},
      {"area offset at the top of 32 bits", join({image, footer(0xFFFFFFFFu, 0)}), true, false, -1, -1, 0,
       "runs past the end"},
      {"area over the pixels", join({image, fullArea(), footer(20, 0)}), true, false, -1, -1, 0, "over the pixel data"},
      {"area running into the footer", join({image, cutArea, footer(areaAt, 0)}), true, false, -1, -1, 0,
       "runs past the end"},
      {"size 300", join({image, fullArea(300), footer(areaAt, 0)}), true, false, -1, -1, 0, "300 bytes, not 495"},
      {"size 0", join({image, fullArea(0), footer(areaAt, 0)}), true, false, -1, -1, 0, "not 495"},
      {"size 65535", join({image, fullArea(65535), footer(areaAt, 0)}), true, false, -1, -1, 0, "not 495"},
      {"a 494-byte area is read without its attributes type",
       join({image, shortArea, footer(areaAt, 0)}), true, true, 0, -1, 0, ""},
      {"stamp past the end", join({image, area([](Bytes& a) { put32(a, 486, 900000); }), footer(areaAt, 0)}), true,
       true, 3, -1, 0, "postage stamp at 900000 left out"},
      {"stamp larger than what follows it",
       join({image, area([&](Bytes& a) { put32(a, 486, footerAt); }), Bytes{255, 255, 0, 0}, footer(areaAt, 0)}),
       true, true, 3, -1, 0, "postage stamp"},
      {"stamp over the pixels", join({image, area([](Bytes& a) { put32(a, 486, 18); }), footer(areaAt, 0)}), true,
       true, 3, -1, 0, "over the pixel data"},
      {"stamp inside the area", join({image, area([](Bytes& a) { put32(a, 486, kDataEnd + 100); }), footer(areaAt, 0)}),
       true, true, 3, -1, 0, "overlaps the extension area"},
      {"empty stamp", join({image, area([&](Bytes& a) { put32(a, 486, footerAt); }), Bytes{0, 7}, footer(areaAt, 0)}),
       true, true, 3, -1, 0, ""},
      {"color-correction table cut short",
       join({image, area([&](Bytes& a) { put32(a, 482, footerAt); }), Bytes(100, 0), footer(areaAt, 0)}), true, true,
       3, -1, 0, "color-correction table"},
      {"scan-line table past the end", join({image, area([](Bytes& a) { put32(a, 490, 0x7FFFFFFF); }), footer(areaAt, 0)}),
       true, true, 3, -1, 0, "scan-line table"},
      {"developer directory of 65535 tags", join({image, Bytes{0xFF, 0xFF, 0, 0}, footer(0, kDataEnd)}), true, false,
       -1, -1, 0, "developer directory at 30 left out"},
      {"developer directory over the pixels", join({image, footer(0, 4)}), true, false, -1, -1, 0,
       "over the pixel data"},
      {"developer directory inside the area", join({image, fullArea(), footer(areaAt, areaAt + 40)}), true, true, 3,
       -1, 0, "overlaps the extension area"},
      {"empty developer directory", join({image, Bytes{0, 0}, footer(0, kDataEnd)}), true, false, -1, 0, 0, ""},
      {"footer over the pixel data", pixelsLikeFooter, false, false, -1, -1, 0, "footer left out"},
      {"a date out of range", join({image, area([](Bytes& a) { put16(a, 367, 13); }), footer(areaAt, 0)}), true, true,
       3, -1, 0, "date and time left out"},
      {"attributes type 4 as stored", join({image, area([](Bytes& a) { a[494] = 4; }), footer(areaAt, 0)}), true, true,
       4, -1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Trailer t = read(c.file);
    EXPECT_EQ(t.footer, c.footer);
    EXPECT_EQ(t.extension, c.extension);
    if (t.extension) {
      EXPECT_EQ(t.fields.attributesType, c.attributesType);
    }
    EXPECT_EQ(t.developerTags, c.developerTags);
    EXPECT_EQ(t.postageStampWidth, c.stampWidth);
    // An empty `note` is strict: a tolerated oddity must produce no notes. Otherwise the text need
    // only occur somewhere among them.
    if (*c.note == '\0') {
      EXPECT_EQ(notes(t), "");
    } else {
      EXPECT_NE(notes(t).find(c.note), std::string::npos) << notes(t);
    }
    TgaHostMetadata m;
    tgahost::toMetadata(t, m);
    // A footer or a developer directory alone doesn't make the record present; only an area that
    // was read does.
    EXPECT_EQ(m.attributesType, c.extension ? c.attributesType : -1);
    EXPECT_EQ(m.present, c.extension ? 1 : 0);
  }
}

TEST(Extension, WriterLaysOutTheAreaAndFooter) {
  ExtensionFields f;
  f.author = "Ren\xC3\xA9 \xE2\x82\xAC";  // é is Latin-1, the euro sign is not
  f.comments = "one\ntwo";
  f.year = 2026;
  f.month = 12;
  f.day = 26;
  f.hour = 5;
  f.minute = 12;
  f.second = 31;
  // The field runs from 379 to 419, 41 bytes, so 40 characters leave room for the NUL.
  f.jobName = std::string(60, 'j');  // cut to 40
  f.software = "tgatool 1.2.3";
  f.softwareVersion = 102;
  f.keyColor = 0x80FF0000u;
  f.aspectNumerator = 4;
  f.aspectDenominator = 3;
  f.gammaNumerator = 22;
  f.gammaDenominator = 10;
  f.attributesType = 3;
  // The second argument is the area's own offset, which goes into the footer. Its four bytes all
  // differ, so the 4, 3, 2, 1 expected in the tail proves the byte order.
  const Bytes out = tgahost::buildTrailer(f, 0x01020304u);
  // Must stop the test on failure, since fixed positions up to 520 are indexed below.
  ASSERT_EQ(out.size(), 495u + 26u);
  EXPECT_EQ(out[0] | out[1] << 8, 495);
  // Built from a bare pointer, so it ends at the first NUL: this checks the terminator as well as
  // the text. The euro sign has become a question mark.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[2])), "Ren\xE9 ?");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[43])), "one");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[43 + 81])), "two");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[379])), std::string(40, 'j'));
  EXPECT_EQ(out[367], 12);
  EXPECT_EQ(out[371] | out[372] << 8, 2026);
  // The version letter was not set in `f`, and a space is what gets written for it.
  EXPECT_EQ(out[469], ' ');
  // 0x80FF0000 with its low byte first: blue at 470, alpha at 473.
  EXPECT_EQ(out[470], 0x00);
  EXPECT_EQ(out[473], 0x80);
  EXPECT_EQ(out[494], 3);
  for (std::size_t i = 482; i < 494; ++i) EXPECT_EQ(out[i], 0) << "offset field byte " << i;
  const Bytes tail(out.begin() + 495, out.end());
  EXPECT_EQ(tail, (Bytes{4, 3, 2, 1, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I',
                         'L', 'E', '.', 0}));

  // Placed after an image, it reads back as written.
  const Bytes file = join({imageBytes(), tgahost::buildTrailer(f, kDataEnd)});
  const Trailer t = read(file);
  EXPECT_EQ(notes(t), "");
  ASSERT_TRUE(t.extension);
  // Not equal to `f.author`: the character that Latin-1 lacks is lost for good in the writing.
  EXPECT_EQ(t.fields.author, "Ren\xC3\xA9 ?");
  EXPECT_EQ(t.fields.comments, f.comments);
  EXPECT_EQ(t.fields.jobName, std::string(40, 'j'));
  EXPECT_EQ(t.fields.software, f.software);
  EXPECT_EQ(t.fields.softwareVersion, 102);
  EXPECT_EQ(t.fields.keyColor, f.keyColor);
  EXPECT_EQ(t.fields.aspectNumerator, 4);
  EXPECT_EQ(t.fields.gammaDenominator, 10);
  EXPECT_EQ(t.fields.second, 31);
  EXPECT_EQ(t.fields.attributesType, 3);
  EXPECT_EQ(t.developerTags, -1);
}

TEST(Extension, TextFieldsOfTheCRecordKeepWholeCharacters) {
  Trailer t;
  // Set by hand, since no file is read here and `toMetadata` is tested alone.
  t.extension = true;
  t.fields.author = std::string(40, 'a');
  // A field holds what 40 Latin-1 bytes become (80 bytes of UTF-8): 30
  // characters of two bytes whole; anything longer cut at a whole character.
  std::string thirty, forty;
  for (int i = 0; i < 30; ++i) thirty += "\xC3\xA9";
  for (int i = 0; i < 40; ++i) forty += "\xC3\xA9";
  t.fields.jobName = thirty;
  // 41 characters of two bytes; the cut at 80 bytes leaves exactly 40 whole ones.
  t.fields.software = forty + "\xC3\xA9";  // 82 bytes
  TgaHostMetadata m;
  tgahost::toMetadata(t, m);
  EXPECT_EQ(std::string(m.author), std::string(40, 'a'));
  EXPECT_EQ(std::string(m.jobName), thirty);
  EXPECT_EQ(std::string(m.software), forty);
}

namespace {
// A null `value` removes the variable. On Windows an empty string does that, as `_putenv_s` treats
// it as removal.
void setEpoch(const char* value) {
#ifdef _WIN32
  _putenv_s("SOURCE_DATE_EPOCH", value ? value : "");
#else
  if (value) setenv("SOURCE_DATE_EPOCH", value, 1);
  else unsetenv("SOURCE_DATE_EPOCH");
#endif
}
}  // namespace

TEST(Extension, DateOfWritingFollowsSourceDateEpoch) {
  struct Case {
    const char* epoch;
    bool ok;
    int year, month, day, hour, minute, second;
  };
  // The expected times are in UTC, so the result must not depend on the machine's time zone.
  // 951782400 falls on the leap day of 2000, a century year that has one, and "12abc" must be
  // refused whole rather than read as 12.
  const Case cases[] = {
      {"1700000000", true, 2023, 11, 14, 22, 13, 20},
      {"0", true, 1970, 1, 1, 0, 0, 0},
      {"951782400", true, 2000, 2, 29, 0, 0, 0},
      {"12abc", false, 0, 0, 0, 0, 0, 0},
      {"-5", false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    setEpoch(c.epoch);
    ExtensionFields f;
    std::string error;
    EXPECT_EQ(tgahost::dateOfWriting(f, error), c.ok);
    if (!c.ok) {
      // The message has to name the variable, so that the user knows which setting to correct.
      EXPECT_NE(error.find("SOURCE_DATE_EPOCH"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(f.year, c.year);
    EXPECT_EQ(f.month, c.month);
    EXPECT_EQ(f.day, c.day);
    EXPECT_EQ(f.hour, c.hour);
    EXPECT_EQ(f.minute, c.minute);
    EXPECT_EQ(f.second, c.second);
  }
  // Removes the last case's "-5", which would otherwise make the call below fail and stay set for
  // later tests in this process. Without the variable the date comes from the clock.
  setEpoch(nullptr);
  ExtensionFields now;
  std::string error;
  EXPECT_TRUE(tgahost::dateOfWriting(now, error));
  EXPECT_GE(now.year, 2024);
}
