// SPDX-License-Identifier: MIT
// Shared by the fuzz targets, their replayer and the seed generator: the
// layout of the request parameters carried in an input, scratch files, the
// kernel-accounting check, and an independent reading of a TGA file that the
// targets compare the module's rows and results with. The hosts and the RLE
// packets come from the test kit (tests/support), which needs no GoogleTest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tga_filter.h"

namespace tgafuzz {

using Bytes = std::vector<std::uint8_t>;

// Reports the broken invariant and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char* what);
[[noreturn]] void fail(const char* what, long long have, long long want);
inline void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

// Aborts unless the kernel holds no live block and no open file.
void requireClean(const char* after);

// Aborts when `result` is not one of `allowed`.
void requireOneOf(std::int32_t result, std::initializer_list<std::int32_t> allowed, const char* what);

// Request parameters come from the last bytes of an input, the file (or the
// pixel source) from the bytes before them, so that the mutator can change
// either without shifting the other. Reads past the parameters give 0.
class Tail {
 public:
  Tail(const std::uint8_t* data, std::size_t size, std::size_t paramBytes);
  bool present() const { return present_; }
  const std::uint8_t* body() const { return data_; }
  std::size_t bodySize() const { return bodySize_; }
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

 private:
  const std::uint8_t* data_;
  std::size_t bodySize_;
  const std::uint8_t* param_;
  std::size_t paramLeft_;
  bool present_;
};

void putU8(Bytes& out, std::uint32_t value);
void putU16(Bytes& out, std::uint32_t value);
void putU32(Bytes& out, std::uint32_t value);

// A fault armed in the kernel for one call of the module.
struct Fault {
  enum Kind : std::uint8_t { None = 0, AllocationOnce, AllocationForever, ShortRead, ShortWrite, kinds };
  std::uint8_t kind = None;
  std::uint8_t nth = 1;     // 1 = the first call of that kind
  std::uint16_t count = 0;  // bytes the shortened read or write still moves

  void read(Tail& tail);
  void appendTo(Bytes& out) const;
  void arm() const;  // clears every other fault first
  bool any() const { return kind != None; }
};

// fltLoad: the destination bitmap and the request, taken from the input.
struct LoadParams {
  static constexpr std::size_t kBytes = 24;
  std::uint8_t depthChoice = 5;  // index into kLoadDepths
  std::uint8_t widthMode = 0;    // 0: width 0; 1: +width; 2: -width
  std::uint16_t width = 0;
  std::int32_t bufferSize = 4096;
  std::uint8_t rangeMode = 0;    // 0: every row; 1: small signed range; 2: raw int32 range
  std::int32_t firstRow = 0;
  std::int32_t rowCount = 0;
  std::uint8_t stopRow = 0xFF;   // the row callback stops at this delivered row (0xFF: never)
  std::uint8_t stopChoice = 0;   // index into kStopValues
  Fault fault;
  std::uint8_t spare = 0;

  static LoadParams read(Tail& tail);
  void appendTo(Bytes& out) const;
  std::int32_t bitmapDepth() const;
  std::int32_t bitmapWidth() const;
  // The bufferSize handed to fltLoad. An uncompressed load allocates what the
  // host asks for, so the harness keeps those windows small.
  std::int32_t effectiveBufferSize(bool compressed) const;
  void range(std::int32_t& first, std::int32_t& count) const;
  std::int32_t stopValue() const;
};

// fltSave: the source bitmap, the descriptors and the callback answers.
struct SaveParams {
  static constexpr std::size_t kBytes = 27;
  std::uint8_t depthChoice = 2;   // index into kSaveDepths (0..3 valid)
  std::uint8_t formatChoice = 0;  // 0: FormatTgaRle; 1: FormatTga; 2: another value
  std::uint16_t width = 5;        // source width, bounded by kMaxSaveWidth
  std::uint8_t height = 3;        // source height, bounded by kMaxSaveHeight
  std::uint8_t orientationChoice = 0;  // 0: bottom-up; 1: top-down; 2: another value
  std::uint8_t shape = 0;         // bits: 1 negative source height; 2 output width differs;
                                  //       4 output height differs; 8 output depth differs;
                                  //       16 output size beyond 16 bits
  std::int16_t outWidthDelta = 0;
  std::int8_t outHeightDelta = 0;
  std::uint8_t outDepthChoice = 0;
  std::uint8_t beginChoice = 0;   // index into kBeginResults
  std::uint8_t stopRow = 0xFF;    // the fetch callback stops at this call (0xFF: never)
  std::uint8_t stopChoice = 0;    // index into kStopValues
  std::uint32_t flags = 0;
  Fault fault;
  std::uint8_t paletteSeed = 0;
  std::uint8_t pixelMode = 0;     // 0: bytes as given; 1: runs of the given bytes; 2: all equal
  std::uint8_t spare[3] = {};

