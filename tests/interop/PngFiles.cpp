// SPDX-License-Identifier: MIT
#include "PngFiles.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace interop {

bool readPng(const std::string& path, Rgba& image, std::string& error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
    error = png.message;
    return false;
  }
  // The header read filled in the file's own format; overriding it here makes libpng convert to
  // four 8-bit channels, and must come before PNG_IMAGE_SIZE, which derives the byte count from it
  // (3x2 gives 24).
  png.format = PNG_FORMAT_RGBA;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.pixels.assign(PNG_IMAGE_SIZE(png), 0);
  if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0) {
    error = png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

// The pixels must hold width * height * 4 bytes, since libpng gets no buffer length to check.
bool writePng(const std::string& path, const Rgba& image, bool gray, std::string& error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels;
  if (gray) {
    // Steps from red byte to red byte: two pixels fill bytes 0 to 7, and bytes 0 and 4 are kept.
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) pixels.push_back(image.pixels[i]);
  } else {
    pixels = image.pixels;
  }
  if (png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0, nullptr) == 0) {
    error = png.message;
    return false;
  }
  return true;
}

}  // namespace interop
