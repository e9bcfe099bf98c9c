// fltSave with the source bitmap, target depth, format, the descriptors the
// begin callback supplies, the callbacks' answers, the pixels and one kernel
// fault taken from the input. The callbacks must be called in the order and
// with the arguments of the host contract, endSaveCallback exactly once; a
// file that was saved must hold exactly the fetched rows (each RLE row
// decoding on its own), and every save that succeeds must load back through
// fltLoad row for row. A begin callback may leave any of its three pointers
// null, or supply an output descriptor that disagrees with the request.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "oravik_test.h"

using namespace tgafuzz;

namespace {

struct Host {
  SaveParams params;
  std::int32_t depth = 0;  // the request's bitsPerPixel
  BitmapDescriptor source{};
  BitmapDescriptor output{};
  PaletteSource palette{};
  Bytes rowBuffer;
  std::size_t rowBytes = 0;  // bytes of one file row, by the output descriptor
  const std::uint8_t* pixels = nullptr;
  std::size_t pixelBytes = 0;
  std::vector<Bytes> fetched;
  std::int32_t nextRow = 0;
  std::int32_t rowStep = 1;
  std::int32_t beginResult = 1;
  std::int64_t stopAt = -1;
  std::int32_t stopValue = 0;
  std::uint32_t expectedBeginFlags = 0;
  std::uint32_t flagsLeft = 0;
  int beginCalls = 0;
  int fetchCalls = 0;
  int endCalls = 0;
  int context = 0;
  int userData = 0;
  // Pointers the begin callback leaves null, as a careless host might.
  bool noOutput = false, noRowBuffer = false, noPalette = false;
};

Host* gHost = nullptr;  // the callbacks check that context and user data reach them unread

std::uint8_t pixelByte(const Host& h, std::size_t index) {
  if (h.pixelBytes == 0) return static_cast<std::uint8_t>(index * 7u + 1u);
  return h.pixels[index % h.pixelBytes];
}

void fillRow(Host& h, std::int32_t row) {
  const std::size_t e = static_cast<std::size_t>(h.depth / 8);
  for (std::size_t i = 0; i < h.rowBytes; ++i) {
    std::size_t source = static_cast<std::size_t>(row) * h.rowBytes + i;
    switch (h.params.pixelMode % 3) {
      case 1: source = (static_cast<std::size_t>(row) * h.rowBytes + (i / e / 3) * e + i % e); break;  // runs of 3
      case 2: source = i % e; break;                                                                    // one color
      default: break;
    }
    h.rowBuffer[i] = pixelByte(h, source);
  }
}

std::int32_t TGAFLT_CALL onBegin(BitmapDescriptor* bitmap, BitmapDescriptor** outputDescriptor, std::int32_t bitsPerPixel,
                                 std::uint32_t* flags, std::uint8_t** rowBuffer, std::int32_t lineCount, void* context,
                                 void* userData, PaletteSource** paletteSource) {
  Host& h = *gHost;
  ++h.beginCalls;
  require(h.beginCalls == 1, "beginSaveCallback called twice");
  require(bitmap == &h.source && bitsPerPixel == h.depth && lineCount == 1, "beginSaveCallback arguments");
  require(context == &h.context && userData == &h.userData, "beginSaveCallback pass-through values");
  require(*outputDescriptor == nullptr && *rowBuffer == nullptr && *paletteSource == nullptr,
          "beginSaveCallback pointers do not start null");
  if (*flags != h.expectedBeginFlags) fail("flags handed to beginSaveCallback", *flags, h.expectedBeginFlags);
  if (!h.noOutput) *outputDescriptor = &h.output;
  if (!h.noRowBuffer) *rowBuffer = h.rowBuffer.data();
  if (!h.noPalette) *paletteSource = &h.palette;
  *flags ^= h.params.spare[0] * 0x01010101u;
  h.flagsLeft = *flags;
  return h.beginResult;
}

std::int32_t TGAFLT_CALL onFetch(BitmapDescriptor* bitmap, BitmapDescriptor* outputDescriptor, std::uint8_t* rowBuffer,
                                 std::int32_t row, std::int32_t lineCount, std::uint32_t flags, void* context,
                                 void* userData, PaletteSource* paletteSource) {
  Host& h = *gHost;
  require(h.beginCalls == 1 && h.endCalls == 0, "fetchRowCallback outside begin and end");
  require(bitmap == &h.source && outputDescriptor == &h.output && rowBuffer == h.rowBuffer.data() &&
              paletteSource == (h.noPalette ? nullptr : &h.palette) && lineCount == 1,
          "fetchRowCallback arguments");
  require(context == &h.context && userData == &h.userData, "fetchRowCallback pass-through values");
  if (flags != h.flagsLeft) fail("flags handed to fetchRowCallback", flags, h.flagsLeft);
  if (row != h.nextRow) fail("row fetched out of order", row, h.nextRow);
  if (h.fetchCalls >= h.source.height) fail("more rows fetched than the bitmap has", h.fetchCalls, h.source.height);
  h.nextRow += h.rowStep;
  const std::int64_t call = h.fetchCalls++;
  if (call == h.stopAt) return h.stopValue;
  fillRow(h, row);
  h.fetched.emplace_back(h.rowBuffer.begin(), h.rowBuffer.begin() + static_cast<std::ptrdiff_t>(h.rowBytes));
  return ResultSuccess;
}

std::int32_t TGAFLT_CALL onEnd(BitmapDescriptor* bitmap, BitmapDescriptor** outputDescriptor, std::uint32_t* flags,
                               std::uint8_t** rowBuffer, PaletteSource** paletteSource) {
  Host& h = *gHost;
  ++h.endCalls;
  require(h.beginCalls == 1 && h.endCalls == 1, "endSaveCallback not once after begin");
  require(bitmap == &h.source && *outputDescriptor == (h.noOutput ? nullptr : &h.output) &&
              *rowBuffer == (h.noRowBuffer ? nullptr : h.rowBuffer.data()) &&
              *paletteSource == (h.noPalette ? nullptr : &h.palette) && flags != nullptr,
          "endSaveCallback arguments");
  *flags = 0xDEADBEEF;  // must not reach the request
  return -12345;        // ignored
}

struct Loaded {
  std::vector<Bytes> rows;
  std::size_t rowBytes = 0;
};

std::int32_t TGAFLT_CALL onLoadedRow(void* context, BitmapDescriptor*, std::uint8_t* row, std::int32_t, std::int32_t,
                                     std::int32_t, void*) {
  Loaded& l = *static_cast<Loaded*>(context);
  l.rows.emplace_back(row, row + l.rowBytes);
  return ResultSuccess;
}

// The saved file holds the header, the color map at 8 bits, and the fetched rows.
void checkFile(const Host& h, const Bytes& file, bool compressed) {
  require(file.size() >= 18, "saved file shorter than a header");
  const bool eight = h.depth == 8;
  const std::uint8_t expectHeader[18] = {
      0,
      static_cast<std::uint8_t>(eight ? 1 : 0),
      static_cast<std::uint8_t>((eight ? 1 : 2) + (compressed ? 8 : 0)),
      0, 0,
      0, static_cast<std::uint8_t>(eight ? 1 : 0),  // 256 entries at 8 bits
      static_cast<std::uint8_t>(eight ? 24 : 0),
      0, 0, 0, 0,
      static_cast<std::uint8_t>(h.output.width & 0xFF), static_cast<std::uint8_t>((h.output.width >> 8) & 0xFF),
      static_cast<std::uint8_t>(h.output.height & 0xFF), static_cast<std::uint8_t>((h.output.height >> 8) & 0xFF),
      static_cast<std::uint8_t>(h.depth),
      0};
  require(std::memcmp(file.data(), expectHeader, 18) == 0, "saved header");
  std::size_t pos = 18;
  if (eight) {
    require(file.size() >= 18 + 768, "saved file shorter than its color map");
    for (int i = 0; i < 256; ++i) {
      const PaletteEntry& e = h.palette.entries[i];
      const std::uint8_t* m = file.data() + 18 + 3 * i;
      require(m[0] == e.blue && m[1] == e.green && m[2] == e.red, "saved color map entry");
    }
    pos += 768;
  }
  const int e = h.depth / 8;
  const int n = static_cast<int>(h.rowBytes / static_cast<std::size_t>(e));
  for (const Bytes& row : h.fetched) {
    if (compressed) {
      Bytes decoded;
      if (!decodeRle(file.data(), file.size(), pos, n, e, decoded, true)) fail("an RLE row does not decode on its own");
      require(std::equal(decoded.begin(), decoded.end(), row.begin()), "an RLE row decodes to other pixels");
    } else {
      require(file.size() - pos >= h.rowBytes, "saved file shorter than its rows");
      require(std::equal(row.begin(), row.end(), file.begin() + static_cast<std::ptrdiff_t>(pos)), "saved row bytes");
      pos += h.rowBytes;
    }
  }
  if (pos != file.size()) fail("bytes after the last row", static_cast<long long>(file.size()), static_cast<long long>(pos));
}

void loadBack(const Host& h, const std::string& path, const Bytes& file) {
  Loaded loaded;
  loaded.rowBytes = h.rowBytes;
  BitmapDescriptor bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  bitmap.width = h.output.width;
  bitmap.bitsPerPixel = h.depth;
  LoadRequest request;
  std::memset(&request, 0, sizeof request);
  request.fileName = path.c_str();
  request.bitmap = &bitmap;
  request.rowCallback = onLoadedRow;
  request.callbackContext = &loaded;
  request.bufferSize = 1 + h.params.paletteSeed * 13;
  request.firstRow = 0;
  request.rowCount = h.output.height;
  const std::int32_t result = fltLoad(&request);
  requireClean("fltLoad of a saved file");
  if (result != ResultSuccess) fail("a saved file does not load", result, ResultSuccess);
  if (loaded.rows.size() != h.fetched.size()) {
    fail("rows loaded back", static_cast<long long>(loaded.rows.size()), static_cast<long long>(h.fetched.size()));
  }
  for (std::size_t k = 0; k < loaded.rows.size(); ++k) require(loaded.rows[k] == h.fetched[k], "a row loaded back differs");
  if (h.depth == 8) {
    require(bitmap.colorCount == 256 && bitmap.colorOrder == 0 && bitmap.paletteCount == 256, "palette loaded back");
    for (int i = 0; i < 256; ++i) {
      const PaletteEntry& want = h.palette.entries[i];
      const PaletteEntry& have = bitmap.palette[i];
      require(have.blue == want.blue && have.green == want.green && have.red == want.red && have.reserved == 0,
              "palette entry loaded back");
    }
  }
  (void)file;
}

bool validDepth(std::int32_t d) { return d == 8 || d == 16 || d == 24 || d == 32; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = scratchFile("save.tga");
  Tail tail(data, size, SaveParams::kBytes);
  Host h;
  gHost = &h;
  h.params = SaveParams::read(tail);
  const SaveParams& p = h.params;
  h.pixels = tail.body();
  h.pixelBytes = tail.bodySize();

  constexpr std::size_t depths = sizeof kSaveDepths / sizeof kSaveDepths[0];
  // Mostly a depth the filter writes; now and then one it must refuse.
  h.depth = (p.depthChoice & 0x30) == 0x30 ? kSaveDepths[p.depthChoice % depths] : kSaveDepths[p.depthChoice % 4];
  const std::int32_t format = p.formatChoice % 3 == 0 ? FormatTgaRle : p.formatChoice % 3 == 1 ? FormatTga : 263;
  const bool compressed = format == FormatTgaRle;

  h.source.width = p.width % kMaxSaveWidth;
  h.source.height = (p.shape & 1) != 0 ? -1 - p.height % 3 : p.height % kMaxSaveHeight;
  h.source.bitsPerPixel = 99;  // not used by a save
  const int orientation = p.orientationChoice % 3;
  h.source.orientation = orientation == 0 ? OrientationBottomUp : orientation == 1 ? OrientationTopDown : 0;

  h.output = h.source;
  h.output.bitsPerPixel = h.depth;
  if ((p.shape & 2) != 0) h.output.width = h.source.width + p.outWidthDelta % 300;
  if ((p.shape & 4) != 0) h.output.height = h.source.height + p.outHeightDelta % 4;
  if ((p.shape & 8) != 0) h.output.bitsPerPixel = kSaveDepths[p.outDepthChoice % 4];
  if ((p.shape & 16) != 0) {
    // A size the 16-bit header fields cannot hold: above 65535 or negative.
    const std::int32_t beyond = (p.outDepthChoice & 2) != 0 ? -1 - (p.outWidthDelta & 0x7F) : 65536 + (p.outWidthDelta & 0x7F);
    if ((p.outDepthChoice & 1) != 0) h.output.width = beyond;
    else h.output.height = beyond;
  }
  const bool outputInRange =
      h.output.width >= 0 && h.output.width <= 65535 && h.output.height >= 0 && h.output.height <= 65535;
  if (outputInRange) {
    h.rowBytes = static_cast<std::size_t>(h.output.bitsPerPixel) * static_cast<std::size_t>(h.output.width) / 8;
  }
  h.rowBuffer.assign(std::max<std::size_t>(h.rowBytes, 1), 0);

  for (int i = 0; i < 256; ++i) {
    const unsigned v = static_cast<unsigned>(i) * 37u + p.paletteSeed;
    h.palette.entries[i] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 3),
                            static_cast<std::uint8_t>(v * 5u), 0xEE};
  }
  h.palette.size = -1;
  h.palette.colorCount = -1;
  // Now and then a begin callback that leaves pointers null.
  if (p.spare[1] >= 0xF0) {
    h.noOutput = (p.spare[1] & 1) != 0;
    h.noRowBuffer = (p.spare[1] & 2) != 0;
    h.noPalette = (p.spare[1] & 4) != 0;
  }

  h.beginResult = kBeginResults[p.beginChoice % (sizeof kBeginResults / sizeof kBeginResults[0])];
  h.stopAt = p.stopRow == 0xFF ? -1 : p.stopRow;
  h.stopValue = kStopValues[p.stopChoice % (sizeof kStopValues / sizeof kStopValues[0])];
  h.expectedBeginFlags = p.flags | (h.depth > 8 ? static_cast<std::uint32_t>(SaveFlagAbove8Bits) : 0u);
  h.nextRow = h.source.orientation == OrientationBottomUp ? 0 : h.source.height - 1;
  h.rowStep = h.source.orientation == OrientationBottomUp ? 1 : -1;

  SaveRequest request;
  std::memset(&request, 0, sizeof request);
  request.fileName = path.c_str();
  request.bitmap = &h.source;
  request.bitsPerPixel = h.depth;
  request.format = format;
  request.flags = p.flags;
  request.callbackContext = &h.context;
  request.callbackUserData = &h.userData;
  request.beginSaveCallback = onBegin;
  request.endSaveCallback = onEnd;
  request.fetchRowCallback = onFetch;

  removeScratch(path);
  p.fault.arm();
  const std::int32_t result = fltSave(&request);
  const bool faulted = oravikFaultTriggered() != 0;
  oravikResetFaults();
  requireClean("fltSave");
  gHost = nullptr;

  if (h.endCalls != h.beginCalls) fail("endSaveCallback calls", h.endCalls, h.beginCalls);
  if (h.beginCalls == 1 && request.flags != h.flagsLeft) fail("request flags after the save", request.flags, h.flagsLeft);

  if (!validDepth(h.depth) || h.source.height < 0) {
    // Either refusal may come first when both apply.
    if (!validDepth(h.depth)) requireOneOf(result, {ResultBadBitsPerPixel, h.source.height < 0 ? ResultBadFormat : ResultBadBitsPerPixel}, "a save at an unwritable depth");
    else requireOneOf(result, {ResultBadFormat}, "a save of a bitmap of negative height");
    require(h.beginCalls == 0, "callbacks called for a refused save");
    require(!scratchExists(path), "a file was created for a refused save");
    return 0;
  }
  require(h.beginCalls == 1, "beginSaveCallback not called");
  if (h.beginResult < 1) {
    if (result != h.beginResult) fail("a stopping begin result was not returned", result, h.beginResult);
    require(h.fetchCalls == 0 && !scratchExists(path), "a save went on after its begin callback stopped it");
    return 0;
  }
  if (h.noOutput || h.noRowBuffer || (h.depth == 8 && h.noPalette)) {
    if (result != ResultNullArgument) fail("a begin callback that left a pointer null", result, ResultNullArgument);
    require(h.fetchCalls == 0 && !scratchExists(path), "a file was created without what begin must supply");
    return 0;
  }
  if (h.output.bitsPerPixel != h.depth || h.output.height != h.source.height || !outputInRange) {
    if (result != ResultBadFormat) fail("an output descriptor unlike the file", result, ResultBadFormat);
    require(h.fetchCalls == 0 && !scratchExists(path), "a file was created for a header that would not hold");
    return 0;
  }
  const bool stopped = h.stopAt >= 0 && h.fetchCalls == h.stopAt + 1;
  if (stopped) {
    if (result != h.stopValue) fail("a stopping fetch result was not returned", result, h.stopValue);
    return 0;
  }
  if (faulted) {
    requireOneOf(result, {ResultSuccess, ResultNoMemory, ResultWriteFailed}, "fltSave with a fault");
    if (result != ResultSuccess) return 0;
  }
  if (result != ResultSuccess) fail("fltSave result", result, ResultSuccess);
  if (h.fetchCalls != h.source.height) fail("rows fetched", h.fetchCalls, h.source.height);

  const Bytes file = readScratch(path);
  checkFile(h, file, compressed);
  loadBack(h, path, file);
  return 0;
}
