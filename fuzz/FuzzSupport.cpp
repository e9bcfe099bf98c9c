// SPDX-License-Identifier: MIT
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
// The process id becomes part of each scratch file name, so fuzzing processes running side by side
// do not overwrite each other's files.
#define TGAFUZZ_PID _getpid()
#else
#include <unistd.h>
#define TGAFUZZ_PID getpid()
#endif

#include "RlePackets.h"
#include "oravik_test.h"

namespace tgafuzz {

// Each failure path in this file ends the same way: print, flush, abort. The abort raises a signal
// rather than returning, so a caller may rely on the checked condition from the next statement on,
// as writeScratch does with its FILE pointer.
void fail(const char* what) {
  std::fprintf(stderr, "tgafuzz: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void fail(const char* what, long long have, long long want) {
  std::fprintf(stderr, "tgafuzz: %s: have %lld, want %lld\n", what, have, want);
  std::fflush(stderr);
  std::abort();
}

// Counts first and lists only on failure. It demands zero rather than an unchanged count, so call
// it once the target itself has closed its handles and released its blocks.
void requireClean(const char* after) {
  const int blocks = oravikLiveBlocks();
  const int files = oravikOpenFiles();
  if (blocks != 0 || files != 0) {
    std::fprintf(stderr, "tgafuzz: after %s the kernel holds %d live blocks and %d open files\n", after, blocks, files);
    OravikBlockInfo info;
    // The walk ends when the kernel has no block with index i. The tag and line printed for each
    // one tell where a leaked block was allocated.
    for (int i = 0; oravikLiveBlockInfo(i, &info) != 0; ++i) {
      std::fprintf(stderr, "  %llu bytes from %s:%d\n", static_cast<unsigned long long>(info.bytes), info.sourceTag,
                   info.sourceLine);
    }
    std::fflush(stderr);
    std::abort();
  }
}

void requireOneOf(std::int32_t result, std::initializer_list<std::int32_t> allowed, const char* what) {
  for (const std::int32_t a : allowed) {
    if (a == result) return;
  }
  std::fprintf(stderr, "tgafuzz: %s: unexpected result %d\n", what, result);
  std::fflush(stderr);
  std::abort();
}

// ---------------- Parameters ----------------

Tail::Tail(const std::uint8_t* data, std::size_t size, std::size_t paramBytes)
    : data_(data), bodySize_(size), param_(nullptr), paramLeft_(0), present_(size >= paramBytes) {
  if (present_) {
    bodySize_ = size - paramBytes;
    param_ = data + bodySize_;
    paramLeft_ = paramBytes;
  }
}

// Once the parameters are used up this returns 0 without moving the pointer, so u16 and u32 may
// run off the end halfway through a value and get zero high bytes.
std::uint8_t Tail::u8() {
  if (paramLeft_ == 0) return 0;
  --paramLeft_;
  return *param_++;
}

std::uint16_t Tail::u16() {
  // The low byte is read in a statement of its own because C++ does not fix the order in which the
  // operands of | are evaluated. Bytes 34 12 (hex) give 0x1234.
  const std::uint32_t low = u8();
  return static_cast<std::uint16_t>(low | (static_cast<std::uint32_t>(u8()) << 8));
}

std::uint32_t Tail::u32() {
  const std::uint32_t low = u16();
  // Widened before the shift: a uint16_t would promote to a signed int, and a value such as 0x8000
  // shifted by 16 does not fit there.
  return low | (static_cast<std::uint32_t>(u16()) << 16);
}

// Keeps the low 8 bits and drops the rest. The put functions write little-endian, low part first,
// which is the order Tail reads.
void putU8(Bytes& out, std::uint32_t value) { out.push_back(static_cast<std::uint8_t>(value)); }
void putU16(Bytes& out, std::uint32_t value) {
  putU8(out, value & 0xFF);
  putU8(out, (value >> 8) & 0xFF);
}
void putU32(Bytes& out, std::uint32_t value) {
  putU16(out, value & 0xFFFF);
  putU16(out, value >> 16);
}

// Takes four bytes whatever the choice, so the fields that follow keep their places when the
// mutator turns a fault on or off. Choices 160 to 255 cycle through the four real kinds: 160 gives
// AllocationOnce, 162 ShortRead, 164 AllocationOnce again. nth ends up in 1 to 16.
void Fault::read(Tail& tail) {
  const std::uint8_t choice = tail.u8();
  // Most inputs run fault-free, where the results are checked exactly.
  kind = choice < 160 ? static_cast<std::uint8_t>(None) : static_cast<std::uint8_t>(1 + (choice - 160) % (kinds - 1));
  nth = static_cast<std::uint8_t>(1 + tail.u8() % 16);
  count = tail.u16();
}

void Fault::appendTo(Bytes& out) const {
  // The inverse of read: ShortRead is 3, is written as 162, and reads back as 1 + 2 % 4 = 3. An
  // nth outside 1 to 16 would not survive the round trip.
  putU8(out, kind == None ? 0 : 160u + kind - 1u);
  putU8(out, nth - 1u);
  putU16(out, count);
}

void Fault::arm() const {
  // Resetting first keeps a fault from an earlier call from firing in this one. For None, nothing
  // is armed afterwards.
  oravikResetFaults();
  switch (kind) {
    case AllocationOnce: oravikFailAllocation(nth, OravikFailOnce); break;
    case AllocationForever: oravikFailAllocation(nth, OravikFailForever); break;
    case ShortRead: oravikShortenRead(nth, count, OravikFailOnce); break;
    case ShortWrite: oravikShortenWrite(nth, count, OravikFailOnce); break;
    default: break;
  }
}

// The order of these reads is the input format. appendTo must write the same fields in the same
// order, or saved corpus inputs and generated seeds change their meaning.
LoadParams LoadParams::read(Tail& tail) {
  LoadParams p;
  // An input too short for parameters keeps the member defaults instead of reading zeros. The
  // difference matters: stopRow stays 0xFF, which never stops, while 0 would stop at the first
  // row.
  if (!tail.present()) return p;
  p.depthChoice = tail.u8();
  p.widthMode = tail.u8();
  p.width = tail.u16();
  p.bufferSize = tail.i32();
  p.rangeMode = tail.u8();
  p.firstRow = tail.i32();
  p.rowCount = tail.i32();
  p.stopRow = tail.u8();
  p.stopChoice = tail.u8();
  p.fault.read(tail);
  p.spare = tail.u8();
  return p;
}

void LoadParams::appendTo(Bytes& out) const {
  const std::size_t start = out.size();
  putU8(out, depthChoice);
  putU8(out, widthMode);
  putU16(out, width);
  putU32(out, static_cast<std::uint32_t>(bufferSize));
  putU8(out, rangeMode);
  putU32(out, static_cast<std::uint32_t>(firstRow));
  putU32(out, static_cast<std::uint32_t>(rowCount));
  putU8(out, stopRow);
  putU8(out, stopChoice);
  fault.appendTo(out);
  putU8(out, spare);
  // Catches a field added or widened without a matching change to kBytes. Two swapped fields of
  // equal size pass this check, so compare the order with read by hand.
  if (out.size() - start != kBytes) fail("LoadParams layout", static_cast<long long>(out.size() - start), kBytes);
}

// The modulo lets every byte value pick an entry, so no input is wasted on a bad index. With 14
// depths, 255 selects index 3, which is 16 bits.
std::int32_t LoadParams::bitmapDepth() const {
  constexpr std::size_t n = sizeof kLoadDepths / sizeof kLoadDepths[0];
  return kLoadDepths[depthChoice % n];
}

std::int32_t LoadParams::bitmapWidth() const {
  switch (widthMode % 3) {
    case 1: return width;
    case 2: return -static_cast<std::int32_t>(width);
    default: return 0;
  }
}

std::int32_t LoadParams::effectiveBufferSize(bool compressed) const {
  if (compressed) return bufferSize;  // clamped by the decoder; every value is fair
  if (bufferSize >= 0 && bufferSize <= (1 << 20)) return bufferSize;
  // Folds negative and very large requests into 0 to 65536. The cast to unsigned comes first so
  // that the remainder cannot be negative: 1048577 becomes 65522, and -1 becomes 0.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bufferSize) % 65537u);
}

void LoadParams::range(std::int32_t& first, std::int32_t& count) const {
  switch (rangeMode % 3) {
    case 0:
      first = 0;
      count = 2147483647;  // every row; an overflowing end if summed in 32 bits
      break;
    case 1:
      // Keeps the low 16 bits as a signed number, so ranges stay near the size of real images and
      // still start below zero at times: 65535 becomes -1.
      first = static_cast<std::int16_t>(firstRow & 0xFFFF);
      count = static_cast<std::int16_t>(rowCount & 0xFFFF);
      break;
    default:
      first = firstRow;
      count = rowCount;
      break;
  }
}

std::int32_t LoadParams::stopValue() const {
  constexpr std::size_t n = sizeof kStopValues / sizeof kStopValues[0];
  return kStopValues[stopChoice % n];
}

// Reads on from wherever the tail stands. When an input carries both sets of parameters,
// LoadParams::read has to run first on the same Tail.
RouteParams RouteParams::read(Tail& tail) {
  RouteParams p;
  if (!tail.present()) return p;
  p.pieces = tail.u8();
  for (auto& cut : p.cuts) cut = tail.u16();
  p.readLimit = tail.u8();
  p.options = tail.u8();
  p.spare = tail.u8();
  return p;
}

void RouteParams::appendTo(Bytes& out) const {
  const std::size_t start = out.size();
  putU8(out, pieces);
  for (const auto cut : cuts) putU16(out, cut);
  putU8(out, readLimit);
  putU8(out, options);
  putU8(out, spare);
  if (out.size() - start != kBytes) fail("RouteParams layout", static_cast<long long>(out.size() - start), kBytes);
}

SaveParams SaveParams::read(Tail& tail) {
  SaveParams p;
  if (!tail.present()) return p;
  p.depthChoice = tail.u8();
  p.formatChoice = tail.u8();
  p.width = tail.u16();
  p.height = tail.u8();
  p.orientationChoice = tail.u8();
  p.shape = tail.u8();
  // The deltas are stored as unsigned bytes and reinterpreted as signed, so FF FF means -1.
  // appendTo casts them back and reproduces the same bytes.
  p.outWidthDelta = static_cast<std::int16_t>(tail.u16());
  p.outHeightDelta = static_cast<std::int8_t>(tail.u8());
  p.outDepthChoice = tail.u8();
  p.beginChoice = tail.u8();
  p.stopRow = tail.u8();
  p.stopChoice = tail.u8();
  p.flags = tail.u32();
  p.fault.read(tail);
  p.paletteSeed = tail.u8();
  p.pixelMode = tail.u8();
  for (auto& s : p.spare) s = tail.u8();
  return p;
}

void SaveParams::appendTo(Bytes& out) const {
  const std::size_t start = out.size();
  putU8(out, depthChoice);
  putU8(out, formatChoice);
  putU16(out, width);
  putU8(out, height);
  putU8(out, orientationChoice);
  putU8(out, shape);
  putU16(out, static_cast<std::uint16_t>(outWidthDelta));
  putU8(out, static_cast<std::uint8_t>(outHeightDelta));
  putU8(out, outDepthChoice);
  putU8(out, beginChoice);
  putU8(out, stopRow);
  putU8(out, stopChoice);
  putU32(out, flags);
  fault.appendTo(out);
  putU8(out, paletteSeed);
  putU8(out, pixelMode);
  for (const auto s : spare) putU8(out, s);
  if (out.size() - start != kBytes) fail("SaveParams layout", static_cast<long long>(out.size() - start), kBytes);
}

// ---------------- Scratch files ----------------

std::string scratchFile(const char* name) {
  namespace fs = std::filesystem;
  // The error_code overloads report failure through ec instead of throwing, so a missing /dev/shm
  // leads to the fallback folder rather than to an exception.
  std::error_code ec;
  fs::path dir("/dev/shm");
  if (!fs::is_directory(dir, ec)) dir = fs::temp_directory_path(ec);
  return (dir / ("tgafuzz-" + std::to_string(TGAFUZZ_PID) + "-" + name)).string();
}

void writeScratch(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fail("cannot create a scratch file");
  // An empty input skips fwrite, since its data pointer need not be usable and an empty file is
  // already there.
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  // fclose stands on the left so that it runs even after a failed write. It also flushes the
  // buffer, so a full disk may show up only here.
  if (std::fclose(f) != 0 || !ok) fail("cannot write a scratch file");
}

Bytes readScratch(const std::string& path) {
  Bytes out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) fail("cannot open a scratch file");
  std::uint8_t buffer[4096];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, f);
    out.insert(out.end(), buffer, buffer + got);
    // A short count ends the loop. A file of exactly 4096 bytes takes a second read, which returns
    // 0 and appends nothing.
    if (got < sizeof buffer) break;
  }
  std::fclose(f);
  return out;
}

