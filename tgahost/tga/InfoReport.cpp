// SPDX-License-Identifier: MIT
#include "InfoReport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "PngMetadata.h"

namespace tgahost {

namespace {

using Json = nlohmann::ordered_json;

// Turns records the caller has already filled into report text: a one-line or key-per-line
// description for people, and compact single-line JSON for programs. Nothing here opens a file or
// keeps state; each function builds its result from its arguments alone. The text and JSON
// builders share the small formatters below, so a date, job time, version or key color reads alike
// in both. They differ on absent extension fields: describeLong leaves the line out, while
// infoJson keeps the key with null, so its readers see a stable set of keys.
std::string dump(const Json& value) {
  // Names need not be UTF-8; an invalid byte becomes U+FFFD rather than an exception.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Only the run-length format looks at the name the module reported; any other format code reads as
// uncompressed.
std::string compressionOf(const FileInfo& info) {
  if (info.format != FormatTgaRle) return "uncompressed";
  std::string name;
  for (char16_t c : info.compressionName) {
    // The name ends at the first zero unit, so padding after it in a fixed-size array is not
    // copied.
    if (c == 0) break;
    // Works on UTF-16 units, not characters: a surrogate pair comes out as two question marks, and
    // the result is plain ASCII.
    name += c < 0x80 ? static_cast<char>(c) : '?';
  }
  // A module that leaves the name blank still gets a usable label.
  return name.empty() ? "Run Length" : name;
}

const char* orientationName(const FileInfo& info) {
  // Only the top-down code is tested; any other value is reported as bottom-up.
  return info.orientation == OrientationTopDown ? "top-down" : "bottom-up";
}

const char* colorOrderName(const FileInfo& info) {
  return info.colorOrder == ColorOrderPalette ? "palette" : "direct";
}

// The kind in words, with what the depth makes of it.
std::string kindText(const tga::HeaderFacts& facts) {
  // True color leaves the switch and shares the last return with any value outside the
  // enumeration, so the function returns a string on every path.
  switch (facts.kind) {
    case tga::ImageKind::ColorMapped: {
      std::string text = "color-mapped";
      if (facts.hasColorMap) {
        // 256 entries of 24 bits starting at index 0 read "color-mapped (256 entries of 24 bits
        // from 0)".
        text += " (" + std::to_string(facts.colorMapLength) + " entries of " +
                std::to_string(facts.colorMapEntryBits) + " bits from " + std::to_string(facts.colorMapFirst) + ")";
      }
      return text;
    }
    case tga::ImageKind::Gray: return facts.grayAlpha16 ? "gray + alpha" : "gray";
    case tga::ImageKind::TrueColor: break;
  }
  return facts.bitsPerPixel == 16 ? "true color 5-5-5" : "true color";
}

// Three states: an empty optional means the pixels were not scanned, which must not be reported as
// "no".
std::string alphaUsedText(const std::optional<bool>& used) {
  if (!used) return "unknown";
  return *used ? "yes" : "no";
}

const char* alphaKindName(int kind) {
  switch (kind) {
    case TGAHOST_ALPHA_STRAIGHT: return "straight";
    case TGAHOST_ALPHA_PREMULTIPLIED: return "premultiplied";
    default: return "none";
  }
}

// Lower-case pairs separated by single spaces, at most `limit` bytes of them: {0x0A, 0xFF} gives
// "0a ff". The caller has to say that something was cut; nothing in the result shows it.
std::string hexBytes(const std::vector<std::uint8_t>& bytes, std::size_t limit) {
  std::string out;
  // Two digits and the terminating zero need three characters; a byte can never print wider than
  // that with %02x.
  char two[4];
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    if (!out.empty()) out += ' ';
    out += two;
  }
  return out;
}

// Hours are not padded and may pass 24, since this is a duration: 1, 5, 9 gives "1:05:09".
std::string jobTimeText(const TgaHostMetadata& m) {
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d", m.jobHours, m.jobMinutes, m.jobSeconds);
  return text;
}

// The version is stored in hundredths: 417 splits into 4 and 17 and prints "4.17", and 402 prints
// "4.02" because the remainder is padded. With the letter 'b' the first becomes "4.17b".
std::string versionText(const TgaHostMetadata& m) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d", m.softwareVersion / 100, m.softwareVersion % 100);
  std::string out = text;
  // A space or a zero byte both mean that there is no letter.
  if (m.softwareLetter != ' ' && m.softwareLetter != '\0') out += m.softwareLetter;
  return out;
}

// Fixed at eight hex digits, so leading zero bytes stay visible: 0xFF00 prints "0x0000FF00".
std::string keyColorText(std::uint32_t color) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(color));
  return text;
}

