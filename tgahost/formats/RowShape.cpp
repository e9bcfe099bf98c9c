// SPDX-License-Identifier: MIT
#include "RowShape.h"

#include <atomic>
#include <cstring>

// On x86 with GNU C, the two shuffles of 3-byte pixels that the vectoriser
// does badly (measured: a third slower than a copy) are written with the
// byte shuffle of SSSE3, taken when the processor has it.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define TGAHOST_SHUFFLES 1
#endif

// On x86-64 with GNU C and ifunc (Linux), each kernel is built twice, for
// the baseline and for AVX2, and the loader picks one once: the byte shuffles
// of 3- and 4-byte pixels vectorise only with the wider instruction set.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define TGAHOST_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define TGAHOST_KERNEL
#endif

// Stores that bypass the cache: SSE2, which every x86-64 has.
#if defined(__GNUC__) && defined(__SSE2__)
#include <emmintrin.h>
#define TGAHOST_STREAM_STORES 1
#endif

namespace tgahost {

namespace {

using Byte = std::uint8_t;

// The pixel readers: the channels of pixel x of a row, widened to 32 bits.
// A layout without alpha reads opaque.
struct Tga32 {
  static constexpr std::size_t kBytes = 4;
  static void get(const Byte* p, std::uint32_t& r, std::uint32_t& g, std::uint32_t& b, std::uint32_t& a) {
    b = p[0], g = p[1], r = p[2], a = p[3];
  }
};
struct Tga24 {
  static constexpr std::size_t kBytes = 3;
  static void get(const Byte* p, std::uint32_t& r, std::uint32_t& g, std::uint32_t& b, std::uint32_t& a) {
    b = p[0], g = p[1], r = p[2], a = 255;
  }
};
struct Rgba8 {
  static constexpr std::size_t kBytes = 4;
  static void get(const Byte* p, std::uint32_t& r, std::uint32_t& g, std::uint32_t& b, std::uint32_t& a) {
    r = p[0], g = p[1], b = p[2], a = p[3];
  }
};
struct Rgb8 {
  static constexpr std::size_t kBytes = 3;
  static void get(const Byte* p, std::uint32_t& r, std::uint32_t& g, std::uint32_t& b, std::uint32_t& a) {
    r = p[0], g = p[1], b = p[2], a = 255;
  }
};
struct GrayAlpha8 {
  static constexpr std::size_t kBytes = 2;
  static void get(const Byte* p, std::uint32_t& r, std::uint32_t& g, std::uint32_t& b, std::uint32_t& a) {
    r = g = b = p[0], a = p[1];
  }
};
// Little-endian 5-5-5, each channel widened so that its top 5 bits give it back.
template <bool OneBitAlpha>
struct Tga16 {
  static constexpr std::size_t kBytes = 2;
  static void get(const Byte* p, std::uint32_t& r, std::uint32_t& g, std::uint32_t& b, std::uint32_t& a) {
    const std::uint32_t v = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8);
    const std::uint32_t r5 = (v >> 10) & 31u, g5 = (v >> 5) & 31u, b5 = v & 31u;
    r = (r5 << 3) | (r5 >> 2);
    g = (g5 << 3) | (g5 >> 2);
    b = (b5 << 3) | (b5 >> 2);
    a = OneBitAlpha ? 0u - (v >> 15) : 255u;  // bit 15 set: 0xFF...FF, whose low byte is 255
  }
};

std::uint32_t gray(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (((299u * r + 587u * g + 114u * b + 500u) >> 3u) * 33555u) >> 22u;
}

// Four bytes as one little-endian word, and back: whole pixels in one
// register, which the vectoriser handles far better than byte lanes.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
std::uint32_t word(const Byte* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
void putWord(Byte* q, std::uint32_t v) {
  q[0] = static_cast<Byte>(v);
  q[1] = static_cast<Byte>(v >> 8);
  q[2] = static_cast<Byte>(v >> 16);
  q[3] = static_cast<Byte>(v >> 24);
}
#else
std::uint32_t word(const Byte* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void putWord(Byte* q, std::uint32_t v) { std::memcpy(q, &v, 4); }
#endif

template <typename From>
TGAHOST_KERNEL void toRgbaRow(const Byte* __restrict row, std::size_t width, Byte* __restrict out, const RowShape& shape) {
  const std::uint32_t on = std::uint32_t{shape.alphaOn} << 24;
  for (std::size_t x = 0; x < width; ++x) {
    std::uint32_t r, g, b, a;
    From::get(row + From::kBytes * x, r, g, b, a);
    putWord(out + 4 * x, (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16) | (a << 24) | on);
  }
}

// Blue and red swapped within each word.
TGAHOST_KERNEL void bgraToRgba(const Byte* __restrict row, std::size_t width, Byte* __restrict out, const RowShape& shape) {
  const std::uint32_t on = std::uint32_t{shape.alphaOn} << 24;
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint32_t p = word(row + 4 * x);
    putWord(out + 4 * x, (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16) | on);
  }
}

// Four 3-byte pixels from three words (B0 G0 R0 B1, G1 R1 B2 G2, R2 B3 G3 R3),
// opaque; the last few one at a time.
TGAHOST_KERNEL void bgrToRgba(const Byte* __restrict row, std::size_t width, Byte* __restrict out, const RowShape&) {
  constexpr std::uint32_t kOpaque = 0xFF000000u;
  std::size_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const std::uint32_t w0 = word(row + 3 * x), w1 = word(row + 3 * x + 4), w2 = word(row + 3 * x + 8);
    Byte* q = out + 4 * x;
    putWord(q, ((w0 >> 16) & 0xFFu) | (w0 & 0xFF00u) | ((w0 & 0xFFu) << 16) | kOpaque);
    putWord(q + 4, ((w1 >> 8) & 0xFFu) | ((w1 & 0xFFu) << 8) | ((w0 >> 24) << 16) | kOpaque);
    putWord(q + 8, (w2 & 0xFFu) | ((w1 >> 24) << 8) | (((w1 >> 16) & 0xFFu) << 16) | kOpaque);
    putWord(q + 12, (w2 >> 24) | (((w2 >> 16) & 0xFFu) << 8) | (((w2 >> 8) & 0xFFu) << 16) | kOpaque);
  }
  for (; x < width; ++x) {
    const Byte* p = row + 3 * x;
    putWord(out + 4 * x, std::uint32_t{p[2]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[0]} << 16) | kOpaque);
  }
}

