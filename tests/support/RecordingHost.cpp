// SPDX-License-Identifier: MIT
#include "RecordingHost.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "ModuleUnderTest.h"
#include "TgaBuilder.h"
#include "oravik_test.h"

namespace tgatest {

// ---------------- Loads

LoadHost::LoadHost(std::int32_t bitsPerPixel) {
  // Has to come first, since it overwrites the whole descriptor, hostData included. A field not
  // set below keeps its 0xEE bytes until something writes to it.
  std::memset(&bitmap, 0xEE, sizeof bitmap);
  bitmap.width = 0;
  bitmap.height = 0;
  bitmap.bitsPerPixel = bitsPerPixel;
  bitmap.colorCount = kUntouched;
  bitmap.orientation = kUntouched;
  bitmap.colorOrder = kUntouched;
  bitmap.paletteCount = kUntouched;
  bitmap.hostData = this;
}

// Does not clear rows, flags, indices or problems: a second load on the same host appends to them,
// and stopAtCall then counts from the first load's first row.
std::int32_t LoadHost::load(const char* path, std::int32_t bufferSize, std::int32_t firstRow, std::int32_t rowCount) {
  LoadRequest request{};
  request.fileName = path;
  request.bitmap = &bitmap;
  request.rowCallback = &LoadHost::callback;
  // Only the address of the tag matters; the callback compares it with the pointer the module
  // hands back.
  request.callbackUserData = &userDataTag_;
  request.bufferSize = bufferSize;
  request.firstRow = firstRow;
  request.rowCount = rowCount;
  request.callbackContext = this;
  return (entry != nullptr ? entry : module().load)(&request);
}

std::int32_t TGAFLT_CALL LoadHost::callback(void* context, BitmapDescriptor* bitmap, std::uint8_t* row,
                                            std::int32_t flags, std::int32_t rowIndex, std::int32_t lineCount,
                                            void* userData) {
  auto& host = *static_cast<LoadHost*>(context);
  if (bitmap != &host.bitmap) host.problems.push_back("bitmap is not the request's");
  if (userData != &host.userDataTag_) host.problems.push_back("callbackUserData is not the request's");
  if (lineCount != 1) host.problems.push_back("line count " + std::to_string(lineCount));
  // Runs before flags grows, so delivered() seen from inside onRow does not yet count this row.
  if (host.onRow) host.onRow(row);
  // Reads rowBytes bytes from the module's row, so the caller must not set it above the row's real
  // length; left at 0, it keeps an empty entry per row.
  if (host.keepRows) host.rows.emplace_back(row, row + host.rowBytes);
  host.flags.push_back(flags);
  host.indices.push_back(rowIndex);
  // flags already holds this call, so the first call has index 0 and the default stopAtCall of -1
  // matches none. The row that stops the load has been recorded by then.
  const int call = host.delivered() - 1;
  return call == host.stopAtCall ? host.stopWith : ResultSuccess;
}

// ---------------- Saves

namespace {

constexpr std::int32_t kRowOutOfRange = -4242;

// The end callback gets no context argument, so all three callbacks find the host through
// hostData, which the constructor sets in source.
SaveHost& hostOf(BitmapDescriptor* bitmap) { return *static_cast<SaveHost*>(bitmap->hostData); }

// Notes a mismatch and lets the save go on, so one run can gather several.
void expect(SaveHost& host, bool ok, const std::string& what) {
  if (!ok) host.problems.push_back(what);
}

int32_t TGAFLT_CALL onBegin(BitmapDescriptor* bitmap, BitmapDescriptor** outputDescriptor, int32_t bitsPerPixel,
                            uint32_t* flags, uint8_t** rowBuffer, int32_t lineCount, void* callbackContext,
                            void* callbackUserData, PaletteSource** paletteSource) {
  SaveHost& host = hostOf(bitmap);
  expect(host, host.count(SaveEvent::Begin) == 0, "begin called more than once");
  expect(host, bitmap == &host.source, "begin: bitmap is not the request's");
  expect(host, *outputDescriptor == nullptr && *rowBuffer == nullptr && *paletteSource == nullptr,
         "begin: the three pointers do not start null");
  expect(host, lineCount == 1, "begin: line count " + std::to_string(lineCount));
  expect(host, callbackContext == &host.contextTag, "begin: callbackContext");
  expect(host, callbackUserData == &host.userDataTag, "begin: callbackUserData");
  // The event is complete before beginSetsFlags is applied below, so it shows the flags as the
  // module passed them.
  SaveEvent event = host.snapshot(SaveEvent::Begin);
  event.flags = *flags;
  event.bitsPerPixel = bitsPerPixel;
  host.record(event);
  host.begun = true;
  // Kept so that onEnd can tell whether the module passes the same variables again, not just equal
  // values.
  host.beginOutputSlot = outputDescriptor;
  host.beginRowSlot = rowBuffer;
  host.beginPaletteSlot = paletteSource;
  host.beginFlagsSlot = flags;
  *outputDescriptor = host.outputGiven();
  *rowBuffer = host.rowBufferGiven();
  *paletteSource = host.paletteGiven();
  if (host.beginSetsFlags) *flags = *host.beginSetsFlags;
  return host.beginResult;
}

int32_t TGAFLT_CALL onFetch(BitmapDescriptor* bitmap, BitmapDescriptor* outputDescriptor, uint8_t* rowBuffer,
                            int32_t row, int32_t lineCount, uint32_t flags, void* callbackContext,
                            void* callbackUserData, PaletteSource* paletteSource) {
  SaveHost& host = hostOf(bitmap);
  expect(host, host.begun && !host.ended, "fetch outside begin and end");
  expect(host, bitmap == &host.source, "fetch: bitmap is not the request's");
  expect(host, outputDescriptor == host.outputGiven(), "fetch: outputDescriptor");
  expect(host, rowBuffer == host.rowBufferGiven(), "fetch: rowBuffer");
  expect(host, paletteSource == host.paletteGiven(), "fetch: paletteSource");
  expect(host, lineCount == 1, "fetch: line count " + std::to_string(lineCount));
  expect(host, callbackContext == &host.contextTag, "fetch: callbackContext");
  expect(host, callbackUserData == &host.userDataTag, "fetch: callbackUserData");
  // A negative source height counts as 0 and refuses every row. With fill set, only the height
  // limits the row: at height 3, row 2 passes and row 3 does not, though rows is empty.
  const bool inRange = row >= 0 && row < std::max(host.source.height, 0) &&
                       (host.fill || row < static_cast<std::int32_t>(host.rows.size()));
  expect(host, inRange, "fetch: row " + std::to_string(row));
  SaveEvent event = host.snapshot(SaveEvent::Fetch);
  event.row = row;
  event.flags = flags;
  // Recorded before the refusal below, so a row out of range still shows up in events and in
  // count().
  host.record(event);
  if (!inRange) return kRowOutOfRange;  // stops a runaway loop
  const std::size_t bytes = host.rowBytes();
  if (host.fill) {
    host.fill(row, host.rowBuffer(), bytes);
  } else {
    const Bytes& from = host.rows[static_cast<std::size_t>(row)];
    std::copy(from.begin(), from.end(), host.rowBuffer());
  }
  // This fetch is already counted, so failFetchNumber 1 fails the first one and the default 0
  // fails none. The buffer has been filled even when the answer is a failure.
  const std::int32_t result = host.count(SaveEvent::Fetch) == host.failFetchNumber ? host.failFetchResult : ResultSuccess;
  if (host.keepFetched && result == ResultSuccess) host.fetched.emplace_back(host.rowBuffer(), host.rowBuffer() + bytes);
  return result;
}

int32_t TGAFLT_CALL onEnd(BitmapDescriptor* bitmap, BitmapDescriptor** outputDescriptor, uint32_t* flags,
                          uint8_t** rowBuffer, PaletteSource** paletteSource) {
  SaveHost& host = hostOf(bitmap);
  expect(host, host.begun, "end called without begin");
  expect(host, host.count(SaveEvent::End) == 0, "end called more than once");
  expect(host, bitmap == &host.source, "end: bitmap is not the request's");
  expect(host, outputDescriptor == host.beginOutputSlot && rowBuffer == host.beginRowSlot &&
                   paletteSource == host.beginPaletteSlot && flags == host.beginFlagsSlot,
         "end: not the addresses that begin received");
  expect(host, *outputDescriptor == host.outputGiven() && *rowBuffer == host.rowBufferGiven() &&
                   *paletteSource == host.paletteGiven(),
         "end: the pointers that begin stored have changed");
  SaveEvent event = host.snapshot(SaveEvent::End);
  event.flags = *flags;
  host.record(event);
  // From here on onFetch reports any further fetch as a problem.
  host.ended = true;
  if (host.endSetsFlags) *flags = *host.endSetsFlags;
  return host.endResult;
}

}  // namespace

SaveHost::SaveHost(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel, std::int32_t orientation)
    : SaveHost(width, height, bitsPerPixel, orientation, nullptr) {}

// fill has to be in place before setOutput runs, which makes pattern rows only when it is empty.
SaveHost::SaveHost(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel, std::int32_t orientation,
                   Fill supply)
    : fill(std::move(supply)) {
  source.width = width;
  source.height = height;
  source.bitsPerPixel = bitsPerPixel;
  source.orientation = orientation;
  source.hostData = this;
  // Entry 200, for example, becomes 200, 100, 55, 0x77.
  for (int i = 0; i < 256; ++i) {
    palette.entries[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2),
                          static_cast<std::uint8_t>(255 - i), 0x77};
  }
  setOutput(width, height, bitsPerPixel);
}

