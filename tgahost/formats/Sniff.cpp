// SPDX-License-Identifier: MIT
#include "Sniff.h"

#include <cstring>

#include "Netpbm.h"
#include "tgahost.h"

namespace tgahost {

int formatOfBytes(const std::uint8_t* b, std::size_t size) {
  if (b == nullptr) size = 0;
  if (std::strcmp(signatureOfBytes(b, size), "PNG") == 0) return TGAHOST_FORMAT_PNG;
  if (looksLikeNetpbm(b, size)) {
    static const int kinds[] = {TGAHOST_FORMAT_PBM, TGAHOST_FORMAT_PGM, TGAHOST_FORMAT_PPM, TGAHOST_FORMAT_PBM,
                                TGAHOST_FORMAT_PGM, TGAHOST_FORMAT_PPM, TGAHOST_FORMAT_PAM};
    return kinds[b[1] - '1'];
  }
  return TGAHOST_FORMAT_TGA;
}

const char* signatureOfBytes(const std::uint8_t* b, std::size_t size) {
  static const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b == nullptr) return "";
  if (size >= 8 && std::memcmp(b, png, 8) == 0) return "PNG";
  if (size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "JPEG";
  if (size >= 6 && std::memcmp(b, "GIF8", 4) == 0 && (b[4] == '7' || b[4] == '9') && b[5] == 'a') return "GIF";
  // "BM", then a 32-bit file size, two reserved words and the pixel offset:
  // the reserved words are 0 in every writer's files.
  if (size >= 14 && b[0] == 'B' && b[1] == 'M' && b[6] == 0 && b[7] == 0 && b[8] == 0 && b[9] == 0) return "BMP";
  if (size >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) return "WebP";
  if (size >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0)) return "TIFF";
  return "";
}

}  // namespace tgahost