TGAHOST_KERNEL void rgbaToRgba(const Byte* __restrict row, std::size_t width, Byte* __restrict out, const RowShape& shape) {
  const std::uint32_t on = std::uint32_t{shape.alphaOn} << 24;
  for (std::size_t x = 0; x < width; ++x) putWord(out + 4 * x, word(row + 4 * x) | on);
}

template <typename From>
TGAHOST_KERNEL void toRgbRow(const Byte* __restrict row, std::size_t width, Byte* __restrict out, const RowShape&) {
  for (std::size_t x = 0; x < width; ++x) {
    std::uint32_t r, g, b, a;
    From::get(row + From::kBytes * x, r, g, b, a);
    Byte* q = out + 3 * x;
    q[0] = static_cast<Byte>(r);
    q[1] = static_cast<Byte>(g);
    q[2] = static_cast<Byte>(b);
  }
}

template <typename From>
TGAHOST_KERNEL void toGrayRow(const Byte* __restrict row, std::size_t width, Byte* __restrict out, const RowShape&) {
  for (std::size_t x = 0; x < width; ++x) {
    std::uint32_t r, g, b, a;
    From::get(row + From::kBytes * x, r, g, b, a);
    out[x] = static_cast<Byte>(gray(r, g, b));
  }
}

template <typename From>
TGAHOST_KERNEL void toGrayAlphaRow(const Byte* __restrict row, std::size_t width, Byte* __restrict out, const RowShape& shape) {
  const std::uint32_t on = shape.alphaOn;
  for (std::size_t x = 0; x < width; ++x) {
    std::uint32_t r, g, b, a;
    From::get(row + From::kBytes * x, r, g, b, a);
    out[2 * x] = static_cast<Byte>(gray(r, g, b));
    out[2 * x + 1] = static_cast<Byte>(a | on);
  }
}

