// SPDX-License-Identifier: MIT
// What a host does with the module, and the references it is measured
// against: plain reads and writes of the same bytes, and stb_image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Images.h"
#include "tga_filter.h"

namespace bench {

// The window of a load, unless a benchmark asks for another.
inline constexpr std::int32_t kLoadWindow = 65536;

// What a load delivered: its result and the rows the callback copied.
struct LoadResult {
  std::int32_t result = 0;
  std::int32_t rows = 0;
};

// fltLoad of the whole file with a 64 KiB window into a bitmap allocated for
// the load, every row copied into it, as a peer fills the image it returns.
// Through the test kit's lean load host: nothing but the copy is timed.
LoadResult loadWithModule(const std::string& path, int width, int height, int bitsPerPixel,
                          std::int32_t bufferSize = kLoadWindow);

// fltSave of the image at its own depth, RLE or not; the fetch callback
// copies each row from memory, as a host converting nothing does (the test
// kit's lean save host).
std::int32_t saveWithModule(const Image& image, const std::string& path, bool rle);

// The checks before timing, through the test kit's recording hosts: the load
// of the file (which holds `image`, bottom-up) and the save of the image as
// loadWithModule and saveWithModule run them, with every callback's
// arguments checked. Empty when all is well, else what went wrong.
std::string checkLoadWithModule(const std::string& path, const Image& image);
std::string checkSaveWithModule(const Image& image, const std::string& path, bool rle);

// A checksum of the rows: each row's little-endian 64-bit words summed, the
// sums folded in row order.
std::uint64_t rowsChecksum(const std::uint8_t* rows, std::size_t rowBytes, int rowCount);

// read() of the whole file in pieces of `piece` bytes into a buffer that
// starts `misalign` bytes past a 64-byte boundary; returns the bytes read.
std::size_t readFile(const std::string& path, std::size_t piece, std::size_t misalign = 0);

// What an uncompressed load does, in plain calls: the header (headerBytes,
// with the color map) in one read(), then read() in 64 KiB pieces into an
// aligned window, each of rowCount rows of rowBytes copied out of it with
// memcpy into a row buffer and from there into a bitmap allocated
// for the load. Returns the rowsChecksum of the rows read when verify is set,
// otherwise their count.
std::uint64_t readRows(const std::string& path, std::size_t headerBytes, std::size_t rowBytes, int rowCount,
                       bool verify = false);

// The bytes written with write() in pieces of `piece` bytes to a new (or
// truncated) file; returns the bytes written.
std::size_t writeFile(const std::string& path, const std::uint8_t* data, std::size_t size, std::size_t piece);

// The module's pattern of writes in plain write()s: the first headerBytes of
// data in one write, then each of rowCount rows of rowBytes in one write of
// its own, to a new (or truncated) file; returns the bytes written.
std::size_t writeRows(const std::string& path, const std::uint8_t* data, std::size_t headerBytes, std::size_t rowBytes,
                      int rowCount);

// An 18-byte header and then rowCount rows of rowBytes, all written from
// `row`, to a new (or truncated) file: with write(), or with the kernel's
// fileOpen and fileWrite. Returns the bytes written.
std::size_t writeSameRow(const std::string& path, const std::uint8_t* row, std::size_t rowBytes, int rowCount, bool kernel);

// stb_image's decoding of the file from disk, at the channels the file has;
// returns false if it fails.
bool loadWithStb(const std::string& path);

// Pixel rows as stb_image_write takes them: top row first, red before blue.
struct StbImage {
  int width = 0;
  int height = 0;
  int channels = 0;
  AlignedBytes pixels;
};
StbImage toStbLayout(const Image& image);
bool saveWithStb(const StbImage& image, const std::string& path, bool rle);

}  // namespace bench
