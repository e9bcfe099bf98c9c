// PNG files through libpng. When tgatool is built without libpng (the
// Windows cross build), pngSupported() is false and every call says so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Messages.h"
#include "Pixels.h"

namespace tgatool {

bool pngSupported();

// A whole decoded PNG, reduced to 8 bits per channel: Gray8, GrayAlpha8,
// Index8 (with its palette), Rgb8 or Rgba8. Transparency chunks become an
// alpha channel, so an image with tRNS reads as GrayAlpha8 or Rgba8.
struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::Rgba8;
  Palette palette;
  std::vector<std::uint8_t> pixels;  // height rows of width x bytesPerPixel(layout), top row first
  std::size_t rowBytes() const { return std::size_t{width} * static_cast<std::size_t>(bytesPerPixel(layout)); }
};

// Reads the PNG at `path`. Refuses, before allocating for the pixels, an
// image wider or taller than `largestSide`, and one whose header claims more
// pixel bytes than the compressed file can possibly hold.
Status readPng(const std::string& path, std::uint32_t largestSide, PngImage& image);

// Writes a PNG row by row, top row first.
class PngWriter {
 public:
  PngWriter();
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Creates `path` and writes the header. Layout is Gray8, GrayAlpha8,
  // Index8 (with `palette`, `palette.count` entries, 1 to 256, and their
  // alpha when any is below 255), Rgb8 or Rgba8.
  // `fiveBitChannels` records that the colors came from 5-bit channels.
  Status open(const std::string& path, std::uint32_t width, std::uint32_t height, Layout layout,
              const Palette& palette, bool fiveBitChannels);
  Status writeRow(const std::uint8_t* row);
  // Writes the end of the file and closes it; the file is complete only when this succeeds.
  Status finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tgatool
