// SPDX-License-Identifier: MIT
#include "Pixels.h"

#include <algorithm>
#include <cstring>

namespace tgahost {

// Converts rows of pixels between the Layout byte formats and gathers what is needed to choose an
// output layout. convertRow either copies a row as it is or chains toRgba into fromRgba through a
// scratch row of Rgba. Two passes have to come first: ColorTable must have taken in the image's
// colors before fromRgba can turn them into indices, and gatherStats must have seen the rows
// before pngLayoutFor can judge their alpha. Nothing is kept between calls except in the objects
// the caller passes in: the palette, the color table, the stats and the scratch row.
int bytesPerPixel(Layout layout) {
  switch (layout) {
    case Layout::Gray8:
    case Layout::Index8: return 1;
    case Layout::GrayAlpha8:
    case Layout::Tga16:
    case Layout::Tga16Alpha: return 2;
    case Layout::Rgb8:
    case Layout::Tga24: return 3;
    case Layout::Rgba8:
    case Layout::Tga32: return 4;
  }
  return 4;
}

// Tga16 stays out although its pixels have a bit 15, because toRgba reads that layout as opaque.
// gatherStats relies on this answer to skip rows without alpha.
bool hasAlpha(Layout layout) {
  return layout == Layout::GrayAlpha8 || layout == Layout::Rgba8 || layout == Layout::Tga32 ||
         layout == Layout::Tga16Alpha;
}

const char* layoutName(Layout layout) {
  switch (layout) {
    case Layout::Gray8: return "gray";
    case Layout::GrayAlpha8: return "gray+alpha";
    case Layout::Index8: return "palette";
    case Layout::Rgb8: return "RGB";
    case Layout::Rgba8: return "RGBA";
    case Layout::Tga16: return "16-bit 5-5-5";
    case Layout::Tga16Alpha: return "16-bit 5-5-5 with 1-bit alpha";
    case Layout::Tga24: return "24-bit BGR";
    case Layout::Tga32: return "32-bit BGRA";
  }
  return "?";
}

Palette paletteOf(const BitmapDescriptor& bitmap, bool alphaInReserved) {
  Palette palette;
  // The clamp keeps both loops inside the 256 entries of colors, whatever count the bitmap
  // carries; a negative count gives an empty palette.
  palette.count = std::clamp(bitmap.paletteCount, 0, 256);
  bool alphaUsed = false;
  // Whether the fourth byte means alpha is decided over the whole palette before any entry is
  // converted: a single nonzero byte makes every entry's byte count, including those that are 0.
  for (int i = 0; i < palette.count; ++i) alphaUsed = alphaUsed || bitmap.palette[i].reserved != 0;
  for (int i = 0; i < palette.count; ++i) {
    const PaletteEntry& entry = bitmap.palette[i];
    const std::uint8_t alpha = alphaInReserved && alphaUsed ? entry.reserved : 255;
    palette.colors[static_cast<std::size_t>(i)] = Rgba{entry.red, entry.green, entry.blue, alpha};
  }
  return palette;
}

Palette grayRamp() {
  Palette palette;
  palette.count = 256;
  for (int i = 0; i < 256; ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    palette.colors[static_cast<std::size_t>(i)] = Rgba{level, level, level, 255};
  }
  return palette;
}

bool isGrayRamp(const Palette& palette) {
  // A shorter palette is refused even if the entries it has match their gray levels, so a true
  // result means every 8-bit index equals its own gray level.
  if (palette.count != 256) return false;
  for (int i = 0; i < 256; ++i) {
    const Rgba& color = palette.colors[static_cast<std::size_t>(i)];
    if (color.r != i || color.g != i || color.b != i || color.a != 255) return false;
  }
  return true;
}

// expand5 masks to five bits, so bit 15 never leaks into red. For example 0x7C00 gives red 31,
// widened to 31 * 8 + 7 = 255, with green and blue 0.
Rgba unpack555(std::uint16_t pixel) {
  return Rgba{expand5(pixel >> 10u), expand5(pixel >> 5u), expand5(pixel), 255};
}

// Drops the low three bits of each channel without rounding, which makes it the inverse of
// unpack555: a channel of 16 unpacks to 132, and 132 >> 3 is 16 again.
std::uint16_t pack555(Rgba color) {
  return static_cast<std::uint16_t>(((color.r >> 3u) << 10u) | ((color.g >> 3u) << 5u) | (color.b >> 3u));
}

bool ColorTable::add(Rgba color) {
  if (overflowed_) return false;
  const std::uint32_t k = key(color);
  // The lookup comes before the size check, so a full table of 256 colors still accepts a color it
  // already holds; only a new one sets overflowed_.
  if (index_.count(k) != 0) return true;
  if (colors_.size() == 256) {
    overflowed_ = true;
    return false;
  }
  // The index is the position the color is about to take in colors_, so this must run before the
  // push_back. The size is at most 255 here and fits the byte.
  index_.emplace(k, static_cast<std::uint8_t>(colors_.size()));
  colors_.push_back(Rgba{color.r, color.g, color.b, 255});
  return true;
}

bool ColorTable::addRow(const Rgba* row, std::size_t width) {
  // Neighbouring pixels are often equal; skip the lookup for those.
  for (std::size_t x = 0; x < width; ++x) {
    // The comparison uses key(), so pixels that differ only in alpha count as equal. The skipped
    // color is surely in the table, since a failed add would have ended the loop.
    if (x > 0 && key(row[x]) == key(row[x - 1])) continue;
    if (!add(row[x])) return false;
  }
  return true;
}

// A color that was never added gives 0, which is also the index of the first color, so the result
// alone cannot tell the two apart.
std::uint8_t ColorTable::indexOf(Rgba color) const {
  const auto found = index_.find(key(color));
  return found == index_.end() ? 0 : found->second;
}

Palette ColorTable::palette() const {
  Palette palette;
  palette.count = count();
  // add() stops at 256 colors, so the copy always fits the palette's array.
  std::copy(colors_.begin(), colors_.end(), palette.colors.begin());
  return palette;
}

namespace {

// Where a layout keeps each channel within its `Size` bytes a pixel; kNone for
// a channel it does not store (read back as opaque alpha). Gray layouts keep
// one sample at 0 that stands for red, green and blue.
constexpr int kNone = -1;

// The parameters are byte offsets within a pixel, fixed at compile time. Tga24 passes 2, 1, 0 to
// turn blue-green-red around; gray passes 0 three times to spread one sample over all three
// channels.
template <int Size, int Red, int Green, int Blue, int Alpha>
void unpackPixels(const std::uint8_t* source, std::size_t width, Rgba* out) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t* p = source + Size * x;
    std::uint8_t alpha = 255;
    if constexpr (Alpha != kNone) alpha = p[Alpha];
    out[x] = Rgba{p[Red], p[Green], p[Blue], alpha};
  }
}