// No calendar date has month or day 0, so a zero in either marks the stamp as unset. The year and
// the time are not consulted, so midnight still counts as a date.
bool hasDate(const TgaHostMetadata& m) { return m.month != 0 && m.day != 0; }

std::string dateText(const TgaHostMetadata& m) {
  return iso8601(m.year, m.month, m.day, m.hour, m.minute, m.second);
}

// Control characters would break the one field a line: shown escaped.
std::string oneLine(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20;
    // the cast keeps UTF-8 text from turning into question marks.
    const auto u = static_cast<unsigned char>(c);
    // A line break becomes the two characters backslash and n, so the reader can still see where
    // the comment lines were divided.
    if (c == '\n') out += "\\n";
    else if (u < 0x20 || u == 0x7F) out += '?';
    else out += c;
  }
  return out;
}

}  // namespace

std::string describeLong(const InfoRecord& record) {
  std::string out;
  // The separator goes before each line except the first, so any field may be missing without
  // leaving a blank line or a trailing newline.
  auto line = [&out](const std::string& key, const std::string& value) {
    if (!out.empty()) out += '\n';
    out += key + ": " + value;
  };
  if (!record.imageId.empty()) {
    std::string text;
    // imageIdText refuses an ID that is blank or holds unprintable bytes; those take the hex
    // branch, so an ID of four spaces shows as "4 bytes: 20 20 20 20".
    if (imageIdText(record.imageId.data(), record.imageId.size(), text)) {
      line("image ID", text);
    } else {
      // The byte count is that of the whole ID; only the first 16 bytes are spelled out, and the
      // dots appear from 17 bytes on.
      line("image ID", std::to_string(record.imageId.size()) + " bytes: " + hexBytes(record.imageId, 16) +
                           (record.imageId.size() > 16 ? " ..." : ""));
    }
  }
  const TgaHostMetadata& m = record.metadata;
  // `present` covers the extension area as a whole. Inside it each field has its own "unset"
  // value, an empty string, a zero or a zero denominator, and is skipped when it holds that.
  if (m.present != 0) {
    if (m.author[0] != '\0') line("author", oneLine(m.author));
    if (m.comments[0] != '\0') line("comments", oneLine(m.comments));
    if (hasDate(m)) line("date and time", dateText(m));
    if (m.jobName[0] != '\0') line("job name", oneLine(m.jobName));
    if (m.jobHours != 0 || m.jobMinutes != 0 || m.jobSeconds != 0) line("job time", jobTimeText(m));
    if (m.software[0] != '\0') line("software", oneLine(m.software));
    if (m.softwareVersion != 0) line("software version", versionText(m));
    if (m.keyColor != 0) line("key color", keyColorText(m.keyColor));
    // A zero denominator means no ratio is given. The text keeps the stored fraction, while
    // infoJson divides it out.
    if (m.pixelAspectDenominator != 0) {
      line("pixel aspect", std::to_string(m.pixelAspectNumerator) + "/" + std::to_string(m.pixelAspectDenominator));
    }
    if (m.gammaDenominator != 0) {
      char text[32];
      // Three significant digits, with trailing zeros dropped: 2200/1000 prints "2.2". The test
      // above keeps the division from meeting a zero.
      std::snprintf(text, sizeof text, "%.3g", static_cast<double>(m.gammaNumerator) / m.gammaDenominator);
      line("gamma", text);
    }
    // Written even when 0, unlike its neighbors, because 0 is a value of this field and not a sign
    // that it is missing.
    line("attributes type", std::to_string(m.attributesType));
    if (m.postageStampWidth != 0) {
      line("postage stamp", std::to_string(m.postageStampWidth) + " x " + std::to_string(m.postageStampHeight));
    }
    if (m.hasColorCorrectionTable != 0) line("color-correction table", "yes");
    if (m.hasScanLineTable != 0) line("scan-line table", "yes");
  }
  // Stands outside the extension block, as the developer area is separate from it. A negative
  // count means there is no such area, so 0 tags is still reported.
  if (m.developerTags >= 0) line("developer area", std::to_string(m.developerTags) + " tags");
  // Written for every record, so the result is never empty.
  line("alpha", std::string(alphaKindName(record.alphaKind)) + " (" + record.alphaReason + ")");
  return out;
}

