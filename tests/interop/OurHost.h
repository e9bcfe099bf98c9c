// SPDX-License-Identifier: MIT
// The module's side of the interop tests: saves images through fltSave and
// loads files through fltInfo + fltLoad with the test kit's recording hosts
// (the module bound at run time, as any host binds it), and turns what it
// gets into RGBA for comparison.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Oracles.h"
#include "tga_filter.h"

namespace interop {

// An image in the pixel layout the module moves unchanged: per pixel a palette
// index (8), a little-endian 5-5-5 word (16), blue-green-red (24) or
// blue-green-red-alpha (32); rows top first.
struct NativeImage {
  int width = 0;
  int height = 0;
  int depth = 8;
  std::vector<std::uint8_t> rows;
  std::array<PaletteEntry, 256> palette{};  // used at 8 bits

  int bytesPerPixel() const { return (depth + 7) / 8; }
  std::size_t rowBytes() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel()); }
  const std::uint8_t* row(int y) const { return &rows[static_cast<std::size_t>(y) * rowBytes()]; }
};

// What a save through the module gave.
struct Saved {
  int result = 0;                     // fltSave's result
  std::vector<std::string> problems;  // breaches of the host contract the kit's host saw
};

// Saves through the module's fltSave; `sourceOrientation` is the orientation of
// the source bitmap, which decides the order in which rows are fetched.
Saved saveWithModule(const std::string& path, const NativeImage& image, bool rle, int sourceOrientation);

// What a load through the module gave.
struct Loaded {
  int infoResult = 0;  // fltInfo's result
  int loadResult = 0;  // fltLoad's result (0 when fltInfo refused the file)
  FileInfo info{};
  BitmapDescriptor bitmap{};  // palette, colorCount, orientation, colorOrder as the module set them
  int rowsDelivered = 0;  // rows with an index inside the image, each placed in image
  std::vector<std::string> problems;  // breaches of the host contract, rows out of the image included
  NativeImage image;  // rows placed top first by the orientation the module reported
};

Loaded loadWithModule(const std::string& path);

// How a host reads the pixels of a loaded file. The module reports depth,
// orientation and color order but not the image type, so what 16 bits mean
// (5-5-5 color, or gray + alpha in a gray-scale file) is the host's knowledge.
enum class PixelMeaning {
  Indexed,        // 8 bits: through the palette the module set (color map or gray ramp)
  Rgb555,         // 16 bits: 5-5-5, bit 15 ignored; 5-bit channels come out as value << 3
  Rgb555Alpha,    // 16 bits: 5-5-5 and bit 15 as a one-bit alpha (1 = opaque)
  GrayAlpha,      // 16 bits of a gray-scale file: gray byte, then alpha byte
  Bgr,            // 24 bits
  Bgra,           // 32 bits
};

Rgba toRgba(const NativeImage& image, PixelMeaning meaning);
Rgba toRgba(const Loaded& loaded, PixelMeaning meaning);

// How exactly two RGBA images must agree.
enum class Precision {
  Exact,      // every byte
  FiveBitRgb  // red, green and blue agree in their top 5 bits, alpha exactly: for
              // channels that hold 5-bit values, whichever way each tool widens them
};

// Empty when they agree; otherwise the size mismatch or the first differing pixels.
std::string compareImages(const Rgba& want, const Rgba& have, Precision precision);

}  // namespace interop
