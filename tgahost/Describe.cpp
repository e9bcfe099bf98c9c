// SPDX-License-Identifier: MIT
#include "Describe.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "Platform.h"
#include "Source.h"
#include "kernel_services.h"

namespace tgahost {

std::int32_t queryTga(const Module& module, const std::string& path, InfoRecord& record) {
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

Status describeTga(const Module& module, const std::string& path, InfoRecord& record) {
  const std::int32_t result = queryTga(module, path, record);
  if (result != ResultSuccess) return moduleFailure(path, result);
  return Status();
}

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

Status everyAlphaZero(const Module& module, const std::string& path, bool& zero) {
  std::unique_ptr<TgaSource> source;
  Status status = TgaSource::open(module, path, source);
  if (!status) return status;
  zero = true;
  if (!hasAlpha(source->layout())) return Status();
  ImageStats stats;
  const Layout layout = source->layout();
  const std::size_t width = static_cast<std::size_t>(source->width());
  status = source->forEachFileRow([&](int, const std::uint8_t* row) {
    gatherStats(layout, row, width, stats);
    return Status();
  });
  zero = stats.alphaMax == 0;
  return status;
}

}  // namespace tgahost
