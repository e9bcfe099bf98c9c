// SPDX-License-Identifier: MIT
// Rows out in the caller's layout (RGBA8, RGB8, GRAY8, GRAYA8) from any
// stored layout, at memory speed: one kernel per pair of layouts, chosen
// once, whose inner loop has no branch or call per pixel (fixed strides,
// masks and tables), so that the compiler vectorises it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Pixels.h"

namespace tgahost {

enum class Shape { Rgba8, Rgb8, Gray8, GrayAlpha8 };

class RowShape {
 public:
  // `opaque`: the image has no alpha, so every pixel is opaque except palette
  // indices past the color map, which stay transparent black; `ignore`: every
  // pixel opaque, those indices included.
  RowShape(Layout from, const Palette& palette, Shape to, bool opaque, bool ignore);

  // `width` pixels of `row` (in the `from` layout) to `out`, bytesOf(to) a pixel.
  void operator()(const std::uint8_t* row, std::size_t width, std::uint8_t* out) const {
    if (width == 0) return;
    if (store_ == Store::Direct) {
      kernel_(row, width, out, *this);
    } else {
      staged(row, width, out);
    }
  }

  // Rows bound for a caller's image of `bytes` bytes, written row by row
  // and not read back soon: each row goes through a small buffer that stays
  // in the first-level cache and on from there as a copy does (whole aligned
  // blocks, which measured a quarter faster than the kernels' own stores);
  // past the size of a large cache, with stores that bypass it (no line read
  // in for each line written), where the processor has them.
  void intoImageOf(std::size_t bytes);
  // The store that intoImageOf would pick, forced: for tests of each.
  enum class Store : std::uint8_t { Direct, Staged, Streamed };
  void setStore(Store store);

  static std::size_t bytesOf(Shape to);
  // Whether kernels made from now on may use the processor's byte shuffles
  // where it has them (the default); off, the plain loops serve: for tests of both.
  static void allowShuffles(bool allowed);

  using Kernel = void (*)(const std::uint8_t* row, std::size_t width, std::uint8_t* out, const RowShape& shape);

  // What the kernels read: a 256-entry table for one-byte pixels (R, G, B, A
  // in the bytes of each entry, little end first), the gray level of each
  // entry, and the alpha forced on (0xFF, or 0).
  std::array<std::uint32_t, 256> table{};
  std::array<std::uint8_t, 256> grayTable{};
  std::uint8_t alphaOn = 0;

 private:
  void staged(const std::uint8_t* row, std::size_t width, std::uint8_t* out) const;

  Kernel kernel_ = nullptr;
  Kernel streamingKernel_ = nullptr;  // the same with streamed stores of its own, where there is one
  std::size_t inBytes_ = 0;
  std::size_t outBytes_ = 0;
  Store store_ = Store::Direct;
};

}  // namespace tgahost
