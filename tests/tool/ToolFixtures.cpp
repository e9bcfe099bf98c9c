// SPDX-License-Identifier: MIT
#include "ToolFixtures.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Png.h"
#include "TestFiles.h"

#if defined(TGATOOL_HAVE_PNG)
#include <png.h>
#endif

namespace tooltest {

// Makes the input files for the tool tests and reads back what the tool wrote. makeTga turns a
// fixture, whose rows are top first, into TGA bytes, and samplePixels supplies repeatable pixel
// data for such fixtures. One of two writePng versions is built, chosen by TGATOOL_HAVE_PNG: the
// first drives libpng, the second assembles the chunks itself. In the other direction decodePng
// runs a file through PngReader and toRgba. A libpng error while writing a fixture ends the
// process, but a PNG that cannot be read only gives an empty Decoded.
Bytes makeTga(const TgaFixture& fixture) {
  tgatest::TgaBuilder builder;
  // Image types 1, 2 and 3 are the uncompressed kinds, and adding 8 gives the run-length form of
  // each, so gray with RLE becomes 3 + 8 = 11.
  const int type = fixture.kind == Kind::ColorMapped ? 1 : fixture.kind == Kind::TrueColor ? 2 : 3;
  builder.imageType(fixture.rle ? type + 8 : type).size(fixture.width, fixture.height).depth(fixture.depth);
  if (fixture.topDown) builder.topDown();
  if (fixture.kind == Kind::ColorMapped) {
    // Entry bits round up to whole bytes: a 15-bit entry takes (15 + 7) / 8 = 2 bytes, and 768
    // bytes of 24-bit entries give 768 / 3 = 256 entries.
    const int entries = static_cast<int>(fixture.colorMap.size()) / ((fixture.mapEntryBits + 7) / 8);
    builder.colorMapType(1).colorMapFields(0, entries, fixture.mapEntryBits).withColorMap(fixture.colorMap);
  }
  const int pixelBytes = (fixture.depth + 7) / 8;
  const std::size_t rowBytes = static_cast<std::size_t>(fixture.width) * static_cast<std::size_t>(pixelBytes);
  Bytes stored;
  for (int i = 0; i < fixture.height; ++i) {
    // A bottom-up file stores the bottom row first.
    const int y = fixture.topDown ? i : fixture.height - 1 - i;
    // The fixture must hold at least height * rowBytes bytes of pixels; the size is not checked
    // before the row pointer is used.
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

// Columns work in cycles of twelve: x 0 to 3 copy the pixel at column 0, x 4 to 11 take their own
// noise, and x 12 to 15 copy column 12. The source column is never to the right of x, so a repeat
// stays inside its row and no read passes the end of the noise.
Bytes samplePixels(int width, int height, int pixelBytes, std::uint32_t seed, int valueLimit) {
  const Bytes noise = tgatest::patternBytes(static_cast<std::size_t>(width * height * pixelBytes) + 1, seed);
  Bytes pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Every third stretch of four pixels repeats one value: runs between raw stretches.
      const int source = (x / 4) % 3 == 0 ? (y * width + (x / 4) * 4) : (y * width + x);
      for (int c = 0; c < pixelBytes; ++c) {
        // The limit must be positive. Tests with a short palette pass its entry count here, so a
        // limit of 3 yields only the indexes 0, 1 and 2.
        const int value = noise[static_cast<std::size_t>(source * pixelBytes + c)] % valueLimit;
        pixels.push_back(static_cast<std::uint8_t>(value));
      }
    }
  }
  return pixels;
}

#if defined(TGATOOL_HAVE_PNG)

namespace {
// libpng requires that an error handler does not return. Aborting here is what lets writePng go
// without a setjmp of its own.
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
  // PLTE holds three bytes per entry, so the alpha of a palette color is dropped; the alpha in the
  // file comes from fixture.transparency.
  std::vector<png_color> colors;
  for (const tgahost::Rgba& c : fixture.palette) colors.push_back(png_color{c.r, c.g, c.b});
  if (fixture.colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
  if (!fixture.transparency.empty()) {
    if (fixture.colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, fixture.transparency.data(), static_cast<int>(fixture.transparency.size()), nullptr);
    } else {
      // The key samples are 16-bit and big-endian, so bytes 0x01, 0x02 give 258. Two bytes set the
      // gray key and six set red, green and blue; with another length the key stays zero.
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
  // This writes the chunks that come before the image data, so the header, palette and
  // transparency must be set by now.
  png_write_info(png, info);
  // The height must not be zero, and the rows must all have the same packed length, because the
  // row size is derived from the total.
  const std::size_t rowBytes = fixture.rows.size() / static_cast<std::size_t>(fixture.height);
  // Every pass of an interlaced image takes all the rows again.
  const int passes = fixture.interlaced ? png_set_interlace_handling(png) : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < fixture.height; ++y) {
      // With interlace handling on, libpng takes the full row in each pass and picks out the
      // pixels that belong to that pass.
      png_write_row(png, fixture.rows.data() + static_cast<std::size_t>(y) * rowBytes);
    }
  }
  png_write_end(png, info);
  // libpng writes through the open file, so its structures are finished and freed before the file
  // is closed.
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

#else

// Without libpng (the Windows build, whose tool reads PNG through the system)
// the files are put together byte by byte: chunks with their CRC, and the
// image data in stored (uncompressed) deflate blocks, so that no code of the
// reader under test has a part in making them.
namespace {

// The running value is inverted on entry and on return, so passing an earlier result as `crc`
// continues the checksum over further data.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG integers are big-endian: 61 is stored as 00 00 00 3D.
void put32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putChunk(Bytes& out, const char* type, const Bytes& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  // The length field counts the data alone, while the CRC covers the type and the data. The start
  // is therefore taken after the length has been written.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored blocks.
Bytes stored(const Bytes& data) {
  // The zlib header announces deflate with a 32 KiB window. Its two bytes read as one big-endian
  // number must be a multiple of 31: 0x7801 is 30721 = 31 * 991.
  Bytes out = {0x78, 0x01};
  std::size_t at = 0;
  // The body runs at least once, so empty data still gets one final block of length 0, which the
  // deflate stream needs.
  do {
    // A stored block has a 16-bit length, so 70000 bytes become one block of 65535 and one of
    // 4465.
    const std::size_t size = std::min<std::size_t>(65535, data.size() - at);
    const bool last = at + size == data.size();
    // Bit 0 marks the last block and the next two bits are 0 for a stored block. The remaining
    // bits pad to a byte boundary, so the whole byte is 1 or 0.
    out.push_back(last ? 1 : 0);
    // Deflate stores the length low byte first, unlike the PNG fields around it, and follows it
    // with the complement as a check.
    out.push_back(static_cast<std::uint8_t>(size));
    out.push_back(static_cast<std::uint8_t>(size >> 8));
    out.push_back(static_cast<std::uint8_t>(~size));
    out.push_back(static_cast<std::uint8_t>(~size >> 8));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  } while (at < data.size());
  // Adler-32 over the uncompressed bytes, not the blocks. The first sum starts at 1, so a single
  // zero byte gives a = 1, b = 1 and the trailer 00 01 00 01.
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(out, (b << 16) | a);
  return out;
}

int channels(int colorType) { return colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1; }

// Pixel x of a packed row, `bits` bits per pixel, appended to `out` packed the same way.
void appendPixel(const std::uint8_t* row, int x, int bits, Bytes& out, int& usedBits) {
  // Pixels of whole bytes are copied as they are, and usedBits is left alone; it matters only for
  // pixels smaller than a byte.
  if (bits >= 8) {
    const std::size_t bytes = static_cast<std::size_t>(bits / 8);
    out.insert(out.end(), row + static_cast<std::size_t>(x) * bytes, row + static_cast<std::size_t>(x + 1) * bytes);
    return;
  }
  // The leftmost pixel sits in the highest bits. With 4 bits per pixel, x = 1 starts at bit 4 and
  // is shifted by 8 - 4 - 4 = 0, so it is the low half of the byte.
  const int bit = x * bits;
  const unsigned value = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1u);
  // Zero means the last byte is full or a new row begins, so a fresh byte is opened. Bits that no
  // pixel fills stay zero.
  if (usedBits == 0) out.push_back(0);
  out.back() = static_cast<std::uint8_t>(out.back() | (value << (8 - bits - usedBits)));
  usedBits = (usedBits + bits) % 8;
}

}  // namespace

void writePng(const std::string& path, const PngFixture& fixture) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  put32(header, static_cast<std::uint32_t>(fixture.width));
  put32(header, static_cast<std::uint32_t>(fixture.height));
  // The two zeros are the compression and filter methods, the only values PNG defines for them.
  header.insert(header.end(), {static_cast<std::uint8_t>(fixture.bitDepth), static_cast<std::uint8_t>(fixture.colorType),
                               0, 0, static_cast<std::uint8_t>(fixture.interlaced ? 1 : 0)});
  putChunk(png, "IHDR", header);
  if (fixture.colorType == 3) {
    Bytes entries;
    for (const tgahost::Rgba& c : fixture.palette) entries.insert(entries.end(), {c.r, c.g, c.b});
    putChunk(png, "PLTE", entries);
  }
  // The fixture already holds these bytes in file form, so they go in unchanged. The chunk has to
  // stand after PLTE and before IDAT.
  if (!fixture.transparency.empty()) putChunk(png, "tRNS", fixture.transparency);

