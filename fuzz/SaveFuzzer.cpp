// SPDX-License-Identifier: MIT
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
#include "RecordingHost.h"
#include "TgaBuilder.h"
#include "oravik_test.h"

using namespace tgafuzz;

namespace {

// What the input asks of the save, beside the kit's recording host, which
// supplies the callbacks and checks their arguments.
struct Host {
  Host(const SaveParams& p, std::int32_t width, std::int32_t height, std::int32_t orientation)
      : params(p), kit(width, height, 99, orientation) {}  // the source depth is not used by a save

  SaveParams params;
  tgatest::SaveHost kit;
  std::int32_t depth = 0;    // the request's bitsPerPixel
  std::size_t rowBytes = 0;  // bytes of one file row, by the output descriptor
  const std::uint8_t* pixels = nullptr;
  std::size_t pixelBytes = 0;
};

std::uint8_t pixelByte(const Host& h, std::size_t index) {
  if (h.pixelBytes == 0) return static_cast<std::uint8_t>(index * 7u + 1u);
  return h.pixels[index % h.pixelBytes];
}

void fillRow(const Host& h, std::int32_t row, std::uint8_t* buffer) {
  const std::size_t e = static_cast<std::size_t>(h.depth / 8);
  for (std::size_t i = 0; i < h.rowBytes; ++i) {
    std::size_t source = static_cast<std::size_t>(row) * h.rowBytes + i;
    switch (h.params.pixelMode % 3) {
      case 1: source = (static_cast<std::size_t>(row) * h.rowBytes + (i / e / 3) * e + i % e); break;  // runs of 3
      case 2: source = i % e; break;                                                                    // one color
      default: break;
    }
    buffer[i] = pixelByte(h, source);
  }
}

// The saved file holds the header, the color map at 8 bits, and the fetched rows.
void checkFile(const Host& h, const Bytes& file, bool compressed) {
  require(file.size() >= 18, "saved file shorter than a header");
  const bool eight = h.depth == 8;
  tgatest::TgaBuilder expect;
  expect.imageType((eight ? 1 : 2) + (compressed ? 8 : 0)).size(h.kit.output.width, h.kit.output.height).depth(h.depth);
  if (eight) expect.colorMapType(1).colorMapFields(0, 256, 24);
  require(std::memcmp(file.data(), expect.header.data(), 18) == 0, "saved header");
  std::size_t pos = 18;
  if (eight) {
    require(file.size() >= 18 + 768, "saved file shorter than its color map");
    for (int i = 0; i < 256; ++i) {
      const PaletteEntry& e = h.kit.palette.entries[i];
      const std::uint8_t* m = file.data() + 18 + 3 * i;
      require(m[0] == e.blue && m[1] == e.green && m[2] == e.red, "saved color map entry");
    }
    pos += 768;
  }
  const int e = h.depth / 8;
  const int n = static_cast<int>(h.rowBytes / static_cast<std::size_t>(e));
  for (const Bytes& row : h.kit.fetched) {
    if (compressed) {
      Bytes decoded;
      if (!tgatest::decodeRle(file.data(), file.size(), pos, static_cast<std::size_t>(n), static_cast<std::size_t>(e), decoded, true)) {
        fail("an RLE row does not decode on its own");
      }
      require(std::equal(decoded.begin(), decoded.end(), row.begin()), "an RLE row decodes to other pixels");
    } else {
      require(file.size() - pos >= h.rowBytes, "saved file shorter than its rows");
      require(std::equal(row.begin(), row.end(), file.begin() + static_cast<std::ptrdiff_t>(pos)), "saved row bytes");
      pos += h.rowBytes;
    }
  }
  if (pos != file.size()) fail("bytes after the last row", static_cast<long long>(file.size()), static_cast<long long>(pos));
}

void loadBack(const Host& h, const std::string& path) {
  tgatest::LoadHost loaded;
  loaded.entry = fltLoad;
  loaded.rowBytes = h.rowBytes;
  BitmapDescriptor& bitmap = loaded.bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  bitmap.width = h.kit.output.width;
  bitmap.bitsPerPixel = h.depth;
  const std::int32_t result = loaded.load(path, 1 + h.params.paletteSeed * 13, 0, h.kit.output.height);
  requireClean("fltLoad of a saved file");
  if (!loaded.problems.empty()) fail(loaded.problems.front().c_str());
  if (result != ResultSuccess) fail("a saved file does not load", result, ResultSuccess);
  const std::vector<Bytes>& fetched = h.kit.fetched;
  if (loaded.rows.size() != fetched.size()) {
    fail("rows loaded back", static_cast<long long>(loaded.rows.size()), static_cast<long long>(fetched.size()));
  }
  for (std::size_t k = 0; k < loaded.rows.size(); ++k) require(loaded.rows[k] == fetched[k], "a row loaded back differs");
  if (h.depth == 8) {
    require(bitmap.colorCount == 256 && bitmap.colorOrder == 0 && bitmap.paletteCount == 256, "palette loaded back");
    for (int i = 0; i < 256; ++i) {
      const PaletteEntry& want = h.kit.palette.entries[i];
      const PaletteEntry& have = bitmap.palette[i];
      require(have.blue == want.blue && have.green == want.green && have.red == want.red && have.reserved == 0,
              "palette entry loaded back");
    }
  }
}

bool validDepth(std::int32_t d) { return d == 8 || d == 16 || d == 24 || d == 32; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = scratchFile("save.tga");
  Tail tail(data, size, SaveParams::kBytes);
  const SaveParams p = SaveParams::read(tail);

  const std::int32_t sourceHeight = (p.shape & 1) != 0 ? -1 - p.height % 3 : p.height % kMaxSaveHeight;
  const int orientation = p.orientationChoice % 3;
  Host h(p, p.width % kMaxSaveWidth, sourceHeight,
         orientation == 0 ? OrientationBottomUp : orientation == 1 ? OrientationTopDown : 0);
  tgatest::SaveHost& kit = h.kit;
  kit.entry = fltSave;
  kit.snapshots = false;
  kit.keepFetched = true;
  h.pixels = tail.body();
  h.pixelBytes = tail.bodySize();

  constexpr std::size_t depths = sizeof kSaveDepths / sizeof kSaveDepths[0];
  // Mostly a depth the filter writes; now and then one it must refuse.
  h.depth = (p.depthChoice & 0x30) == 0x30 ? kSaveDepths[p.depthChoice % depths] : kSaveDepths[p.depthChoice % 4];
  const std::int32_t format = p.formatChoice % 3 == 0 ? FormatTgaRle : p.formatChoice % 3 == 1 ? FormatTga : 263;
  const bool compressed = format == FormatTgaRle;
  const BitmapDescriptor& source = kit.source;

  BitmapDescriptor output = source;
  output.bitsPerPixel = h.depth;
  if ((p.shape & 2) != 0) output.width = source.width + p.outWidthDelta % 300;
  if ((p.shape & 4) != 0) output.height = source.height + p.outHeightDelta % 4;
  if ((p.shape & 8) != 0) output.bitsPerPixel = kSaveDepths[p.outDepthChoice % 4];
  if ((p.shape & 16) != 0) {
    // A size the 16-bit header fields cannot hold: above 65535 or negative.
    const std::int32_t beyond = (p.outDepthChoice & 2) != 0 ? -1 - (p.outWidthDelta & 0x7F) : 65536 + (p.outWidthDelta & 0x7F);
    if ((p.outDepthChoice & 1) != 0) output.width = beyond;
    else output.height = beyond;
  }
  const bool outputInRange = output.width >= 0 && output.width <= 65535 && output.height >= 0 && output.height <= 65535;
  if (outputInRange) {
    h.rowBytes = static_cast<std::size_t>(output.bitsPerPixel) * static_cast<std::size_t>(output.width) / 8;
  }
  kit.output = output;
  kit.setOutput(output.width, output.height, output.bitsPerPixel);
  kit.fill = [&h](std::int32_t row, std::uint8_t* buffer, std::size_t) { fillRow(h, row, buffer); };

  for (int i = 0; i < 256; ++i) {
    const unsigned v = static_cast<unsigned>(i) * 37u + p.paletteSeed;
    kit.palette.entries[i] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 3),
                              static_cast<std::uint8_t>(v * 5u), 0xEE};
  }
  kit.palette.size = -1;
  kit.palette.colorCount = -1;
  // Now and then a begin callback that leaves pointers null.
  if (p.spare[1] >= 0xF0) {
    kit.giveOutput = (p.spare[1] & 1) == 0;
    kit.giveRowBuffer = (p.spare[1] & 2) == 0;
    kit.givePalette = (p.spare[1] & 4) == 0;
  }

  kit.beginResult = kBeginResults[p.beginChoice % (sizeof kBeginResults / sizeof kBeginResults[0])];
  const std::int64_t stopAt = p.stopRow == 0xFF ? -1 : p.stopRow;
  kit.failFetchNumber = static_cast<int>(stopAt + 1);
  kit.failFetchResult = kStopValues[p.stopChoice % (sizeof kStopValues / sizeof kStopValues[0])];
  const std::uint32_t expectedBeginFlags = p.flags | (h.depth > 8 ? static_cast<std::uint32_t>(SaveFlagAbove8Bits) : 0u);
  // What begin leaves in the module's flags copy, which every fetch and the request then carry.
  const std::uint32_t flagsLeft = expectedBeginFlags ^ (p.spare[0] * 0x01010101u);
  kit.beginSetsFlags = flagsLeft;
  kit.endSetsFlags = 0xDEADBEEF;  // must not reach the request
  kit.endResult = -12345;         // ignored

  removeScratch(path);
  p.fault.arm();
  const std::int32_t result = kit.save(path, h.depth, format, p.flags);
  const bool faulted = oravikFaultTriggered() != 0;
  oravikResetFaults();
  requireClean("fltSave");

  if (!kit.problems.empty()) fail(kit.problems.front().c_str());
  const int beginCalls = kit.count(tgatest::SaveEvent::Begin);
  const int fetchCalls = kit.count(tgatest::SaveEvent::Fetch);
  const int endCalls = kit.count(tgatest::SaveEvent::End);
  if (endCalls != beginCalls) fail("endSaveCallback calls", endCalls, beginCalls);
  // The calls in the order and with the values of the host contract: begin
  // first, then fetches row by row from the bitmap's first stored row.
  const std::int32_t rowStep = source.orientation == OrientationBottomUp ? 1 : -1;
  std::int32_t nextRow = source.orientation == OrientationBottomUp ? 0 : source.height - 1;
  for (std::size_t k = 0; k < kit.events.size(); ++k) {
    const tgatest::SaveEvent& e = kit.events[k];
    if (e.kind == tgatest::SaveEvent::Begin) {
      require(k == 0, "beginSaveCallback not the first call");
      if (e.bitsPerPixel != h.depth) fail("bitsPerPixel handed to beginSaveCallback", e.bitsPerPixel, h.depth);
      if (e.flags != expectedBeginFlags) fail("flags handed to beginSaveCallback", e.flags, expectedBeginFlags);
    } else if (e.kind == tgatest::SaveEvent::Fetch) {
      if (e.flags != flagsLeft) fail("flags handed to fetchRowCallback", e.flags, flagsLeft);
      if (e.row != nextRow) fail("row fetched out of order", e.row, nextRow);
      nextRow += rowStep;
    }
  }
  if (fetchCalls > std::max(source.height, 0)) fail("more rows fetched than the bitmap has", fetchCalls, source.height);
  if (beginCalls == 1 && kit.request.flags != flagsLeft) fail("request flags after the save", kit.request.flags, flagsLeft);

  if (!validDepth(h.depth) || source.height < 0) {
    // Either refusal may come first when both apply.
    if (!validDepth(h.depth)) requireOneOf(result, {ResultBadBitsPerPixel, source.height < 0 ? ResultBadFormat : ResultBadBitsPerPixel}, "a save at an unwritable depth");
    else requireOneOf(result, {ResultBadFormat}, "a save of a bitmap of negative height");
    require(beginCalls == 0, "callbacks called for a refused save");
    require(!scratchExists(path), "a file was created for a refused save");
    return 0;
  }
  require(beginCalls == 1, "beginSaveCallback not called");
  if (kit.beginResult < 1) {
    if (result != kit.beginResult) fail("a stopping begin result was not returned", result, kit.beginResult);
    require(fetchCalls == 0 && !scratchExists(path), "a save went on after its begin callback stopped it");
    return 0;
  }
  if (!kit.giveOutput || !kit.giveRowBuffer || (h.depth == 8 && !kit.givePalette)) {
    if (result != ResultNullArgument) fail("a begin callback that left a pointer null", result, ResultNullArgument);
    require(fetchCalls == 0 && !scratchExists(path), "a file was created without what begin must supply");
    return 0;
  }
  if (kit.output.bitsPerPixel != h.depth || kit.output.height != source.height || !outputInRange) {
    if (result != ResultBadFormat) fail("an output descriptor unlike the file", result, ResultBadFormat);
    require(fetchCalls == 0 && !scratchExists(path), "a file was created for a header that would not hold");
    return 0;
  }
  const bool stopped = stopAt >= 0 && fetchCalls == stopAt + 1;
  if (stopped) {
    if (result != kit.failFetchResult) fail("a stopping fetch result was not returned", result, kit.failFetchResult);
    return 0;
  }
  if (faulted) {
    requireOneOf(result, {ResultSuccess, ResultNoMemory, ResultWriteFailed}, "fltSave with a fault");
    if (result != ResultSuccess) return 0;
  }
  if (result != ResultSuccess) fail("fltSave result", result, ResultSuccess);
  if (fetchCalls != source.height) fail("rows fetched", fetchCalls, source.height);

  const Bytes file = readScratch(path);
  checkFile(h, file, compressed);
  loadBack(h, path);
  return 0;
}
