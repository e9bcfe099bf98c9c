// SPDX-License-Identifier: MIT
#include "InfoReport.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace tgahost {

namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& value) {
  // Names need not be UTF-8; an invalid byte becomes U+FFFD rather than an exception.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// For an RLE file the name is read up to its first zero unit or the end of the field, so a name
// that fills the field needs no terminator. Units outside ASCII turn into '?', one for each unit,
// so a surrogate pair gives two.
std::string compressionOf(const FileInfo& info) {
  if (info.format != FormatTgaRle) return "uncompressed";
  std::string name;
  for (char16_t c : info.compressionName) {
    if (c == 0) break;
    name += c < 0x80 ? static_cast<char>(c) : '?';
  }
  // An RLE file whose name field is blank still gets a text, so both reports have something to
  // print.
  return name.empty() ? "Run Length" : name;
}

// Any value but OrientationTopDown reads as bottom-up. This comes from the module's FileInfo,
// while originName() works from the header facts.
const char* orientationName(const FileInfo& info) {
  return info.orientation == OrientationTopDown ? "top-down" : "bottom-up";
}

const char* colorOrderName(const FileInfo& info) {
  return info.colorOrder == ColorOrderPalette ? "palette" : "direct";
}

// The kind in words, with what the depth makes of it.
std::string kindText(const tga::HeaderFacts& facts) {
  // TrueColor leaves the switch for the return below it, so a value outside the enumeration still
  // yields a text.
  switch (facts.kind) {
    case tga::ImageKind::ColorMapped: {
      std::string text = "color-mapped";
      // With 256 entries of 24 bits starting at 0 the text becomes "color-mapped (256 entries of
      // 24 bits from 0)"; without a color map the bare kind stays.
      if (facts.hasColorMap) {
        text += " (" + std::to_string(facts.colorMapLength) + " entries of " +
                std::to_string(facts.colorMapEntryBits) + " bits from " + std::to_string(facts.colorMapFirst) + ")";
      }
      return text;
    }
    case tga::ImageKind::Gray: return facts.grayAlpha16 ? "gray + alpha" : "gray";
    case tga::ImageKind::TrueColor: break;
  }
  // Only 16 bits gets a layout here; 24 and 32 bits both read "true color", since describeInfo()
  // prints the depth beside it.
  return facts.bitsPerPixel == 16 ? "true color 5-5-5" : "true color";
}

// An empty optional means that nobody determined the use of alpha, which must not be reported as
// "no".
std::string alphaUsedText(const std::optional<bool>& used) {
  if (!used) return "unknown";
  return *used ? "yes" : "no";
}

}  // namespace

// Coarser than kindText(): gray with alpha is plain "gray" here, and infoJson() leaves that
// difference to pixelName().
const char* kindName(const tga::HeaderFacts& facts) {
  switch (facts.kind) {
    case tga::ImageKind::ColorMapped: return "color-mapped";
    case tga::ImageKind::Gray: return "gray";
    case tga::ImageKind::TrueColor: break;
  }
  return "true-color";
}

// The kind must be tested before the depth: a 16-bit gray + alpha file is "gray8-alpha8", and the
// switch on depth alone would call it "bgr555". Any true-color depth other than 16 and 24 is named
// as the 32-bit layout.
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

// Draws on both halves of the record: sizes, depth and compression from the module's FileInfo, the
// rest from the header facts, so both must be filled before the call.
std::string describeInfo(const InfoRecord& record) {
  const FileInfo& info = record.info;
  const tga::HeaderFacts& facts = record.facts;
  return std::to_string(info.width) + " x " + std::to_string(info.height) + ", " + std::to_string(info.bitsPerPixel) +
         " bits, " + kindText(facts) + ", alpha bits: " + std::to_string(facts.alphaBits) +
         ", alpha used: " + alphaUsedText(record.alphaUsed) + ", origin: " + originName(facts.origin) + ", " +
         compressionOf(info) + ", image ID: " + std::to_string(facts.idLength) + " bytes, " +
         std::to_string(info.imageBytes) + " bytes in memory";
}

std::string infoJson(const std::string& file, const InfoRecord& record) {
  const FileInfo& info = record.info;
  const tga::HeaderFacts& facts = record.facts;
  // The ordered JSON type keeps keys in the order they are first assigned, so moving a line below
  // changes the output.
  Json object;
  object["file"] = file;
  object["width"] = info.width;
  object["height"] = info.height;
  object["bitsPerPixel"] = info.bitsPerPixel;
  object["kind"] = kindName(facts);
  object["pixel"] = pixelName(facts);
  object["alphaBits"] = facts.alphaBits;
  // The value is a JSON boolean when known and the string "unknown" otherwise, so a reader of the
  // output has to accept both types.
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
  // The key is present in either case; null stands for a file without a color map.
  if (facts.hasColorMap) {
    object["colorMap"] = Json{{"first", facts.colorMapFirst},
                              {"length", facts.colorMapLength},
                              {"entryBits", facts.colorMapEntryBits}};
  } else {
    object["colorMap"] = nullptr;
  }
  object["imageBytes"] = info.imageBytes;
  // The raw numbers behind the names above. They keep apart values that the names merge, such as
  // two orientations that both read "bottom-up".
  object["codes"] = Json{{"format", info.format},
                         {"orientation", info.orientation},
                         {"colorOrder", info.colorOrder},
                         {"flags", info.flags}};
  return dump(object);
}

// Shares the "file" key with infoJson(); the "error" key, which infoJson() does not write, tells
// the two objects apart.
std::string infoErrorJson(const std::string& file, const std::string& error, std::int32_t result) {
  Json object;
  object["file"] = file;
  object["error"] = error;
  object["result"] = result;
  return dump(object);
}

// Going through a JSON value adds the quotes and escapes: a"b comes out as "a\"b".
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

// A PNG of 100 by 50 with 3 channels of 8 bits and color type 2 gives "100 x 50, PNG, RGB, 8 bits
// a channel, alpha: no, color type 2 (RGB), interlace: none".
std::string describeImage(const ImageRecord& record) {
  std::string text = std::to_string(record.width) + " x " + std::to_string(record.height) + ", " + record.format +
                     ", " + channelsName(record.channels) + ", " + std::to_string(record.bitDepth) +
                     (record.bitDepth == 1 ? " bit" : " bits") + " a channel, alpha: " + (record.alpha ? "yes" : "no");
  // A negative color type marks an image that has none. Zero is a real type, gray, so the test has
  // to include it.
  if (record.pngColorType >= 0) {
    text += ", color type " + std::to_string(record.pngColorType) + " (" + pngColorTypeName(record.pngColorType) +
            "), interlace: " + (record.interlaced ? "Adam7" : "none");
  }
  return text;
}

std::string imageJson(const std::string& file, const ImageRecord& record) {
  std::string format = record.format;
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(format.begin(), format.end(), format.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Every element is a pair that starts with a string, which is what makes the library build an
  // object here and not an array.
  Json object{{"file", file},         {"format", format},         {"width", record.width},
              {"height", record.height}, {"channels", record.channels}, {"bitDepth", record.bitDepth},
              {"alpha", record.alpha}};
  if (record.pngColorType >= 0) {
    object["colorType"] = record.pngColorType;
    object["interlace"] = record.interlaced ? "adam7" : "none";
  }
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tgahost
