/*
 * Runs a save through the loaded module and watches it from the host's side. save() resets the
 * call log, fills a request with the host's own addresses and calls the module, which answers
 * through onBegin, onFetch and onEnd. These find the host through the bitmap's hostData, compare
 * their arguments with the host's fields, log a SaveEvent and then act as settings such as
 * beginResult and failFetchNumber ask. onBegin hands out the output descriptor, row buffer and
 * palette, and the later callbacks check that the same pointers come back. Tests read events and
 * problems afterwards.
 */
#include "SaveHost.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "Module.h"
#include "oravik_test.h"

namespace savetest {

namespace {

constexpr int32_t kRowOutOfRange = -4242;

// Relies on the constructor having pointed hostData at the host; a copied host would still lead
// back to the original one here.
SaveHost& hostOf(BitmapDescriptor* bitmap) { return *static_cast<SaveHost*>(bitmap->hostData); }

// Notes a mismatch and returns, so the callback still gives its own answer and one save can gather
// several problems.
void expect(SaveHost& host, bool ok, const std::string& what) {
  if (!ok) host.problems.push_back(what);
}

int32_t TGAFLT_CALL onBegin(BitmapDescriptor* bitmap, BitmapDescriptor** outputDescriptor, int32_t bitsPerPixel,
                            uint32_t* flags, uint8_t** rowBuffer, int32_t lineCount, void* callbackContext,
                            void* callbackUserData, PaletteSource** paletteSource) {
  SaveHost& host = hostOf(bitmap);
  // This call's event is pushed further down, so the first begin still counts zero here.
  expect(host, host.count(SaveEvent::Begin) == 0, "begin called more than once");
  expect(host, bitmap == &host.source, "begin: bitmap is not the request's");
  // Has to run before the stores below, which fill all three.
  expect(host, *outputDescriptor == nullptr && *rowBuffer == nullptr && *paletteSource == nullptr,
         "begin: the three pointers do not start null");
  expect(host, lineCount == 1, "begin: line count " + std::to_string(lineCount));
  expect(host, callbackContext == &host.contextTag, "begin: callbackContext");
  expect(host, callbackUserData == &host.userDataTag, "begin: callbackUserData");
  SaveEvent event = host.snapshot(SaveEvent::Begin);
  // Read before beginSetsFlags is applied, so the event keeps the module's value and not the
  // host's replacement.
  event.flags = *flags;
  event.bitsPerPixel = bitsPerPixel;
  host.events.push_back(event);
  host.begun = true;
  // Keeps the addresses of the module's variables, not their contents, for onEnd to compare.
  host.beginOutputSlot = outputDescriptor;
  host.beginRowSlot = rowBuffer;
  host.beginPaletteSlot = paletteSource;
  host.beginFlagsSlot = flags;
  *outputDescriptor = &host.output;
  *rowBuffer = host.rowBuffer.data();
  *paletteSource = &host.palette;
  // An unset optional leaves the flags alone, while one that holds 0 clears them.
  if (host.beginSetsFlags) *flags = *host.beginSetsFlags;
  return host.beginResult;
}

int32_t TGAFLT_CALL onFetch(BitmapDescriptor* bitmap, BitmapDescriptor* outputDescriptor, uint8_t* rowBuffer,
                            int32_t row, int32_t lineCount, uint32_t flags, void* callbackContext,
                            void* callbackUserData, PaletteSource* paletteSource) {
  SaveHost& host = hostOf(bitmap);
  expect(host, bitmap == &host.source, "fetch: bitmap is not the request's");
  expect(host, outputDescriptor == &host.output, "fetch: outputDescriptor");
  expect(host, rowBuffer == host.rowBuffer.data(), "fetch: rowBuffer");
  expect(host, paletteSource == &host.palette, "fetch: paletteSource");
  expect(host, lineCount == 1, "fetch: line count " + std::to_string(lineCount));
  expect(host, callbackContext == &host.contextTag, "fetch: callbackContext");
  expect(host, callbackUserData == &host.userDataTag, "fetch: callbackUserData");
  expect(host, row >= 0 && row < static_cast<int32_t>(host.rows.size()), "fetch: row " + std::to_string(row));
  SaveEvent event = host.snapshot(SaveEvent::Fetch);
  event.row = row;
  event.flags = flags;
  // Logged before the range check, so a refused row appears in events too, and count() below
  // already includes this call.
  host.events.push_back(event);
  if (row < 0 || row >= static_cast<int32_t>(host.rows.size())) return kRowOutOfRange;  // stops a runaway loop
  const Bytes& source = host.rows[static_cast<std::size_t>(row)];
  std::copy(source.begin(), source.end(), host.rowBuffer.begin());
  // With failFetchNumber 2 the first fetch counts 1 and succeeds, and the second counts 2 and
  // returns failFetchResult. The default 0 matches no fetch. The row has been copied in either
  // case.
  return host.count(SaveEvent::Fetch) == host.failFetchNumber ? host.failFetchResult : ResultSuccess;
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
  expect(host, *outputDescriptor == &host.output && *rowBuffer == host.rowBuffer.data() &&
                   *paletteSource == &host.palette,
         "end: the pointers that begin stored have changed");
  SaveEvent event = host.snapshot(SaveEvent::End);
  // The value as the module passes it to end, before endSetsFlags replaces it.
  event.flags = *flags;
  host.events.push_back(event);
  if (host.endSetsFlags) *flags = *host.endSetsFlags;
  return -99;  // ignored by the module
}

}  // namespace

// Fills source before calling setOutput, which takes the number of rows from source.height.
SaveHost::SaveHost(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel, std::int32_t orientation) {
  source.width = width;
  source.height = height;
  source.bitsPerPixel = bitsPerPixel;
  source.orientation = orientation;
  source.hostData = this;
  for (int i = 0; i < 256; ++i) {
    // The channels follow different rules, so a mixed-up order shows: entry 200 is 200, 100, 55,
    // 0x77.
    palette.entries[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2),
                          static_cast<std::uint8_t>(255 - i), 0x77};
  }
  setOutput(width, height, bitsPerPixel);
}

