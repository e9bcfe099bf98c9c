// SPDX-License-Identifier: MIT
#include "RleEncoder.h"

#include <cstddef>
#include <cstring>

#include "Kernel.h"
#include "tga_records.h"

namespace tga {

namespace {

constexpr std::uint32_t kMaxPacketPixels = 128;

// One pixel value of 1 to 4 bytes as a number, for comparing neighbours in
// place: a kernel call per pixel would cost more than the comparison itself.
// The row is read no further than the pixel's own bytes.
template <std::uint32_t PixelBytes>
inline std::uint32_t pixelValue(const std::uint8_t* pixel) {
  if constexpr (PixelBytes == 4) {
    std::uint32_t value;
    std::memcpy(&value, pixel, 4);
    return value;
  } else if constexpr (PixelBytes == 2) {
    std::uint16_t value;
    std::memcpy(&value, pixel, 2);
    return value;
  } else if constexpr (PixelBytes == 3) {
    std::uint16_t low;
    std::memcpy(&low, pixel, 2);
    return static_cast<std::uint32_t>(low) | static_cast<std::uint32_t>(pixel[2]) << 16;
  } else {
    return pixel[0];
  }
}

// One pixel value moved in place, for the same reason: a run's value, or a
// raw packet of one pixel. Raw packets of more pixels go through memCopy.
template <std::uint32_t PixelBytes>
inline void copyPixel(std::uint8_t* to, const std::uint8_t* from) {
  for (std::uint32_t i = 0; i < PixelBytes; ++i) to[i] = from[i];
}

// Appends raw packets for count pixel values lying one after the other in the row.
template <std::uint32_t PixelBytes>
std::size_t putRawPackets(std::uint8_t* output, std::size_t written, const std::uint8_t* pixels, std::uint32_t count) {
  while (count > 0) {
    const std::uint32_t packet = count < kMaxPacketPixels ? count : kMaxPacketPixels;
    output[written++] = static_cast<std::uint8_t>(packet - 1);
    if (packet == 1) {
      copyPixel<PixelBytes>(output + written, pixels);
    } else {
      memCopy(output + written, pixels, packet * PixelBytes);
    }
    written += packet * PixelBytes;
    pixels += packet * PixelBytes;
    count -= packet;
  }
  return written;
}

// Appends run packets for count copies of one pixel value.
template <std::uint32_t PixelBytes>
std::size_t putRunPackets(std::uint8_t* output, std::size_t written, const std::uint8_t* pixel, std::uint32_t count) {
  while (count > 0) {
    const std::uint32_t packet = count < kMaxPacketPixels ? count : kMaxPacketPixels;
    output[written++] = static_cast<std::uint8_t>(0x80 | (packet - 1));
    copyPixel<PixelBytes>(output + written, pixel);
    written += PixelBytes;
    count -= packet;
  }
  return written;
}

// Packs one row of pixelCount >= 1 pixels; returns the packed length. Runs
// are the maximal stretches of two or more equal pixels; the raw pixels
// before a run are written just before it, and a row that ends in raw pixels
// writes its last pixel as a raw packet of its own.
template <std::uint32_t PixelBytes>
std::size_t packRow(const std::uint8_t* row, std::uint32_t pixelCount, std::uint8_t* output) {
  const auto pixelAt = [row](std::uint32_t index) { return row + static_cast<std::size_t>(index) * PixelBytes; };
  std::size_t written = 0;
  std::uint32_t rawStart = 0;  // first pixel of the raw stretch not yet written
  std::uint32_t start = 0;
  while (start < pixelCount) {
    const std::uint32_t value = pixelValue<PixelBytes>(pixelAt(start));
    std::uint32_t end = start + 1;
    while (end < pixelCount && pixelValue<PixelBytes>(pixelAt(end)) == value) ++end;
    if (end - start >= 2) {
      written = putRawPackets<PixelBytes>(output, written, pixelAt(rawStart), start - rawStart);
      written = putRunPackets<PixelBytes>(output, written, pixelAt(start), end - start);
      rawStart = end;
    }
    start = end;
  }
  if (rawStart < pixelCount) {
    written = putRawPackets<PixelBytes>(output, written, pixelAt(rawStart), pixelCount - 1 - rawStart);
    written = putRawPackets<PixelBytes>(output, written, pixelAt(pixelCount - 1), 1);
  }
  return written;
}

}  // namespace

std::int32_t encodeRleRow(std::int32_t fileHandle, const std::uint8_t* row, std::uint32_t rowBytes,
                          std::int32_t bitsPerPixel, std::uint8_t* output) {
  const std::uint32_t pixelBytes = savedPixelBytes(bitsPerPixel);
  const std::uint32_t pixelCount = rowBytes / pixelBytes;

  // The call's three working buffers. The pixels are compared and copied
  // straight from the row, but the blocks stay: a host's accounting, and its
  // tests of failed allocations, see these three per row.
  auto* previous = static_cast<std::uint8_t*>(allocate(1, pixelBytes));
  if (previous == nullptr) return ResultNoMemory;
  auto* current = static_cast<std::uint8_t*>(allocate(1, pixelBytes));
  if (current == nullptr) {
    release(previous);
    return ResultNoMemory;
  }
  auto* staging = static_cast<std::uint8_t*>(allocate(rowBytes, 1));
  if (staging == nullptr) {
    release(current);
    release(previous);
    return ResultNoMemory;
  }

  std::size_t packedLength = 0;
  if (pixelCount > 0) {
    switch (pixelBytes) {
      case 1: packedLength = packRow<1>(row, pixelCount, output); break;
      case 2: packedLength = packRow<2>(row, pixelCount, output); break;
      case 3: packedLength = packRow<3>(row, pixelCount, output); break;
      default: packedLength = packRow<4>(row, pixelCount, output); break;
    }
  }

  // The caller's buffer holds packedRowLimit bytes, which memAlloc could give in one block: the length fits 32 bits.
  const auto packedBytes = static_cast<std::uint32_t>(packedLength);
  const std::int32_t written = fileWrite(fileHandle, output, packedBytes);
  release(staging);
  release(current);
  release(previous);
  return static_cast<std::int64_t>(written) == static_cast<std::int64_t>(packedBytes) ? ResultSuccess
                                                                                       : ResultWriteFailed;
}

}  // namespace tga
