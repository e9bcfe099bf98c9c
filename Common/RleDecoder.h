// SPDX-License-Identifier: MIT
// The RLE packet decoder: turns the run-length packet stream of image types
// 9, 10 and 11 into rows of pixels, one call per row. Packets are not tied
// to rows, so the packet state carries over from one call to the next.
//
// Packet format: a header byte whose bit 7 marks a run packet and whose bits
// 0-6 hold the pixel count minus 1 (1 to 128 pixels); a run packet is
// followed by one pixel value standing for all its pixels, a raw packet by
// count pixel values. Pixel values are copied without looking into them.
#pragma once

#include <cstdint>

namespace tga {

inline constexpr std::uint32_t kMinDecoderWindow = 128;
inline constexpr std::uint32_t kMaxDecoderWindow = 65536;

// The state of one decode, one per load of a compressed file. Touch it only
// through the three functions below.
struct RleDecoder {
  std::uint8_t* window;        // read-ahead buffer of capacity bytes from memAlloc; owned by the decoder
  std::uint32_t windowLength;  // bytes of the window that the last refill brought
  std::uint32_t readPosition;  // next window byte to take; at or past windowLength the window is used up
  std::uint32_t capacity;      // window size: 128 to 65536
  std::int32_t pixelSize;      // bytes per pixel value, 1 to 4
  std::int32_t runFlag;        // current packet: 0 raw, 0x80 run; -1 once the window is released
  std::uint32_t remaining;     // pixels of the current packet still owed; 0 = next byte is a header
  std::uint8_t runPixel[4];    // the current run packet's pixel value
};

// Readies decoder to read from the file's current position: a window of the
// requested size clamped to 2048..65536 (taken as unsigned, so a negative
// request counts as a large one), halved on each failed allocation down to
// 128 bytes. pixelSize must lie in 1..4.
//
// Returns 0 when the window is ready, ResultNoMemory when no window of at
// least 128 bytes can be had; a failed start holds no memory and needs no
// release.
[[nodiscard]] std::int32_t initRleDecoder(RleDecoder& decoder, std::uint32_t requestedSize, std::int32_t pixelSize);

// Writes the next pixelCount pixels of the image, pixelCount x pixelSize bytes,
// at destination, reading the file strictly forward one window (capacity
// bytes) at a time. A packet the last pixel does not finish goes on in the
// next call.
//
// Returns 0 once all pixels are written, ResultReadFailed when the packet
// stream ends (or a read fails) first; then the destination holds an
// incomplete row. No byte that a refill did not bring is ever decoded.
[[nodiscard]] std::int32_t decodeRlePixels(RleDecoder& decoder, std::int32_t file, std::uint8_t* destination,
                                           std::uint32_t pixelCount);

// Releases the window. A second release does nothing.
void releaseRleDecoder(RleDecoder& decoder);

}  // namespace tga
