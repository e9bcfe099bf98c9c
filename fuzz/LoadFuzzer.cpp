// fltLoad on arbitrary bytes, with the destination bitmap, bufferSize, the row
// range, a stopping row callback and one kernel fault taken from the input.
// Every delivered row must equal the file bytes an independent reading finds
// for it, the flags and indices must follow the delivery, and without a fault
// the result must be exactly the one the file calls for.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "oravik_test.h"

using namespace tgafuzz;

namespace {

struct Host {
  const ReferenceRows* reference = nullptr;
  std::size_t rowBytes = 0;
  std::int64_t delivered = 0;
  std::int64_t stopAt = -1;
  std::int32_t stopValue = 0;
  std::int32_t lastFlags = 0;
  std::int32_t uncompressedFlag = 0;
  bool compressed = false;
  BitmapDescriptor* bitmap = nullptr;
};

std::int32_t TGAFLT_CALL onRow(void* context, BitmapDescriptor* bitmap, std::uint8_t* row, std::int32_t flags,
                               std::int32_t rowIndex, std::int32_t lineCount, void* userData) {
  Host& host = *static_cast<Host*>(context);
  require(userData == &host.rowBytes, "rowCallback got another user-data value");
  require(bitmap == host.bitmap, "rowCallback got another bitmap");
  require(lineCount == 1, "line count");
  if (rowIndex != host.delivered) fail("row index", rowIndex, host.delivered);
  const ReferenceRows& ref = *host.reference;
  if (host.delivered >= static_cast<std::int64_t>(ref.rows.size())) {
    fail("a row was delivered that the file does not hold in full", host.delivered,
         static_cast<long long>(ref.rows.size()));
  }
  const Bytes& want = ref.rows[static_cast<std::size_t>(host.delivered)];
  if (want.size() != host.rowBytes) fail("reference row size", static_cast<long long>(want.size()), static_cast<long long>(host.rowBytes));
  // Reading every byte also lets the sanitizer see a row buffer that is too small.
  if (host.rowBytes != 0 && std::memcmp(row, want.data(), host.rowBytes) != 0) {
    fail("a delivered row differs from the file's bytes");
  }
  std::int32_t expectFlags = RowFlagAlways | host.uncompressedFlag;
  if (host.delivered == 0) expectFlags |= RowFlagFirst;
  if (host.delivered == ref.wanted - 1) expectFlags |= RowFlagLast;
  if (flags != expectFlags) fail("row flags", flags, expectFlags);
  host.lastFlags = flags;
  const std::int64_t index = host.delivered++;
  return index == host.stopAt ? host.stopValue : ResultSuccess;
}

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

  BitmapDescriptor bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  bitmap.width = params.bitmapWidth();
  bitmap.bitsPerPixel = params.bitmapDepth();
  bitmap.orientation = 77;
  bitmap.colorOrder = 77;
  bitmap.colorCount = -5;

  Host host;
  host.reference = &reference;
  host.rowBytes = layout.rowBytes();
  host.stopAt = params.stopRow == 0xFF ? -1 : params.stopRow;
  host.stopValue = params.stopValue();
  host.compressed = layout.compressed;
  host.uncompressedFlag = layout.compressed ? 0 : RowFlagUncompressed;
  host.bitmap = &bitmap;

  LoadRequest request;
  std::memset(&request, 0, sizeof request);
  request.fileName = path.c_str();
  request.bitmap = &bitmap;
  request.rowCallback = onRow;
  request.callbackUserData = &host.rowBytes;
  request.callbackContext = &host;
  request.bufferSize = bufferSize;
  request.firstRow = firstRow;
  request.rowCount = rowCount;

  params.fault.arm();
  const std::int32_t result = fltLoad(&request);
  const bool faulted = oravikFaultTriggered() != 0;
  oravikResetFaults();
  requireClean("fltLoad");

  const bool stopped = host.stopAt >= 0 && host.delivered == host.stopAt + 1;
  if (stopped) {
    if (result != host.stopValue) fail("a stopping callback's result was not returned", result, host.stopValue);
    return 0;
  }
  if (!validBitmapDepth(bitmap.bitsPerPixel)) {
    if (result != ResultBadBitsPerPixel) fail("destination depth refused with another code", result, ResultBadBitsPerPixel);
    if (host.delivered != 0) fail("rows delivered to a refused bitmap");
    return 0;
  }
  if (result == ResultSuccess) {
    if (host.delivered != reference.wanted) fail("rows delivered on success", host.delivered, reference.wanted);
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
        host.delivered != static_cast<std::int64_t>(reference.rows.size())) {
      fail("rows delivered before a file cut short", host.delivered, static_cast<long long>(reference.rows.size()));
    }
    return 0;
  }
  // With a fault the result may also be the fault's; rows were checked as they came.
  requireOneOf(result, {expected, alternative, ResultNoMemory, ResultReadFailed, ResultBadFormat}, "fltLoad with a fault");
  if (result == ResultSuccess && expected != ResultSuccess) fail("success reported for a file that cannot load");
  return 0;
}