// Red has no kNone check, so each layout must give it an offset. Gray layouts pass kNone for green
// and blue, which leaves the red value as the gray sample.
template <int Size, int Red, int Green, int Blue, int Alpha>
void packPixels(const Rgba* source, std::size_t width, std::uint8_t* out) {
  for (std::size_t x = 0; x < width; ++x) {
    std::uint8_t* p = out + Size * x;
    p[Red] = source[x].r;
    if constexpr (Green != kNone) p[Green] = source[x].g;
    if constexpr (Blue != kNone) p[Blue] = source[x].b;
    if constexpr (Alpha != kNone) p[Alpha] = source[x].a;
  }
}

}  // namespace

void toRgba(Layout layout, const std::uint8_t* source, std::size_t width, const Palette& palette, Rgba* out) {
  if (width == 0) return;  // an empty row may come without buffers
  switch (layout) {
    case Layout::Gray8: return unpackPixels<1, 0, 0, 0, kNone>(source, width, out);
    case Layout::GrayAlpha8: return unpackPixels<2, 0, 0, 0, 1>(source, width, out);
    case Layout::Index8: {
      // Every index's color at once, those past the count transparent black: one lookup a pixel.
      std::array<Rgba, 256> colors{};
      const std::size_t count = static_cast<std::size_t>(std::clamp(palette.count, 0, 256));
      std::copy(palette.colors.begin(), palette.colors.begin() + static_cast<std::ptrdiff_t>(count), colors.begin());
      // Written out because a default Rgba has alpha 255: without this loop, indices past the
      // count would read as opaque black.
      for (std::size_t i = count; i < 256; ++i) colors[i] = Rgba{0, 0, 0, 0};
      for (std::size_t x = 0; x < width; ++x) out[x] = colors[source[x]];
      return;
    }
    case Layout::Rgb8: return unpackPixels<3, 0, 1, 2, kNone>(source, width, out);
    case Layout::Rgba8:
      std::memcpy(out, source, width * 4);
      return;
    case Layout::Tga16:
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* p = source + 2 * x;
        // Joins the two bytes low one first, whatever the host's byte order: 0x00, 0x7C becomes
        // 0x7C00, pure red.
        out[x] = unpack555(static_cast<std::uint16_t>(p[0] | (p[1] << 8u)));
      }
      return;
    case Layout::Tga16Alpha:
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* p = source + 2 * x;
        out[x] = unpack555(static_cast<std::uint16_t>(p[0] | (p[1] << 8u)));
        out[x].a = static_cast<std::uint8_t>(0u - (p[1] >> 7u));  // bit 15: 255, else 0
      }
      return;
    case Layout::Tga24: return unpackPixels<3, 2, 1, 0, kNone>(source, width, out);
    case Layout::Tga32: return unpackPixels<4, 2, 1, 0, 3>(source, width, out);
  }
}

