// SPDX-License-Identifier: MIT
#include "Images.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

// The test kit's TGA builder and RLE packets.
#include "RlePackets.h"
#include "TgaBuilder.h"

namespace bench {

// ---------------- Aligned storage

AlignedBytes::AlignedBytes(std::size_t size) { resize(size); }

void AlignedBytes::resize(std::size_t size) {
  // Rounds up to whole pages, since aligned_alloc wants a size that is a multiple of the
  // alignment: 1 becomes 4096, 4096 stays, 4097 becomes 8192. A size of 0 still takes one page, so
  // a null result below can only mean that memory ran out.
  const std::size_t rounded = (size + 4095) / 4096 * 4096;
  auto* fresh = static_cast<std::uint8_t*>(std::aligned_alloc(4096, rounded == 0 ? 4096 : rounded));
  if (fresh == nullptr) throw std::bad_alloc();
  // Must come before reset(), which frees the old block, and while size_ still holds the old size.
  // The smaller of the two sizes fits both growing and shrinking; bytes gained by growing are left
  // uninitialized.
  if (data_) std::memcpy(fresh, data_.get(), std::min(size, size_));
  data_.reset(fresh);
  size_ = size;
}

// ---------------- Names

int bytesPerPixelOf(Layout layout) {
  // No default case, so a compiler that warns about unhandled enumerators points here when a
  // Layout is added. The 0 below is reached only by a value outside the enum.
  switch (layout) {
    case Layout::Gray8:
    case Layout::Mapped8: return 1;
    case Layout::Direct16: return 2;
    case Layout::Direct24: return 3;
    case Layout::Direct32: return 4;
  }
  return 0;
}

const char* sceneName(Scene scene) { return scene == Scene::Photo ? "photo" : "flat"; }

const char* layoutName(Layout layout) {
  switch (layout) {
    case Layout::Gray8: return "gray8";
    case Layout::Mapped8: return "mapped8";
    case Layout::Direct16: return "16";
    case Layout::Direct24: return "24";
    case Layout::Direct32: return "32";
  }
  return "?";
}

std::string Image::name() const { return std::string(sceneName(scene)) + " " + layoutName(layout); }

// ---------------- Generation

namespace {

// A generator whose whole state is one 64-bit number: each call adds an odd constant and scrambles
// the sum, so equal seeds give equal sequences. Noise draws a long sequence from it, while
// makeFlat uses a single draw as a hash of a block's position.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// A triangle wave: smooth, with no jump where a plain modulo would wrap.
int triangle(int t, int period) {
  // With period 256, t = 255 and t = 256 both give 255, and t = 511 and t = 512 both give 0, so
  // the wave turns without a step. t must not be negative, because % would keep the sign.
  const int m = t % (2 * period);
  return m < period ? m : 2 * period - 1 - m;
}

std::uint8_t clampByte(int v, int top = 255) { return static_cast<std::uint8_t>(std::clamp(v, 0, top)); }

// Noise in [-amplitude, amplitude], eight draws per 64-bit number.
struct Noise {
  SplitMix random;
  std::uint64_t bits = 0;
  int left = 0;
  // Declared last, so an aggregate initializer has to spell out bits and left before it, as
  // makePhoto does.
  int amplitude;
  int next() {
    // Refills on every eighth call; bytes are then taken from the low end of the number.
    if (left == 0) {
      bits = random.next();
      left = 8;
    }
    const int byte = static_cast<int>(bits & 0xFF);
    bits >>= 8;
    --left;
    // For amplitude 6 the remainder modulo 13 lies in 0..12 and the result in -6..6; a byte of 255
    // gives 8 - 6 = 2.
    return byte % (2 * amplitude + 1) - amplitude;
  }
};

// Low byte first, the order in which TGA stores 16-bit pixels.
void put16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Fills the map for every layout, though encodeTga writes it only for Mapped8.
void makePalette(Image& image) {
  for (int i = 0; i < 256; ++i) {
    std::uint8_t* e = image.colorMap + 3 * i;
    if (image.layout == Layout::Gray8) {
      e[0] = e[1] = e[2] = static_cast<std::uint8_t>(i);
    } else {
      e[0] = static_cast<std::uint8_t>(i);
      // Entry 100 gets triangle(300, 256) = 511 - 300 = 211, between blue 100 and red 155.
      e[1] = static_cast<std::uint8_t>(triangle(i * 3, 256));
      e[2] = static_cast<std::uint8_t>(255 - i);
    }
  }
}

void makePhoto(Image& image) {
  // The layout is part of the seed, so each layout gets its own noise. The amplitude is smaller
  // for Direct16 because its channels span only 0..31 instead of 0..255.
  Noise noise{{0x5EED0000ull + static_cast<std::uint64_t>(image.layout)}, 0, 0,
              image.layout == Layout::Direct16 ? 2 : 6};
  const int e = image.bytesPerPixel;
  for (int y = 0; y < image.height; ++y) {
    // The offset is computed in size_t, as rows of a very large image can start beyond the range
    // of int.
    std::uint8_t* p = image.pixels.data() + image.rowBytes() * static_cast<std::size_t>(y);
    for (int x = 0; x < image.width; ++x, p += e) {
      // Three gently sloped fields, one per channel.
      const int b = triangle((x * 5 + y * 3) / 16, 256);
      // At x = 160, y = 0 this is 320 / 16 + 90 = 110, while blue is 50 and red 240. The offsets
      // keep the channels from rising and falling together.
      const int g = triangle((x * 2 + y * 7) / 16 + 90, 256);
      const int r = triangle((x * 7 + y * 1) / 16 + 170, 256);
      switch (image.layout) {
        case Layout::Gray8:
        case Layout::Mapped8: p[0] = clampByte(b + noise.next()); break;
        case Layout::Direct16:
          // Dividing by 8 scales 0..255 to the five bits of a channel; red lands in bits 10 to 14
          // and bit 15 stays 0. The clamp to 31 is essential: 31 + 2 = 33 would spill into the
          // neighboring channel.
          put16(p, static_cast<unsigned>(clampByte(r / 8 + noise.next(), 31)) << 10 |
                       static_cast<unsigned>(clampByte(g / 8 + noise.next(), 31)) << 5 |
                       clampByte(b / 8 + noise.next(), 31));
          break;
        case Layout::Direct24:
        case Layout::Direct32:
          p[0] = clampByte(b + noise.next());
          p[1] = clampByte(g + noise.next());
          p[2] = clampByte(r + noise.next());
          if (e == 4) p[3] = 255;
          break;
      }
    }
  }
}

// Sixteen colors, blue-green-red; flat scenes paint only these.
constexpr std::uint8_t kFlatColors[16][3] = {
    {240, 240, 240}, {30, 30, 200},  {40, 160, 40},  {200, 90, 20},   {20, 200, 230}, {160, 40, 160},
    {90, 90, 90},    {250, 200, 60}, {10, 10, 10},   {120, 200, 120}, {60, 60, 140},  {200, 200, 20},
    {140, 100, 60},  {30, 120, 250}, {230, 30, 100}, {180, 180, 250}};

// index must be in 0..15, the rows of kFlatColors; makeFlat ensures it with % 16.
void storeFlat(const Image& image, std::uint8_t* p, int index) {
  const std::uint8_t* c = kFlatColors[index];
  switch (image.layout) {
    // Spreads the sixteen indices over the gray range: 0 gives 8, 15 gives 248.
    case Layout::Gray8: p[0] = static_cast<std::uint8_t>(index * 16 + 8); break;
    // Only the index is stored; it shows the right color because makeFlat copies kFlatColors into
    // the first sixteen map entries.
    case Layout::Mapped8: p[0] = static_cast<std::uint8_t>(index); break;
    case Layout::Direct16:
      // Keeps the top five bits of each channel. Color 1, {30, 30, 200}, gives 25 << 10 | 3 << 5 |
      // 3 = 25699.
      put16(p, static_cast<unsigned>(c[2] >> 3) << 10 | static_cast<unsigned>(c[1] >> 3) << 5 |
                   static_cast<unsigned>(c[0] >> 3));
      break;
    case Layout::Direct24:
    case Layout::Direct32:
      std::memcpy(p, c, 3);
      if (image.bytesPerPixel == 4) p[3] = 255;
      break;
  }
}

// Blocks of 512 x 512 pixels, each one of the sixteen colors.
void makeFlat(Image& image) {
  const int e = image.bytesPerPixel;
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* p = image.pixels.data() + image.rowBytes() * static_cast<std::size_t>(y);
    for (int x = 0; x < image.width; ++x, p += e) {
      // Seeds from the block's column in the high half and its row in the low half, so every pixel
      // of a block draws the same color with no table of blocks. Pixel (700, 100) belongs to block
      // (1, 0). Two adjacent blocks may still draw the same color.
      SplitMix block{static_cast<std::uint64_t>(x / 512) << 32 | static_cast<std::uint64_t>(y / 512)};
      storeFlat(image, p, static_cast<int>(block.next() % 16));
    }
  }
  // Replaces what makePalette put in entries 0 to 15, so it has to run after it; the other entries
  // stay but no flat pixel uses them.
  if (image.layout == Layout::Mapped8) {
    for (int i = 0; i < 16; ++i) std::memcpy(image.colorMap + 3 * i, kFlatColors[i], 3);
  }
}

}  // namespace

