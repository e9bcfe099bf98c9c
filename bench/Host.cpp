// SPDX-License-Identifier: MIT
#include "Host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "LeanHosts.h"      // the test kit's hosts, with the module bound by name as the tests bind it
#include "RecordingHost.h"
#include "kernel_services.h"

#include <stb_image.h>
#include <stb_image_write.h>

namespace bench {

// ---------------- The module's host side

namespace {

// The sum of the row's little-endian 64-bit words (the tail bytes in place).
// Four independent accumulators, 32 bytes wide where the processor has them:
// a host that takes the row reads it at the speed of a copy, and a single
// chain of adds would cost more than the module's own work and hide it.
typedef std::uint64_t Lanes2 __attribute__((vector_size(16)));
typedef std::uint64_t Lanes4 __attribute__((vector_size(32)));

template <typename Lanes>
inline std::uint64_t wordSum(const std::uint8_t* row, std::size_t bytes, std::size_t& i) {
  constexpr std::size_t step = 4 * sizeof(Lanes);
  Lanes a = {}, b = {}, c = {}, d = {};
  for (; i + step <= bytes; i += step) {
    Lanes w0, w1, w2, w3;
    std::memcpy(&w0, row + i, sizeof w0);
    std::memcpy(&w1, row + i + sizeof(Lanes), sizeof w1);
    std::memcpy(&w2, row + i + 2 * sizeof(Lanes), sizeof w2);
    std::memcpy(&w3, row + i + 3 * sizeof(Lanes), sizeof w3);
    a += w0;
    b += w1;
    c += w2;
    d += w3;
  }
  const Lanes all = (a + b) + (c + d);
  std::uint64_t sum = 0;
  for (std::size_t k = 0; k < sizeof(Lanes) / 8; ++k) sum += all[k];
  return sum;
}

std::uint64_t wordSum2(const std::uint8_t* row, std::size_t bytes, std::size_t& i) { return wordSum<Lanes2>(row, bytes, i); }
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) std::uint64_t wordSum4(const std::uint8_t* row, std::size_t bytes, std::size_t& i) {
  return wordSum<Lanes4>(row, bytes, i);
}
const bool kWide = __builtin_cpu_supports("avx2");
#else
std::uint64_t wordSum4(const std::uint8_t* row, std::size_t bytes, std::size_t& i) { return wordSum<Lanes2>(row, bytes, i); }
const bool kWide = false;
#endif

std::uint64_t rowSum(const std::uint8_t* row, std::size_t bytes) {
  std::size_t i = 0;
  std::uint64_t sum = kWide ? wordSum4(row, bytes, i) : wordSum2(row, bytes, i);
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, row + i, 8);
    sum += word;
  }
  for (; i < bytes; ++i) sum += static_cast<std::uint64_t>(row[i]) << (8 * (i % 8));
  return sum;
}

std::uint64_t fold(std::uint64_t checksum, std::uint64_t sum) { return (checksum << 5 | checksum >> 59) ^ sum; }

// The image's color map as the palette a save hands over (a gray ramp for gray files).
void setPalette(PaletteSource& palette, const Image& image) {
  palette.size = static_cast<int32_t>(sizeof palette);
  palette.colorCount = 256;
  for (int i = 0; i < 256; ++i) {
    palette.entries[i] = PaletteEntry{image.colorMap[3 * i], image.colorMap[3 * i + 1], image.colorMap[3 * i + 2], 0};
  }
}

}  // namespace

std::uint64_t rowsChecksum(const std::uint8_t* rows, std::size_t rowBytes, int rowCount) {
  std::uint64_t checksum = 0;
  for (int r = 0; r < rowCount; ++r) checksum = fold(checksum, rowSum(rows + rowBytes * static_cast<std::size_t>(r), rowBytes));
  return checksum;
}

// The kit's lean hosts rather than its recording ones: what is timed is the
// module and a copy of each row, as a peer fills its image.
LoadResult loadWithModule(const std::string& path, int width, int height, int bitsPerPixel, std::int32_t bufferSize) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>((bitsPerPixel + 7) / 8);
  // The host's bitmap, fresh for every load as a peer's is: each row the
  // module hands over is copied into it, in the order the file stores them.
  auto* rows = static_cast<std::uint8_t*>(std::malloc(rowBytes * static_cast<std::size_t>(height)));
  if (rows == nullptr) return {ResultNoMemory, 0};
  tgatest::CopyingLoadHost host(rows, rowBytes, height);
  host.bitmap.width = width;
  host.bitmap.height = height;
  host.bitmap.bitsPerPixel = bitsPerPixel;
  const LoadResult seen{host.load(path.c_str(), bufferSize, 0, height), host.delivered};
  std::free(rows);
  return seen;
}

