// SPDX-License-Identifier: MIT
// TGA run-length packets, written and read from the packet format alone and
// independent of the module: the one packet writer and the one packet reader
// of the tests, the fuzz seed generator and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tgatest {

using Bytes = std::vector<std::uint8_t>;

// One packet, written by hand: a run of `count` (1 to 128) copies of one
// pixel value, or a raw packet of `count` whole pixel values.
void appendRun(Bytes& out, int count, const std::uint8_t* pixel, std::size_t pixelBytes);
inline void appendRun(Bytes& out, int count, std::initializer_list<std::uint8_t> pixel) {
  appendRun(out, count, pixel.begin(), pixel.size());
}
void appendRaw(Bytes& out, int count, const std::uint8_t* pixelValues, std::size_t bytes);
inline void appendRaw(Bytes& out, int count, const Bytes& pixelValues) {
  appendRaw(out, count, pixelValues.data(), pixelValues.size());
}

// Packs `pixels` pixels the plain way: runs of two or more equal pixels
// become run packets, everything else raw packets that end where a pair of
// equal pixels begins, none longer than 128. Writes at most
// pixels x (pixelBytes + 1) bytes at out and returns the count. Given one
// row it packs that row; given a whole image, packets run across row ends.
std::size_t packRle(const std::uint8_t* pixels, std::size_t count, std::size_t pixelBytes, std::uint8_t* out);
Bytes packRle(const Bytes& pixels, std::size_t pixelBytes);
void appendPacked(Bytes& out, const std::uint8_t* pixels, std::size_t count, std::size_t pixelBytes);

// The module's documented packing rule, stretch by stretch: runs of two or
// more equal pixels become run packets, everything else raw packets;
// stretches are cut into packets of 128 from their start; a row that ends
// outside a run has its last pixel in a raw packet of its own.
Bytes packByRule(const Bytes& rowBytes, std::size_t pixelBytes);

// A stream of `pixels` pixels in packets of 1 to `longest` pixels, every
// `runEvery`-th packet (from the first) a run and the others raw, with
// pattern values from `seed`: packets of every size that cross rows wherever
// they happen to end.
Bytes mixedPackets(int pixels, int pixelBytes, std::uint32_t seed, int longest, int runEvery);

// Packet state carried from pixel to pixel, and across rows.
struct RleReader {
  std::size_t pos = 0;  // the next byte of the stream to read
  int remaining = 0;    // pixels left in the current packet
  bool run = false;
  std::uint8_t runPixel[32] = {};

  // Appends one pixel to out; false when the data ends first.
  bool next(const std::uint8_t* data, std::size_t size, std::size_t pixelBytes, Bytes& out);
};

// Decodes `pixels` pixels from the packets at data[pos...], appending them to
// out and advancing pos. False when the data ends first or, with
// `rowAligned`, when a packet reaches past the last pixel; `why` says which.
bool decodeRle(const std::uint8_t* data, std::size_t size, std::size_t& pos, std::size_t pixels, std::size_t pixelBytes,
               Bytes& out, bool rowAligned, std::string* why = nullptr);
inline bool decodeRle(const Bytes& data, std::size_t& pos, std::size_t pixels, std::size_t pixelBytes, Bytes& out,
                      bool rowAligned, std::string* why = nullptr) {
  return decodeRle(data.data(), data.size(), pos, pixels, pixelBytes, out, rowAligned, why);
}

// One row of `pixels` pixels decoded on its own, advancing pos: empty when the
// bytes end first or a packet reaches past the row's last pixel.
inline std::optional<Bytes> decodeRow(const Bytes& data, std::size_t& pos, std::size_t pixels, std::size_t pixelBytes,
                                      std::string* why = nullptr) {
  Bytes row;
  if (!decodeRle(data, pos, pixels, pixelBytes, row, true, why)) return std::nullopt;
  return row;
}

}  // namespace tgatest
