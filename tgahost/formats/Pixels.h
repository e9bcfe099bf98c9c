// SPDX-License-Identifier: MIT
// Pixel work the module leaves to its host: reading TGA pixel codes
// (palette indices, 5-5-5, blue-green-red, blue-green-red-alpha) and writing
// them, with 8-bit RGBA as the common ground between layouts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tga_filter.h"

namespace tgahost {

// How the bytes of one row are laid out.
enum class Layout {
  Gray8,       // one gray level per byte
  GrayAlpha8,  // gray, alpha
  Index8,      // one palette index per byte
  Rgb8,        // red, green, blue
  Rgba8,       // red, green, blue, alpha
  Tga16,       // little-endian 5-5-5: blue in bits 0-4, green 5-9, red 10-14; bit 15 ignored
  Tga16Alpha,  // the same with bit 15 as a one-bit alpha: 1 opaque; written set where alpha >= 128
  Tga24,       // blue, green, red
  Tga32        // blue, green, red, alpha
};

int bytesPerPixel(Layout layout);
bool hasAlpha(Layout layout);
const char* layoutName(Layout layout);

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};
static_assert(sizeof(Rgba) == 4, "an RGBA row is copied as bytes");

// Up to 256 colors; entries at and past `count` are unused (reads give
// transparent black for indices there: see toRgba).
struct Palette {
  std::array<Rgba, 256> colors{};
  int count = 0;
};

// The palette a loaded bitmap holds (bitmapSetPalette stored paletteCount
// entries), opaque. With `alphaInReserved` (a color map of 32-bit entries,
// whose fourth byte the module keeps in `reserved`) that byte is the alpha,
// unless it is 0 in every entry: many older files leave it unused.
Palette paletteOf(const BitmapDescriptor& bitmap, bool alphaInReserved = false);
// 256 entries with entry i = gray level i: what the module gives gray images.
Palette grayRamp();
// The opaque gray ramp exactly.
bool isGrayRamp(const Palette& palette);

// 5-bit channel to 8 bits, so that the top 5 bits give the channel back.
constexpr std::uint8_t expand5(unsigned value) {
  return static_cast<std::uint8_t>(((value & 31u) << 3) | ((value & 31u) >> 2));
}
// A 16-bit channel to 8 bits, to the nearest: value x 255 / 65535. For every
// value this is what libpng's scaling of 16-bit samples gives, so that PNG
// decoders that hand out 16-bit rows round as the libpng side does.
constexpr std::uint8_t reduce16(std::uint16_t value) {
  return static_cast<std::uint8_t>((std::uint32_t{value} * 255u + 32767u) / 65535u);
}
// The gray level of a color: (299 R + 587 G + 114 B) / 1000, rounded half
// up, computed without a division (the sum plus 500 fits 18 bits: shifted
// right by 3 it fits 15, and for those the multiply by 33555 and shift by 22
// is an exact division by 125). A gray pixel stays itself.
constexpr std::uint8_t grayOf(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint8_t>((((299u * r + 587u * g + 114u * b + 500u) >> 3u) * 33555u) >> 22u);
}
Rgba unpack555(std::uint16_t pixel);
std::uint16_t pack555(Rgba color);  // bit 15 left 0: the header declares no attribute bits

// The distinct colors (red, green, blue; alpha is not kept) of an image that
// is to become an 8-bit palette image.
class ColorTable {
 public:
  // False once a 257th distinct color shows up; the table then stays full.
  bool add(Rgba color);
  bool addRow(const Rgba* row, std::size_t width);
  std::uint8_t indexOf(Rgba color) const;
  int count() const { return static_cast<int>(colors_.size()); }
  bool overflowed() const { return overflowed_; }
  Palette palette() const;

 private:
  static std::uint32_t key(Rgba color) {
    return (std::uint32_t{color.r} << 16) | (std::uint32_t{color.g} << 8) | color.b;
  }
  std::unordered_map<std::uint32_t, std::uint8_t> index_;
  std::vector<Rgba> colors_;
  bool overflowed_ = false;
};

// One row of `width` pixels in `layout` to RGBA. Palette indices past the
// palette's count give transparent black (0, 0, 0, 0): an index the color map
// has no entry for is no color, as other readers show it.
void toRgba(Layout layout, const std::uint8_t* source, std::size_t width, const Palette& palette, Rgba* out);

// RGBA to one row in `layout`. Index8 looks every color up in `table`
// (which must hold it); Gray8 and GrayAlpha8 take the red channel, being
// used only for gray images; layouts without alpha drop it.
void fromRgba(const Rgba* source, std::size_t width, Layout layout, const ColorTable* table, std::uint8_t* out);

// Converts one row. Indices pass unchanged from Index8 or Gray8 to Index8
// (the output palette is then the source's palette, or the gray ramp);
// everything else goes through RGBA. `scratch` is reused between rows.
void convertRow(Layout from, const std::uint8_t* source, const Palette& palette, Layout to, std::uint8_t* out,
                std::size_t width, const ColorTable* table, std::vector<Rgba>& scratch);

// What a pass over an image learned, for choosing an output layout.
struct ImageStats {
  int maxIndex = -1;        // largest palette index seen (Index8)
  int alphaMin = 255;       // smallest and largest alpha seen (layouts with alpha)
  int alphaMax = 0;
};
void gatherStats(Layout layout, const std::uint8_t* row, std::size_t width, ImageStats& stats);

// The PNG layout that loses nothing of an image in `source` layout: gray,
// palette, RGB or RGBA. Alpha that is 255 everywhere is dropped, and so is a
// 32-bit TGA alpha that is 0 everywhere (older files leave it unused): such
// an image is written opaque.
Layout pngLayoutFor(Layout source, const ImageStats& stats);

// The TGA layout written at a depth of 8, 16, 24 or 32 bits; Index8 for 8.
Layout tgaLayoutForDepth(int depth);
// The depth a TGA file is written at by default: the source's own depth for
// TGA layouts, 8 for palette and gray images, 24 for RGB, 32 with alpha.
int defaultTgaDepth(Layout source);

}  // namespace tgahost
