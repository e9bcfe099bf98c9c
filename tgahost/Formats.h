// SPDX-License-Identifier: MIT
// The one table of the formats the library knows (codes, names, extensions)
// and the one sniffer of first bytes: every entry point that asks what a file
// is, or what a name stands for, asks here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tgahost {

// The bytes a sniff looks at: enough for every signature below.
constexpr std::size_t kSniffBytes = 16;

// TGAHOST_FORMAT_PNG for PNG's signature; _PBM, _PGM, _PPM or _PAM for a
// netpbm magic number (P1 to P7, then any white space); TGAHOST_FORMAT_TGA for
// anything else, which has no signature: the module decides.
int formatOfBytes(const std::uint8_t* bytes, std::size_t size);
// The same for the first bytes of a file (or of an input held in memory);
// TGAHOST_FORMAT_BY_NAME when it is not a regular file or cannot be read.
int formatOfFile(const std::string& path);
// By the name's extension, case-insensitively; TGAHOST_FORMAT_BY_NAME for none of the table's.
int formatOfName(const std::string& path);
// "TGA", "PNG", "PAM", "PPM", "PGM", "PBM", "netpbm" (PNM: PGM or PPM by the image); "" for no format.
const char* formatName(int format);
// The extensions that name a format, space-separated, the one written first: ".tga .targa .icb .vda .vst".
const char* formatExtensions(int format);

// The image format other than TGA whose signature the bytes start with, to
// say what a file is when the TGA reader refuses it: "PNG", "JPEG", "GIF",
// "BMP", "WebP" or "TIFF"; "" otherwise.
const char* signatureOfBytes(const std::uint8_t* bytes, std::size_t size);

}  // namespace tgahost
