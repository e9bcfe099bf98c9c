// SPDX-License-Identifier: MIT
#include "Describe.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "Alpha.h"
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
  if (haveHeader) std::memcpy(record.header, header, sizeof record.header);
  if (result != ResultSuccess) return result;
  // The module accepted the header, so it describes; anything else is the module's fault.
  if (!haveHeader || tga::describeHeaderBytes(header, record.facts) != ResultSuccess) return ResultBadFormat;
  return ResultSuccess;
}

Status describeTga(const Module& module, const std::string& path, InfoRecord& record) {
  const std::int32_t result = queryTga(module, path, record);
  // The module declines 15-bit pixels (so that a host may try another
  // filter); the file is a TGA file all the same, and the message says so.
  const int type = record.header[2];
  if (result == ResultNotRecognized && record.header[16] == 15 && (type == 2 || type == 10)) {
    return fileFailure(path, "15-bit pixels, which the module does not read").tag(TGAHOST_ERROR_UNSUPPORTED, result);
  }
  if (result != ResultSuccess) return moduleFailure(path, result);
  // Gray-scale pixels are 8 bits (16 with alpha): deeper ones are no gray any reader knows.
  if (record.facts.kind == tga::ImageKind::Gray && record.facts.bitsPerPixel > 16) {
    return fileFailure(path, "gray-scale pixels of " + std::to_string(record.facts.bitsPerPixel) +
                                 " bits, which are not a gray layout (8 bits, or 16 with alpha)")
        .tag(TGAHOST_ERROR_UNSUPPORTED, ResultBadFormat);
  }
  return Status();
}

Status describeTrailer(const Module& module, const std::string& path, InfoRecord& record) {
  std::unique_ptr<TgaSource> source;
  Status status = TgaSource::open(module, path, source);
  if (!status) return status;
  record.imageId = source->imageId();
  toMetadata(source->trailer(), record.metadata);
  AlphaRuling ruling;
  status = decideAlpha(*source, ruling);
  if (!status) return status;
  record.alphaKind = ruling.kind;
  record.alphaReason = ruling.reason;
  record.withTrailer = true;
  return Status();
}

Status scanAlpha(const Module& module, const std::string& path, bool& used) {
  std::unique_ptr<TgaSource> opened;
  Status status = TgaSource::open(module, path, opened);
  if (!status) return status;
  return scanAlpha(*opened, used);
}

Status scanAlpha(TgaSource& given, bool& used) {
  TgaSource* source = &given;
  Status status;
  // The alpha a read or a conversion uses, by the same decision (attributes
  // type, a 16-bit file's alpha bit, a 32-bit alpha that is 0 everywhere).
  AlphaRuling ruling;
  status = prepareAlpha(*source, TGAHOST_ALPHA_AUTO, false, ruling);
  if (!status) return status;
  const Layout layout = source->layout();
  used = false;
  if (ruling.kind == TGAHOST_ALPHA_NONE) {
    int rows = 0;
    return source->readAllRows(rows);
  }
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