std::int32_t saveWithModule(const Image& image, const std::string& path, bool rle) {
  // The source bitmap is bottom-up, so rows go 0, 1, ... as they sit in memory.
  tgatest::MemorySaveHost host(image.pixels.data(), image.rowBytes(), image.height, image.width, image.height,
                               8 * image.bytesPerPixel, OrientationBottomUp);
  setPalette(host.palette, image);
  return host.save(path.c_str(), 8 * image.bytesPerPixel, rle ? FormatTgaRle : FormatTga);
}

std::string checkLoadWithModule(const std::string& path, const Image& image) {
  tgatest::LoadHost host(8 * image.bytesPerPixel);
  host.bitmap = BitmapDescriptor{};  // as loadWithModule hands it over
  host.bitmap.width = image.width;
  host.bitmap.height = image.height;
  host.bitmap.bitsPerPixel = 8 * image.bytesPerPixel;
  host.keepRows = false;
  host.stopAtCall = image.height;  // a row more than the file has
  host.stopWith = tgatest::CopyingLoadHost::kTooManyRows;
  int differing = -1;
  host.onRow = [&](const std::uint8_t* row) {
    const int n = host.delivered();
    if (differing < 0 && n < image.height && std::memcmp(row, image.row(n), image.rowBytes()) != 0) differing = n;
  };
  const std::int32_t result = host.load(path, kLoadWindow, 0, image.height);
  if (result != ResultSuccess) return "fltLoad returned " + std::to_string(result);
  if (!host.problems.empty()) return "fltLoad broke the host contract: " + host.problems.front();
  if (host.delivered() != image.height) return "fltLoad delivered " + std::to_string(host.delivered()) + " rows";
  if (differing >= 0) return "fltLoad delivered other bytes in row " + std::to_string(differing);
  return {};
}

std::string checkSaveWithModule(const Image& image, const std::string& path, bool rle) {
  tgatest::SaveHost host(image.width, image.height, 8 * image.bytesPerPixel, OrientationBottomUp,
                         [&image](std::int32_t row, std::uint8_t* buffer, std::size_t) {
                           std::memcpy(buffer, image.row(row), image.rowBytes());
                         });
  host.output.orientation = OrientationBottomUp;
  setPalette(host.palette, image);
  const std::int32_t result = host.save(path, 8 * image.bytesPerPixel, rle ? FormatTgaRle : FormatTga);
  if (result != ResultSuccess) return "fltSave returned " + std::to_string(result);
  if (!host.problems.empty()) return "fltSave broke the host contract: " + host.problems.front();
  return {};
}

// ---------------- Plain reads and writes

namespace {

constexpr std::size_t kWindowBytes = kLoadWindow;
constexpr std::size_t kHeaderBytes = 18;

// One buffer per piece size, 64-byte aligned plus the misalignment asked for.
std::uint8_t* pieceBuffer(std::size_t piece, std::size_t misalign) {
  static AlignedBytes buffer;
  if (buffer.size() < piece + misalign) buffer = AlignedBytes(piece + misalign);
  return buffer.data() + misalign;
}

}  // namespace

std::size_t readFile(const std::string& path, std::size_t piece, std::size_t misalign) {
  std::uint8_t* buffer = pieceBuffer(piece, misalign);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t total = 0;
  ssize_t got;
  while ((got = ::read(fd, buffer, piece)) > 0) total += static_cast<std::size_t>(got);
  ::close(fd);
  return total;
}

std::size_t writeFile(const std::string& path, const std::uint8_t* data, std::size_t size, std::size_t piece) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  std::size_t total = 0;
  while (total < size) {
    const ssize_t put = ::write(fd, data + total, std::min(piece, size - total));
    if (put <= 0) break;
    total += static_cast<std::size_t>(put);
  }
  ::close(fd);
  return total;
}

std::size_t writeRows(const std::string& path, const std::uint8_t* data, std::size_t headerBytes, std::size_t rowBytes,
                      int rowCount) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  std::size_t total = 0;
  if (::write(fd, data, headerBytes) == static_cast<ssize_t>(headerBytes)) {
    total = headerBytes;
    for (int r = 0; r < rowCount; ++r) {
      if (::write(fd, data + total, rowBytes) != static_cast<ssize_t>(rowBytes)) break;
      total += rowBytes;
    }
  }
  ::close(fd);
  return total;
}

