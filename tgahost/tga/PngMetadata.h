// SPDX-License-Identifier: MIT
// What a TGA file's extension fields become in a PNG file and back: text
// chunks (Author, Comment, Creation Time, Title, Software), gAMA and pHYs.
// Plain values only; the PNG reader and writer move them in and out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Extension.h"
#include "PngChunks.h"

namespace tgahost {

// The chunks for a PNG made from a TGA file: its author, comments, date and
// image ID (when printable text), its display gamma g as gAMA round(100000 / g)
// (dropped, with gammaDropped set, outside kPngGammaLeast to kPngGammaGreatest),
// its pixel aspect n/d (width over height) as pHYs x = d, y = n with the unit
// unknown, and `software` (the writer's own name).
PngMetadata pngMetadataOf(const ExtensionFields& fields, const std::uint8_t* imageId, std::size_t imageIdLength,
                          const std::string& software);

// What a PNG's chunks give the extension area of a TGA made from it: Author,
// Comment, gAMA and pHYs (the rest names the PNG's writer and date, not ours).
void fieldsFromPng(const PngMetadata& png, ExtensionFields& fields);

// The image ID as text: the ID without its trailing NULs and spaces, when
// every byte of it is printable ASCII; false otherwise.
bool imageIdText(const std::uint8_t* id, std::size_t length, std::string& text);

// RFC 1123: "Sat, 26 Dec 2026 05:12:31 +0000". The date is taken as UTC.
std::string rfc1123(int year, int month, int day, int hour, int minute, int second);

// ISO 8601: "2026-12-26T05:12:31".
std::string iso8601(int year, int month, int day, int hour, int minute, int second);

}  // namespace tgahost
