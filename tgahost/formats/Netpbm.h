// SPDX-License-Identifier: MIT
// Netpbm images in and out: PAM, PPM and PGM read and written, PBM read, in
// their raw and plain forms. Our own small code rather than libnetpbm, which
// ends the process on a bad file and keeps its error state in globals: a
// library called from several threads can have neither.
//
// Samples come out 8 bits a channel: a maxval other than 255 is scaled to
// the nearest 8-bit level (value x 255 / maxval), which for 65535 is how a
// 16-bit PNG is reduced. PBM's 1 is black: it reads as gray 0, 0 as 255.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tgahost {

enum class NetpbmType { Pbm, Pgm, Ppm, Pam };

struct NetpbmHeader {
  NetpbmType type = NetpbmType::Pam;
  bool plain = false;    // P1, P2, P3: samples written as decimal numbers
  int width = 0;
  int height = 0;
  int channels = 0;      // 1 gray, 2 gray + alpha, 3 RGB, 4 RGB + alpha
  unsigned maxval = 0;   // 1 for PBM
  std::string tupleType; // PAM's TUPLTYPE, as written; empty elsewhere
  bool alpha() const { return channels == 2 || channels == 4; }
  // Bits per stored sample: 1 for PBM, 8 up to maxval 255, else 16.
  int bitDepth() const { return type == NetpbmType::Pbm ? 1 : maxval > 255 ? 16 : 8; }
};

// Whether `bytes` start like a netpbm file this code reads (P1 to P7, then
// white space).
bool looksLikeNetpbm(const std::uint8_t* bytes, std::size_t count);

// "PAM", "PPM", "PGM", "PBM".
const char* netpbmName(NetpbmType type);

// Reads one image from a file opened for binary reading, which stays the
// caller's. Every failure is a message that says why ("bad header: ...",
// "file ends early", ...); nothing is allocated beyond one row.
class NetpbmReader {
 public:
  explicit NetpbmReader(std::FILE* file) : file_(file) {}

  // Reads and checks the header. Refuses sizes whose row would not fit in
  // memory, a depth above 4, a maxval outside 1 to 65535, a PAM tuple type
  // that does not match its depth.
  bool readHeader(std::string& error);
  const NetpbmHeader& header() const { return header_; }

  // The next row, top first, as width x channels bytes.
  bool readRow(std::uint8_t* out, std::string& error);

 private:
  int next();
  bool skipSpaceAndComments();
  bool readNumber(unsigned long long limit, unsigned long long& value, const char* what, std::string& error);
  bool readPamHeader(std::string& error);
  std::uint8_t level(unsigned sample) const;

  std::FILE* file_;
  NetpbmHeader header_;
  std::vector<std::uint8_t> raw_;
};

// The largest width or height accepted, and the most bytes one stored row may take.
constexpr int kNetpbmMaxSide = 1 << 20;
constexpr std::size_t kNetpbmMaxRowBytes = std::size_t{1} << 28;

// The header of a raw (binary) image: PAM with the tuple type of `channels`
// (GRAYSCALE, GRAYSCALE_ALPHA, RGB, RGB_ALPHA), PPM of 3 channels or PGM of
// 1; maxval 255. Empty for a type and channels that do not go together.
std::string netpbmHeader(NetpbmType type, int width, int height, int channels);

}  // namespace tgahost
