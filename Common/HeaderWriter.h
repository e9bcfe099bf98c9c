// SPDX-License-Identifier: MIT
// Writes the TGA header of a saved file and, at 8 bits per pixel, its
// 256-entry color map, so that the pixel rows can follow at once.
#pragma once

#include <cstdint>

#include "tga_records.h"

namespace tga {

// Bytes of the color map written at 8 bits per pixel: 256 entries of blue, green, red.
inline constexpr std::uint32_t kSavedColorMapBytes = 256 * 3;

// Writes at the handle's position: the 18-byte header (no image ID,
// bottom-left origin, width and height from outputDescriptor as their low 16
// bits) and, when bitsPerPixel is 8, the blue, green and red of all 256
// entries of paletteSource (read only then). bitsPerPixel is 8, 16, 24 or 32.
// Two writes at most, no allocation. ResultSuccess or ResultWriteFailed.
[[nodiscard]] std::int32_t writeTgaHeader(const BitmapDescriptor& outputDescriptor, std::int32_t fileHandle,
                                          std::int32_t bitsPerPixel, const PaletteSource* paletteSource,
                                          bool compressed);

}  // namespace tga
