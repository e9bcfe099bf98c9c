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

// The record is filled step by step, and withTrailer is set last: after a failed status the image
// ID and metadata may be in place already while withTrailer keeps its old value.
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
  // The answer stays false here, but the rows are still read, so a file whose pixels cannot be
  // read gives an error status.
  if (ruling.kind == TGAHOST_ALPHA_NONE) {
    int rows = 0;
    return source->readAllRows(rows);
  }
  // A palette entry with alpha counts only if some pixel uses it, so each row is looked up through
  // the palette instead of testing the palette itself.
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
  // The answer is the layout a PNG would get from these statistics. If reading failed they cover
  // only the rows seen, so the status must be checked before `used`.
  used = hasAlpha(pngLayoutFor(layout, stats));
  return status;
}

Status everyAlphaZero(const Module& module, const std::string& path, bool& zero) {
  std::unique_ptr<TgaSource> source;
  Status status = TgaSource::open(module, path, source);
  if (!status) return status;
  zero = true;
  // With no alpha channel there is no value other than 0, so the answer stays true and no row is
  // read.
  if (!hasAlpha(source->layout())) return Status();
  ImageStats stats;
  const Layout layout = source->layout();
  const std::size_t width = static_cast<std::size_t>(source->width());
  status = source->forEachFileRow([&](int, const std::uint8_t* row) {
    gatherStats(layout, row, width, stats);
    return Status();
  });
  // The maximum is enough: alphas 0, 0, 3 give 3 and false, and only all zeros give 0.
  zero = stats.alphaMax == 0;
  return status;
}

}  // namespace tgahost