// One-byte pixels (palette indices, gray levels) through the 256-entry tables.
TGAHOST_KERNEL void indexToRgba(const Byte* __restrict row, std::size_t width, Byte* __restrict out, const RowShape& shape) {
  const std::uint32_t* table = shape.table.data();
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint32_t c = table[row[x]];
    out[4 * x] = static_cast<Byte>(c);
    out[4 * x + 1] = static_cast<Byte>(c >> 8);
    out[4 * x + 2] = static_cast<Byte>(c >> 16);
    out[4 * x + 3] = static_cast<Byte>(c >> 24);
  }
}

TGAHOST_KERNEL void indexToRgb(const Byte* __restrict row, std::size_t width, Byte* __restrict out, const RowShape& shape) {
  const std::uint32_t* table = shape.table.data();
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint32_t c = table[row[x]];
    out[3 * x] = static_cast<Byte>(c);
    out[3 * x + 1] = static_cast<Byte>(c >> 8);
    out[3 * x + 2] = static_cast<Byte>(c >> 16);
  }
}

TGAHOST_KERNEL void indexToGray(const Byte* __restrict row, std::size_t width, Byte* __restrict out, const RowShape& shape) {
  const std::uint8_t* table = shape.grayTable.data();
  for (std::size_t x = 0; x < width; ++x) out[x] = table[row[x]];
}

TGAHOST_KERNEL void indexToGrayAlpha(const Byte* __restrict row, std::size_t width, Byte* __restrict out, const RowShape& shape) {
  const std::uint32_t* table = shape.table.data();
  const std::uint8_t* levels = shape.grayTable.data();
  for (std::size_t x = 0; x < width; ++x) {
    out[2 * x] = levels[row[x]];
    out[2 * x + 1] = static_cast<Byte>(table[row[x]] >> 24);
  }
}

#if defined(TGAHOST_SHUFFLES)
// Five pixels a step from one 16-byte load; the store's last byte belongs to
// the next pixel, which the next step (or the tail) writes again.
__attribute__((target("ssse3"))) void bgrToRgbShuffled(const Byte* __restrict row, std::size_t width,
                                                       Byte* __restrict out, const RowShape&) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  std::size_t x = 0;
  for (; x + 6 <= width; x += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(v, order));
  }
  for (; x < width; ++x) {
    out[3 * x] = row[3 * x + 2];
    out[3 * x + 1] = row[3 * x + 1];
    out[3 * x + 2] = row[3 * x];
  }
}

// Four pixels a step, widened to four bytes with alpha 255.
__attribute__((target("ssse3"))) void bgrToRgbaShuffled(const Byte* __restrict row, std::size_t width,
                                                        Byte* __restrict out, const RowShape&) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t x = 0;
  for (; x + 6 <= width; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_or_si128(_mm_shuffle_epi8(v, order), opaque));
  }
  for (; x < width; ++x) {
    out[4 * x] = row[3 * x + 2];
    out[4 * x + 1] = row[3 * x + 1];
    out[4 * x + 2] = row[3 * x];
    out[4 * x + 3] = 255;
  }
}

// Four pixels a step, alpha dropped; the store's last four bytes are the next step's.
__attribute__((target("ssse3"))) void bgraToRgbShuffled(const Byte* __restrict row, std::size_t width,
                                                        Byte* __restrict out, const RowShape&) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t x = 0;
  for (; x + 6 <= width; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(v, order));
  }
  for (; x < width; ++x) {
    out[3 * x] = row[4 * x + 2];
    out[3 * x + 1] = row[4 * x + 1];
    out[3 * x + 2] = row[4 * x];
  }
}

bool hasShuffles() {
  static const bool has = __builtin_cpu_supports("ssse3") != 0;
  return has;
}

// The same shuffles eight pixels a step on the 256-bit registers of AVX2.
// The byte shuffle works within each 128-bit half, so a dword permute first
// puts each half's source bytes (or, after it, each half's results) where
// the shuffle can reach them. Left out on Windows, where GNU C does not align
// the stack for spilled 256-bit registers.
#if !defined(_WIN32)
#define TGAHOST_WIDE_SHUFFLES 1

