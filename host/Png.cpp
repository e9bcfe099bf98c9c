// SPDX-License-Identifier: MIT
// What is built on the PNG interface, the same for every implementation.
#include "Png.h"

#include <filesystem>

#include "Platform.h"

namespace tgatool {

// The size and layout are filled in as soon as the header is accepted, so a later failure leaves
// them set; callers must go by the status.
Status readPng(const std::string& path, std::uint32_t largestSide, PngImage& image) {
  PngReader reader;
  Status status = reader.open(path, largestSide, pathToUtf8(pathFromUtf8(path).parent_path()));
  if (!status) return status;
  image.width = reader.width();
  image.height = reader.height();
  image.layout = reader.layout();
  image.palette = reader.palette();
  const std::size_t rowBytes = reader.rowBytes();
  // A failed allocation becomes a Status, so the caller meets one kind of failure.
  try {
    image.pixels.assign(rowBytes * image.height, 0);
  } catch (const std::exception&) {
    return fileFailure(path, "out of memory for " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                                 " pixels");
  }
  // Stops at the first row that fails; the pixels are then cleared, so no half-read image is left.
  for (std::uint32_t y = 0; y < image.height && status; ++y) status = reader.readRow(image.pixels.data() + y * rowBytes);
  if (!status) image.pixels.clear();
  return status;
}

}  // namespace tgatool
