#include "RleEncoder.h"

#include <cstddef>

#include "Kernel.h"
#include "tga_filter.h"

namespace tga {

namespace {

constexpr std::uint32_t kMaxPacketPixels = 128;

// One pixel value of 1 to 4 bytes, moved in place: a kernel call for every
// pixel would cost more than the move itself. Whole packets of raw pixels go
// through memCopy.
inline void copyPixel(std::uint8_t* to, const std::uint8_t* from, std::uint32_t pixelBytes) {
  switch (pixelBytes) {
    case 4:
      to[3] = from[3];
      [[fallthrough]];
    case 3:
      to[2] = from[2];
      [[fallthrough]];
    case 2:
      to[1] = from[1];
      [[fallthrough]];
    default:
      to[0] = from[0];
  }
}

// Appends raw packets for count pixel values lying one after the other.
std::size_t putRawPackets(std::uint8_t* output, std::size_t at, const std::uint8_t* pixels, std::uint32_t count,
                          std::uint32_t pixelBytes) {
  while (count > 0) {
    const std::uint32_t k = count < kMaxPacketPixels ? count : kMaxPacketPixels;
    output[at++] = static_cast<std::uint8_t>(k - 1);
    memCopy(output + at, pixels, k * pixelBytes);
    at += k * pixelBytes;
    pixels += k * pixelBytes;
    count -= k;
  }
  return at;
}

// Appends run packets for count copies of one pixel value.
std::size_t putRunPackets(std::uint8_t* output, std::size_t at, const std::uint8_t* pixel, std::uint32_t count,
                          std::uint32_t pixelBytes) {
  while (count > 0) {
    const std::uint32_t k = count < kMaxPacketPixels ? count : kMaxPacketPixels;
    output[at++] = static_cast<std::uint8_t>(0x80 | (k - 1));
    copyPixel(output + at, pixel, pixelBytes);
    at += pixelBytes;
    count -= k;
  }
  return at;
}

// The scan of one row of n >= 1 pixels of E bytes; returns the packed length.
// E is a constant here, so that a pixel's move takes no loop and the scan
// keeps its state in registers across the per-pixel memCompare.
template <std::uint32_t E>
std::size_t packRow(const std::uint8_t* row, std::uint32_t n, std::uint8_t* previous, std::uint8_t* current,
                    std::uint8_t* staging, std::uint8_t* output) {
  std::size_t at = 0;
  std::uint32_t staged = 0;
  std::uint32_t run = 0;  // pixels after the first of the pending run
  copyPixel(previous, row, E);
  const std::uint8_t* pixel = row + E;
  const std::uint8_t* const end = row + static_cast<std::size_t>(n) * E;
  for (; pixel != end; pixel += E) {
    copyPixel(current, pixel, E);
    if (memCompare(previous, current, E) == 0) {
      ++run;
      continue;
    }
    if (run > 0) {
      // Raw pixels wait until the run after them ends, then both are written.
      at = putRawPackets(output, at, staging, staged, E);
      at = putRunPackets(output, at, previous, run + 1, E);
      staged = 0;
      run = 0;
    } else {
      copyPixel(staging + static_cast<std::size_t>(staged) * E, previous, E);
      ++staged;
    }
    std::uint8_t* swap = previous;
    previous = current;
    current = swap;
  }
  // The row's end: a pending run takes the last pixel; otherwise the last
  // pixel is a raw packet of its own, after the raw pixels before it.
  at = putRawPackets(output, at, staging, staged, E);
  return run > 0 ? putRunPackets(output, at, previous, run + 1, E) : putRawPackets(output, at, previous, 1, E);
}

}  // namespace

std::int32_t encodeRleRow(std::int32_t fileHandle, const std::uint8_t* row, std::uint32_t rowBytes,
                          std::int32_t bitsPerPixel, std::uint8_t* output) {
  const std::uint32_t e = savedPixelBytes(bitsPerPixel);
  const std::uint32_t n = rowBytes / e;

  auto* previous = static_cast<std::uint8_t*>(allocate(1, e));
  if (previous == nullptr) return ResultNoMemory;
  auto* current = static_cast<std::uint8_t*>(allocate(1, e));
  if (current == nullptr) {
    release(previous);
    return ResultNoMemory;
  }
  // Pending raw pixels: at most n - 1 of them, as the last one is always written from `previous`.
  auto* staging = static_cast<std::uint8_t*>(allocate(rowBytes, 1));
  if (staging == nullptr) {
    release(current);
    release(previous);
    return ResultNoMemory;
  }

  std::size_t at = 0;
  if (n > 0) {
    switch (e) {
      case 1: at = packRow<1>(row, n, previous, current, staging, output); break;
      case 2: at = packRow<2>(row, n, previous, current, staging, output); break;
      case 3: at = packRow<3>(row, n, previous, current, staging, output); break;
      default: at = packRow<4>(row, n, previous, current, staging, output); break;
    }
  }

  // The caller's buffer holds packedRowLimit bytes, which memAlloc could give in one block: at fits 32 bits.
  const auto packedBytes = static_cast<std::uint32_t>(at);
  const std::int32_t written = fileWrite(fileHandle, output, packedBytes);
  release(staging);
  release(current);
  release(previous);
  return static_cast<std::int64_t>(written) == static_cast<std::int64_t>(packedBytes) ? ResultSuccess
                                                                                       : ResultWriteFailed;
}

}  // namespace tga
