// SPDX-License-Identifier: MIT
// Helpers shared by the load tests: kernel files for the stage tests, and RLE
// packet streams written by hand (with the kit's packet writer) alongside the
// pixels they stand for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TgaBuilder.h"
#include "kernel_services.h"

namespace loadtest {

using tgatest::Bytes;

// A file opened read-only through the kernel, closed at the end of the scope.
class KernelFile {
 public:
  explicit KernelFile(const std::string& path)
      : handle_(fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ)) {
    EXPECT_GE(handle_, 0) << path;
  }
  ~KernelFile() { fileClose(handle_); }
  KernelFile(const KernelFile&) = delete;
  KernelFile& operator=(const KernelFile&) = delete;

  int32_t handle() const { return handle_; }
  int64_t position() const { return fileSeek(handle_, 0, ORAVIK_SEEK_CURRENT); }

 private:
  int32_t handle_;
};

// An RLE packet stream and, beside it, the pixel values it decodes to.
struct RleStream {
  int pixelSize;
  Bytes bytes;   // the packets as stored
  Bytes pixels;  // what they stand for, pixelSize bytes per pixel

  explicit RleStream(int size) : pixelSize(size) {}

  RleStream& run(int count, const Bytes& value) {
    tgatest::appendRun(bytes, count, value.data(), value.size());
    for (int i = 0; i < count; ++i) pixels.insert(pixels.end(), value.begin(), value.end());
    return *this;
  }
  RleStream& raw(const Bytes& values) {
    tgatest::appendRaw(bytes, static_cast<int>(values.size() / static_cast<size_t>(pixelSize)), values);
    pixels.insert(pixels.end(), values.begin(), values.end());
    return *this;
  }
  // Raw packets of patterned pixels until the stream is exactly `length` bytes
  // long, so that the next packet starts at a chosen offset (say, the last
  // byte of a window). Needs at least 1 + pixelSize bytes to go.
  RleStream& fillTo(size_t length, uint32_t seed = 7) {
    const size_t total = length - bytes.size();
    const size_t p = static_cast<size_t>(pixelSize);
    // k packets of 1 + m_i * p bytes: total = k + p * sum(m_i), 1 <= m_i <= 128.
    size_t k = std::max<size_t>(1, (total + 128 * p) / (1 + 128 * p));
    while ((total - k) % p != 0) ++k;
    size_t pixelsLeft = (total - k) / p;
    EXPECT_GE(pixelsLeft, k) << "filler too short";
    Bytes values = tgatest::patternBytes(pixelsLeft * p, seed);
    size_t at = 0;
    for (size_t i = 0; i < k; ++i) {
      const size_t m = i + 1 == k ? pixelsLeft : std::min<size_t>(128, pixelsLeft - (k - i - 1));
      raw(Bytes(values.begin() + static_cast<std::ptrdiff_t>(at * p),
                values.begin() + static_cast<std::ptrdiff_t>((at + m) * p)));
      at += m;
      pixelsLeft -= m;
    }
    EXPECT_EQ(bytes.size(), length);
    return *this;
  }
  size_t pixelCount() const { return pixels.size() / static_cast<size_t>(pixelSize); }
};

// Pixels with runs of many lengths (1 to well over 128) among unrepeated ones.
inline Bytes pixelsWithRuns(size_t count, int pixelSize, uint32_t seed) {
  const Bytes noise = tgatest::patternBytes(count * static_cast<size_t>(pixelSize) + 64, seed);
  static constexpr size_t kRunLengths[] = {1, 1, 1, 1, 2, 3, 1, 5, 9, 1, 40, 1, 150, 2, 128, 129, 1, 7};
  Bytes out;
  size_t next = 0;
  for (size_t i = 0; out.size() < count * static_cast<size_t>(pixelSize); ++i) {
    const size_t repeat = kRunLengths[(noise[i % noise.size()] + i) % std::size(kRunLengths)];
    for (size_t r = 0; r < repeat && out.size() < count * static_cast<size_t>(pixelSize); ++r) {
      for (int b = 0; b < pixelSize; ++b) out.push_back(noise[(next + static_cast<size_t>(b)) % noise.size()]);
    }
    next += static_cast<size_t>(pixelSize);
  }
  return out;
}

// Splits pixel bytes into rows of rowBytes.
inline std::vector<Bytes> splitRows(const Bytes& pixels, size_t rowBytes) {
  std::vector<Bytes> rows;
  for (size_t at = 0; at + rowBytes <= pixels.size() && rowBytes > 0; at += rowBytes) {
    rows.emplace_back(pixels.begin() + static_cast<std::ptrdiff_t>(at),
                      pixels.begin() + static_cast<std::ptrdiff_t>(at + rowBytes));
  }
  return rows;
}

}  // namespace loadtest
