// SPDX-License-Identifier: MIT
// PNG files: one interface, with an implementation chosen when the library is
// built (libpng in PngLibpng.cpp, the Windows Imaging Component in
// PngWic.cpp; a build without either has pngSupported()
// false and every call says so). Both directions work a row at a time, so a
// conversion holds a few rows of a PNG, never the whole image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ByteSink.h"
#include "Messages.h"
#include "Pixels.h"
#include "PngChunks.h"

namespace tgahost {

bool pngSupported();

// What a PNG's header says, as the reader takes it.
struct PngFacts {
  int bitDepth = 0;           // IHDR: bits per sample as stored
  int colorType = 0;          // IHDR: 0 gray, 2 RGB, 3 palette, 4 gray + alpha, 6 RGBA
  bool interlaced = false;    // IHDR: Adam7
  bool transparency = false;  // a tRNS chunk the read applies (one the decoder ignores is not counted)
};

// Text chunks are kept up to these bounds, once decompressed: larger ones,
// and those past the total, are dropped with a warning.
constexpr std::size_t kPngTextChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kPngTextTotalBytes = std::size_t{8} << 20;

// Reads a PNG row by row, top row first, reduced to 8 bits per channel:
// Gray8, GrayAlpha8, Index8 (with its palette), Rgb8 or Rgba8. Transparency
// chunks become an alpha channel, so an image with tRNS reads as GrayAlpha8
// or Rgba8.
class PngReader {
 public:
  PngReader();
  ~PngReader();
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  // Opens the PNG at `path` and reads everything before the first row.
  // Refuses an image wider or taller than `largestSide`, and one whose header
  // claims more pixel bytes than the compressed file can possibly hold. An
  // implementation that cannot hand out an interlaced image's rows one at a
  // time may decode it into a scratch file in `scratchFolder` (removed from
  // the folder at once) when its first row is read.
  Status open(const std::string& path, std::uint32_t largestSide, const std::string& scratchFolder);

  std::uint32_t width() const;
  std::uint32_t height() const;
  Layout layout() const;
  const Palette& palette() const;  // Index8: the PLTE entries, opaque
  std::size_t rowBytes() const { return std::size_t{width()} * static_cast<std::size_t>(bytesPerPixel(layout())); }

  const PngFacts& facts() const { return facts_; }
  // What the reader gave up on its way (text chunks over the bounds above),
  // one line each, naming the file.
  const std::vector<std::string>& warnings() const { return warnings_; }

  // The next row into `row` (rowBytes() bytes). After the last row the end of
  // the file is read too, so a damaged end is a failure of the last row.
  Status readRow(std::uint8_t* row);
  // The text chunks before the pixels, gAMA and pHYs (libpng only; none through WIC).
  const PngMetadata& metadata() const { return metadata_; }

  struct State;

 private:
  std::unique_ptr<State> state_;
  PngMetadata metadata_;
  PngFacts facts_;
  std::vector<std::string> warnings_;
};

// Writes a PNG row by row, top row first.
class PngWriter {
 public:
  PngWriter();
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Writes the header to `sink`; `name` is the file that failures name.
  // Layout is Gray8, GrayAlpha8, Index8 (with `palette`, `palette.count`
  // entries, 1 to 256, and their alpha when any is below 255), Rgb8 or Rgba8.
  // `fiveBitChannels` records that the colors came from 5-bit channels.
  Status open(ByteSink& sink, const std::string& name, std::uint32_t width, std::uint32_t height, Layout layout,
              const Palette& palette, bool fiveBitChannels);
  // Text chunks, gAMA and pHYs for open() to write (libpng only; WIC writes none).
  void setMetadata(const PngMetadata& metadata) { metadata_ = metadata; }
  Status writeRow(const std::uint8_t* row);
  // Writes the end of the file and flushes the sink; the file is complete only when this succeeds.
  Status finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
  PngMetadata metadata_;
};

}  // namespace tgahost