Image makeImage(Scene scene, Layout layout, int width, int height) {
  Image image;
  image.scene = scene;
  image.layout = layout;
  image.width = width;
  image.height = height;
  image.bytesPerPixel = bytesPerPixelOf(layout);
  // pixelBytes() multiplies width, height and bytesPerPixel, so all three must be set before this.
  image.pixels.resize(image.pixelBytes());
  makePalette(image);
  if (scene == Scene::Photo) {
    makePhoto(image);
  } else {
    makeFlat(image);
  }
  return image;
}

// ---------------- Writing

namespace {

void putHeader(std::uint8_t* h, Layout layout, int width, int height, bool rle) {
  const bool mapped = layout == Layout::Mapped8;
  // Uncompressed types are 3 for gray, 1 for color-mapped and 2 for direct color; RLE adds 8,
  // giving 11, 9 and 10.
  const int type = layout == Layout::Gray8 ? 3 : mapped ? 1 : 2;
  tgatest::TgaBuilder header;
  header.imageType(rle ? type + 8 : type).size(width, height).depth(8 * bytesPerPixelOf(layout));
  header.descriptor(layout == Layout::Direct32 ? 8 : 0);  // alpha bits; bottom-left origin
  if (mapped) header.colorMapType(1).colorMapFields(0, 256, 24);
  // Copies the builder's whole header, so h needs room for it; both callers reserve 18 bytes.
  std::memcpy(h, header.header.data(), header.header.size());
}

}  // namespace

