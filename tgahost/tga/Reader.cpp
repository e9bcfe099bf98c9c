// SPDX-License-Identifier: MIT
// The reader of one input (Reader.h).
#include "Reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "Alpha.h"
#include "Cleanup.h"
#include "Extension.h"
#include "Formats.h"
#include "Inputs.h"
#include "NetpbmImage.h"
#include "Netpbm.h"
#include "Platform.h"
#include "Png.h"
#include "Sniff.h"

namespace tgahost {


// Describes one input, settles whether its alpha counts, and hands out its rows in the layout the
// caller asked for. ReaderCore is the centre: describe fills the cached record, decideAlpha
// completes the alpha ruling, and prepare opens a source and a RowShaper for one read. The rows
// then go to a visitor, into caller memory, or through a RowStream thread that start sets going
// and pull drains. A progressive TGA stream is first described from its header and completed once
// its input has ended, which can reopen the alpha ruling. The free functions near the end wrap a
// ReaderCore for callers that have only a path.
Status argument(const std::string& what) { return Status::failure(what).tag(TGAHOST_ERROR_ARGUMENT); }

FirstBytes readFirstBytes(const std::string& path, std::size_t count) {
  FirstBytes first;
  std::error_code error;
  // Folders, pipes and devices are turned away here with opened still false, so nothing blocks on
  // them and no byte of a pipe is consumed. Inputs in memory have no entry in the file system and
  // skip the test.
  if (!isMemoryInput(path) && !std::filesystem::is_regular_file(pathFromUtf8(path), error)) return first;
  std::FILE* file = openInputFile(path);
  if (file == nullptr) return first;
  first.opened = true;
  first.bytes.resize(count);
  // The buffer shrinks to what was really read, so a file shorter than count gives fewer bytes,
  // and an empty one gives none with opened true.
  first.bytes.resize(std::fread(first.bytes.data(), 1, count, file));
  std::fclose(file);
  return first;
}

// What the first bytes say, by the one sniffer (Formats.h).
int formatOfBytes(const std::vector<std::uint8_t>& b) { return tgahost::formatOfBytes(b.data(), b.size()); }

// A file that cannot be read is the TGA reader's to refuse.
int formatOfFirst(const FirstBytes& first) { return first.opened ? formatOfBytes(first.bytes) : TGAHOST_FORMAT_TGA; }

// A netpbm file's header: size, channels, bits, alpha.
Status describeNetpbm(const std::string& path, TgaHostInfo& info) {
  NetpbmHeader header;
  Status status = readNetpbmHeader(path, header);
  if (!status) return status;
  info.width = header.width;
  info.height = header.height;
  info.channels = header.channels;
  info.bitDepth = header.bitDepth();
  info.hasAlpha = header.alpha() ? 1 : 0;
  info.alphaKind = header.alpha() ? TGAHOST_ALPHA_STRAIGHT : TGAHOST_ALPHA_NONE;
  std::snprintf(info.alphaReason, sizeof info.alphaReason, "%s",
                header.alpha() ? "PAM alpha channel" : "no alpha channel");
  return Status();
}

// A PNG as the read will give it: its header checked and every chunk before
// the pixels read by the decoder, so that a tRNS the decoder ignores gives no alpha.
Status describePng(const std::string& path, TgaHostInfo& info) {
  PngReader reader;
  Status status = reader.open(path, kLargestSide, std::string());
  if (!status) return status;
  const PngFacts& facts = reader.facts();
  info.width = static_cast<std::int32_t>(reader.width());
  info.height = static_cast<std::int32_t>(reader.height());
  info.bitDepth = facts.bitDepth;
  info.pngColorType = facts.colorType;
  info.interlaced = facts.interlaced ? 1 : 0;
  switch (reader.layout()) {
    case Layout::Gray8: info.channels = 1; break;
    case Layout::GrayAlpha8: info.channels = 2; break;
    case Layout::Rgba8: info.channels = 4; break;
    default: info.channels = 3; break;  // RGB, and a palette without transparency
  }
  info.hasAlpha = info.channels == 2 || info.channels == 4;
  info.alphaKind = info.hasAlpha ? TGAHOST_ALPHA_STRAIGHT : TGAHOST_ALPHA_NONE;
  // PNG colour types 4 and 6 carry an alpha channel of their own; types 0, 2 and 3 can get alpha
  // only from a tRNS chunk, so the number alone tells the two reasons apart.
  const char* reason = !info.hasAlpha ? "no alpha channel" : facts.colorType >= 4 ? "PNG alpha channel" : "PNG tRNS chunk";
  std::snprintf(info.alphaReason, sizeof info.alphaReason, "%s", reason);
  return Status();
}

void clearMetadata(TgaHostMetadata& metadata) {
  metadata = TgaHostMetadata{};
  // Zero is a value that a file can hold for the attributes type, and a possible count of tags, so
  // -1 stands for absent in both. The assignment above also resets the size field, which callers
  // set again afterwards.
  metadata.softwareLetter = ' ';
  metadata.attributesType = -1;
  metadata.developerTags = -1;
}

// STORED would fall into the default and count as one byte, so RowShaper takes the source layout's
// own pixel size in that case and never asks here.
std::size_t bytesOf(int layout) {
  switch (layout) {
    case TGAHOST_LAYOUT_RGBA8: return 4;
    case TGAHOST_LAYOUT_RGB8: return 3;
    case TGAHOST_LAYOUT_GRAYA8: return 2;
    default: return 1;
  }
}

// STORED ends up as Rgba8 here, which does no harm because RowShaper passes stored rows on without
// applying the shape.
Shape shapeOf(int layout) {
  switch (layout) {
    case TGAHOST_LAYOUT_RGB8: return Shape::Rgb8;
    case TGAHOST_LAYOUT_GRAY8: return Shape::Gray8;
    case TGAHOST_LAYOUT_GRAYA8: return Shape::GrayAlpha8;
    default: return Shape::Rgba8;
  }
}

// A PNG's stored layout: its channels at 8 bits.
int storedLayoutOfPng(Layout layout, const Palette& palette) {
  bool alpha = hasAlpha(layout);
  // An indexed layout has no alpha of its own, so the palette decides: one entry with alpha other
  // than 255 is enough, whether or not a pixel uses it. Sixteen entries with one at alpha 0 give
  // RGBA8; sixteen opaque ones give RGB8.
  if (layout == Layout::Index8) {
    for (int i = 0; i < palette.count; ++i) alpha = alpha || palette.colors[static_cast<std::size_t>(i)].a != 255;
  }
  if (layout == Layout::Gray8 || layout == Layout::GrayAlpha8) return alpha ? TGAHOST_LAYOUT_GRAYA8 : TGAHOST_LAYOUT_GRAY8;
  return alpha ? TGAHOST_LAYOUT_RGBA8 : TGAHOST_LAYOUT_RGB8;
}

Status stoppedByCaller(const std::string& path) {
  return fileFailure(path, "stopped by the caller").tag(TGAHOST_ERROR_STOPPED);
}

Status checkReadOptions(const TgaHostReadOptions& options) {
  // The range tests here and for the alpha mode rely on the constants being consecutive, with
  // RGBA8 and STORED, and AUTO and IGNORE, as the ends. The row count is not tested: prepare takes
  // zero or less as all rows from the first one on.
  if (options.layout < TGAHOST_LAYOUT_RGBA8 || options.layout > TGAHOST_LAYOUT_STORED) {
    return argument("layout " + std::to_string(options.layout) + " cannot be read");
  }
  if (options.alpha < TGAHOST_ALPHA_AUTO || options.alpha > TGAHOST_ALPHA_IGNORE) {
    return argument("alpha mode " + std::to_string(options.alpha) + " is not one of auto, keep, ignore");
  }
  if (options.firstRow < 0) return argument("the first row " + std::to_string(options.firstRow) + " is negative");
  if (options.storedOrder != 0 && options.storedOrder != 1) {
    return argument("row order " + std::to_string(options.storedOrder) + " is not 0 (top first) or 1 (as stored)");
  }
  return Status();
}

// Runs describeOnce a single time and keeps its outcome, failure included, so later calls repeat
// the same answer without touching the input again. A Status is true when it holds no failure, so
// describeFailure_ in a condition means that the description succeeded.
Status ReaderCore::describe() {
  if (described_) {
    // A progressive stream that has ended since: the description from the whole file. A stream
    // that broke off keeps the header's (decideAlpha says why).
    if (describeFailure_ && partial_ && input_->ended()) completeAtEnd();
    return describeFailure_;
  }
  described_ = true;
  describeFailure_ = named(describeOnce());
  return describeFailure_;
}

// Brings the ruling to its final state in steps: describe, wait for the stream's end if asked,
// then settle what the header facts left open. Must run before ruling_ is used, since a pending
// ruling lives only in info_ until then.
Status ReaderCore::decideAlpha(bool waitForEnd) {
  Status status = describe();
  if (!status) return status;
  if (partial_ && waitForEnd) {
    input_->waitForEnd();
    completeAtEnd();
  }
  // Tested before alphaDecided_, because the header may have settled the alpha of a stream that
  // later broke off. A caller that waits for the end gets the failure; one that does not wait goes
  // on with the header's ruling.
  if (waitForEnd && !endFailure_) return named(endFailure_);
  if (alphaDecided_) return status;
  alphaDecided_ = true;
  if (tga_ == nullptr) return Status();
  // The qualified name reaches the free function; unqualified, the member of the same name would
  // hide it.
  status = tgahost::decideAlpha(*tga_, ruling_);
  if (!status) return named(status);
  info_.alphaKind = ruling_.kind;
  info_.hasAlpha = ruling_.kind != TGAHOST_ALPHA_NONE;
  info_.alphaPending = 0;
  std::snprintf(info_.alphaReason, sizeof info_.alphaReason, "%s", ruling_.reason.c_str());
  return Status();
}

// Builds everything one read needs: checks the options, describes the input, opens a source of its
// own for the format, narrows it to the wanted rows, and last makes the shaper from the source's
// final layout and palette.
Status ReaderCore::prepare(const TgaHostReadOptions& options, PreparedRead& read) {
  Status status = checkReadOptions(options);
  if (!status) return status;
  status = describe();
  if (!status) return status;
  const std::string& name = input_->name();
  std::error_code error;
  const std::string scratch = pathToUtf8(std::filesystem::temp_directory_path(error));
  // For PNG and netpbm this is the final word: just IGNORE makes the image opaque. The TGA branch
  // replaces it with the outcome of its alpha ruling.
  bool opaque = options.alpha == TGAHOST_ALPHA_IGNORE;
  int layout = options.layout;
  if (tga_ != nullptr) {
    if (options.alpha == TGAHOST_ALPHA_AUTO) {
      // Does not wait for the end of a progressive stream, so that rows can go out while bytes
      // still arrive. The ruling then rests on what has been read so far.
      status = decideAlpha(false);
      if (!status) return status;
    }
    // The read works on a fresh source, so its scratch folder, alpha setting and row selection
    // leave the described tga_ as it was for later reads.
    std::unique_ptr<TgaSource> source = tga_->fresh();
    source->setScratchFolder(scratch);
    AlphaRuling ruling;
    status = prepareAlpha(*source, options.alpha, false, ruling,
                          options.alpha == TGAHOST_ALPHA_AUTO ? &ruling_ : nullptr);
    if (!status) return named(status);
    opaque = ruling.kind == TGAHOST_ALPHA_NONE;
    // A plain pointer to the object that read.source owns from the next line on. Moving the
    // unique_ptr does not move the object, so it stays valid as long as the source does.
    read.tga = source.get();
    read.source = std::move(source);
  } else if (info_.format == TGAHOST_FORMAT_PNG) {
    std::unique_ptr<PngSource> png;
    status = PngSource::open(name, kLargestSide, scratch, png);
    if (!status) return named(status);
    // STORED is replaced by a concrete layout here and for netpbm, so indexed rows come out as
    // colours rather than palette indices. For TGA it stays STORED, and the shaper passes the
    // source's rows through unchanged.
    if (layout == TGAHOST_LAYOUT_STORED) layout = storedLayoutOfPng(png->layout(), png->palette());
    read.source = std::move(png);
  } else {
    std::unique_ptr<NetpbmSource> netpbm;
    status = NetpbmSource::open(name, kNetpbmMaxSide, scratch, netpbm);
    if (!status) return named(status);
    if (layout == TGAHOST_LAYOUT_STORED) layout = storedLayoutOfPng(netpbm->layout(), netpbm->palette());
    read.source = std::move(netpbm);
  }
  ImageSource& source = *read.source;
  const int height = source.fullHeight();
  if (height > 0 && (options.firstRow > 0 || options.rowCount > 0)) {
    // Without a row count the selection runs to the last row: height 100 and first row 10 give 90
    // rows.
    const int count = options.rowCount > 0 ? options.rowCount : height - options.firstRow;
    status = source.selectRows(options.firstRow, count);
    if (!status) return named(status);
  }
  if (height == 0 && (options.firstRow > 0 || options.rowCount > 0)) {
    return fileFailure(input_->display(), "rows " + std::to_string(options.firstRow) + ":" +
                                              std::to_string(options.rowCount) +
                                              " are not inside the image (it has none)")
        .tag(TGAHOST_ERROR_ARGUMENT);
  }
  // Read after selectRows, because height is that of the selection while fullHeight is that of the
  // image.
  read.rows = source.height();
  read.shaper = std::make_unique<RowShaper>(source.layout(), source.palette(), layout, opaque,
                                            options.alpha == TGAHOST_ALPHA_IGNORE,
                                            static_cast<std::size_t>(source.width()));
  return Status();
}

// Passes shaped rows to the visitor one at a time. The pointer is good only during the call, since
// the shaper reuses one buffer, or lends the source's row for the stored layout. anyOrder has an
// effect on TGA sources alone; other formats go through forEachRow either way.
Status ReaderCore::visitRows(PreparedRead& read, bool anyOrder, const std::function<Status(int, const std::uint8_t*, std::size_t)>& visit) {
  const std::string& shown = input_->display();
  const ImageSource::RowVisitor each = [&](int y, const std::uint8_t* row) {
    if (cleanupRequested()) return fileFailure(shown, "interrupted").tag(TGAHOST_ERROR_STOPPED);
    const std::uint8_t* shaped = read.shaper->shape(row);
    return visit(y, shaped, read.shaper->bytes());
  };
  Status status = anyOrder && read.tga != nullptr ? read.tga->forEachRowAsDelivered(each) : read.source->forEachRow(each);
  return named(status);
}

Status ReaderCore::visitRowsInto(PreparedRead& read, std::uint8_t* pixels, std::size_t stride, std::size_t capacity) {
  const std::string& shown = input_->display();
  const std::size_t bytes = read.shaper->bytes();
  const auto rows = static_cast<std::size_t>(read.rows);
  // Tells the shaper the size of the whole image, dividing first so that rows * stride cannot
  // overflow. The last row may lack its padding: 100 rows at stride 400 with capacity 39900 give
  // 39900 / 100 = 399, less than 400, so the capacity itself is used.
  read.shaper->intoImageOf(rows == 0 || stride > capacity / rows ? capacity : rows * stride);
  const ImageSource::RowVisitor each = [&](int y, const std::uint8_t* row) {
    if (cleanupRequested()) return fileFailure(shown, "interrupted").tag(TGAHOST_ERROR_STOPPED);
    const auto at = static_cast<std::size_t>(y) * stride;
    // Keeps each write inside the caller's memory. bytes > capacity comes before the subtraction,
    // which would otherwise wrap around. With 300-byte rows, stride 400 and capacity 39900, row 99
    // starts at 39600, exactly the last offset allowed. A negative y is refused before the offset
    // made from it is used.
    if (y < 0 || static_cast<std::size_t>(y) >= rows || bytes > capacity || at > capacity - bytes) {
      return fileFailure(shown, "a row outside the image").tag(TGAHOST_ERROR_DAMAGED);
    }
    read.shaper->shapeInto(row, pixels + at);
    return Status();
  };
  Status status = read.tga != nullptr ? read.tga->forEachRowAsDelivered(each) : read.source->forEachRow(each);
  return named(status);
}

Status ReaderCore::start(const TgaHostReadOptions& options) {
  // Ends an earlier pull read first: its thread uses the PreparedRead that is about to be
  // replaced. If prepare then fails, no read is left and pull reports that none was started.
  abandon();
  auto read = std::make_unique<PreparedRead>();
  Status status = prepare(options, *read);
  if (!status) return status;
  pull_ = std::move(read);
  next_ = 0;
  pullFailure_ = Status();
  const std::size_t bytes = pull_->shaper->bytes();
  // No thread is needed when there are no bytes to carry. queue_ stays null, and pull just counts
  // off rows of zero bytes.
  if (pull_->rows == 0 || bytes == 0) return Status();
  const std::size_t perRow = std::max<std::size_t>(1, bytes);
  // The queue holds about 256 KiB of rows, but no fewer than 4 and no more than 64. Rows of 7680
  // bytes give 34; rows of 100 bytes would give 2621 and are held to 64; rows of 100000 bytes
  // would give 2 and are raised to 4.
  queue_ = std::make_unique<RowStream>(bytes, static_cast<int>(std::clamp<std::size_t>((256 * 1024) / perRow, 4, 64)));
  // The thread borrows the prepared read, so the queue has to go before pull_ does. abandon and
  // the order of the two members both see to that.
  PreparedRead* prepared = pull_.get();
  const bool started = queue_->start([this, prepared](RowStream& queue) {
    // Asks for rows top first, because pull numbers them merely by counting. A push that is
    // refused means the queue is being torn down, and the failure returned ends the load.
    return visitRows(*prepared, false, [&queue, this](int, const std::uint8_t* row, std::size_t) {
      if (!queue.push(row)) return fileFailure(input_->display(), "the read was abandoned").tag(TGAHOST_ERROR_STOPPED);
      return Status();
    });
  });
  if (!started) {
    abandon();
    return fileFailure(input_->display(), "no thread for the read").tag(TGAHOST_ERROR_NO_MEMORY);
  }
  return Status();
}

// Copies as many queued rows as fit and reports where they start. Success with rowsRead 0 means
// the end of the image. When a failure comes midway, rowsRead still counts the rows copied before
// it.
Status ReaderCore::pull(std::uint8_t* pixels, std::size_t capacity, std::size_t stride, std::int32_t maxRows,
                        std::int32_t& firstRow, std::int32_t& rowsRead) {
  firstRow = next_;
  rowsRead = 0;
  if (pull_ == nullptr) return argument("no read started (tgahostReaderStart)");
  const std::size_t bytes = pull_->shaper->bytes();
  if (stride < bytes) {
    return argument("the stride " + std::to_string(stride) + " is less than a row's " + std::to_string(bytes) + " bytes");
  }
  // Comes before the tests of room, so a caller that has taken all rows can ask once more with
  // none and still learn that the read is over.
  if (next_ >= pull_->rows) return Status();
  if (maxRows < 1) return argument("room for " + std::to_string(maxRows) + " rows asked");
  if (capacity < bytes) {
    return argument("room for no row: " + std::to_string(capacity) + " bytes, a row takes " + std::to_string(bytes));
  }
  // A failed read stays failed: later calls get the same failure instead of asking the finished
  // queue again.
  if (!pullFailure_) return pullFailure_;
  // The last row needs only its bytes, not a full stride. With 300-byte rows and stride 400, 1000
  // bytes hold 1 + 700 / 400 = 2 rows, and 1100 hold 3. A stride of 0 gets this far only when rows
  // are empty, and it must not reach the division.
  std::size_t fit = stride == 0 ? static_cast<std::size_t>(maxRows) : 1 + (capacity - bytes) / stride;
  const auto wanted = static_cast<int>(std::min<std::size_t>(
      {fit, static_cast<std::size_t>(maxRows), static_cast<std::size_t>(pull_->rows - next_)}));
  for (int k = 0; k < wanted; ++k) {
    if (queue_ != nullptr) {
      const std::uint8_t* row = nullptr;
      Status failure;
      if (!queue_->next(row, failure)) {
        // A queue that ends without a failure of its own has still delivered too few rows, so the
        // missing row is reported as damage rather than as the end of the image.
        pullFailure_ = failure.ok() ? fileFailure(input_->display(), "the read ended before row " +
                                                                         std::to_string(next_))
                                            .tag(TGAHOST_ERROR_DAMAGED)
                                    : failure;
        return pullFailure_;
      }
      // The row is copied at once, because the pointer refers to the queue's storage and not to
      // memory the caller owns.
      std::memcpy(pixels + static_cast<std::size_t>(k) * stride, row, bytes);
    }
    ++next_;
    ++rowsRead;
  }
  return Status();
}

// Does nothing unless a partial TGA description is waiting and its input has ended. Clearing
// partial_ first makes it run once, whether the stream ended well or broke off.
Status ReaderCore::completeAtEnd() {
  if (!partial_ || tga_ == nullptr || !input_->ended()) return Status();
  partial_ = false;
  // The header's description is left in place here, and the failure is kept for decideAlpha to
  // report to those who wait for the end.
  if (input_->brokenOff()) {
    endFailure_ = fileFailure(input_->display(), "the input broke off before its end").tag(TGAHOST_ERROR_DAMAGED);
    return endFailure_;
  }
  tga_->readEndsAgain();
  imageId_ = tga_->imageId();
  info_.imageIdLength = static_cast<std::int32_t>(imageId_.size());
  clearMetadata(metadata_);
  toMetadata(tga_->trailer(), metadata_);
  metadata_.size = sizeof metadata_;
  info_.hasMetadata = metadata_.present;
  // The extension area just read can overturn a ruling made from the header alone, so the decision
  // is reopened and made anew from the complete facts.
  alphaDecided_ = false;
  info_.alphaPending = 0;
  ruleAlphaByFacts();
  return Status();
}

// Fills info_, metadata_, the palette and the image ID from scratch. PNG and netpbm are described
// by their codecs and return early with tga_ null, which the other methods use to tell TGA apart.
Status ReaderCore::describeOnce() {
  info_ = TgaHostImageInfo{};
  info_.size = sizeof info_;
  clearMetadata(metadata_);
  metadata_.size = sizeof metadata_;
  const std::string& name = input_->name();
  const std::vector<std::uint8_t> first = input_->firstBytes(static_cast<std::size_t>(tga::kHeaderBytes));
  // An input with no bytes goes down the TGA path, so that opening it there produces the failure.
  info_.format = first.empty() ? TGAHOST_FORMAT_TGA : formatOfBytes(first);
  info_.pngColorType = -1;
  if (info_.format != TGAHOST_FORMAT_TGA) {
    auto legacy = std::make_unique<TgaHostInfo>();
    Status status = info_.format == TGAHOST_FORMAT_PNG ? describePng(name, *legacy) : describeNetpbm(name, *legacy);
    if (!status) return status;
    info_.width = legacy->width;
    info_.height = legacy->height;
    info_.channels = legacy->channels;
    info_.bitDepth = legacy->bitDepth;
    info_.hasAlpha = legacy->hasAlpha;
    info_.alphaKind = legacy->alphaKind;
    // Copies as many bytes as the new record's array has, so the old record's array must be at
    // least as long.
    std::memcpy(info_.alphaReason, legacy->alphaReason, sizeof info_.alphaReason);
    if (info_.format == TGAHOST_FORMAT_PNG) {
      info_.pngColorType = legacy->pngColorType;
      info_.interlaced = legacy->interlaced;
    }
    // Computed in 64 bits and capped: 1000000000 pixels of 4 channels would take 4000000000 bytes,
    // more than the 32-bit field can hold.
    info_.storedRowBytes = static_cast<std::int32_t>(std::min<std::int64_t>(
        std::int64_t{info_.width} * info_.channels, std::numeric_limits<std::int32_t>::max()));
    alphaDecided_ = true;
    return Status();
  }
  // Rows of a progressive stream go out as their bytes arrive: the module reads a row at a time
  // (the kernel's growing file waits for all the bytes a read asks for).
  std::int32_t window = 64 * 1024;
  if (input_->progressive() && first.size() >= static_cast<std::size_t>(tga::kHeaderBytes)) {
    // Header bytes 12 and 13 are the width, low byte first, and byte 16 is the bits per pixel,
    // rounded up to whole bytes. 0x80 and 0x02 with 24 bits make 640 * 3 = 1920 bytes. The clamp
    // lifts a zero width to 1 and holds wide rows to 64 KiB.
    const std::int64_t rowBytes = (first[12] | first[13] << 8) * std::int64_t{(first[16] + 7) / 8};
    window = static_cast<std::int32_t>(std::clamp<std::int64_t>(rowBytes, 1, window));
  }
  Status status = TgaSource::open(module_, name, tga_, window);
  if (!status) return status;
  // Unless the module is handed the very file held open, every load checks that the header it met is
  // the one described: a path opened again, memory the caller rewrote, callbacks that changed their bytes.
  if (name.rfind("/proc/self/fd/", 0) != 0) tga_->setVerifyHeader(true);
  const tga::HeaderFacts& facts = tga_->facts();
  info_.width = tga_->info().width;
  info_.height = tga_->info().height;
  info_.bitDepth = 8;
  info_.bitsPerPixel = facts.bitsPerPixel;
  info_.imageType = first.size() > 2 ? first[2] : 0;
  info_.colorMapType = first.size() > 1 ? first[1] : 0;
  info_.compressed = facts.compressed;
  info_.alphaBits = facts.alphaBits;
  info_.topDown = facts.topDown;
  info_.rightToLeft = facts.rightToLeft;
  info_.colorMapFirst = facts.colorMapFirst;
  info_.colorMapLength = facts.colorMapLength;
  info_.colorMapEntryBits = facts.colorMapEntryBits;
  info_.imageIdLength = static_cast<std::int32_t>(tga_->imageId().size());
  imageId_ = tga_->imageId();
  info_.storedRowBytes = static_cast<std::int32_t>(static_cast<std::int64_t>(info_.width) * ((facts.bitsPerPixel + 7) / 8));
  switch (facts.kind) {
    case tga::ImageKind::Gray:
      info_.kind = facts.grayAlpha16 ? TGAHOST_KIND_GRAY_ALPHA : TGAHOST_KIND_GRAY;
      info_.channels = facts.grayAlpha16 ? 2 : 1;
      break;
    case tga::ImageKind::ColorMapped:
      info_.kind = TGAHOST_KIND_COLOR_MAPPED;
      info_.channels = facts.alphaInColorMap ? 4 : 3;
      break;
    case tga::ImageKind::TrueColor:
      info_.kind = TGAHOST_KIND_TRUE_COLOR;
      // Counts the channels stored, not whether the alpha is meaningful: a 32-bit image has 4 even
      // when the ruling ignores its alpha, which hasAlpha and alphaKind tell.
      info_.channels = facts.bitsPerPixel == 32 ? 4 : 3;
      break;
  }
  if (facts.kind == tga::ImageKind::ColorMapped) {
    palette_ = tga_->palette();
    info_.paletteCount = palette_.count;
  }
  toMetadata(tga_->trailer(), metadata_);
  metadata_.size = sizeof metadata_;
  info_.hasMetadata = metadata_.present;
  partial_ = input_->progressive();
  // An end that came meanwhile is read now.
  if (partial_ && input_->ended()) return completeAtEnd();
  ruleAlphaByFacts();
  return Status();
}

// The alpha decision as far as it goes without the pixels; a read with AUTO completes it.
void ReaderCore::ruleAlphaByFacts() {
  const AlphaFacts alpha = tga_->alphaFacts();
  // When the facts leave the answer to the pixel values, the provisional ruling goes into info_
  // alone, marked pending, and alphaDecided_ stays false so that decideAlpha still does its work.
  // Otherwise the ruling is final at once.
  if (alphaDependsOnValues(alpha)) {
    const AlphaRuling provisional = ruleAlpha(alpha, false);
    info_.alphaKind = provisional.kind;
    info_.alphaPending = 1;
    std::snprintf(info_.alphaReason, sizeof info_.alphaReason, "%s", provisional.reason.c_str());
  } else {
    ruling_ = ruleAlpha(alpha, false);
    alphaDecided_ = true;
    info_.alphaKind = ruling_.kind;
    std::snprintf(info_.alphaReason, sizeof info_.alphaReason, "%s", ruling_.reason.c_str());
  }
  info_.hasAlpha = info_.alphaKind != TGAHOST_ALPHA_NONE;
}

Status ReaderCore::check(int& rows) {
  rows = 0;
  const std::vector<std::uint8_t> first = input_->firstBytes(kSniffBytes);
  std::unique_ptr<TgaSource> source;
  Status status;
  if (first.empty() || formatOfBytes(first) == TGAHOST_FORMAT_TGA) {
    status = describe();
    if (!status) return status;
    source = tga_->fresh();
  } else {
    // Another format by its first bytes: the module has its say on the bytes held.
    status = TgaSource::open(module_, input_->name(), source);
    if (!status) return named(status);
  }
  status = source->readAllRows(rows);
  // A load that reports success but stops short is turned into a failure. The status is tested
  // first, so the count never hides the load's own reason.
  if (status && rows != source->fullHeight()) {
    status = fileFailure(input_->display(), "the module delivered " + std::to_string(rows) + " of " +
                                                std::to_string(source->fullHeight()) + " rows")
                 .tag(TGAHOST_ERROR_DAMAGED);
  }
  return named(status);
}

// Opens the path itself, so its failures already carry the name the caller gave and need no
// renaming.
Status checkFile(const Module& module, const std::string& path, int& rows) {
  rows = 0;
  std::unique_ptr<TgaSource> source;
  Status status = TgaSource::open(module, path, source);
  if (status) status = source->readAllRows(rows);
  if (status && rows != source->fullHeight()) {
    status = fileFailure(path, "the module delivered " + std::to_string(rows) + " of " +
                                   std::to_string(source->fullHeight()) + " rows")
                 .tag(TGAHOST_ERROR_DAMAGED);
  }
  return status;
}

// The TGA description info's text and JSON are made of, from what the reader described.
InfoRecord infoRecordOf(ReaderCore& core) {
  InfoRecord record;
  // Needs a reader that has been described as TGA, since tga() is null for other formats. The
  // alpha kind and reason are those of the moment, and are provisional unless decideAlpha has run.
  record.info = core.tga()->info();
  record.facts = core.tga()->facts();
  const std::vector<std::uint8_t> header = core.input().firstBytes(sizeof record.header);
  std::memcpy(record.header, header.data(), std::min(header.size(), sizeof record.header));
  record.imageId = core.imageId();
  record.metadata = core.metadata();
  record.alphaKind = core.info().alphaKind;
  record.alphaReason = core.info().alphaReason;
  record.withTrailer = true;
  return record;
}

// A reader of the file at `path`, for the calls that take a path.
Status openPathReader(const Module* module, const std::string& path, std::unique_ptr<ReaderCore>& core) {
  std::unique_ptr<OpenInput> input;
  Status status = OpenInput::openPath(path, InputSettings{}, input);
  if (!status) return status;
  // The reader keeps a reference to the module, which must therefore outlive it. On failure, core
  // is left as it was.
  core = std::make_unique<ReaderCore>(*module, std::move(input));
  return Status();
}

// The old description record, from a reader's.
Status describeThroughReader(const Module* module, const std::string& path, TgaHostInfo& info) {
  info = TgaHostInfo{};
  // Done before anything can fail, so PNG, netpbm and failed inputs leave the metadata marked as
  // absent rather than all zero.
  clearMetadata(info.metadata);
  std::unique_ptr<ReaderCore> core;
  Status status = openPathReader(module, path, core);
  if (status) status = core->describe();
  if (status) status = core->decideAlpha(true);
  if (!status) return status;
  const TgaHostImageInfo& image = core->info();
  info.format = image.format;
  info.width = image.width;
  info.height = image.height;
  info.channels = image.channels;
  info.bitDepth = image.bitDepth;
  info.hasAlpha = image.hasAlpha;
  info.alphaKind = image.alphaKind;
  std::memcpy(info.alphaReason, image.alphaReason, sizeof info.alphaReason);
  // The old record has 0 here for formats other than PNG, where the reader's own record has -1.
  info.pngColorType = image.format == TGAHOST_FORMAT_PNG ? image.pngColorType : 0;
  info.interlaced = image.interlaced;
  if (core->tga() == nullptr) return Status();
  info.fileInfo = core->tga()->info();
  info.bitsPerPixel = image.bitsPerPixel;
  info.imageType = image.imageType;
  info.kind = image.kind;
  info.compressed = image.compressed;
  info.alphaBits = image.alphaBits;
  info.topDown = image.topDown;
  info.rightToLeft = image.rightToLeft;
  info.colorMapType = image.colorMapType;
  info.colorMapFirst = image.colorMapFirst;
  info.colorMapLength = image.colorMapLength;
  info.colorMapEntryBits = image.colorMapEntryBits;
  const std::vector<std::uint8_t>& id = core->imageId();
  info.imageIdLength = image.imageIdLength;
  // Cut to the size of the record's array, while imageIdLength keeps the full length. An empty ID
  // is skipped because its data pointer may be null.
  if (!id.empty()) std::memcpy(info.imageId, id.data(), std::min(id.size(), sizeof info.imageId));
  const Palette& palette = core->palette();
  info.paletteCount = palette.count;
  for (int i = 0; i < palette.count && i < 256; ++i) {
    const Rgba& color = palette.colors[static_cast<std::size_t>(i)];
    info.palette[i][0] = color.r;
    info.palette[i][1] = color.g;
    info.palette[i][2] = color.b;
    info.palette[i][3] = color.a;
  }
  info.metadata = core->metadata();
  return Status();
}

// The old row reads, through a reader: `anyOrder` puts rows in place as they decode.
Status readThroughReader(const Module* module, const std::string& path, const TgaHostReadOptions& options,
                         bool anyOrder, const std::function<Status(int, const std::uint8_t*, std::size_t)>& visit) {
  // Checked before the input is opened, so wrong options are reported as such even when the path
  // cannot be read. prepare checks them again for callers that come to it directly.
  Status status = checkReadOptions(options);
  if (!status) return status;
  std::unique_ptr<ReaderCore> core;
  status = openPathReader(module, path, core);
  if (!status) return status;
  PreparedRead read;
  status = core->prepare(options, read);
  if (!status) return status;
  return core->visitRows(read, anyOrder, visit);
}

}  // namespace tgahost