void fromRgba(const Rgba* source, std::size_t width, Layout layout, const ColorTable* table, std::uint8_t* out) {
  if (width == 0) return;  // an empty row may come without buffers
  switch (layout) {
    case Layout::Gray8: return packPixels<1, 0, kNone, kNone, kNone>(source, width, out);
    case Layout::GrayAlpha8: return packPixels<2, 0, kNone, kNone, 1>(source, width, out);
    case Layout::Index8:
      for (std::size_t x = 0; x < width; ++x) out[x] = table != nullptr ? table->indexOf(source[x]) : 0;
      return;
    case Layout::Rgb8: return packPixels<3, 0, 1, 2, kNone>(source, width, out);
    case Layout::Rgba8:
      std::memcpy(out, source, width * 4);
      return;
    case Layout::Tga16:
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint16_t packed = pack555(source[x]);
        out[2 * x] = static_cast<std::uint8_t>(packed & 0xFFu);
        out[2 * x + 1] = static_cast<std::uint8_t>(packed >> 8u);
      }
      return;
    case Layout::Tga16Alpha:
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint16_t packed = pack555(source[x]);
        out[2 * x] = static_cast<std::uint8_t>(packed & 0xFFu);
        // pack555 leaves bit 15 clear, so the top bit of alpha drops straight into place: alpha
        // 200 sets it, 127 does not.
        out[2 * x + 1] = static_cast<std::uint8_t>((packed >> 8u) | (source[x].a & 0x80u));  // set where alpha >= 128
      }
      return;
    case Layout::Tga24: return packPixels<3, 2, 1, 0, kNone>(source, width, out);
    case Layout::Tga32: return packPixels<4, 2, 1, 0, 3>(source, width, out);
  }
}

void convertRow(Layout from, const std::uint8_t* source, const Palette& palette, Layout to, std::uint8_t* out,
                std::size_t width, const ColorTable* table, std::vector<Rgba>& scratch) {
  // A gray level can serve as an index because entry i of the gray ramp is level i. The color
  // table is not consulted on this path and may be null.
  const bool indicesPass = to == Layout::Index8 && (from == Layout::Index8 || from == Layout::Gray8);
  if (from == to || indicesPass) {
    // A zero-width row may come with no buffer at all.
    if (width != 0) std::memcpy(out, source, width * static_cast<std::size_t>(bytesPerPixel(from)));
    return;
  }
  // Scratch only grows, so later rows of the same or a smaller width allocate nothing.
  if (scratch.size() < width) scratch.resize(width);
  toRgba(from, source, width, palette, scratch.data());
  fromRgba(scratch.data(), width, to, table, out);
}

