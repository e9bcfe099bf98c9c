// SPDX-License-Identifier: MIT
// Latin-1, the text of a TGA's fixed fields and of PNG's tEXt chunks, to and
// from the UTF-8 the library speaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tgahost {

// Text conversions of the fixed fields: Latin-1 bytes to UTF-8, and UTF-8
// to at most `limit` Latin-1 bytes (a character Latin-1 lacks becomes '?').
std::string latin1ToUtf8(const std::uint8_t* bytes, std::size_t count);

std::string utf8ToLatin1(const std::string& text, std::size_t limit, bool* lossless = nullptr);

}  // namespace tgahost