std::uint64_t readRows(const std::string& path, std::size_t headerBytes, std::size_t rowBytes, int rowCount, bool verify) {
  static AlignedBytes header, window, row;
  if (header.size() < headerBytes) header = AlignedBytes(headerBytes);
  if (window.size() < kWindowBytes) window = AlignedBytes(kWindowBytes);
  // The row buffer 64 bytes into a page: the bitmap from malloc starts 16
  // bytes into one, and a copy to 1 to 31 bytes further into a page than its
  // source runs several times slower (see "Kernel checks").
  if (row.size() < rowBytes + 64) row = AlignedBytes(rowBytes + 64);
  std::uint8_t* const rowBuffer = row.data() + 64;
  auto* bitmap = static_cast<std::uint8_t*>(std::malloc(rowBytes * static_cast<std::size_t>(rowCount)));
  if (bitmap == nullptr) return 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::free(bitmap);
    return 0;
  }
  int rows = 0;
  if (::read(fd, header.data(), headerBytes) == static_cast<ssize_t>(headerBytes)) {
    std::size_t held = 0, at = 0, filled = 0;
    for (; rows < rowCount; ++rows) {
      for (filled = 0; filled < rowBytes;) {
        if (at == held) {
          const ssize_t got = ::read(fd, window.data(), kWindowBytes);
          if (got <= 0) break;
          held = static_cast<std::size_t>(got);
          at = 0;
        }
        const std::size_t take = std::min(rowBytes - filled, held - at);
        std::memcpy(rowBuffer + filled, window.data() + at, take);
        filled += take;
        at += take;
      }
      if (filled < rowBytes) break;
      std::memcpy(bitmap + rowBytes * static_cast<std::size_t>(rows), rowBuffer, rowBytes);
    }
  }
  ::close(fd);
  const std::uint64_t checksum = verify ? rowsChecksum(bitmap, rowBytes, rows) : static_cast<std::uint64_t>(rows);
  std::free(bitmap);
  return checksum;
}

std::size_t writeSameRow(const std::string& path, const std::uint8_t* row, std::size_t rowBytes, int rowCount, bool kernel) {
  const auto bytes = static_cast<std::uint32_t>(rowBytes);
  std::size_t total = 0;
  if (kernel) {
    const std::int32_t file = fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE | ORAVIK_OPEN_CREATE, ORAVIK_PERMISSION_WRITE);
    if (file < 0) return 0;
    if (fileWrite(file, row, kHeaderBytes) == static_cast<std::int32_t>(kHeaderBytes)) {
      total = kHeaderBytes;
      for (int r = 0; r < rowCount && fileWrite(file, row, bytes) == static_cast<std::int32_t>(bytes); ++r) total += rowBytes;
    }
    fileClose(file);
    return total;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  if (::write(fd, row, kHeaderBytes) == static_cast<ssize_t>(kHeaderBytes)) {
    total = kHeaderBytes;
    for (int r = 0; r < rowCount && ::write(fd, row, rowBytes) == static_cast<ssize_t>(rowBytes); ++r) total += rowBytes;
  }
  ::close(fd);
  return total;
}

// ---------------- stb_image

bool loadWithStb(const std::string& path) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 0);
  if (pixels == nullptr) return false;
  stbi_image_free(pixels);
  return true;
}

StbImage toStbLayout(const Image& image) {
  StbImage out;
  out.width = image.width;
  out.height = image.height;
  out.channels = image.bytesPerPixel;
  out.pixels = AlignedBytes(image.pixelBytes());
  const std::size_t rowBytes = image.rowBytes();
  for (int r = 0; r < image.height; ++r) {
    // stb writes its last row first, so the file stores the same rows in the same order as ours.
    std::uint8_t* to = out.pixels.data() + rowBytes * static_cast<std::size_t>(image.height - 1 - r);
    std::memcpy(to, image.row(r), rowBytes);
    if (image.bytesPerPixel >= 3) {
      for (std::size_t i = 0; i < rowBytes; i += static_cast<std::size_t>(image.bytesPerPixel)) std::swap(to[i], to[i + 2]);
    }
  }
  return out;
}

bool saveWithStb(const StbImage& image, const std::string& path, bool rle) {
  stbi_write_tga_with_rle = rle ? 1 : 0;
  return stbi_write_tga(path.c_str(), image.width, image.height, image.channels, image.pixels.data()) != 0;
}

}  // namespace bench
