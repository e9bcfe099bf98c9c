// SPDX-License-Identifier: MIT
#include "OpenInput.h"
#include "NetpbmImage.h"

#include "Cleanup.h"
#include "Platform.h"

namespace tgahost {

namespace {

// The layout rows of `channels` channels have.
Layout layoutOfChannels(int channels) {
  switch (channels) {
    case 1: return Layout::Gray8;
    case 2: return Layout::GrayAlpha8;
    case 3: return Layout::Rgb8;
    default: return Layout::Rgba8;
  }
}

// A file opened for reading, closed with its owner.
struct OpenFile {
  std::FILE* file = nullptr;
  // Both callers declare the OpenFile before the reader's owner, so the reader is destroyed first
  // and never outlives the stream it was given.
  ~OpenFile() {
    if (file != nullptr) std::fclose(file);
  }
};

// Opens the file and reads its header. `file` and `owned` belong to the caller and keep stream and
// reader alive after the return; `reader` is only a borrowed pointer into `owned`, for reading
// rows from where the header ended.
Status openNetpbm(const std::string& path, OpenFile& file, NetpbmReader*& reader, std::unique_ptr<NetpbmReader>& owned) {
  file.file = openInputFile(path);
  if (file.file == nullptr) return moduleFailure(path, ResultOpenFailed);
  owned = std::make_unique<NetpbmReader>(file.file);
  reader = owned.get();
  std::string why;
  if (!reader->readHeader(why)) {
    // The kind of error is told from how the reader's message begins; rfind with position 0 is a
    // prefix test. Rewording those messages in the reader would silently turn damaged files into
    // unsupported ones.
    const bool early = why.rfind("file ends early", 0) == 0;
    return fileFailure(path, why).tag(early || why.rfind("bad header", 0) == 0 ? TGAHOST_ERROR_DAMAGED
                                                                                : TGAHOST_ERROR_UNSUPPORTED);
  }
  return Status();
}

}  // namespace

Status readNetpbmHeader(const std::string& path, NetpbmHeader& header) {
  OpenFile file;
  NetpbmReader* reader = nullptr;
  std::unique_ptr<NetpbmReader> owned;
  Status status = openNetpbm(path, file, reader, owned);
  // The caller's header is assigned only on success and stays as it was on failure.
  if (status) header = reader->header();
  return status;
}

Status NetpbmSource::open(const std::string& path, int largestSide, const std::string& scratchFolder,
                          std::unique_ptr<NetpbmSource>& source) {
  OpenFile file;
  NetpbmReader* reader = nullptr;
  std::unique_ptr<NetpbmReader> owned;
  Status status = openNetpbm(path, file, reader, owned);
  if (!status) return status;
  const NetpbmHeader& header = reader->header();
  // Checked from the header alone, so an oversized image costs no scratch space. A side equal to
  // the limit is accepted.
  if (header.width > largestSide || header.height > largestSide) {
    return fileFailure(path, std::to_string(header.width) + " x " + std::to_string(header.height) +
                                 " pixels is more than the output holds (" + std::to_string(largestSide) +
                                 " a side)")
        .tag(TGAHOST_ERROR_ARGUMENT);
  }
  std::unique_ptr<NetpbmSource> self(new NetpbmSource);
  self->path_ = path;
  self->width_ = header.width;
  self->fullHeight_ = header.height;
  self->count_ = header.height;
  self->layout_ = layoutOfChannels(header.channels);
  // Width and layout are set above because rowBytes() is asked for here. The callback borrows the
  // local reader and stream, which are gone once open returns, so every row has to be pulled
  // during this call.
  status = self->decode(scratchFolder, self->rowBytes(), [&](std::uint8_t* row) -> Status {
    std::string why;
    if (!reader->readRow(row, why)) return fileFailure(path, why).tag(TGAHOST_ERROR_DAMAGED);
    return Status();
  });
  if (!status) return status;
  // Handed over only when all rows are decoded; on any failure above `source` is untouched.
  source = std::move(self);
  return Status();
}

// Works in up to two passes over the source: one to learn what the pixels need, where the layout
// leaves that open, and one to convert and write. The source must therefore be able to deliver its
// rows twice. Refusals for an empty image or for color in a PGM come before the first byte is
// written.
Status writeNetpbmFile(ImageSource& source, OutputFile& file, NetpbmType type, bool pickByContent,
                       const std::function<void(std::int64_t)>& rowDone,
                       const std::function<void(const std::string&)>& warn,
                       const std::function<bool()>& stop) {
  const std::string& output = file.output();
  if (source.width() == 0 || source.height() == 0) {
    return fileFailure(output, "a netpbm file cannot hold an empty image").tag(TGAHOST_ERROR_ARGUMENT);
  }
  // What the image is, as a PNG of it would be: gray or color, alpha or not.
  const Layout from = source.layout();
  ImageStats stats;
  // Only palette and alpha layouts need their pixels examined; for the others the layout already
  // gives the answer and the extra pass is saved.
  if (from == Layout::Index8 || hasAlpha(from)) {
    Status status = source.forEachRow([&](int, const std::uint8_t* row) {
      if (stop && stop()) return fileFailure(output, "stopped by the caller").tag(TGAHOST_ERROR_STOPPED);
      gatherStats(from, row, static_cast<std::size_t>(source.width()), stats);
      return Status();
    });
    if (!status) return status;
  }
  Layout kept = pngLayoutFor(from, stats);
  // Netpbm has no palette, so an indexed image is expanded to color. One entry that is not opaque,
  // among those from 0 to the highest index used, is enough to choose RGBA: with a highest index
  // of 3, entries 0 to 3 are checked, even one that no pixel uses.
  if (kept == Layout::Index8) {
    bool translucent = false;
    for (int i = 0; i <= stats.maxIndex && i < 256; ++i) {
      translucent = translucent || source.palette().colors[static_cast<std::size_t>(i)].a != 255;
    }
    kept = translucent ? Layout::Rgba8 : Layout::Rgb8;
  }
  const bool gray = kept == Layout::Gray8 || kept == Layout::GrayAlpha8;
  // Replaces the type passed in, so the checks below see the final choice.
  if (pickByContent) type = gray ? NetpbmType::Pgm : NetpbmType::Ppm;
  // PAM keeps this layout as it is. PPM widens gray to three channels, and PGM reduces gray with
  // alpha to gray.
  Layout to = kept;
  if (type == NetpbmType::Ppm) to = Layout::Rgb8;
  if (type == NetpbmType::Pgm) {
    if (!gray) {
      return fileFailure(output, "a PGM file holds gray only, and " + source.path() +
                                     " has color; name a .ppm, .pnm or .pam output")
          .tag(TGAHOST_ERROR_ARGUMENT);
    }
    to = Layout::Gray8;
  }
  // Compares with `kept`, not with the source's layout, so alpha that pngLayoutFor already left
  // out as unneeded causes no warning.
  if (hasAlpha(kept) && !hasAlpha(to) && warn) {
    warn(output + ": a " + std::string(netpbmName(type)) + " file has no alpha; the alpha of " + source.path() +
         " is dropped (a .pam output keeps it)");
  }
  // The target layouts store one byte a channel, so bytes per pixel is also the channel count: 3
  // for Rgb8, and a row 5 pixels wide takes 15 bytes.
  const int channels = bytesPerPixel(to);
  const std::string header = netpbmHeader(type, source.width(), source.height(), channels);
  Status status = file.write(header.data(), header.size());
  std::vector<std::uint8_t> line(static_cast<std::size_t>(source.width()) * static_cast<std::size_t>(channels));
  std::vector<Rgba> scratch;
  if (status) {
    status = source.forEachRow([&](int y, const std::uint8_t* row) {
      if (cleanupRequested()) return fileFailure(output, "interrupted").tag(TGAHOST_ERROR_STOPPED);
      if (stop && stop()) return fileFailure(output, "stopped by the caller").tag(TGAHOST_ERROR_STOPPED);
      convertRow(from, row, source.palette(), to, line.data(), static_cast<std::size_t>(source.width()), nullptr,
                 scratch);
      Status written = file.write(line.data(), line.size());
      // Reports rows finished, not the row index: after row 0 it passes 1. A row that failed to
      // write is not counted.
      if (written && rowDone) rowDone(y + 1);
      return written;
    });
  }
  // Reached with success only when the header and every row were written; after an error or a stop
  // the output stays uncommitted.
  if (status) status = file.commit();
  return status;
}

}  // namespace tgahost
