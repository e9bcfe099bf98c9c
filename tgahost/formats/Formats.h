// SPDX-License-Identifier: MIT
// The formats room: image formats without the module: the format table and the
// sniffer, the PNG codec (libpng, WIC), the netpbm codec, pixel layouts and row
// conversions, and inputs (which tell formats apart to know where a stream ends).
// It includes io/ only.
//
// The one table of the formats the library knows (codes, names, extensions)
// and the one sniffer of first bytes: every entry point that asks what a file
// is, or what a name stands for, asks here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Sniff.h"

namespace tgahost {

// formatOfBytes (Sniff.h) for the first bytes of a file (or of an input held in memory);
// TGAHOST_FORMAT_BY_NAME when it is not a regular file or cannot be read.
int formatOfFile(const std::string& path);
// By the name's extension, case-insensitively; TGAHOST_FORMAT_BY_NAME for none of the table's.
int formatOfName(const std::string& path);
// "TGA", "PNG", "PAM", "PPM", "PGM", "PBM", "netpbm" (PNM: PGM or PPM by the image); "" for no format.
const char* formatName(int format);
// The extensions that name a format, space-separated, the one written first: ".tga .targa .icb .vda .vst".
const char* formatExtensions(int format);

}  // namespace tgahost