  const int bits = channels(fixture.colorType) * fixture.bitDepth;
  const std::size_t rowBytes = fixture.rows.size() / static_cast<std::size_t>(fixture.height);
  Bytes filtered;  // every row with filter type 0
  if (!fixture.interlaced) {
    for (int y = 0; y < fixture.height; ++y) {
      filtered.push_back(0);
      const auto row = fixture.rows.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * rowBytes);
      filtered.insert(filtered.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
    }
  } else {
    // Adam7: seven passes, each a smaller image of every n-th pixel of every m-th row.
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& pass : passes) {
      // Each pass lists its first column, first row, column step and row step. A pass without
      // columns must add nothing, not even filter bytes: at width 3, the pass that starts at
      // column 4 is skipped.
      if (pass[0] >= fixture.width) continue;
      for (int y = pass[1]; y < fixture.height; y += pass[3]) {
        filtered.push_back(0);
        // Each row of a pass starts on a byte boundary, so the bit count starts again at zero.
        int usedBits = 0;
        const std::uint8_t* row = fixture.rows.data() + static_cast<std::size_t>(y) * rowBytes;
        for (int x = pass[0]; x < fixture.width; x += pass[2]) appendPixel(row, x, bits, filtered, usedBits);
      }
    }
  }
  putChunk(png, "IDAT", stored(filtered));
  putChunk(png, "IEND", {});
  tgatest::writeFile(path, png);
}

