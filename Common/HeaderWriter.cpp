// SPDX-License-Identifier: MIT
#include "HeaderWriter.h"

#include "Kernel.h"
#include "TgaHeader.h"

namespace tga {

std::int32_t writeTgaHeader(const BitmapDescriptor& outputDescriptor, std::int32_t fileHandle,
                            std::int32_t bitsPerPixel, const PaletteSource* paletteSource, bool compressed) {
  const bool mapped = bitsPerPixel == 8;

  TgaHeader header;
  memFill(&header, 0, sizeof header);
  if (mapped) {
    header.colorMapType = 1;
    header.imageType = compressed ? 9 : 1;
    putLe16(header.colorMapLength, 256);
    header.colorMapEntrySize = 24;
  } else {
    header.imageType = compressed ? 10 : 2;
  }
  // The header holds 16 bits; the save driver refuses anything larger beforehand.
  putLe16(header.width, static_cast<std::uint32_t>(outputDescriptor.width));
  putLe16(header.height, static_cast<std::uint32_t>(outputDescriptor.height));
  header.pixelDepth = static_cast<std::uint8_t>(bitsPerPixel);
  header.descriptor = 0;  // bottom-left origin: the driver writes the bottom row first
  if (fileWrite(fileHandle, &header, sizeof header) != kHeaderBytes) return ResultWriteFailed;
  if (!mapped) return ResultSuccess;

  // All 256 entries, whatever number of colors the image uses; the reserved byte is dropped.
  std::uint8_t colorMap[kSavedColorMapBytes];
  for (std::uint32_t i = 0; i < 256; ++i) {
    const PaletteEntry& entry = paletteSource->entries[i];
    colorMap[3 * i] = entry.blue;
    colorMap[3 * i + 1] = entry.green;
    colorMap[3 * i + 2] = entry.red;
  }
  if (fileWrite(fileHandle, colorMap, sizeof colorMap) != static_cast<std::int32_t>(sizeof colorMap)) {
    return ResultWriteFailed;
  }
  return ResultSuccess;
}

}  // namespace tga