// A 32-byte store, or with `Stream` one that bypasses the cache (`to` on a 32-byte boundary).
template <bool Stream>
__attribute__((target("avx2"))) inline void put32(Byte* to, __m256i v) {
  if (Stream) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(to), v);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v);
  }
}

// Pixels one at a time until the output is on a 32-byte boundary (with `Stream`).
template <bool Stream>
std::size_t alignedFrom(const Byte* out, std::size_t bytesPerPixel, std::size_t width) {
  if (!Stream) return 0;
  std::size_t x = 0;
  while (x < width && (reinterpret_cast<std::uintptr_t>(out + bytesPerPixel * x) & 31u) != 0) ++x;
  return x;
}

// Bytes 0-15 of the load in the low half, 12-27 in the high: four whole
// pixels in each, widened to four bytes with alpha 255.
template <bool Stream>
__attribute__((target("avx2"))) void bgrToRgbaWide(const Byte* __restrict row, std::size_t width,
                                                   Byte* __restrict out, const RowShape&) {
  const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1,  //
                                         2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const std::size_t head = alignedFrom<Stream>(out, 4, width);
  for (std::size_t x = 0; x < head; ++x) {
    out[4 * x] = row[3 * x + 2];
    out[4 * x + 1] = row[3 * x + 1];
    out[4 * x + 2] = row[3 * x];
    out[4 * x + 3] = 255;
  }
  std::size_t x = head;
  for (; x + 11 <= width; x += 8) {  // the 32-byte load stays inside the row
    const __m256i v = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 3 * x)), spread);
    put32<Stream>(out + 4 * x, _mm256_or_si256(_mm256_shuffle_epi8(v, order), opaque));
  }
  for (; x < width; ++x) {
    out[4 * x] = row[3 * x + 2];
    out[4 * x + 1] = row[3 * x + 1];
    out[4 * x + 2] = row[3 * x];
    out[4 * x + 3] = 255;
  }
}

// Blue and red swapped, the alpha forced on where asked.
template <bool Stream>
__attribute__((target("avx2"))) void bgraToRgbaWide(const Byte* __restrict row, std::size_t width,
                                                    Byte* __restrict out, const RowShape& shape) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                         2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i on = _mm256_set1_epi32(static_cast<int>(std::uint32_t{shape.alphaOn} << 24));
  const std::uint32_t alpha = std::uint32_t{shape.alphaOn} << 24;
  const auto one = [&](std::size_t x) {
    const std::uint32_t p = word(row + 4 * x);
    putWord(out + 4 * x, (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16) | alpha);
  };
  const std::size_t head = alignedFrom<Stream>(out, 4, width);
  for (std::size_t x = 0; x < head; ++x) one(x);
  std::size_t x = head;
  for (; x + 8 <= width; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x));
    put32<Stream>(out + 4 * x, _mm256_or_si256(_mm256_shuffle_epi8(v, order), on));
  }
  for (; x < width; ++x) one(x);
}

// Twelve bytes out of each half, then the two twelves side by side: 24 bytes
// of a 32-byte store, whose last eight the next step writes again.
__attribute__((target("avx2"))) void bgrToRgbWide(const Byte* __restrict row, std::size_t width,
                                                  Byte* __restrict out, const RowShape&) {
  const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, -1, -1, -1, -1,  //
                                         2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  std::size_t x = 0;
  for (; x + 11 <= width; x += 8) {
    const __m256i v = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 3 * x)), spread);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * x),
                        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, order), join));
  }
  for (; x < width; ++x) {
    out[3 * x] = row[3 * x + 2];
    out[3 * x + 1] = row[3 * x + 1];
    out[3 * x + 2] = row[3 * x];
  }
}

