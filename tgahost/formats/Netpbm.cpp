// SPDX-License-Identifier: MIT
#include "Netpbm.h"

#include <cstring>

namespace tgahost {

namespace {

// Reads netpbm images, P1 to P7, one row at a time into 8-bit samples, and builds the header text
// for binary output. readHeader must succeed first: it fills header_ and sizes raw_, and it leaves
// file_ at the pixels. Each readRow then continues from the file position, which is the only
// record of the current row, so rows come in file order and the caller counts them. Parsing
// functions return false on failure and put the reason in `error`.
bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The tuple types a PAM of each depth may name, the standard ones first.
bool tupleTypeFits(const std::string& type, int depth) {
  if (type.empty()) return true;  // a PAM may leave it out: the depth tells
  if (type == "BLACKANDWHITE" || type == "GRAYSCALE") return depth == 1;
  if (type == "BLACKANDWHITE_ALPHA" || type == "GRAYSCALE_ALPHA") return depth == 2;
  if (type == "RGB") return depth == 3;
  if (type == "RGB_ALPHA") return depth == 4;
  return true;  // a type of its own: taken by its depth
}

}  // namespace

// The count is tested first, so short input is never read past its end. The white space after the
// digit keeps out text that merely starts like "P5abc".
bool looksLikeNetpbm(const std::uint8_t* bytes, std::size_t count) {
  return count >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' && isSpace(bytes[2]);
}

const char* netpbmName(NetpbmType type) {
  switch (type) {
    case NetpbmType::Pbm: return "PBM";
    case NetpbmType::Pgm: return "PGM";
    case NetpbmType::Ppm: return "PPM";
    case NetpbmType::Pam: return "PAM";
  }
  // Reached only by a value that is none of the enumerators.
  return "netpbm";
}

int NetpbmReader::next() { return std::fgetc(file_); }

bool NetpbmReader::skipSpaceAndComments() {
  for (;;) {
    const int c = next();
    if (c == EOF) return false;
    if (c == '#') {
      int d = 0;
      // Either line end closes a comment. After CR LF the comment ends at the CR, and the LF is
      // skipped as white space on the next turn.
      while ((d = next()) != EOF && d != '\n' && d != '\r') {
      }
      if (d == EOF) return false;
      continue;
    }
    if (!isSpace(c)) {
      // Put back so that the caller's next() returns it: after true, the next character is neither
      // white space nor the start of a comment.
      std::ungetc(c, file_);
      return true;
    }
  }
}

bool NetpbmReader::readNumber(unsigned long long limit, unsigned long long& value, const char* what,
                              std::string& error) {
  if (!skipSpaceAndComments()) {
    error = "file ends early (in the header)";
    return false;
  }
  value = 0;
  int digits = 0;
  int c = 0;
  while ((c = next()) != EOF && c >= '0' && c <= '9') {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so a long run of digits stops before it can overflow. With a limit
    // of 65535, "65536" passes at 6553 and fails on its last digit.
    if (value > limit) {
      error = std::string("bad header: ") + what + " above " + std::to_string(limit);
      return false;
    }
    ++digits;
  }
  // "-5" ends up here, because the sign stops the loop before any digit is counted.
  if (digits == 0) {
    error = std::string("bad header: no ") + what;
    return false;
  }
  // "12x" is refused, but the end of the file is accepted: the last sample of a plain image needs
  // no white space after it.
  if (c != EOF && !isSpace(c) && c != '#') {
    error = std::string("bad header: ") + what + " is not a number";
    return false;
  }
  // A comment may touch the number; put back, the '#' is found by the next skipSpaceAndComments.
  if (c == '#') std::ungetc(c, file_);
  // A raw image's one white space after maxval is consumed here, as it must be.
  return true;
}

bool NetpbmReader::readPamHeader(std::string& error) {
  // Lines "KEY value", comments "#...", up to ENDHDR.
  unsigned long long width = 0;
  unsigned long long height = 0;
  unsigned long long depth = 0;
  unsigned long long maxval = 0;
  bool haveWidth = false;
  bool haveHeight = false;
  bool haveDepth = false;
  bool haveMaxval = false;
  // Blank and comment lines count too. Together with the bound on line length this ends the search
  // in a file that never says ENDHDR.
  for (int lines = 0; lines < 1000; ++lines) {
    std::string line;
    int c = 0;
    while ((c = next()) != EOF && c != '\n') {
      if (line.size() > 4096) {
        error = "bad header: a line of the PAM header is too long";
        return false;
      }
      line += static_cast<char>(c);
    }
    if (c == EOF) {
      error = "file ends early (in the header)";
      return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t start = 0;
    while (start < line.size() && isSpace(line[start])) ++start;
    // A '#' opens a comment only as the first visible character of a line. Later in the line it
    // belongs to the value, so "WIDTH 5 #x" fails as a number.
    if (start == line.size() || line[start] == '#') continue;
    std::size_t end = start;
    while (end < line.size() && !isSpace(line[end])) ++end;
    const std::string key = line.substr(start, end - start);
    std::size_t valueStart = end;
    while (valueStart < line.size() && isSpace(line[valueStart])) ++valueStart;
    std::string value = line.substr(valueStart);
    while (!value.empty() && isSpace(value.back())) value.pop_back();
    if (key == "ENDHDR") {
      // The keys may come in any order, so completeness and ranges are judged only here. The flags
      // tell a missing key from one given as 0.
      if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval) {
        error = "bad header: the PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL";
        return false;
      }
      if (width == 0 || height == 0) {
        error = "bad header: an image of no pixels";
        return false;
      }
      if (depth < 1 || depth > 4) {
        error = "bad header: a PAM of depth " + std::to_string(depth) + " (1 to 4 are read)";
        return false;
      }
      if (maxval < 1 || maxval > 65535) {
        error = "bad header: maxval " + std::to_string(maxval) + " (1 to 65535)";
        return false;
      }
      // RGB at depth 4 is refused, for example, while an unknown type passes and the depth
      // decides.
      if (!tupleTypeFits(header_.tupleType, static_cast<int>(depth))) {
        error = "bad header: tuple type " + header_.tupleType + " at depth " + std::to_string(depth);
        return false;
      }
      header_.width = static_cast<int>(width);
      header_.height = static_cast<int>(height);
      header_.channels = static_cast<int>(depth);
      header_.maxval = static_cast<unsigned>(maxval);
      return true;
    }
    if (key == "TUPLTYPE") {
      // Several TUPLTYPE lines join with a space.
      header_.tupleType += (header_.tupleType.empty() ? "" : " ") + value;
      continue;
    }
    // The pointer names the key for the rest of the turn: it also picks the limit and the flag to
    // set. A repeated key overwrites the earlier value.
    unsigned long long* target = key == "WIDTH"    ? &width
                                 : key == "HEIGHT" ? &height
                                 : key == "DEPTH"  ? &depth
                                 : key == "MAXVAL" ? &maxval
                                                   : nullptr;
    if (target == nullptr) {
      error = "bad header: unknown PAM header line " + key.substr(0, 40);
      return false;
    }
    // DEPTH is parsed up to 4096 although only 1 to 4 are read, so that a depth of 7 gets the
    // message at ENDHDR that names it.
    const unsigned long long limit = target == &maxval ? 65535 : target == &depth ? 4096 : kNetpbmMaxSide;
    unsigned long long number = 0;
    if (value.empty() || value.size() > 20) {
      error = "bad header: " + key + " is not a number";
      return false;
    }
    for (const char c2 : value) {
      if (c2 < '0' || c2 > '9') {
        error = "bad header: " + key + " is not a number";
        return false;
      }
      number = number * 10 + static_cast<unsigned>(c2 - '0');
      if (number > limit) {
        error = "bad header: " + key + " above " + std::to_string(limit);
        return false;
      }
    }
    *target = number;
    (target == &width ? haveWidth : target == &height ? haveHeight : target == &depth ? haveDepth : haveMaxval) = true;
  }
  error = "bad header: no ENDHDR";
  return false;
}

bool NetpbmReader::readHeader(std::string& error) {
  const int p = next();
  const int digit = next();
  const int space = next();
  // EOF matches none of these tests, so a file shorter than three bytes is refused here as well.
  if (p != 'P' || digit < '1' || digit > '7' || !isSpace(space)) {
    error = "not a netpbm file";
    return false;
  }
  // Put back because the two header styles treat it differently: P7 insists on a new line, the
  // others skip any white space and comments before the width.
  std::ungetc(space, file_);
  header_ = NetpbmHeader();
  switch (digit) {
    case '1': case '4': header_.type = NetpbmType::Pbm; header_.channels = 1; break;
    case '2': case '5': header_.type = NetpbmType::Pgm; header_.channels = 1; break;
    case '3': case '6': header_.type = NetpbmType::Ppm; header_.channels = 3; break;
    // The channels of a PAM are known only once readPamHeader has seen DEPTH.
    default: header_.type = NetpbmType::Pam; break;
  }
  header_.plain = digit <= '3';
  if (header_.type == NetpbmType::Pam) {
    if (next() != '\n') {
      error = "bad header: P7 is not followed by a new line";
      return false;
    }
    if (!readPamHeader(error)) return false;
  } else {
    unsigned long long width = 0;
    unsigned long long height = 0;
    if (!readNumber(kNetpbmMaxSide, width, "width", error)) return false;
    if (!readNumber(kNetpbmMaxSide, height, "height", error)) return false;
    // A PBM has no maxval in its header and keeps this 1.
    unsigned long long maxval = 1;
    if (header_.type != NetpbmType::Pbm && !readNumber(65535, maxval, "maxval", error)) return false;
    if (width == 0 || height == 0) {
      error = "bad header: an image of no pixels";
      return false;
    }
    if (maxval == 0) {
      error = "bad header: maxval 0";
      return false;
    }
    header_.width = static_cast<int>(width);
    header_.height = static_cast<int>(height);
    header_.maxval = static_cast<unsigned>(maxval);
  }
  // Multiplied as size_t, since the product could overflow an int. A PBM 10 pixels wide takes (10
  // + 7) / 8 = 2 bytes a row; a PPM of that width with maxval 65535 has 30 samples in 60 bytes.
  const std::size_t samples = static_cast<std::size_t>(header_.width) * static_cast<std::size_t>(header_.channels);
  const std::size_t rowBytes = header_.type == NetpbmType::Pbm ? (static_cast<std::size_t>(header_.width) + 7) / 8
                                                                 : samples * (header_.maxval > 255 ? 2 : 1);
  // Samples are bounded as well as bytes, because a packed PBM row unfolds to eight output bytes
  // for each byte read.
  if (rowBytes > kNetpbmMaxRowBytes || samples > kNetpbmMaxRowBytes) {
    error = "bad header: rows of " + std::to_string(header_.width) + " pixels are more than this reads";
    return false;
  }
  // Plain images are parsed character by character and need no row buffer.
  if (!header_.plain) raw_.resize(rowBytes);
  return true;
}

// Scales 0..maxval to 0..255, rounding to nearest: at maxval 100 a sample of 50 gives (12750 + 50)
// / 100 = 128. The largest product, 65535 * 255, fits in 32 bits. The sample must not exceed
// maxval, and maxval is not 0 because readHeader refuses that.
std::uint8_t NetpbmReader::level(unsigned sample) const {
  const unsigned maxval = header_.maxval;
  if (maxval == 255) return static_cast<std::uint8_t>(sample);
  return static_cast<std::uint8_t>((std::uint32_t{sample} * 255u + maxval / 2) / maxval);
}

// Writes width * channels bytes to `out`, which must have room for them. A failure partway can
// leave the row partly filled.
bool NetpbmReader::readRow(std::uint8_t* out, std::string& error) {
  const std::size_t width = static_cast<std::size_t>(header_.width);
  const std::size_t samples = width * static_cast<std::size_t>(header_.channels);
  if (header_.plain) {
    for (std::size_t i = 0; i < samples; ++i) {
      unsigned long long value = 0;
      if (header_.type == NetpbmType::Pbm) {
        // Plain PBM digits need no space between them.
        if (!skipSpaceAndComments()) {
          error = "file ends early";
          return false;
        }
        const int c = next();
        if (c != '0' && c != '1') {
          error = "damaged: a plain PBM pixel is not 0 or 1";
          return false;
        }
        // In a PBM 1 is black, the reverse of the gray scale used for the output.
        out[i] = c == '1' ? 0 : 255;
        continue;
      }
      // The limit is the format's highest maxval, not the image's, so a sample of 300 at maxval
      // 255 is parsed and then reported as damaged by the test below.
      if (!readNumber(65535, value, "sample", error)) {
        // readNumber speaks of the header when the file ends, which would mislead among the
        // pixels.
        if (error.rfind("file ends early", 0) == 0) error = "file ends early";
        return false;
      }
      if (value > header_.maxval) {
        error = "damaged: a sample above maxval " + std::to_string(header_.maxval);
        return false;
      }
      out[i] = level(static_cast<unsigned>(value));
    }
    return true;
  }
  // A row that is cut short fails as a whole; none of it is converted.
  if (std::fread(raw_.data(), 1, raw_.size(), file_) != raw_.size()) {
    error = "file ends early";
    return false;
  }
  if (header_.type == NetpbmType::Pbm) {
    // The leftmost pixel is the highest bit: x = 10 is read from byte 1, shifted right by 5.
    // Unused bits at the end of the last byte are ignored.
    for (std::size_t x = 0; x < width; ++x) out[x] = (raw_[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    return true;
  }
  const bool wide = header_.maxval > 255;
  for (std::size_t i = 0; i < samples; ++i) {
    // Samples of two bytes have the high byte first: 0x01 0x02 is 258.
    const unsigned value = wide ? (unsigned{raw_[2 * i]} << 8) | raw_[2 * i + 1] : raw_[i];
    // Must come before level(), whose cast would wrap: at maxval 100 a sample of 200 scales to 510
    // and would be stored as 254.
    if (value > header_.maxval) {
      error = "damaged: a sample above maxval " + std::to_string(header_.maxval);
      return false;
    }
    out[i] = level(value);
  }
  return true;
}

// Gives an empty string for a pairing it has no header for, such as a PPM of 4 channels or any
// PBM, so callers can test for that. The headers announce binary samples with maxval 255.
std::string netpbmHeader(NetpbmType type, int width, int height, int channels) {
  const std::string size = std::to_string(width) + " " + std::to_string(height);
  // The bounds on channels keep the index into `types` valid. The names agree with what
  // tupleTypeFits accepts at each depth.
  if (type == NetpbmType::Pam && channels >= 1 && channels <= 4) {
    static const char* const types[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
           std::to_string(channels) + "\nMAXVAL 255\nTUPLTYPE " + types[channels - 1] + "\nENDHDR\n";
  }
  // The final new line is the single white space a reader expects after maxval, so pixel bytes
  // must follow directly.
  if (type == NetpbmType::Ppm && channels == 3) return "P6\n" + size + "\n255\n";
  if (type == NetpbmType::Pgm && channels == 1) return "P5\n" + size + "\n255\n";
  return std::string();
}

}  // namespace tgahost