// Widens the ranges already in `stats`, so one ImageStats is carried through all rows of an image.
// Layouts without alpha leave it untouched, and pngLayoutFor then sees them as opaque.
void gatherStats(Layout layout, const std::uint8_t* row, std::size_t width, ImageStats& stats) {
  if (layout == Layout::Index8) {
    int largest = stats.maxIndex;
    for (std::size_t x = 0; x < width; ++x) largest = std::max<int>(largest, row[x]);
    stats.maxIndex = largest;
    return;
  }
  if (!hasAlpha(layout)) return;
  const std::size_t step = static_cast<std::size_t>(bytesPerPixel(layout));
  int low = stats.alphaMin;
  int high = stats.alphaMax;
  // A 16-bit pixel's alpha is bit 15, the top bit of its second byte.
  if (layout == Layout::Tga16Alpha) {
    for (std::size_t x = 0; x < width; ++x) {
      const int alpha = static_cast<std::uint8_t>(0u - (row[2 * x + 1] >> 7u));
      low = std::min(low, alpha);
      high = std::max(high, alpha);
    }
  } else {
    for (std::size_t x = 0; x < width; ++x) {
      // In GrayAlpha8, Rgba8 and Tga32 alone, alpha is the last byte of the pixel: pixel 2 of a
      // Tga32 row has it at 2 * 4 + 3 = 11.
      const int alpha = row[x * step + step - 1];
      low = std::min(low, alpha);
      high = std::max(high, alpha);
    }
  }
  stats.alphaMin = low;
  stats.alphaMax = high;
}

Layout pngLayoutFor(Layout source, const ImageStats& stats) {
  // Before any pixel is seen alphaMin (255) exceeds alphaMax (0): an empty image counts as opaque.
  const bool opaque = stats.alphaMin == 255;
  switch (source) {
    case Layout::Gray8: return Layout::Gray8;
    case Layout::Index8: return Layout::Index8;
    // A TGA file's alpha that is 0 everywhere is taken as unused (see AlphaRules.h).
    case Layout::GrayAlpha8: return opaque || stats.alphaMax == 0 ? Layout::Gray8 : Layout::GrayAlpha8;
    case Layout::Tga16Alpha: return opaque || stats.alphaMax == 0 ? Layout::Rgb8 : Layout::Rgba8;
    case Layout::Rgb8:
    case Layout::Tga16:
    case Layout::Tga24: return Layout::Rgb8;
    // Unlike the Tga32 case, alpha that is 0 everywhere is kept here: with minimum and maximum
    // both 0, Rgba8 stays Rgba8 while Tga32 becomes Rgb8.
    case Layout::Rgba8: return opaque ? Layout::Rgb8 : Layout::Rgba8;
    case Layout::Tga32: return opaque || stats.alphaMax == 0 ? Layout::Rgb8 : Layout::Rgba8;
  }
  return Layout::Rgba8;
}

// Depth 16 gives the layout without alpha, so a caller that wants the alpha bit written must
// choose Tga16Alpha itself. Any depth other than 8, 16 or 24 gives Tga32.
Layout tgaLayoutForDepth(int depth) {
  switch (depth) {
    case 8: return Layout::Index8;
    case 16: return Layout::Tga16;
    case 24: return Layout::Tga24;
    default: return Layout::Tga32;
  }
}

int defaultTgaDepth(Layout source) {
  switch (source) {
    case Layout::Gray8:
    case Layout::Index8: return 8;
    case Layout::Tga16:
    case Layout::Tga16Alpha: return 16;
    case Layout::Rgb8:
    case Layout::Tga24: return 24;
    case Layout::GrayAlpha8:
    case Layout::Rgba8:
    case Layout::Tga32: return 32;
  }
  return 32;
}

}  // namespace tgahost