__attribute__((target("avx2"))) void bgraToRgbWide(const Byte* __restrict row, std::size_t width,
                                                   Byte* __restrict out, const RowShape&) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  std::size_t x = 0;
  for (; x + 11 <= width; x += 8) {  // the 32-byte store stays inside the row
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * x),
                        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, order), join));
  }
  for (; x < width; ++x) {
    out[3 * x] = row[4 * x + 2];
    out[3 * x + 1] = row[4 * x + 1];
    out[3 * x + 2] = row[4 * x];
  }
}

bool hasWideShuffles() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#endif
#endif

std::atomic<bool> shufflesAllowed{true};

// Stores that bypass the cache, sixteen bytes at a time on 16-byte
// boundaries (SSE2: every x86-64); the ragged ends are plain stores.
#if defined(TGAHOST_STREAM_STORES)
void streamBytes(const Byte* __restrict from, std::size_t bytes, Byte* __restrict to) {
  const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(to) & 15u;
  std::size_t i = misaligned == 0 ? 0 : 16 - misaligned;
  if (i >= bytes) {
    std::memcpy(to, from, bytes);
    return;
  }
  std::memcpy(to, from, i);
  for (; i + 64 <= bytes; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
  }
  for (; i + 16 <= bytes; i += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  }
  std::memcpy(to + i, from + i, bytes - i);
}
// The streamed stores are weakly ordered: fenced before the row counts as written.
void streamFence() { _mm_sfence(); }
#endif

void copyRow(const Byte* __restrict row, std::size_t width, Byte* __restrict out, const RowShape&) { std::memcpy(out, row, width); }

template <typename From>
RowShape::Kernel kernelFor(Shape to) {
  switch (to) {
    case Shape::Rgba8: return &toRgbaRow<From>;
    case Shape::Rgb8: return &toRgbRow<From>;
    case Shape::Gray8: return &toGrayRow<From>;
    case Shape::GrayAlpha8: return &toGrayAlphaRow<From>;
  }
  return &toRgbaRow<From>;
}

}  // namespace

void RowShape::allowShuffles(bool allowed) { shufflesAllowed.store(allowed); }

// Past several times a core's second-level cache, and more than its share
// of the last level: the image's first rows have left the cache before its
// last are written, and the file streams through the cache as well. Measured:
// at 4 MiB the cache still wins, at 12 MiB and beyond the streamed stores do.
// (The processor's own report of its caches is not to be trusted under
// virtualisation: a fixed size.)
constexpr std::size_t kStreamedImageBytes = std::size_t{8} << 20;

void RowShape::intoImageOf(std::size_t bytes) { setStore(bytes >= kStreamedImageBytes ? Store::Streamed : Store::Staged); }

void RowShape::setStore(Store store) {
#if !defined(TGAHOST_STREAM_STORES)
  if (store == Store::Streamed) store = Store::Staged;
#endif
  store_ = store;
}

// The kernel's output a chunk at a time in a buffer that stays in the first
// level cache, and on from there: one kind of store for every kernel.
void RowShape::staged(const std::uint8_t* row, std::size_t width, std::uint8_t* out) const {
#if defined(TGAHOST_STREAM_STORES)
  if (store_ == Store::Streamed && streamingKernel_ != nullptr) {  // whole 32-byte blocks already: straight out
    streamingKernel_(row, width, out, *this);
    streamFence();
    return;
  }
#endif
  constexpr std::size_t kPixels = 1024;
  alignas(64) Byte chunk[kPixels * 4];
  for (std::size_t x = 0; x < width; x += kPixels) {
    const std::size_t n = width - x < kPixels ? width - x : kPixels;
    kernel_(row + x * inBytes_, n, chunk, *this);
#if defined(TGAHOST_STREAM_STORES)
    if (store_ == Store::Streamed) {
      streamBytes(chunk, n * outBytes_, out + x * outBytes_);
      continue;
    }
#endif
    std::memcpy(out + x * outBytes_, chunk, n * outBytes_);
  }
#if defined(TGAHOST_STREAM_STORES)
  if (store_ == Store::Streamed) streamFence();
#endif
}

std::size_t RowShape::bytesOf(Shape to) {
  switch (to) {
    case Shape::Rgba8: return 4;
    case Shape::Rgb8: return 3;
    case Shape::GrayAlpha8: return 2;
    case Shape::Gray8: return 1;
  }
  return 4;
}