// Discards the present rows, so changes made to them, such as those of fillWithRuns, must come
// after this call. Pointers from rowBuffer() go stale too.
void SaveHost::setOutput(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel) {
  output.width = width;
  output.height = height;
  output.bitsPerPixel = bitsPerPixel;
  // rowBytes() reads the output descriptor, so its fields must be set first.
  const std::uint32_t bytes = rowBytes();
  rows.clear();
  // Rows for as many indices as the source height asks for (none when fill supplies them).
  for (std::int32_t i = 0; !fill && i < std::max(source.height, 0); ++i) {
    rows.push_back(patternBytes(bytes, static_cast<std::uint32_t>(i) + 1));
  }
  // A page-aligned buffer, as a host's own allocation of a row would be: the
  // kernel's transfers depend on where in a page the bytes sit.
  constexpr std::size_t kPage = 4096;
  rowStore_.assign(std::max<std::uint32_t>(bytes, 1) + kPage, 0xCC);
  const auto address = reinterpret_cast<std::uintptr_t>(rowStore_.data());
  rowOffset_ = (kPage - address % kPage) % kPage;
}

void SaveHost::fillWithRuns(std::uint32_t seed) {
  for (auto& row : rows) {
    const Bytes noise = patternBytes(row.size(), ++seed);
    std::uint8_t value = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
      // A noise byte of 14 divides by 7 and switches the value to 14 % 3 = 2; 15 does not, and the
      // value repeats. Each run therefore holds 0, 1 or 2.
      if (noise[i] % 7 == 0) value = static_cast<std::uint8_t>(noise[i] % 3);
      row[i] = value;
    }
  }
}

