#include "ToolFixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "Png.h"

#if defined(TGATOOL_HAVE_PNG)
#include <png.h>
#endif

namespace tooltest {

Bytes makeTga(const TgaFixture& fixture) {
  tgatest::TgaBuilder builder;
  const int type = fixture.kind == Kind::ColorMapped ? 1 : fixture.kind == Kind::TrueColor ? 2 : 3;
  builder.imageType(fixture.rle ? type + 8 : type).size(fixture.width, fixture.height).depth(fixture.depth);
  if (fixture.topDown) builder.topDown();
  if (fixture.kind == Kind::ColorMapped) {
    const int entries = static_cast<int>(fixture.colorMap.size()) / ((fixture.mapEntryBits + 7) / 8);
    builder.colorMapType(1).colorMapFields(0, entries, fixture.mapEntryBits).withColorMap(fixture.colorMap);
  }
  const int pixelBytes = (fixture.depth + 7) / 8;
  const std::size_t rowBytes = static_cast<std::size_t>(fixture.width) * static_cast<std::size_t>(pixelBytes);
  Bytes stored;
  for (int i = 0; i < fixture.height; ++i) {
    // A bottom-up file stores the bottom row first.
    const int y = fixture.topDown ? i : fixture.height - 1 - i;
    const std::uint8_t* row = fixture.pixels.data() + static_cast<std::size_t>(y) * rowBytes;
    if (fixture.rle) {
      tgatest::appendPacked(stored, row, static_cast<std::size_t>(fixture.width), static_cast<std::size_t>(pixelBytes));
    } else {
      stored.insert(stored.end(), row, row + rowBytes);
    }
  }
  builder.withPixels(std::move(stored));
  return builder.bytes();
}

Bytes samplePixels(int width, int height, int pixelBytes, std::uint32_t seed, int valueLimit) {
  const Bytes noise = tgatest::patternBytes(static_cast<std::size_t>(width * height * pixelBytes) + 1, seed);
  Bytes pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Every third stretch of four pixels repeats one value: runs between raw stretches.
      const int source = (x / 4) % 3 == 0 ? (y * width + (x / 4) * 4) : (y * width + x);
      for (int c = 0; c < pixelBytes; ++c) {
        const int value = noise[static_cast<std::size_t>(source * pixelBytes + c)] % valueLimit;
        pixels.push_back(static_cast<std::uint8_t>(value));
      }
    }
  }
  return pixels;
}

#if defined(TGATOOL_HAVE_PNG)

namespace {
void fixtureError(png_structp, png_const_charp message) {
  std::fprintf(stderr, "PNG fixture: %s\n", message);
  std::abort();
}
}  // namespace

void writePng(const std::string& path, const PngFixture& fixture) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fixtureError, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(fixture.width), static_cast<png_uint_32>(fixture.height), fixture.bitDepth,
               fixture.colorType, fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colors;
  for (const tgatool::Rgba& c : fixture.palette) colors.push_back(png_color{c.r, c.g, c.b});
  if (fixture.colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
  if (!fixture.transparency.empty()) {
    if (fixture.colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, fixture.transparency.data(), static_cast<int>(fixture.transparency.size()), nullptr);
    } else {
      png_color_16 key{};
      const Bytes& t = fixture.transparency;
      if (t.size() == 2) key.gray = static_cast<png_uint_16>((t[0] << 8) | t[1]);
      if (t.size() == 6) {
        key.red = static_cast<png_uint_16>((t[0] << 8) | t[1]);
        key.green = static_cast<png_uint_16>((t[2] << 8) | t[3]);
        key.blue = static_cast<png_uint_16>((t[4] << 8) | t[5]);
      }
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
  }
  png_write_info(png, info);
  const std::size_t rowBytes = fixture.rows.size() / static_cast<std::size_t>(fixture.height);
  // Every pass of an interlaced image takes all the rows again.
  const int passes = fixture.interlaced ? png_set_interlace_handling(png) : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < fixture.height; ++y) {
      png_write_row(png, fixture.rows.data() + static_cast<std::size_t>(y) * rowBytes);
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

#else

void writePng(const std::string&, const PngFixture&) { std::abort(); }

#endif

Decoded decodePng(const std::string& path) {
  tgatool::PngImage image;
  Decoded decoded;
  if (!tgatool::readPng(path, 0x7FFFFFFF, image)) return decoded;
  decoded.layout = image.layout;
  decoded.width = static_cast<int>(image.width);
  decoded.height = static_cast<int>(image.height);
  decoded.paletteCount = image.palette.count;
  decoded.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  tgatool::toRgba(image.layout, image.pixels.data(), decoded.pixels.size(), image.palette, decoded.pixels.data());
  return decoded;
}

}  // namespace tooltest
