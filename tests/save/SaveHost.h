// A recording host for fltSave: it supplies the rows of a source bitmap
// through the three save callbacks, checks every argument the module hands
// it, and records each call with what the kernel and the file looked like
// at that moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TgaBuilder.h"
#include "tga_filter.h"

namespace savetest {

using tgatest::Bytes;

struct SaveEvent {
  enum Kind { Begin, Fetch, End } kind;
  std::int32_t row = -1;             // Fetch: the row asked for
  std::uint32_t flags = 0;           // Begin: the flags copy on entry; Fetch: the value handed over
  std::int32_t bitsPerPixel = 0;     // Begin
  int openFiles = 0;                 // kernel files open at the call
  std::int64_t fileSize = -1;        // size of the target file at the call, -1 when it does not exist
};

class SaveHost {
 public:
  // A source bitmap of width x height at bitsPerPixel, rows filled with
  // distinct pattern bytes; the output descriptor starts as a copy of it.
  SaveHost(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel,
           std::int32_t orientation = OrientationTopDown);
  SaveHost(const SaveHost&) = delete;
  SaveHost& operator=(const SaveHost&) = delete;

  BitmapDescriptor source{};  // hostData points back at this host
  BitmapDescriptor output{};
  PaletteSource palette{};
  std::vector<Bytes> rows;    // source row i, as fetchRowCallback delivers it
  Bytes rowBuffer;            // what the module receives as rowBuffer

  // Behaviour of the callbacks.
  std::int32_t beginResult = 1;
  std::optional<std::uint32_t> beginSetsFlags;
  std::optional<std::uint32_t> endSetsFlags;
  int failFetchNumber = 0;            // the nth fetch (1-based) returns failFetchResult
  std::int32_t failFetchResult = 1;

  // Resizes the output descriptor and rows (rowBytes each) after construction.
  void setOutput(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel);
  // Fills every row with bytes made of a few values, so that RLE rows hold runs.
  void fillWithRuns(std::uint32_t seed);

  // Runs fltSave through the loaded module into path.
  std::int32_t save(const std::string& path, std::int32_t bitsPerPixel, std::int32_t format, std::uint32_t flags = 0);

  SaveRequest request{};              // as fltSave left it
  std::vector<SaveEvent> events;
  std::vector<std::string> problems;  // argument mismatches seen inside the callbacks

  std::vector<std::int32_t> fetchedRows() const;
  int count(SaveEvent::Kind kind) const;
  // "B F F E": the kinds of the calls in order.
  std::string sequence() const;
  std::uint32_t rowBytes() const;
  // The rows in the order they were fetched, one after the other.
  Bytes fetchedBytes() const;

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

  SaveEvent snapshot(SaveEvent::Kind kind) const;
};

}  // namespace savetest
