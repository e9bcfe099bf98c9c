// SPDX-License-Identifier: MIT
// tgatool info: the module's information query, the header's facts and,
// with --scan, a pass over the pixels for alpha.
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>

#include "Commands.h"
#include "Console.h"
#include "Inputs.h"
#include "InfoReport.h"
#include "Platform.h"
#include "Source.h"
#include "kernel_services.h"

namespace tgatool {

namespace {

// fltInfo on the file, and the facts of its first 18 bytes, read through the
// same kernel handle. The result of fltInfo; the record is filled on success.
std::int32_t describeFile(const Module& module, const std::string& path, InfoRecord& record) {
  std::error_code error;
  // A folder opens for reading on POSIX systems, and would read as a file too short to be a TGA.
  if (std::filesystem::is_directory(pathFromUtf8(path), error)) return ResultOpenFailed;
  const std::int32_t handle = fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  if (handle == -1) return ResultOpenFailed;
  InfoRequest request{handle, &record.info};
  const std::int32_t result = module.fltInfo(&request);
  std::uint8_t header[tga::kHeaderBytes] = {};
  const bool haveHeader =
      fileSeek(handle, 0, ORAVIK_SEEK_START) == 0 && fileRead(handle, header, tga::kHeaderBytes) == tga::kHeaderBytes;
  fileClose(handle);
  if (result != ResultSuccess) return result;
  // The module accepted the header, so it describes; anything else is the module's fault.
  if (!haveHeader || tga::describeHeaderBytes(header, record.facts) != ResultSuccess) return ResultBadFormat;
  return ResultSuccess;
}

// Whether any pixel is less than opaque, by the rules a conversion to PNG
// follows (a 32-bit alpha of 0 everywhere, or a 32-bit map's, is unused).
Status scanAlpha(const Module& module, const std::string& path, bool& used) {
  std::unique_ptr<TgaSource> source;
  Status status = TgaSource::open(module, path, source);
  if (!status) return status;
  const Layout layout = source->layout();
  used = false;
  if (layout == Layout::Index8) {
    std::vector<Rgba> rgba(static_cast<std::size_t>(source->width()));
    return source->forEachRow([&](int, const std::uint8_t* row) {
      toRgba(layout, row, rgba.size(), source->palette(), rgba.data());
      for (const Rgba& pixel : rgba) used = used || pixel.a != 255;
      return Status();
    });
  }
  if (!hasAlpha(layout)) {
    // Nothing to learn from the pixels, but a scan still reads them all.
    int rows = 0;
    return source->readAllRows(rows);
  }
  ImageStats stats;
  const std::size_t width = static_cast<std::size_t>(source->width());
  status = source->forEachRow([&](int, const std::uint8_t* row) {
    gatherStats(layout, row, width, stats);
    return Status();
  });
  used = hasAlpha(pngLayoutFor(layout, stats));
  return status;
}

}  // namespace

int runInfo(const Module& module, const CommandLine& line) {
  Console& console = Console::instance();
  bool failed = false;
  // The JSON array goes out an object at a time, so that in a log of both
  // streams each failure's message stands beside its object.
  if (line.json) console.outRaw("[\n");
  for (std::size_t i = 0; i < line.files.size(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string& file = line.files[i];
    const std::string shown = displayName(file);
    InfoRecord record;
    std::int32_t result = ResultOpenFailed;
    Input input;
    Status status = Input::open(file, input);
    if (status) {
      result = describeFile(module, input.path(), record);
      if (result != ResultSuccess) status = explainInputFailure(moduleFailure(input.path(), result), input, "TGA");
    }
    if (status && line.scan) {
      bool used = false;
      status = explainInputFailure(scanAlpha(module, input.path(), used), input, "TGA");
      if (status) {
        record.alphaUsed = used;
      } else {
        result = ResultReadFailed;
      }
    }
    if (!status) failed = true;
    // A failure is said first, then the file's line or object.
    if (!status) console.error(status.message());
    if (line.json) {
      // JSON is the answer asked for: --quiet does not hold it back.
      console.outRaw("  " + (status ? infoJson(shown, record) : infoErrorJson(shown, status.what(), result)) +
                     (i + 1 < line.files.size() ? ",\n" : "\n"));
    } else if (status && !console.quiet()) {
      console.out(shown + ": " + describeInfo(record));
    }
    if (status) console.detail("described " + shown + (line.scan ? " and scanned its rows" : "") + " in " +
                               elapsedSince(start));
  }
  if (line.json) console.outRaw("]\n");
  return failed ? ExitFileFailed : ExitOk;
}

}  // namespace tgatool