AlignedBytes encodeTga(const Image& image, bool rle) {
  const std::size_t mapBytes = image.layout == Layout::Mapped8 ? 768 : 0;
  // The upper bound for RLE: one packet byte for each pixel on top of the pixels themselves. A
  // 24-bit row of 2 pixels is allowed 6 + 2 = 8 bytes.
  const std::size_t worst = image.pixelBytes() + static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  AlignedBytes file(18 + mapBytes + (rle ? worst : image.pixelBytes()));
  putHeader(file.data(), image.layout, image.width, image.height, rle);
  if (mapBytes != 0) std::memcpy(file.data() + 18, image.colorMap, mapBytes);
  std::uint8_t* out = file.data() + 18 + mapBytes;
  if (!rle) {
    std::memcpy(out, image.pixels.data(), image.pixelBytes());
    return file;
  }
  std::uint8_t* o = out;
  const auto width = static_cast<std::size_t>(image.width), pixelBytes = static_cast<std::size_t>(image.bytesPerPixel);
  // Each call returns the bytes it wrote, so the packed rows follow one another without gaps and o
  // ends at the file's true end.
  for (int r = 0; r < image.height; ++r) o += tgatest::packRle(image.row(r), width, pixelBytes, o);
  // Trims the worst-case allocation to the real length, which callers read as size().
  file.resize(static_cast<std::size_t>(o - file.data()));
  return file;
}

