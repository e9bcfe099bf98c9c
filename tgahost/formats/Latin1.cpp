// SPDX-License-Identifier: MIT
#include "Latin1.h"

namespace tgahost {

std::string latin1ToUtf8(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::string utf8ToLatin1(const std::string& text, std::size_t limit, bool* lossless) {
  std::string out;
  bool exact = true;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    if (out.size() == limit) {
      exact = false;  // what does not fit is lost
      break;
    }
    const unsigned char b = s[i];
    std::uint32_t code = 0;
    std::size_t length = 1;
    if (b < 0x80) {
      code = b;
    } else if ((b & 0xE0) == 0xC0) {
      length = 2;
      code = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3;
      code = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4;
      code = b & 0x07u;
    } else {
      length = 0;  // a stray continuation or invalid byte
    }
    bool valid = length != 0 && i + length <= n;
    for (std::size_t k = 1; valid && k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) valid = false;
      else code = code << 6 | (s[i + k] & 0x3Fu);
    }
    // Latin-1 holds the one-byte characters and the two-byte ones from 0x80
    // (below that, a two-byte form is overlong); anything longer is beyond it.
    if (valid && (length == 1 || (length == 2 && code >= 0x80 && code <= 0xFF))) {
      out += static_cast<char>(code);
    } else {
      out += '?';
      exact = false;
    }
    i += valid ? length : 1;
  }
  if (lossless) *lossless = exact;
  return out;
}

}  // namespace tgahost
