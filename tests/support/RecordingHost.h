// SPDX-License-Identifier: MIT
// Recording hosts for fltLoad and fltSave: they supply the callbacks, check
// every argument the module hands them, and record each call. The tests, the
// sweeps, the fuzz targets and the benchmark all drive the module through
// these; none of it needs GoogleTest.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "RlePackets.h"
#include "tga_filter.h"

namespace tgatest {

// ---------------- Loads

// Keeps a copy of every row the module hands to rowCallback with its flags
// and index, checks the arguments that must not vary, and can stop the load
// at a chosen row.
class LoadHost {
 public:
  static constexpr std::int32_t kUntouched = -7777;

  // The bitmap starts as 0xEE bytes, with width and height 0, the given
  // depth, and kUntouched in the fields the module fills.
  explicit LoadHost(std::int32_t bitsPerPixel = 32);
  LoadHost(const LoadHost&) = delete;
  LoadHost& operator=(const LoadHost&) = delete;

  BitmapDescriptor bitmap{};
  std::size_t rowBytes = 0;  // bytes of each row worth keeping: header width x bytes per pixel
  FltLoadFunction entry = nullptr;  // null: the module loaded at run time (ModuleUnderTest.h)

  // Behaviour of the callback: the call with this index returns stopWith.
  int stopAtCall = -1;
  std::int32_t stopWith = ResultSuccess;
  bool keepRows = true;  // false: rows are counted, flags and indices recorded, bytes not copied
  std::function<void(const std::uint8_t* row)> onRow;  // runs inside the callback, before recording

  std::vector<Bytes> rows;
  std::vector<std::int32_t> flags;
  std::vector<std::int32_t> indices;
  std::vector<std::string> problems;  // arguments that were not what the host passed in

  // Rows delivered so far (kept or not).
  int delivered() const { return static_cast<int>(flags.size()); }

  std::int32_t load(const char* path, std::int32_t bufferSize = 4096, std::int32_t firstRow = 0,
                    std::int32_t rowCount = INT_MAX);
  std::int32_t load(const std::string& path, std::int32_t bufferSize = 4096, std::int32_t firstRow = 0,
                    std::int32_t rowCount = INT_MAX) {
    return load(path.c_str(), bufferSize, firstRow, rowCount);
  }

 private:
  int userDataTag_ = 0;

  static std::int32_t TGAFLT_CALL callback(void* context, BitmapDescriptor* bitmap, std::uint8_t* row,
                                           std::int32_t flags, std::int32_t rowIndex, std::int32_t lineCount,
                                           void* userData);
};

// ---------------- Saves

struct SaveEvent {
  enum Kind { Begin, Fetch, End } kind;
  std::int32_t row = -1;             // Fetch: the row asked for
  std::uint32_t flags = 0;           // Begin, End: the flags copy on entry; Fetch: the value handed over
  std::int32_t bitsPerPixel = 0;     // Begin
  int openFiles = 0;                 // kernel files open at the call
  std::int64_t fileSize = -1;        // size of the target file at the call, -1 when it does not exist
};

// Supplies the rows of a source bitmap through the three save callbacks,
// checks every argument the module hands it, and records each call with what
// the kernel and the file looked like at that moment.
class SaveHost {
 public:
  // A source bitmap of width x height at bitsPerPixel, rows filled with
  // distinct pattern bytes; the output descriptor starts as a copy of it.
  SaveHost(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel,
           std::int32_t orientation = OrientationTopDown);
  // The same with rows supplied by `fill` (see below) from the start: no
  // pattern rows are made, so that a large image costs nothing up front.
  using Fill = std::function<void(std::int32_t row, std::uint8_t* buffer, std::size_t bytes)>;
  SaveHost(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel, std::int32_t orientation, Fill supply);
  SaveHost(const SaveHost&) = delete;
  SaveHost& operator=(const SaveHost&) = delete;

  BitmapDescriptor source{};  // hostData points back at this host
  BitmapDescriptor output{};
  PaletteSource palette{};
  std::vector<Bytes> rows;    // source row i, as fetchRowCallback delivers it
  FltSaveFunction entry = nullptr;  // null: the module loaded at run time (ModuleUnderTest.h)

  // Behaviour of the callbacks.
  std::int32_t beginResult = 1;
  std::optional<std::uint32_t> beginSetsFlags;
  std::optional<std::uint32_t> endSetsFlags;
  std::int32_t endResult = -99;       // ignored by the module
  int failFetchNumber = 0;            // the nth fetch (1-based) returns failFetchResult
  std::int32_t failFetchResult = 1;
  // Fills the row buffer for a fetch of `row` in place of rows[row] (which
  // then need not exist); runs before the fetch is recorded.
  Fill fill;
  bool keepFetched = false;           // copy each row buffer as a fetch answered with success left it
  bool snapshots = true;              // false: events carry no open-file count nor file size
  // false: begin leaves that pointer null, as a careless host might.
  bool giveOutput = true, giveRowBuffer = true, givePalette = true;

  // Resizes the output descriptor, the row buffer and rows (rowBytes each)
  // after construction; with fill set, rows stays empty.
  void setOutput(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel);
  // Fills every row with bytes made of a few values, so that RLE rows hold runs.
  void fillWithRuns(std::uint32_t seed);

  // Runs fltSave into path.
  std::int32_t save(const std::string& path, std::int32_t bitsPerPixel, std::int32_t format, std::uint32_t flags = 0);

  SaveRequest request{};              // as fltSave left it
  std::vector<SaveEvent> events;
  std::vector<std::string> problems;  // argument mismatches seen inside the callbacks
  std::vector<Bytes> fetched;         // with keepFetched: the buffer after each successful fetch

  std::vector<std::int32_t> fetchedRows() const;
  int count(SaveEvent::Kind kind) const;
  // "B F F E": the kinds of the calls in order.
  std::string sequence() const;
  std::uint32_t rowBytes() const;
  // The rows in the order they were fetched, one after the other.
  Bytes fetchedBytes() const;
  // What the module receives as rowBuffer: rowBytes() (at least 1), page aligned.
  std::uint8_t* rowBuffer() { return rowStore_.data() + rowOffset_; }
  // What begin hands the module: the three pointers above, or null where not given.
  BitmapDescriptor* outputGiven() { return giveOutput ? &output : nullptr; }
  std::uint8_t* rowBufferGiven() { return giveRowBuffer ? rowBuffer() : nullptr; }
  PaletteSource* paletteGiven() { return givePalette ? &palette : nullptr; }

  int contextTag = 0;
  int userDataTag = 0;
  int openFilesBefore = 0;
  std::string path;
  // Addresses of the module's three pointers and flags copy, as begin saw them.
  void* beginOutputSlot = nullptr;
  void* beginRowSlot = nullptr;
  void* beginPaletteSlot = nullptr;
  void* beginFlagsSlot = nullptr;
  bool begun = false;
  bool ended = false;

  SaveEvent snapshot(SaveEvent::Kind kind) const;
  void record(const SaveEvent& event);

 private:
  int calls_[3] = {};  // by SaveEvent::Kind: counted as recorded, so that count() stays cheap
  Bytes rowStore_;
  std::size_t rowOffset_ = 0;
};

}  // namespace tgatest