  static SaveParams read(Tail& tail);
  void appendTo(Bytes& out) const;
};

// The memory routes of one input (MemoryRouteFuzzer): how a stream receives
// the file's bytes, how a callback-backed file answers reads, and what is
// saved. Follows the LoadParams at the end of an input.
struct RouteParams {
  static constexpr std::size_t kBytes = 12;
  std::uint8_t pieces = 0;         // 1 + pieces % 8 appends to the stream
  std::uint16_t cuts[4] = {};      // bytes of the appends but the last, cycled, each cut to what is left
  std::uint8_t readLimit = 0;      // callbacks: at most this many bytes a call (0: as many as asked)
  std::uint8_t options = 0;        // bits: 1 callbacks' size unknown; 2 save without RLE
  std::uint8_t spare = 0;

  static RouteParams read(Tail& tail);
  void appendTo(Bytes& out) const;
  int pieceCount() const { return 1 + pieces % 8; }
};

inline constexpr std::int32_t kLoadDepths[] = {1, 4, 8, 16, 24, 32, 0, 2, -1, 15, 33, 64, 255, -2147483647 - 1};
inline constexpr std::int32_t kSaveDepths[] = {8, 16, 24, 32, 0, 4, 15, 64};
inline constexpr std::int32_t kStopValues[] = {0, 2, -3, -100, -2147483647 - 1, 2147483647, -9, -1};
inline constexpr std::int32_t kBeginResults[] = {1, 2, 2147483647, 0, -1, -2147483647 - 1};
inline constexpr int kMaxSaveWidth = 520;
inline constexpr int kMaxSaveHeight = 12;

// A path private to this process, in a RAM-backed folder when there is one.
std::string scratchFile(const char* name);
void writeScratch(const std::string& path, const std::uint8_t* data, std::size_t size);
Bytes readScratch(const std::string& path);
bool scratchExists(const std::string& path);
void removeScratch(const std::string& path);

// An independent reading of a TGA file: what a load of it must give.
struct Layout {
  bool headerComplete = false;
  int idLength = 0, colorMapType = 0, imageType = 0, first = 0, length = 0, entryBits = 0;
  int width = 0, height = 0, depth = 0, descriptor = 0;
  bool compressed = false;
  bool topDown = false;      // descriptor bit 5: the first stored row is the top row
  bool rightToLeft = false;  // descriptor bit 4: rows are stored right to left and arrive reversed
  int pixelBytes = 0;
  std::size_t colorMapBytes = 0;
  std::size_t pixelStart = 0;
  std::size_t rowBytes() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(pixelBytes); }
};
Layout readLayout(const std::uint8_t* file, std::size_t size);

// The result a fault-free load of a file gives before any row is read, or
// ResultSuccess when it gets as far as the rows. A second acceptable code,
// where the order of two checks is the implementer's, goes in `alternative`.
std::int32_t expectedBeforeRows(const Layout& layout, std::size_t size, std::int32_t* alternative);

// Rows of the image in file order, as far as the file holds them whole, each
// left to right (the pixels of a right-to-left file's rows reversed).
struct ReferenceRows {
  std::vector<Bytes> rows;  // rows the file holds in full, in file order, from the first delivered one
  std::int64_t wanted = 0;  // rows the load is to deliver
};
ReferenceRows referenceRows(const Layout& layout, const std::uint8_t* file, std::size_t size, std::int32_t firstRow,
                            std::int32_t rowCount);

}  // namespace tgafuzz
