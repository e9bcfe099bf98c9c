// SPDX-License-Identifier: MIT
// The load driver: the work behind fltLoad.
#pragma once

#include <cstdint>

#include "tga_records.h"

namespace tga {

// Opens request.fileName, validates it, gives the bitmap its palette,
// colorCount, orientation and color order, and hands the rows to
// request.rowCallback one at a time, in file order, each with its pixels left
// to right: the bytes as stored, except that a file whose rows are stored
// right to left (descriptor bit 4) has the pixels of each row reversed, each
// pixel kept whole. The orientation is top-down when descriptor bit 5 is set
// (either top origin), bottom-up otherwise.
//
// An RLE file delivers every row. An uncompressed file delivers the file rows
// holding image rows [firstRow, firstRow + rowCount) that lie inside the
// image; a range with none delivers nothing and succeeds.
//
// Returns ResultSuccess; ResultBadBitsPerPixel, ResultNoFileName,
// ResultOpenFailed; ResultReadFailed when the header, the image ID or a row
// (raw or RLE) ends early, the short row not being delivered; ResultBadFormat
// for a refused header or color map, or an RLE depth of 0 or above 32 bits;
// ResultNoMemory for a buffer that cannot be had; or the callback's stopping
// result unchanged. Releases every buffer and closes the file on every path.
[[nodiscard]] std::int32_t loadTgaFile(const LoadRequest& request);

}  // namespace tga
