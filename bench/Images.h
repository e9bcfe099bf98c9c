// SPDX-License-Identifier: MIT
// The benchmark's own images: made deterministically from a seed, written as
// TGA files by code of our own (independent of the module's writer), and
// decoded back for the checks that come before any timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// Bytes in a block aligned to a page, so that no reference pays for a
// misaligned buffer that the module would not see.
class AlignedBytes {
 public:
  AlignedBytes() = default;
  explicit AlignedBytes(std::size_t size);
  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  void resize(std::size_t size);  // keeps the first min(old, new) bytes

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t[], Free> data_;
  std::size_t size_ = 0;
};

// "photo": smooth gradients plus noise, so that runs are rare; "flat": blocks
// of 512 x 512 pixels in sixteen colors, so that runs are long.
enum class Scene { Photo, Flat };

// The pixel layouts a host loads and saves: 8-bit gray (type 3/11), 8-bit
// color-mapped (type 1/9, 256 entries of 24 bits), 16-bit 5-5-5, 24 and 32 bits
// (types 2/10).
enum class Layout { Gray8, Mapped8, Direct16, Direct24, Direct32 };

int bytesPerPixelOf(Layout layout);
const char* sceneName(Scene scene);
const char* layoutName(Layout layout);

struct Image {
  Scene scene = Scene::Photo;
  Layout layout = Layout::Direct24;
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;
  // Rows in the order a bottom-up file stores them: row 0 is the bottom row.
  AlignedBytes pixels;
  // Blue, green, red of 256 entries; a gray ramp for Gray8.
  std::uint8_t colorMap[768] = {};

  std::size_t rowBytes() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel); }
  std::size_t pixelBytes() const { return rowBytes() * static_cast<std::size_t>(height); }
  const std::uint8_t* row(int r) const { return pixels.data() + rowBytes() * static_cast<std::size_t>(r); }
  std::string name() const;  // "photo 24" and the like
};

Image makeImage(Scene scene, Layout layout, int width, int height);

// A complete TGA file: header, color map (Mapped8 only), pixel rows as stored,
// uncompressed or as RLE packets that never cross a row (the test kit's
// packet writer, tgatest::packRle, row by row).
AlignedBytes encodeTga(const Image& image, bool rle);

// Decodes the pixel data of a TGA file of the benchmark's kinds (no image ID,
// packets may cross rows; the test kit's packet reader) into rows as stored.
// False if the file is not one or ends early.
bool decodeTga(const std::uint8_t* file, std::size_t size, std::vector<std::uint8_t>& rows, int& width,
               int& height, int& bytesPerPixel);

// Writes a TGA file of a flat 24-bit scene row by row, RLE-packed, without
// holding the image: for the memory figures of very large files.
bool writeLargeFlatRle(const std::string& path, int width, int height);

bool writeFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size);
bool readFileBytes(const std::string& path, std::vector<std::uint8_t>& out);

}  // namespace bench