// Sets the descriptor first because rowBytes() reads it. The rows are rebuilt, so a fillWithRuns
// done earlier is lost.
void SaveHost::setOutput(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel) {
  output.width = width;
  output.height = height;
  output.bitsPerPixel = bitsPerPixel;
  const std::uint32_t bytes = rowBytes();
  rows.clear();
  // Rows for as many indices as the source height asks for.
  for (std::int32_t i = 0; i < std::max(source.height, 0); ++i) {
    rows.push_back(tgatest::patternBytes(bytes, static_cast<std::uint32_t>(i) + 1));
  }
  // Keeps at least one byte even for empty rows, because data() of an empty vector may be null.
  rowBuffer.assign(std::max<std::uint32_t>(bytes, 1), 0xCC);
}

// Holds a value until a noise byte divisible by 7 picks the next one from 0 to 2: noise 14
// switches to 2, and a following 15 leaves it there. The seed is raised before each row, so rows
// differ.
void SaveHost::fillWithRuns(std::uint32_t seed) {
  for (auto& row : rows) {
    const Bytes noise = tgatest::patternBytes(row.size(), ++seed);
    std::uint8_t value = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (noise[i] % 7 == 0) value = static_cast<std::uint8_t>(noise[i] % 3);
      row[i] = value;
    }
  }
}

std::uint32_t SaveHost::rowBytes() const {
  // Multiplies in 64 bits so that large test dimensions cannot overflow; 24 bits by 5 pixels gives
  // 15 bytes. Negative sizes and those above 2^28 become 0, which leaves the rows empty.
  const std::int64_t bytes = static_cast<std::int64_t>(output.bitsPerPixel) * output.width / 8;
  return bytes < 0 || bytes > (1 << 28) ? 0 : static_cast<std::uint32_t>(bytes);
}

std::int32_t SaveHost::save(const std::string& target, std::int32_t bitsPerPixel, std::int32_t format,
                            std::uint32_t flags) {
  // Copied into the member first, since both request.fileName and snapshot() read it during the
  // call. Events start afresh, but problems from earlier saves on this host stay.
  path = target;
  events.clear();
  begun = false;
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
  const std::int32_t result = tgatest::module().save(&request);
  request.fileName = nullptr;  // path may change after the call
  return result;
}

SaveEvent SaveHost::snapshot(SaveEvent::Kind kind) const {
  SaveEvent event{kind};
  event.openFiles = oravikOpenFiles();
  std::error_code error;
  // The error_code overload does not throw, so a target that does not exist yet simply gives -1.
  const auto size = std::filesystem::file_size(path, error);
  event.fileSize = error ? -1 : static_cast<std::int64_t>(size);
  return event;
}

std::vector<std::int32_t> SaveHost::fetchedRows() const {
  std::vector<std::int32_t> out;
  for (const auto& e : events) {
    if (e.kind == SaveEvent::Fetch) out.push_back(e.row);
  }
  return out;
}

int SaveHost::count(SaveEvent::Kind kind) const {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const SaveEvent& e) { return e.kind == kind; }));
}

std::string SaveHost::sequence() const {
  std::string out;
  for (const auto& e : events) {
    if (!out.empty()) out += ' ';
    out += e.kind == SaveEvent::Begin ? 'B' : e.kind == SaveEvent::Fetch ? 'F' : 'E';
  }
  return out;
}

// Builds the data from rows, not from rowBuffer, which holds just the latest fetch. A row fetched
// twice appears twice.
Bytes SaveHost::fetchedBytes() const {
  Bytes out;
  for (std::int32_t row : fetchedRows()) {
    const Bytes& r = rows[static_cast<std::size_t>(row)];
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

}  // namespace savetest
