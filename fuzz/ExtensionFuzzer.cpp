// SPDX-License-Identifier: MIT
// The reader of a file's end (footer, extension area, developer directory,
// postage stamp and tables) on arbitrary bytes: whatever it keeps lies after
// the pixel data and before the footer, its text is UTF-8 without NULs, the
// C record's fields end in a NUL, and the fields it read come back unchanged
// through the writer. The last 5 bytes of an input are the limits: where the
// pixel data ends (16 bits, at least 18), the bytes of a pixel, the image's
// height.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "Extension.h"
#include "FuzzSupport.h"

using namespace tgafuzz;

namespace {

bool validUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0) return false;
    std::size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > s.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

bool terminated(const char* field, std::size_t size) { return std::memchr(field, '\0', size) != nullptr; }

void requireWithin(std::uint64_t offset, std::uint64_t bytes, const tgahost::TrailerLimits& limits, const char* what) {
  require(offset >= limits.dataEnd, what);
  require(limits.fileSize >= tgahost::kFooterBytes && offset + bytes <= limits.fileSize - tgahost::kFooterBytes, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Tail tail(data, size, 5);
  tgahost::TrailerLimits limits;
  limits.fileSize = tail.bodySize();
  // Every file has its 18-byte header before anything else.
  limits.dataEnd = std::min<std::uint64_t>(std::max<std::uint64_t>(18, tail.u16()), tail.bodySize());
  limits.bytesPerPixel = tail.u8() % 5;
  limits.height = tail.u16();
  const tgahost::Trailer t = tgahost::readTrailer(tail.body(), tail.bodySize(), limits);

  if (!t.footer) require(!t.extension && t.developerTags == -1, "parts read without a footer");
  if (t.extension) {
    require(t.areaBytes == 495 || t.areaBytes == 494, "an area of another size was read");
    requireWithin(t.extensionOffset, static_cast<std::uint64_t>(t.areaBytes), limits, "the area lies outside its room");
  } else {
    require(t.postageStampWidth == 0 && !t.colorCorrectionTable && !t.scanLineTable, "area parts without an area");
  }
  if (t.postageStampOffset != 0) {
    require(t.postageStampWidth > 0 && t.postageStampHeight > 0 && limits.bytesPerPixel > 0, "an empty stamp kept");
    requireWithin(t.postageStampOffset - 2,
                  2 + static_cast<std::uint64_t>(t.postageStampWidth) * static_cast<std::uint64_t>(t.postageStampHeight) *
                          static_cast<std::uint64_t>(limits.bytesPerPixel),
                  limits, "the stamp lies outside its room");
  }
  if (t.developerTags >= 0) {
    requireWithin(t.developerOffset, 2 + 10 * static_cast<std::uint64_t>(t.developerTags), limits,
                  "the developer directory lies outside its room");
  }
  const tgahost::ExtensionFields& f = t.fields;
  for (const std::string* s : {&f.author, &f.comments, &f.jobName, &f.software}) {
    require(validUtf8(*s), "text that is not UTF-8");
  }

  TgaHostMetadata m;
  tgahost::toMetadata(t, m);
  require(terminated(m.author, sizeof m.author) && terminated(m.comments, sizeof m.comments) &&
              terminated(m.jobName, sizeof m.jobName) && terminated(m.software, sizeof m.software),
          "a C field without its NUL");
  require(m.attributesType == (t.extension ? f.attributesType : -1), "the record's attributes type");

  if (!t.extension) return 0;
  // What was read survives the writer: the trailer after a file of just the data.
  Bytes file(tail.body(), tail.body() + limits.dataEnd);
  const Bytes written = tgahost::buildTrailer(f, static_cast<std::uint32_t>(file.size()));
  file.insert(file.end(), written.begin(), written.end());
  tgahost::TrailerLimits again = limits;
  again.fileSize = file.size();
  const tgahost::Trailer back = tgahost::readTrailer(file.data(), file.size(), again);
  require(back.extension && back.notes.empty(), "the written area does not read back cleanly");
  const tgahost::ExtensionFields& g = back.fields;
  require(g.author == f.author && g.jobName == f.jobName && g.software == f.software, "text fields changed");
  require(g.year == f.year && g.month == f.month && g.day == f.day && g.hour == f.hour && g.minute == f.minute &&
              g.second == f.second,
          "the date changed");
  require(g.jobHours == f.jobHours && g.jobMinutes == f.jobMinutes && g.jobSeconds == f.jobSeconds, "the job time changed");
  require(g.softwareVersion == f.softwareVersion && g.softwareLetter == f.softwareLetter && g.keyColor == f.keyColor,
          "the version or key color changed");
  require(g.aspectNumerator == f.aspectNumerator && g.aspectDenominator == f.aspectDenominator &&
              g.gammaNumerator == f.gammaNumerator && g.gammaDenominator == f.gammaDenominator,
          "the aspect or gamma changed");
  require(g.attributesType == f.attributesType, "the attributes type changed");
  return 0;
}