// A bare name for the "kind" key, free of the details that kindText adds for people. Programs may
// match on it, so the spelling is part of the output format.
const char* kindName(const tga::HeaderFacts& facts) {
  switch (facts.kind) {
    case tga::ImageKind::ColorMapped: return "color-mapped";
    case tga::ImageKind::Gray: return "gray";
    case tga::ImageKind::TrueColor: break;
  }
  return "true-color";
}

// The kind is settled before the depth, because depth alone is ambiguous: 16 bits is
// "gray8-alpha8" for gray with alpha but "bgr555" for true color. Any true-color depth other than
// 16 or 24 is named "bgra8888".
const char* pixelName(const tga::HeaderFacts& facts) {
  if (facts.kind == tga::ImageKind::ColorMapped) return "index8";
  if (facts.kind == tga::ImageKind::Gray) return facts.grayAlpha16 ? "gray8-alpha8" : "gray8";
  switch (facts.bitsPerPixel) {
    case 16: return "bgr555";
    case 24: return "bgr888";
    default: return "bgra8888";
  }
}

const char* originName(tga::Origin origin) {
  switch (origin) {
    case tga::Origin::BottomLeft: return "bottom-left";
    case tga::Origin::BottomRight: return "bottom-right";
    case tga::Origin::TopLeft: return "top-left";
    case tga::Origin::TopRight: break;
  }
  return "top-right";
}

std::string describeInfo(const InfoRecord& record) {
  const FileInfo& info = record.info;
  const tga::HeaderFacts& facts = record.facts;
  // Size and depth come from the module's answer, while kind, alpha bits, origin and ID length
  // come from the header facts. The ID length is therefore right even when the record carries no
  // ID bytes.
  return std::to_string(info.width) + " x " + std::to_string(info.height) + ", " + std::to_string(info.bitsPerPixel) +
         " bits, " + kindText(facts) + ", alpha bits: " + std::to_string(facts.alphaBits) +
         ", alpha used: " + alphaUsedText(record.alphaUsed) + ", origin: " + originName(facts.origin) + ", " +
         compressionOf(info) + ", image ID: " + std::to_string(facts.idLength) + " bytes, " +
         std::to_string(info.imageBytes) + " bytes in memory";
}

std::string infoJson(const std::string& file, const InfoRecord& record) {
  const FileInfo& info = record.info;
  const tga::HeaderFacts& facts = record.facts;
  // The ordered JSON type writes keys in the order they are assigned, so moving an assignment
  // below changes the output.
  Json object;
  object["file"] = file;
  object["width"] = info.width;
  object["height"] = info.height;
  object["bitsPerPixel"] = info.bitsPerPixel;
  object["kind"] = kindName(facts);
  object["pixel"] = pixelName(facts);
  object["alphaBits"] = facts.alphaBits;
  // This key has two types: a boolean after a scan and the string "unknown" without one. A
  // consumer has to test for the string first.
  if (record.alphaUsed) {
    object["alphaUsed"] = *record.alphaUsed;
  } else {
    object["alphaUsed"] = "unknown";
  }
  object["origin"] = originName(facts.origin);
  object["orientation"] = orientationName(info);
  object["compression"] = compressionOf(info);
  object["colorOrder"] = colorOrderName(info);
  object["imageIdLength"] = facts.idLength;
  if (facts.hasColorMap) {
    // A braced list of pairs that each begin with a string becomes a JSON object here, not an
    // array.
    object["colorMap"] = Json{{"first", facts.colorMapFirst},
                              {"length", facts.colorMapLength},
                              {"entryBits", facts.colorMapEntryBits}};
  } else {
    object["colorMap"] = nullptr;
  }
  object["imageBytes"] = info.imageBytes;
  // The module's raw numbers, beside the names above, which fold unexpected codes into a default
  // word.
  object["codes"] = Json{{"format", info.format},
                         {"orientation", info.orientation},
                         {"colorOrder", info.colorOrder},
                         {"flags", info.flags}};
  if (record.withTrailer) {
    // The extension area's fields: every key always there, null when the file has no such field.
    const TgaHostMetadata& m = record.metadata;
    const bool area = m.present != 0;
    // Both arms are wrapped in Json so that the conditional has one type. An empty string counts
    // as absent and gives null.
    auto text = [&](const char* value) { return area && value[0] != '\0' ? Json(value) : Json(nullptr); };
    std::string idText;
    if (record.imageId.empty()) {
      object["imageId"] = nullptr;
    } else if (imageIdText(record.imageId.data(), record.imageId.size(), idText)) {
      object["imageId"] = idText;
    } else {
      // The whole ID is written, without the 16-byte cut of describeLong; the prefix tells hex
      // digits apart from an ID that is text.
      object["imageId"] = "hex:" + hexBytes(record.imageId, record.imageId.size());
    }
    object["author"] = text(m.author);
    object["comments"] = text(m.comments);
    object["dateTime"] = area && hasDate(m) ? Json(dateText(m)) : Json(nullptr);
    object["jobName"] = text(m.jobName);
    object["jobTime"] = area && (m.jobHours != 0 || m.jobMinutes != 0 || m.jobSeconds != 0) ? Json(jobTimeText(m))
                                                                                          : Json(nullptr);
    object["software"] = text(m.software);
    object["softwareVersion"] = area && m.softwareVersion != 0 ? Json(versionText(m)) : Json(nullptr);
    // A zero key color is written as "0x00000000" when the area exists, whereas describeLong
    // leaves it out.
    object["keyColor"] = area ? Json(keyColorText(m.keyColor)) : Json(nullptr);
    // Written as a quotient, so 1/2 becomes 0.5; the denominator test turns an unset ratio into
    // null before any division.
    object["pixelAspect"] = area && m.pixelAspectDenominator != 0
                                ? Json(static_cast<double>(m.pixelAspectNumerator) / m.pixelAspectDenominator)
                                : Json(nullptr);
    object["gamma"] = area && m.gammaDenominator != 0
                          ? Json(static_cast<double>(m.gammaNumerator) / m.gammaDenominator)
                          : Json(nullptr);
    object["attributesType"] = area ? Json(m.attributesType) : Json(nullptr);
    object["postageStamp"] = area && m.postageStampWidth != 0
                                 ? Json{{"width", m.postageStampWidth}, {"height", m.postageStampHeight}}
                                 : Json(nullptr);
    // These two are plain booleans and never null.
    object["colorCorrectionTable"] = m.hasColorCorrectionTable != 0;
    object["scanLineTable"] = m.hasScanLineTable != 0;
    // Not tied to `area`: the sign of the count alone says whether the developer area exists.
    object["developerTags"] = m.developerTags >= 0 ? Json(m.developerTags) : Json(nullptr);
    object["alpha"] = Json{{"kind", alphaKindName(record.alphaKind)}, {"reason", record.alphaReason}};
  }
  return dump(object);
}

