// SPDX-License-Identifier: MIT
// Deterministic test images whose rows mix the three shapes that RLE packing
// cares about: no two neighbours alike (raw packets), runs of assorted lengths
// (some past 128 pixels, so packets split), and one value across the row.
#pragma once

#include <cstdint>
#include <vector>

#include "OurHost.h"

namespace interop {

class PixelStream {
 public:
  explicit PixelStream(std::uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  std::uint32_t state_;
};

// Lays out one row of `width` pixel numbers (picked by `pick`) in the shape of row `y`.
template <typename Pick>
std::vector<std::uint32_t> patternRow(int width, int y, PixelStream& stream, Pick pick) {
  static constexpr int runLengths[] = {1, 1, 2, 3, 129, 1, 5, 200, 2, 130, 4};
  std::vector<std::uint32_t> row;
  row.reserve(static_cast<std::size_t>(width));
  const int shape = y % 3;
  std::size_t runIndex = static_cast<std::size_t>(y);
  while (static_cast<int>(row.size()) < width) {
    std::uint32_t value = pick(stream);
    while (!row.empty() && value == row.back()) value = pick(stream);
    int count = 1;
    if (shape == 1) count = runLengths[runIndex++ % std::size(runLengths)];
    if (shape == 2) count = width;
    for (int i = 0; i < count && static_cast<int>(row.size()) < width; ++i) row.push_back(value);
  }
  return row;
}

// A native image at `depth` (8, 16, 24, 32) with a random palette; 16-bit
// pixels carry random values in bit 15, and 32-bit ones random alpha.
inline NativeImage nativePattern(int depth, int width, int height, std::uint32_t seed) {
  NativeImage image;
  image.width = width;
  image.height = height;
  image.depth = depth;
  PixelStream stream(seed);
  for (auto& entry : image.palette) {
    const std::uint32_t v = stream.next();
    entry = PaletteEntry{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  }
  const int bytes = image.bytesPerPixel();
  const std::uint32_t mask = depth == 32 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1u;
  for (int y = 0; y < height; ++y) {
    for (std::uint32_t value : patternRow(width, y, stream, [mask](PixelStream& s) { return s.next() & mask; })) {
      for (int b = 0; b < bytes; ++b) image.rows.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
    }
  }
  return image;
}

// Every 5-bit level in each channel, for the 16-bit widening conventions.
inline NativeImage levelRamp16() {
  NativeImage image;
  image.width = 32;
  image.height = 3;
  image.depth = 16;
  for (int y = 0; y < 3; ++y) {
    for (unsigned v = 0; v < 32; ++v) {
      const unsigned other = 31 - v;
      const unsigned word = y == 0 ? (v << 10 | other << 5 | v) : y == 1 ? (other << 10 | v << 5 | other) : (v << 10 | v << 5 | v | 0x8000u);
      image.rows.push_back(static_cast<std::uint8_t>(word));
      image.rows.push_back(static_cast<std::uint8_t>(word >> 8));
    }
  }
  return image;
}

// An RGBA source for the other tools' writers: colors drawn from `colors`
// random opaque ones (at most 256, so that palette writers lose nothing),
// alpha from a few telling levels when `withAlpha`.
inline Rgba rgbaPattern(int width, int height, int colors, bool withAlpha, std::uint32_t seed) {
  PixelStream stream(seed);
  std::vector<std::uint32_t> table(static_cast<std::size_t>(colors));
  for (auto& color : table) color = stream.next() & 0xFFFFFFu;
  static constexpr std::uint8_t alphas[] = {255, 0, 128, 1, 254, 255, 200};
  Rgba image;
  image.width = width;
  image.height = height;
  for (int y = 0; y < height; ++y) {
    const auto row = patternRow(width, y, stream, [&](PixelStream& s) {
      const std::uint32_t color = table[s.next() % table.size()];
      const std::uint32_t alpha = withAlpha ? alphas[s.next() % std::size(alphas)] : 255u;
      return color | alpha << 24;
    });
    for (std::uint32_t value : row) {
      image.pixels.push_back(static_cast<std::uint8_t>(value >> 16));
      image.pixels.push_back(static_cast<std::uint8_t>(value >> 8));
      image.pixels.push_back(static_cast<std::uint8_t>(value));
      image.pixels.push_back(static_cast<std::uint8_t>(value >> 24));
    }
  }
  return image;
}

inline Rgba flipped(const Rgba& image) {
  Rgba out = image;
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  for (int y = 0; y < image.height; ++y) {
    std::copy_n(&image.pixels[static_cast<std::size_t>(image.height - 1 - y) * stride], stride,
                &out.pixels[static_cast<std::size_t>(y) * stride]);
  }
  return out;
}

}  // namespace interop