bool scratchExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void removeScratch(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// ---------------- The independent reading ----------------

namespace {

int le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

bool knownImageType(int type) { return type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11; }

}  // namespace

Layout readLayout(const std::uint8_t* file, std::size_t size) {
  Layout l;
  // Shorter than the fixed header, so all fields stay zero and headerComplete stays false.
  // expectedBeforeRows looks at that flag before anything else.
  if (size < 18) return l;
  l.headerComplete = true;
  l.idLength = file[0];
  l.colorMapType = file[1];
  l.imageType = file[2];
  l.first = le16(file + 3);
  l.length = le16(file + 5);
  l.entryBits = file[7];
  l.width = le16(file + 12);
  l.height = le16(file + 14);
  l.depth = file[16];
  l.descriptor = file[17];
  // A color-mapped image that declares entries carries a color map, whatever its type byte says.
  if ((l.imageType == 1 || l.imageType == 9) && l.colorMapType == 0 && l.length != 0) l.colorMapType = 1;
  // Types 9 to 11 are the RLE forms of 1 to 3. An unknown type above 8 counts as compressed here
  // too, but expectedBeforeRows turns it down.
  l.compressed = l.imageType > 8;
  l.topDown = (l.descriptor & 0x20) != 0;
  l.rightToLeft = (l.descriptor & 0x10) != 0;
  // Rounds up to whole bytes: depth 15 takes 2, and depth 0 takes 0, which makes rowBytes 0 as
  // well.
  l.pixelBytes = (l.depth + 7) / 8;
  l.colorMapBytes = l.colorMapType == 1 ? static_cast<std::size_t>(l.length) * static_cast<std::size_t>((l.entryBits + 7) / 8) : 0;
  // The pixels follow the 18 header bytes, the image ID and the color map. The sum may lie past
  // the end of the file, so users compare it with size before reading there.
  l.pixelStart = 18 + static_cast<std::size_t>(l.idLength) + l.colorMapBytes;
  return l;
}

// The order of the checks decides which code is expected when a file has several defects, so
// moving one changes what the targets accept.
std::int32_t expectedBeforeRows(const Layout& l, std::size_t size, std::int32_t* alternative) {
  *alternative = 0x7FFFFFFF;  // none
  if (!l.headerComplete) return ResultReadFailed;
  if (l.colorMapType > 1 || !knownImageType(l.imageType)) return ResultBadFormat;
  if ((l.imageType == 1 || l.imageType == 9) && (l.depth != 8 || l.colorMapType != 1)) return ResultBadFormat;
  const bool badDepth = l.compressed && (l.depth == 0 || l.depth > 32);
  if (18 + static_cast<std::size_t>(l.idLength) > size) {
    // A pixel depth the decoder cannot hold may be refused before or after the image ID is read.
    if (badDepth) *alternative = ResultBadFormat;
    return ResultReadFailed;
  }
  // The map is examined only for depths up to 8. For deeper pixels a map that runs past the end
  // shows up later, as rows that referenceRows cannot find.
  if (l.colorMapType == 1 && l.length > 0 && l.depth <= 8) {
    // Both limits are needed: 257 one-byte entries fit in 1024 bytes but are too many, and 200
    // entries of 6 bytes are few enough but take 1200.
    if (l.colorMapBytes > 1024 || l.length > 256) return ResultBadFormat;
    if (l.pixelStart > size) return ResultBadFormat;  // a color map cut short
  }
  if (badDepth) return ResultBadFormat;
  return ResultSuccess;
}

namespace {

// A stored row of a right-to-left file as it reads left to right.
Bytes leftToRight(const Bytes& row, std::size_t pixelBytes) {
  Bytes out;
  out.reserve(row.size());
  // Copies whole pixels from the last to the first, keeping the byte order inside each. A 6-byte
  // row of 3-byte pixels yields bytes 3 to 5, then 0 to 2. The test for pixelBytes 0 is what ends
  // the loop for such rows, as the step would be 0.
  for (std::size_t at = row.size(); pixelBytes != 0 && at >= pixelBytes; at -= pixelBytes) {
    out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(at - pixelBytes),
               row.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return out;
}

ReferenceRows storedRows(const Layout& l, const std::uint8_t* file, std::size_t size, std::int32_t firstRow,
                         std::int32_t rowCount) {
  ReferenceRows ref;
  const std::size_t rowBytes = l.rowBytes();
  if (l.compressed) {
    // A compressed file is expected in full: the requested range is not used on this path.
    ref.wanted = l.height;
    // One reader serves all rows, so a packet that crosses a row boundary continues in the next
    // row.
    tgatest::RleReader packets;
    packets.pos = l.pixelStart;
    for (int r = 0; r < l.height; ++r) {
      Bytes row;
      row.reserve(rowBytes);
      bool whole = true;
      for (int x = 0; x < l.width && whole; ++x) {
        whole = packets.next(file, size, static_cast<std::size_t>(l.pixelBytes), row);
      }
      // A row cut short is dropped, and nothing after it can be located. The caller sees this as
      // fewer rows than wanted.
      if (!whole) break;
      ref.rows.push_back(std::move(row));
    }
    return ref;
  }
  const std::int64_t a = std::max<std::int64_t>(firstRow, 0);
  // The end is summed in 64 bits because range() may ask for 2147483647 rows. A range of first -2
  // and count 5 is clipped to rows 0 to 2.
  const std::int64_t b = std::min<std::int64_t>(static_cast<std::int64_t>(firstRow) + rowCount, l.height);
  if (a >= b) return ref;
  ref.wanted = b - a;
  // Ranges count from the top of the image, while a bottom-up file stores the last row first. For
  // height 10 and rows 2 to 4, a top-down file starts at stored row 2 and a bottom-up one at 10 -
  // 5 = 5.
  const std::int64_t start = l.topDown ? a : l.height - b;
  for (std::int64_t k = 0; k < ref.wanted; ++k) {
    const std::size_t offset = l.pixelStart + static_cast<std::size_t>(start + k) * rowBytes;
    // offset is compared with size before the subtraction, which would otherwise wrap around. Rows
    // of no bytes are held by any file, so they skip the test.
    if (rowBytes != 0 && (offset > size || size - offset < rowBytes)) break;
    ref.rows.emplace_back(file + (rowBytes == 0 ? 0 : offset), file + (rowBytes == 0 ? 0 : offset + rowBytes));
  }
  return ref;
}

}  // namespace

ReferenceRows referenceRows(const Layout& l, const std::uint8_t* file, std::size_t size, std::int32_t firstRow,
                            std::int32_t rowCount) {
  ReferenceRows ref = storedRows(l, file, size, firstRow, rowCount);
  if (l.rightToLeft) {
    // Only the pixels within each row are turned round. The order of the rows and the wanted count
    // stay as storedRows set them.
    for (Bytes& row : ref.rows) row = leftToRight(row, static_cast<std::size_t>(l.pixelBytes));
  }
  return ref;
}

}  // namespace tgafuzz
