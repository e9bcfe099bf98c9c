// SPDX-License-Identifier: MIT
// fltLoad on arbitrary bytes, with the destination bitmap, bufferSize, the row
// range, a stopping row callback and one kernel fault taken from the input.
// Every delivered row must equal the file bytes an independent reading finds
// for it, the flags and indices must follow the delivery, and without a fault
// the result must be exactly the one the file calls for.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "RecordingHost.h"
#include "oravik_test.h"

using namespace tgafuzz;

namespace {

bool validBitmapDepth(std::int32_t depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = scratchFile("load.tga");
  Tail tail(data, size, LoadParams::kBytes);
  const LoadParams params = LoadParams::read(tail);
  const std::uint8_t* file = tail.body();
  const std::size_t fileSize = tail.bodySize();
  writeScratch(path, file, fileSize);

  const Layout layout = readLayout(file, fileSize);
  std::int32_t firstRow = 0;
  std::int32_t rowCount = 0;
  params.range(firstRow, rowCount);
  ReferenceRows reference = referenceRows(layout, file, fileSize, firstRow, rowCount);
  const std::int32_t bufferSize = params.effectiveBufferSize(layout.compressed);
  // A row window of no bytes reads nothing: no row that holds a byte arrives.
  if (!layout.compressed && bufferSize == 0 && layout.rowBytes() != 0) reference.rows.clear();

  tgatest::LoadHost host;
  host.entry = fltLoad;
  BitmapDescriptor& bitmap = host.bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  bitmap.width = params.bitmapWidth();
  bitmap.bitsPerPixel = params.bitmapDepth();
  bitmap.orientation = 77;
  bitmap.colorOrder = 77;
  bitmap.colorCount = -5;
  host.rowBytes = layout.rowBytes();
  host.keepRows = false;
  const std::int64_t stopAt = params.stopRow == 0xFF ? -1 : params.stopRow;
  host.stopAtCall = static_cast<int>(stopAt);
  host.stopWith = params.stopValue();
  // Each row is checked as it arrives: reading every byte also lets the
  // sanitizer see a row buffer that is too small.
  host.onRow = [&](const std::uint8_t* row) {
    const auto index = static_cast<std::size_t>(host.delivered());
    if (index >= reference.rows.size()) {
      fail("a row was delivered that the file does not hold in full", static_cast<long long>(index),
           static_cast<long long>(reference.rows.size()));
    }
    const Bytes& want = reference.rows[index];
    if (want.size() != host.rowBytes) fail("reference row size", static_cast<long long>(want.size()), static_cast<long long>(host.rowBytes));
    if (host.rowBytes != 0 && std::memcmp(row, want.data(), host.rowBytes) != 0) {
      fail("a delivered row differs from the file's bytes");
    }
  };

  params.fault.arm();
  const std::int32_t result = host.load(path, bufferSize, firstRow, rowCount);
  const bool faulted = oravikFaultTriggered() != 0;
  oravikResetFaults();
  requireClean("fltLoad");
  if (!host.problems.empty()) fail(host.problems.front().c_str());
  const std::int64_t delivered = host.delivered();
  const std::int32_t uncompressedFlag = layout.compressed ? 0 : RowFlagUncompressed;
  for (std::int64_t k = 0; k < delivered; ++k) {
    const auto at = static_cast<std::size_t>(k);
    if (host.indices[at] != k) fail("row index", host.indices[at], k);
    std::int32_t expectFlags = RowFlagAlways | uncompressedFlag;
    if (k == 0) expectFlags |= RowFlagFirst;
    if (k == reference.wanted - 1) expectFlags |= RowFlagLast;
    if (host.flags[at] != expectFlags) fail("row flags", host.flags[at], expectFlags);
  }

  const bool stopped = stopAt >= 0 && delivered == stopAt + 1;
  if (stopped) {
    if (result != host.stopWith) fail("a stopping callback's result was not returned", result, host.stopWith);
    return 0;
  }
  if (!validBitmapDepth(bitmap.bitsPerPixel)) {
    if (result != ResultBadBitsPerPixel) fail("destination depth refused with another code", result, ResultBadBitsPerPixel);
    if (delivered != 0) fail("rows delivered to a refused bitmap");
    return 0;
  }
  if (result == ResultSuccess) {
    if (delivered != reference.wanted) fail("rows delivered on success", delivered, reference.wanted);
    require(bitmap.orientation == (layout.topDown ? OrientationTopDown : OrientationBottomUp), "orientation");
    require(bitmap.colorOrder == 0 || bitmap.colorOrder == 1, "color order");
    require(bitmap.colorCount >= 0 && bitmap.colorCount <= 256, "color count");
  }

  std::int32_t alternative = 0;
  const std::int32_t beforeRows = expectedBeforeRows(layout, fileSize, &alternative);
  const bool rowsShort = static_cast<std::int64_t>(reference.rows.size()) < reference.wanted;
  const std::int32_t expected = beforeRows != ResultSuccess ? beforeRows : rowsShort ? ResultReadFailed : ResultSuccess;

  // An armed fault that never fired leaves a fault-free run, checked as one.
  if (!faulted) {
    if (result != expected && result != alternative) fail("fltLoad result", result, expected);
    if (expected == ResultReadFailed && beforeRows == ResultSuccess &&
        delivered != static_cast<std::int64_t>(reference.rows.size())) {
      fail("rows delivered before a file cut short", delivered, static_cast<long long>(reference.rows.size()));
    }
    return 0;
  }
  // With a fault the result may also be the fault's; rows were checked as they came.
  requireOneOf(result, {expected, alternative, ResultNoMemory, ResultReadFailed, ResultBadFormat}, "fltLoad with a fault");
  if (result == ResultSuccess && expected != ResultSuccess) fail("success reported for a file that cannot load");
  return 0;
}
