// SPDX-License-Identifier: MIT
// What the first bytes of an input say it is: the one sniffer, beneath the
// format table (Formats.h) and the inputs that read no further than a TGA
// header can account for (OpenInput.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tgahost {

// The bytes a sniff looks at: enough for every signature below.
constexpr std::size_t kSniffBytes = 16;

// TGAHOST_FORMAT_PNG for PNG's signature; _PBM, _PGM, _PPM or _PAM for a
// netpbm magic number (P1 to P7, then any white space); TGAHOST_FORMAT_TGA for
// anything else, which has no signature: the module decides.
int formatOfBytes(const std::uint8_t* bytes, std::size_t size);

// The image format other than TGA whose signature the bytes start with, to
// say what a file is when the TGA reader refuses it: "PNG", "JPEG", "GIF",
// "BMP", "WebP" or "TIFF"; "" otherwise.
const char* signatureOfBytes(const std::uint8_t* bytes, std::size_t size);

}  // namespace tgahost
