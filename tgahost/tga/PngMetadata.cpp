// SPDX-License-Identifier: MIT
#include "PngMetadata.h"

#include <cmath>
#include <cstdio>
#include <numeric>

#include "CivilTime.h"

namespace tgahost {

namespace {

// Carries descriptive data between the TGA extension area and PNG metadata, in both directions.
// pngMetadataOf builds text entries, gamma and pixel density from the extension fields and the
// image ID; fieldsFromPng takes back author, comment, gamma and aspect only. Both gammas are
// inverses of each other and both aspects swap their axes, so a change to one direction needs the
// same change in the other. Empty texts are dropped here, which lets callers pass unset fields
// unchecked.
void addText(PngMetadata& png, const char* keyword, const std::string& text) {
  if (!text.empty()) png.texts.push_back({keyword, text});
}

// n/d in 16-bit terms, as near as they go: reduced, then scaled down together.
void fitRatio(std::uint64_t n, std::uint64_t d, int& numerator, int& denominator) {
  // 0/0 is the "no ratio" result, set first so that each early return leaves it in place.
  numerator = denominator = 0;
  if (n == 0 || d == 0) return;
  const std::uint64_t g = std::gcd(n, d);
  n /= g;
  d /= g;
  if (n > 0xFFFF || d > 0xFFFF) {
    // The larger part lands on 65535 and the other shrinks with it: 100000/30001 becomes
    // 65535/19661. For 1000000/1 the smaller part rounds to 0 and the ratio is given up.
    const double scale = 65535.0 / static_cast<double>(std::max(n, d));
    n = static_cast<std::uint64_t>(std::llround(static_cast<double>(n) * scale));
    d = static_cast<std::uint64_t>(std::llround(static_cast<double>(d) * scale));
    if (n == 0 || d == 0) return;  // too lopsided to keep
  }
  numerator = static_cast<int>(n);
  denominator = static_cast<int>(d);
}

}  // namespace

// Trims trailing zeros and spaces, then accepts only printable ASCII. Returns false for a blank ID
// too, and leaves `text` unchanged whenever it returns false.
bool imageIdText(const std::uint8_t* id, std::size_t length, std::string& text) {
  while (length > 0 && (id[length - 1] == 0 || id[length - 1] == ' ')) --length;
  if (length == 0) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (id[i] < 0x20 || id[i] > 0x7E) return false;
  }
  text.assign(reinterpret_cast<const char*>(id), length);
  return true;
}

std::string rfc1123(int year, int month, int day, int hour, int minute, int second) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Guards the month table below; the empty result is then dropped by addText.
  if (month < 1 || month > 12) return "";
  // The weekday is not stored in the file, so it is worked out from the day count: 29 February
  // 2024 gives "Thu, 29 Feb 2024".
  const CivilTime t = civilFromUnix(daysFromCivil(year, month, day) * 86400);
  char out[64];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[t.weekday], day, kMonths[month - 1],
                year, hour, minute, second);
  return out;
}

// Fields are padded but not checked, and no zone is appended, as none is passed in.
std::string iso8601(int year, int month, int day, int hour, int minute, int second) {
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
  return out;
}

PngMetadata pngMetadataOf(const ExtensionFields& f, const std::uint8_t* imageId, std::size_t imageIdLength,
                          const std::string& software) {
  PngMetadata png;
  std::string title;
  if (imageId != nullptr && imageIdText(imageId, imageIdLength, title)) addText(png, "Title", title);
  addText(png, "Author", f.author);
  addText(png, "Comment", f.comments);
  if (f.hasDate()) addText(png, "Creation Time", rfc1123(f.year, f.month, f.day, f.hour, f.minute, f.second));
  addText(png, "Software", software);
  if (f.hasGamma()) {
    // The TGA field is the display gamma; gAMA holds the file's, its inverse.
    const double g = static_cast<double>(f.gammaNumerator) / f.gammaDenominator;
    // gAMA counts in units of 1/100000: a display gamma of 2.2 gives 45454.5..., stored as 45455.
    const double value = std::round(100000.0 / g);
    if (value >= kPngGammaLeast && value <= kPngGammaGreatest) {
      png.gamma = static_cast<std::uint32_t>(value);
    } else {
      // Tells the caller that a gamma existed but did not fit, which a gamma left unset would not
      // show.
      png.gammaDropped = true;
    }
  }
  if (f.hasAspect()) {
    png.phys = true;
    // The axes swap because PNG stores pixels per unit while the TGA ratio is pixel width to
    // height. Pixels twice as wide as high, 2/1, give X 1 and Y 2. Unit 0 says that only the ratio
    // has meaning.
    png.physX = static_cast<std::uint32_t>(f.aspectDenominator);
    png.physY = static_cast<std::uint32_t>(f.aspectNumerator);
    png.physUnit = 0;
  }
  return png;
}

// Fields without a counterpart in `png` keep their earlier values; if a keyword occurs twice, the
// last one wins.
void fieldsFromPng(const PngMetadata& png, ExtensionFields& f) {
  for (const PngText& t : png.texts) {
    if (t.keyword == "Author") f.author = t.text;
    else if (t.keyword == "Comment") f.comments = t.text;
  }
  if (png.gamma != 0) {
    // Display gamma 100000 / gAMA, to three decimals where it fits 16 bits.
    f.gammaNumerator = f.gammaDenominator = 0;
    // Tries 1000, 100, 10 and 1 until the numerator fits 16 bits. A gAMA of 45455 gives 2200/1000;
    // 1000 would need 100000 at first, so it becomes 10000/100. If nothing fits, or the numerator
    // rounds to 0, the gamma stays 0/0.
    for (int denominator = 1000; denominator >= 1; denominator /= 10) {
      const double numerator = std::round(100000.0 * denominator / png.gamma);
      if (numerator <= 65535.0) {
        if (numerator >= 1.0) {
          f.gammaNumerator = static_cast<int>(numerator);
          f.gammaDenominator = denominator;
        }
        break;
      }
    }
  }
  // Y over X undoes the swap made in pngMetadataOf; a zero density gives 0/0.
  if (png.phys) fitRatio(png.physY, png.physX, f.aspectNumerator, f.aspectDenominator);
}

}  // namespace tgahost
