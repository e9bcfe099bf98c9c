// SPDX-License-Identifier: MIT
// What `info` says about one file, from the module's information query and
// the header's facts, as one line or as a JSON object (docs/info.schema.json).
#pragma once

#include <optional>
#include <string>

#include <vector>

#include "HeaderFacts.h"
#include "tga_filter.h"
#include "tgahost.h"

namespace tgahost {

struct InfoRecord {
  FileInfo info{};          // what fltInfo answered
  tga::HeaderFacts facts;   // what the 18 header bytes say
  std::optional<bool> alphaUsed;  // known after --scan only
  std::uint8_t header[18] = {};   // the bytes themselves, as far as the file has them
  // What the end of the file says, the image ID and the alpha decision, when
  // the description went that far (withTrailer).
  bool withTrailer = false;
  TgaHostMetadata metadata{};
  std::vector<std::uint8_t> imageId;
  int alphaKind = TGAHOST_ALPHA_NONE;
  std::string alphaReason;
};

// The lines info --long adds after the one-line description, "key: value"
// each, for the fields the file has (no newline after the last).
std::string describeLong(const InfoRecord& record);

// "5 x 3, 24 bits, true color, alpha bits: 0, alpha used: unknown, origin: bottom-left, ..."
std::string describeInfo(const InfoRecord& record);

// One JSON object (a single line) for a file described, and for one that failed.
std::string infoJson(const std::string& file, const InfoRecord& record);
std::string infoErrorJson(const std::string& file, const std::string& error, std::int32_t result);

// A PNG or netpbm file, as its header describes it.
struct ImageRecord {
  std::string format;       // "PNG", "PAM", "PPM", "PGM", "PBM"
  int width = 0;
  int height = 0;
  int channels = 0;         // 1 gray, 2 gray + alpha, 3 RGB, 4 RGB + alpha (after palette expansion)
  int bitDepth = 0;         // per channel, as stored
  bool alpha = false;
  int pngColorType = -1;    // PNG only
  bool interlaced = false;  // PNG only: Adam7
};

// "5 x 3, PNG, RGB + alpha, 8 bits a channel, alpha: yes, color type 6 (RGBA), interlace: none"
std::string describeImage(const ImageRecord& record);
std::string imageJson(const std::string& file, const ImageRecord& record);

// A JSON string: escaped, and valid UTF-8 (a stray byte becomes U+FFFD).
std::string jsonString(const std::string& text);

// The names of the enumerated fields.
const char* kindName(const tga::HeaderFacts& facts);    // "true-color", "color-mapped", "gray"
const char* pixelName(const tga::HeaderFacts& facts);   // "bgr555", "gray8-alpha8", ...
const char* originName(tga::Origin origin);              // "bottom-left", ...

}  // namespace tgahost