RowShape::RowShape(Layout from, const Palette& palette, Shape to, bool opaque, bool ignore) {
  alphaOn = opaque || ignore ? 0xFF : 0;
  inBytes_ = static_cast<std::size_t>(bytesPerPixel(from));
  outBytes_ = bytesOf(to);
  switch (from) {
    case Layout::Tga32: kernel_ = to == Shape::Rgba8 ? &bgraToRgba : kernelFor<Tga32>(to); break;
    case Layout::Tga24: kernel_ = to == Shape::Rgba8 ? &bgrToRgba : kernelFor<Tga24>(to); break;
    case Layout::Rgba8: kernel_ = to == Shape::Rgba8 ? &rgbaToRgba : kernelFor<Rgba8>(to); return;
    case Layout::Rgb8: kernel_ = kernelFor<Rgb8>(to); return;
    case Layout::GrayAlpha8: kernel_ = kernelFor<GrayAlpha8>(to); return;
    case Layout::Tga16: kernel_ = kernelFor<Tga16<false>>(to); return;
    case Layout::Tga16Alpha: kernel_ = kernelFor<Tga16<true>>(to); return;
    case Layout::Gray8:
    case Layout::Index8: break;
  }
#if defined(TGAHOST_SHUFFLES)
  if ((from == Layout::Tga24 || from == Layout::Tga32) && shufflesAllowed.load() && hasShuffles()) {
    if (from == Layout::Tga24 && to == Shape::Rgb8) kernel_ = &bgrToRgbShuffled;
    if (from == Layout::Tga24 && to == Shape::Rgba8) kernel_ = &bgrToRgbaShuffled;
    if (from == Layout::Tga32 && to == Shape::Rgb8) kernel_ = &bgraToRgbShuffled;
#if defined(TGAHOST_WIDE_SHUFFLES)
    if (hasWideShuffles()) {
      if (from == Layout::Tga24 && to == Shape::Rgb8) kernel_ = &bgrToRgbWide;
      if (from == Layout::Tga24 && to == Shape::Rgba8) kernel_ = &bgrToRgbaWide<false>, streamingKernel_ = &bgrToRgbaWide<true>;
      if (from == Layout::Tga32 && to == Shape::Rgb8) kernel_ = &bgraToRgbWide;
      if (from == Layout::Tga32 && to == Shape::Rgba8) kernel_ = &bgraToRgbaWide<false>, streamingKernel_ = &bgraToRgbaWide<true>;
    }
#endif
  }
#endif
  if (from == Layout::Tga24 || from == Layout::Tga32) return;
  // One-byte pixels: every value's output, worked out once. Gray levels are
  // the ramp; an index past the color map is transparent black, opaque only
  // when every pixel is to be.
  const Palette& entries = from == Layout::Gray8 ? grayRamp() : palette;
  bool ramp = from == Layout::Gray8;
  for (int i = 0; i < 256; ++i) {
    const bool mapped = i < entries.count;
    const Rgba c = mapped ? entries.colors[static_cast<std::size_t>(i)] : Rgba{0, 0, 0, 0};
    const std::uint32_t a = (mapped && opaque) || ignore ? 255u : c.a;
    table[static_cast<std::size_t>(i)] = std::uint32_t{c.r} | (std::uint32_t{c.g} << 8) | (std::uint32_t{c.b} << 16) | (a << 24);
    grayTable[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(gray(c.r, c.g, c.b));
    ramp = ramp && grayTable[static_cast<std::size_t>(i)] == i;
  }
  ramp = ramp || (from == Layout::Index8 && isGrayRamp(palette));
  switch (to) {
    case Shape::Rgba8: kernel_ = &indexToRgba; return;
    case Shape::Rgb8: kernel_ = &indexToRgb; return;
    case Shape::Gray8: kernel_ = ramp ? &copyRow : &indexToGray; return;
    case Shape::GrayAlpha8: kernel_ = &indexToGrayAlpha; return;
  }
}

}  // namespace tgahost