#endif

namespace {

// A whole decoded PNG, top row first, through the library's PNG reader.
struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  tgahost::Layout layout = tgahost::Layout::Rgba8;
  tgahost::Palette palette;
  std::vector<std::uint8_t> pixels;
};

bool readPng(const std::string& path, std::uint32_t largestSide, PngImage& image) {
  tgahost::PngReader reader;
  const std::string folder = std::filesystem::path(path).parent_path().string();
  tgahost::Status status = reader.open(path, largestSide, folder);
  if (!status) return false;
  image.width = reader.width();
  image.height = reader.height();
  image.layout = reader.layout();
  image.palette = reader.palette();
  const std::size_t rowBytes = reader.rowBytes();
  image.pixels.assign(rowBytes * image.height, 0);
  // The loop stops at the first row that fails, and the function then returns false even though
  // earlier rows are already filled in.
  for (std::uint32_t y = 0; y < image.height && status; ++y) status = reader.readRow(image.pixels.data() + y * rowBytes);
  return status.ok();
}

}  // namespace

Decoded decodePng(const std::string& path) {
  PngImage image;
  Decoded decoded;
  // The limit is the largest 32-bit int, so accepted sides fit the int fields of Decoded.
  if (!readPng(path, 0x7FFFFFFF, image)) return decoded;
  decoded.layout = image.layout;
  decoded.width = static_cast<int>(image.width);
  decoded.height = static_cast<int>(image.height);
  decoded.paletteCount = image.palette.count;
  decoded.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  tgahost::toRgba(image.layout, image.pixels.data(), decoded.pixels.size(), image.palette, decoded.pixels.data());
  return decoded;
}

std::string readText(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are in the file. If the file cannot be opened, the
  // iterators meet at once and the text is empty.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path().filename().string());
  // Directory iteration has no specified order, so sorting is what lets tests compare the list
  // with a fixed one.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace tooltest