// Shares only the "file" key with infoJson, so the presence of "error" tells a failed file from a
// described one in a mixed stream of lines.
std::string infoErrorJson(const std::string& file, const std::string& error, std::int32_t result) {
  Json object;
  object["file"] = file;
  object["error"] = error;
  object["result"] = result;
  return dump(object);
}

// The result includes the surrounding quotes and can be placed directly into hand-built JSON.
std::string jsonString(const std::string& text) { return dump(Json(text)); }

namespace {

const char* channelsName(int channels) {
  switch (channels) {
    case 1: return "gray";
    case 2: return "gray + alpha";
    case 3: return "RGB";
    default: return "RGB + alpha";
  }
}

// These are the color type codes of the PNG header. 1 and 5 are not defined there and come out as
// "unknown".
const char* pngColorTypeName(int type) {
  switch (type) {
    case 0: return "gray";
    case 2: return "RGB";
    case 3: return "palette";
    case 4: return "gray + alpha";
    case 6: return "RGBA";
    default: return "unknown";
  }
}

}  // namespace

std::string describeImage(const ImageRecord& record) {
  std::string text = std::to_string(record.width) + " x " + std::to_string(record.height) + ", " + record.format +
                     ", " + channelsName(record.channels) + ", " + std::to_string(record.bitDepth) +
                     (record.bitDepth == 1 ? " bit" : " bits") + " a channel, alpha: " + (record.alpha ? "yes" : "no");
  // The test is >= 0 because 0 is a real color type, gray; -1 marks the formats that have none.
  if (record.pngColorType >= 0) {
    text += ", color type " + std::to_string(record.pngColorType) + " (" + pngColorTypeName(record.pngColorType) +
            "), interlace: " + (record.interlaced ? "Adam7" : "none");
  }
  return text;
}

std::string imageJson(const std::string& file, const ImageRecord& record) {
  std::string format = record.format;
  std::transform(format.begin(), format.end(), format.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  Json object{{"file", file},         {"format", format},         {"width", record.width},
              {"height", record.height}, {"channels", record.channels}, {"bitDepth", record.bitDepth},
              {"alpha", record.alpha}};
  // For netpbm files these two keys are left out altogether, not set to null as infoJson does.
  if (record.pngColorType >= 0) {
    object["colorType"] = record.pngColorType;
    object["interlace"] = record.interlaced ? "adam7" : "none";
  }
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tgahost