std::uint32_t SaveHost::rowBytes() const {
  // Widened before multiplying, so large dimensions do not overflow 32 bits. The division drops a
  // partial byte: 24 bits x 5 pixels gives 15, 1 bit x 10 pixels gives 1.
  const std::int64_t bytes = static_cast<std::int64_t>(output.bitsPerPixel) * output.width / 8;
  // A negative size or one above 268435456 becomes 0, so extreme descriptors can be tried without
  // a huge allocation.
  return bytes < 0 || bytes > (1 << 28) ? 0 : static_cast<std::uint32_t>(bytes);
}

std::int32_t SaveHost::save(const std::string& target, std::int32_t bitsPerPixel, std::int32_t format,
                            std::uint32_t flags) {
  // Copied first, because both request.fileName and the file size lookup in snapshot() use the
  // member during the call.
  path = target;
  events.clear();
  fetched.clear();
  // Must be cleared along with events, or onBegin would report a second begin on the next save.
  // problems is not cleared and gathers over all saves of the host.
  calls_[0] = calls_[1] = calls_[2] = 0;
  begun = false;
  ended = false;
  openFilesBefore = oravikOpenFiles();
  request = SaveRequest{};
  request.fileName = path.c_str();
  request.bitmap = &source;
  request.bitsPerPixel = bitsPerPixel;
  request.format = format;
  request.flags = flags;
  request.callbackContext = &contextTag;
  request.callbackUserData = &userDataTag;
  request.beginSaveCallback = onBegin;
  request.endSaveCallback = onEnd;
  request.fetchRowCallback = onFetch;
  const std::int32_t result = (entry != nullptr ? entry : module().save)(&request);
  request.fileName = nullptr;  // path may change after the call
  return result;
}

void SaveHost::record(const SaveEvent& event) {
  events.push_back(event);
  // The kind is the index, so calls_ needs a slot for each value of the enum.
  ++calls_[event.kind];
}

SaveEvent SaveHost::snapshot(SaveEvent::Kind kind) const {
  SaveEvent event{kind};
  if (!snapshots) return event;
  event.openFiles = oravikOpenFiles();
  std::error_code error;
  // The error_code form does not throw, so a file that does not exist yet gives -1 instead of an
  // exception inside a callback.
  const auto size = std::filesystem::file_size(path, error);
  event.fileSize = error ? -1 : static_cast<std::int64_t>(size);
  return event;
}

// Lists the rows asked for, including fetches that were refused or made to fail.
std::vector<std::int32_t> SaveHost::fetchedRows() const {
  std::vector<std::int32_t> out;
  for (const auto& e : events) {
    if (e.kind == SaveEvent::Fetch) out.push_back(e.row);
  }
  return out;
}

int SaveHost::count(SaveEvent::Kind kind) const { return calls_[kind]; }

// A save that fetches two rows gives "B F F E"; an empty string means no callback ran.
std::string SaveHost::sequence() const {
  std::string out;
  for (const auto& e : events) {
    if (!out.empty()) out += ' ';
    out += e.kind == SaveEvent::Begin ? 'B' : e.kind == SaveEvent::Fetch ? 'F' : 'E';
  }
  return out;
}

// Takes the bytes from rows, not from the row buffer, so it needs a host without fill and a save
// whose fetches were all in range.
Bytes SaveHost::fetchedBytes() const {
  Bytes out;
  for (std::int32_t row : fetchedRows()) {
    const Bytes& rowBytes = rows[static_cast<std::size_t>(row)];
    out.insert(out.end(), rowBytes.begin(), rowBytes.end());
  }
  return out;
}

}  // namespace tgatest