// ---------------- Reading back

bool decodeTga(const std::uint8_t* file, std::size_t size, std::vector<std::uint8_t>& rows, int& width, int& height,
               int& bytesPerPixel) {
  if (size < 18) return false;
  const int idLength = file[0];
  const int type = file[2];
  const int mapLength = file[5] | file[6] << 8;
  // Rounds bits up to bytes: 15 bits take 2, 24 take 3. The pixel depth below is treated alike.
  const int mapEntryBytes = (file[7] + 7) / 8;
  width = file[12] | file[13] << 8;
  height = file[14] | file[15] << 8;
  bytesPerPixel = (file[16] + 7) / 8;
  // Also keeps 0 from becoming the divisor in the RLE loop.
  if (bytesPerPixel < 1 || bytesPerPixel > 4) return false;
  std::size_t at = 18 + static_cast<std::size_t>(idLength) + static_cast<std::size_t>(file[1] == 1 ? mapLength * mapEntryBytes : 0);
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(bytesPerPixel);
  rows.assign(total, 0);
  if (type == 1 || type == 2 || type == 3) {
    // Bytes after the pixels, such as a footer, are accepted; only too few are an error.
    if (at + total > size) return false;
    std::memcpy(rows.data(), file + at, total);
    return true;
  }
  if (type != 9 && type != 10 && type != 11) return false;
  // The test kit's packet reader, as one stream: packets may cross rows.
  const auto e = static_cast<std::size_t>(bytesPerPixel);
  // Emptied again because the reader adds pixels to the vector one by one; the reserved room
  // avoids reallocation.
  rows.clear();
  rows.reserve(total);
  tgatest::RleReader reader;
  reader.pos = at;
  for (std::size_t pixel = 0; pixel < total / e; ++pixel) {
    if (!reader.next(file, size, e, rows)) return false;
  }
  // A raw packet that runs past the last pixel must still hold all its pixels.
  return reader.run || size - reader.pos >= static_cast<std::size_t>(reader.remaining) * e;
}

// ---------------- Files

bool writeLargeFlatRle(const std::string& path, int width, int height) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::uint8_t header[18];
  putHeader(header, Layout::Direct24, width, height, true);
  bool ok = std::fwrite(header, 1, 18, f) == 18;
  // packed holds the worst case of a row: 3 color bytes and one packet byte per pixel.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3), packed(static_cast<std::size_t>(width) * 4);
  // A short write ends the loop, but the file is still closed below. The color index at x = 3500,
  // y = 3000 is 3 + 2 + 1 * 1 = 6.
  for (int y = 0; ok && y < height; ++y) {
    // Bands of one color that change every thousand or so pixels either way.
    for (int x = 0; x < width; ++x) std::memcpy(&row[static_cast<std::size_t>(x) * 3], kFlatColors[(x / 1000 + y / 1500 + (x / 3000) * (y / 2500)) % 16], 3);
    const std::size_t n = tgatest::packRle(row.data(), static_cast<std::size_t>(width), 3, packed.data());
    ok = std::fwrite(packed.data(), 1, n, f) == n;
  }
  // fclose stands first so that it runs even when a write failed; it also flushes, so its own
  // failure counts as a failed write.
  return std::fclose(f) == 0 && ok;
}

bool writeFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

bool readFileBytes(const std::string& path, std::vector<std::uint8_t>& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  // Cleared only once the file is open: a failed open leaves out as it was, a read error leaves
  // the part read so far.
  out.clear();
  std::uint8_t chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
  // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
  // before the stream is closed.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace bench
