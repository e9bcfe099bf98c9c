// SPDX-License-Identifier: MIT
#include "Source.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <new>

#include "Cleanup.h"
#include "Query.h"
#include "HeaderFacts.h"
#include "OpenInput.h"
#include "Platform.h"
#include "kernel_services.h"
#include "PngMetadata.h"

namespace tgahost {

namespace {

}  // namespace

// Reads TGA and PNG images as rows numbered from the top of the selected range. TgaSource runs the
// module's load, whose callback gets rows in stored order; depending on compression, orientation
// and the order wanted, they go straight to a visitor, into a band in memory, into a scratch file
// or through a RowStream. PngSource decodes forward and turns to a scratch file once single rows
// are asked for. TGA loads share bitmap_, so just one may run at a time, and methods such as
// forEachRow and loadBand end a running stream first.
Status ImageSource::selectRows(int first, int count) {
  // Compared by subtraction, so that first + count cannot overflow. With 100 rows, 90 and 10 pass
  // while 90 and 11 do not; an empty image has no valid selection.
  if (first < 0 || count < 1 || first >= fullHeight_ || count > fullHeight_ - first) {
    return fileFailure(path_, "rows " + std::to_string(first) + ":" + std::to_string(count) +
                                  " are not inside the image (rows 0 to " + std::to_string(fullHeight_ - 1) + ")")
        .tag(TGAHOST_ERROR_ARGUMENT);
  }
  first_ = first;
  count_ = count;
  return Status();
}

// Pulls the rows through the virtual row(), so it suits sources that serve single rows. The first
// failure, of the row or of the visitor, ends the walk.
Status ImageSource::forEachRow(const RowVisitor& visit) {
  for (int y = 0; y < count_; ++y) {
    const std::uint8_t* line = nullptr;
    Status status = row(y, line);
    if (status) status = visit(y, line);
    if (!status) return status;
  }
  return Status();
}

// ---------------- TGA files through the module

struct TgaSource::LoadContext {
  // One load's state, kept on load()'s stack and given to the callback as its context. The source
  // and sink it points to stay alive because fltLoad runs within that call.
  TgaSource* source = nullptr;
  const Sink* sink = nullptr;
  std::int32_t firstRow = 0;
  std::int32_t rowCount = 0;
  // Also the index the next row must have, which onRow checks.
  int delivered = 0;
  // The full reason for a stop. Only an integer can go back through the module, so load() picks
  // the reason up here.
  Status failure;

  // Where the module's i-th delivered row lies in the image, counted from the top.
  int imageRow(int index) const {
    const FileInfo& info = source->info_;
    // An RLE load is numbered over the whole image and ignores the range: in a bottom-up image of
    // 100 rows, index 0 is row 99.
    if (info.format == FormatTgaRle) return info.orientation == OrientationTopDown ? index : info.height - 1 - index;
    // A raw load is numbered within its range: bottom-up with firstRow 20 and rowCount 10, index 0
    // is row 29 and index 9 is row 20.
    return info.orientation == OrientationTopDown ? firstRow + index : firstRow + rowCount - 1 - index;
  }

  // Checks the row, treats its alpha, gives it to the sink and turns the outcome into a result
  // code for the module. A sink that sets enough ends the load with HostEnoughRows, which load()
  // takes as success.
  static std::int32_t TGAFLT_CALL onRow(void* callbackContext, BitmapDescriptor* bitmap, std::uint8_t* row,
                                        std::int32_t, std::int32_t rowIndex, std::int32_t, void*) {
    auto* self = static_cast<LoadContext*>(callbackContext);
    // Nothing may unwind through the module's frames: every failure becomes a result code.
    try {
      // The file the load met is not the one described (replaced by name meanwhile, where no open
      // handle could be passed on): its rows fit none of the buffers sized for the description.
      const FileInfo& described = self->source->info_;
      if (bitmap == nullptr || bitmap->orientation != described.orientation) {
        self->failure = fileFailure(self->source->path_, "the file changed after it was described")
                            .tag(TGAHOST_ERROR_DAMAGED);
        return HostUnexpectedRow;
      }
      const int y = self->imageRow(rowIndex);
      // Rows have to arrive in turn, without a gap or a repeat, and lie in the image, since sinks
      // turn y into positions.
      if (y < 0 || y >= self->source->info_.height || rowIndex != self->delivered) {
        self->failure = fileFailure(self->source->path_, describeResult(HostUnexpectedRow)).tag(TGAHOST_ERROR_DAMAGED);
        return HostUnexpectedRow;
      }
      ++self->delivered;
      // Changed in place before the sink runs, so sinks see treated alpha. everyAlphaZero has to
      // switch the treatment off for this reason.
      self->source->treat(row);
      bool enough = false;
      Status status = (*self->sink)(y, row, enough);
      if (!status) {
        self->failure = std::move(status);
        return HostOutputFailed;
      }
      return enough ? std::int32_t{HostEnoughRows} : std::int32_t{ResultSuccess};
    } catch (const std::bad_alloc&) {
      self->failure = fileFailure(self->source->path_, describeResult(HostNoMemory)).tag(TGAHOST_ERROR_NO_MEMORY);
      return HostNoMemory;
    } catch (...) {
      self->failure = fileFailure(self->source->path_, "unexpected failure while reading rows");
      return HostOutputFailed;
    }
  }
};

// Describes the file, reads its ID and trailer, then picks the layout, for which palette images
// need a short load. Sets source at the end, so a failure leaves it as it was.
Status TgaSource::open(const Module& module, const std::string& path, std::unique_ptr<TgaSource>& source,
                       std::int32_t readWindow) {
  std::unique_ptr<TgaSource> self(new TgaSource(module));
  self->path_ = path;
  self->setReadWindow(readWindow);
  InfoRecord record;
  Status described = describeTga(module, path, record);
  if (!described) return described;
  self->info_ = record.info;
  self->facts_ = record.facts;
  std::memcpy(self->header_, record.header, sizeof self->header_);
  const FileInfo& info = self->info_;
  const tga::HeaderFacts& facts = self->facts_;
  const std::int64_t size = inputSize(path);
  // Set only when the size is known; checkHeaderAgainstFile makes no test while this is negative.
  if (size >= 0) self->pixelDataBytes_ = tga::pixelDataBytes(facts, size);
  self->readEnds(size);

  self->width_ = info.width;
  self->fullHeight_ = info.height;
  self->count_ = info.height;
  self->bitmap_.width = info.width;
  self->bitmap_.height = info.height;
  self->bitmap_.bitsPerPixel = info.bitsPerPixel;
  // The module reports a 16-bit gray-scale file (a gray byte, then an alpha
  // byte) with the same codes as a 5-5-5 color file; only the header tells them apart.
  switch (info.bitsPerPixel) {
    case 16: self->layout_ = facts.grayAlpha16 ? Layout::GrayAlpha8 : Layout::Tga16; break;
    case 24: self->layout_ = Layout::Tga24; break;
    case 32: self->layout_ = Layout::Tga32; break;
    default: {
      // The palette (or the gray ramp) arrives before the first row: load one and stop.
      self->layout_ = Layout::Index8;
      int delivered = 0;
      const Sink stop = [](int, const std::uint8_t*, bool& enough) {
        enough = true;
        return Status();
      };
      // The first row stored: the bottom one of a bottom-up file (which a growing stream has first).
      const int stored = facts.topDown || info.height == 0 ? 0 : info.height - 1;
      // An empty image asks for zero rows. The sink's stop after one row comes back as success, so
      // a failure here is a real one.
      Status probed = self->load(stored, std::min(1, info.height), stop, delivered);
      if (!probed) return probed;
      // Entries of 32 bits carry an alpha byte, which the module keeps beside the color.
      const bool alphaInMap = facts.kind == tga::ImageKind::ColorMapped && facts.alphaInColorMap;
      // load() clears bitmap_ and the module fills in the colors, so the palette can be taken only
      // after the probe.
      self->palette_ = paletteOf(self->bitmap_, alphaInMap);
      // The colors as the file has them: setAlphaTreatment starts from this copy on each call, and
      // fresh() passes it on.
      self->storedPalette_ = self->palette_;
      // Stays true only if the reserved byte is 0 in each entry looked at, at most 256; an empty
      // palette leaves it true. everyAlphaZero uses it only where the map carries alpha.
      self->mapAlphaZero_ = true;
      for (int i = 0; i < self->bitmap_.paletteCount && i < 256; ++i) {
        self->mapAlphaZero_ = self->mapAlphaZero_ && self->bitmap_.palette[i].reserved == 0;
      }
      // With no palette, or one that is the gray ramp, the index is itself the gray value.
      const bool gray = self->palette_.count == 0 || isGrayRamp(self->palette_);
      self->layout_ = gray ? Layout::Gray8 : Layout::Index8;
      break;
    }
  }
  source = std::move(self);
  return Status();
}

// A second source for the same file without describing it again. The selection is the whole image
// once more; held rows, scratch rows, a running stream and the alpha treatment are not carried
// over.
std::unique_ptr<TgaSource> TgaSource::fresh() const {
  std::unique_ptr<TgaSource> copy(new TgaSource(module_));
  copy->path_ = path_;
  copy->width_ = width_;
  copy->fullHeight_ = fullHeight_;
  copy->first_ = 0;
  copy->count_ = fullHeight_;
  // Takes back setOneBitAlpha's change, as the stored palette on the next line takes back
  // setAlphaTreatment's.
  copy->layout_ = layout_ == Layout::Tga16Alpha ? Layout::Tga16 : layout_;
  copy->palette_ = storedPalette_;
  copy->metadata_ = metadata_;
  copy->info_ = info_;
  copy->facts_ = facts_;
  std::memcpy(copy->header_, header_, sizeof header_);
  copy->verifyHeader_ = verifyHeader_;
  copy->bitmap_ = bitmap_;
  copy->pixelDataBytes_ = pixelDataBytes_;
  copy->bandBytes_ = bandBytes_;
  copy->readWindow_ = readWindow_;
  copy->trailer_ = trailer_;
  copy->imageId_ = imageId_;
  copy->storedPalette_ = storedPalette_;
  copy->mapAlphaZero_ = mapAlphaZero_;
  return copy;
}

// Works out the pixel data's length and the trailer anew from the file's present size, while the
// header's facts stay. An unknown size changes nothing.
void TgaSource::readEndsAgain() {
  const std::int64_t size = inputSize(path_);
  if (size < 0) return;
  pixelDataBytes_ = tga::pixelDataBytes(facts_, size);
  readEnds(size);
}

// Reads what lies around the pixel data: the image ID behind the header and the trailer at the
// end. Reports no error: without a handle or a size the fields keep their values.
void TgaSource::readEnds(std::int64_t size) {
  // Through the kernel, which opens the input whatever it is (a file, or memory the reader holds).
  struct Handle {
    // Closed on each way out of readEnds; a negative value is a failed open and has nothing to
    // close.
    std::int32_t value;
    ~Handle() {
      if (value >= 0) fileClose(value);
    }
  } in{fileOpen(path_.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ)};
  if (in.value < 0 || size < 0) return;
  // All or nothing: a short read goes on where it stopped, and the end of the file or an error
  // before count bytes gives false.
  const auto readAt = [&in](std::uint64_t offset, void* out, std::size_t count) {
    if (fileSeek(in.value, static_cast<std::int64_t>(offset), ORAVIK_SEEK_START) != static_cast<std::int64_t>(offset)) {
      return false;
    }
    auto* bytes = static_cast<std::uint8_t*>(out);
    while (count > 0) {
      // One call asks for at most 1 << 30 bytes, so that the count fits the 32-bit parameter and
      // the signed result; the loop fetches the rest.
      const std::int32_t got = fileRead(in.value, bytes, static_cast<std::uint32_t>(std::min<std::size_t>(count, 1u << 30)));
      if (got <= 0) return false;
      bytes += got;
      count -= static_cast<std::size_t>(got);
    }
    return true;
  };
  imageId_.assign(static_cast<std::size_t>(facts_.idLength), 0);
  // An ID that cannot be read in full is dropped, not kept half filled.
  if (!imageId_.empty() && !readAt(tga::kHeaderBytes, imageId_.data(), imageId_.size())) imageId_.clear();
  // Where the pixel data ends: exactly for raw rows, at the least it can take for RLE ones.
  const std::uint64_t pixels = static_cast<std::uint64_t>(facts_.width) * static_cast<std::uint64_t>(facts_.height);
  const std::uint64_t bytes = static_cast<std::uint64_t>(facts_.bytesPerPixel);
  // A packet covers at most 128 pixels in 1 + bytes: 1000 pixels of 3 bytes need at least (1000 +
  // 127) / 128 = 8 packets, 32 bytes, against 3000 bytes raw.
  const std::uint64_t data = facts_.compressed ? (pixels + 127) / 128 * (1 + bytes) : pixels * bytes;
  TrailerLimits limits;
  limits.fileSize = static_cast<std::uint64_t>(size);
  limits.dataEnd = static_cast<std::uint64_t>(facts_.pixelDataOffset) + data;
  limits.bytesPerPixel = facts_.bytesPerPixel;
  limits.height = facts_.height;
  trailer_ = readTrailer(readAt, limits);
  metadata_ = trailer_.fields;
}

AlphaFacts TgaSource::alphaFacts() const {
  AlphaFacts a;
  // -1 stands for a file without an extension area, which says nothing about its alpha.
  a.attributesType = trailer_.extension ? trailer_.fields.attributesType : -1;
  a.alphaBits = facts_.alphaBits;
  a.bitsPerPixel = facts_.bitsPerPixel;
  switch (layout_) {
    case Layout::Tga32:
    case Layout::GrayAlpha8: a.stored = StoredAlpha::EightBit; break;
    case Layout::Tga16:
    case Layout::Tga16Alpha: a.stored = StoredAlpha::OneBit; break;
    case Layout::Index8:
      if (facts_.alphaInColorMap) {
        a.stored = StoredAlpha::EightBit;
        // The alpha sits in the map's 32-bit entries, so their size replaces that of the index.
        a.bitsPerPixel = 32;
      }
      break;
    default: break;
  }
  return a;
}

// Decodes rows only where it must: palette images answer from mapAlphaZero_, and layouts without
// alpha give false at once. An image without pixels gives true.
Status TgaSource::everyAlphaZero(bool& zero) {
  zero = true;
  switch (layout_) {
    case Layout::Index8:
      zero = facts_.alphaInColorMap ? mapAlphaZero_ : false;
      return Status();
    case Layout::Tga16:
    case Layout::Tga16Alpha:
    case Layout::Tga32:
    case Layout::GrayAlpha8: break;
    default: zero = false; return Status();
  }
  const std::size_t step = static_cast<std::size_t>(bytesPerPixel(layout_));
  // Alpha is in a pixel's last byte, and in 16-bit color it is the top bit alone: 0x7C there
  // counts as zero, 0x80 does not. Gray with alpha uses the whole byte.
  const std::uint8_t mask = step == 2 && layout_ != Layout::GrayAlpha8 ? 0x80 : 0xFF;
  const std::size_t width = static_cast<std::size_t>(width_);
  const Sink pass = [&](int, const std::uint8_t* row, bool& enough) {
    for (std::size_t x = 0; x < width && zero; ++x) zero = (row[x * step + step - 1] & mask) == 0;
    // The first alpha that is not zero settles the answer, so the load ends with that row.
    enough = !zero;
    return Status();
  };
  int delivered = 0;
  const AlphaTreatment kept = treatment_;
  // onRow treats rows before the sink sees them, and Opaque would make each alpha nonzero. The
  // former treatment returns below whether or not the load succeeded.
  treatment_ = AlphaTreatment::AsStored;
  Status status = load(0, info_.height, pass, delivered);
  treatment_ = kept;
  return status;
}

// Changes how bit 15 of 16-bit color is read, not the bytes; other layouts ignore the call.
void TgaSource::setOneBitAlpha(bool alpha) {
  if (layout_ == Layout::Tga16 || layout_ == Layout::Tga16Alpha) layout_ = alpha ? Layout::Tga16Alpha : Layout::Tga16;
}

// Pixels with their own alpha are treated later, row by row, in treat(); indexed rows have none,
// so their palette changes here. Set it before reading: rows already held or in the scratch file
// keep the treatment they were loaded with.
void TgaSource::setAlphaTreatment(AlphaTreatment treatment) {
  treatment_ = treatment;
  if (layout_ != Layout::Index8) return;
  // Starting from the stored colors keeps calls from adding up: Opaque followed by AsStored brings
  // the file's alpha back.
  palette_ = storedPalette_;
  for (int i = 0; i < palette_.count; ++i) {
    Rgba& c = palette_.colors[static_cast<std::size_t>(i)];
    if (treatment == AlphaTreatment::Opaque) {
      c.a = 255;
    } else if (treatment == AlphaTreatment::Straighten) {
      c.r = straightFromPremultiplied(c.r, c.a);
      c.g = straightFromPremultiplied(c.g, c.a);
      c.b = straightFromPremultiplied(c.b, c.a);
    }
  }
}

// Works in place on width_ pixels of the row the module delivered.
void TgaSource::treat(std::uint8_t* row) const {
  if (treatment_ == AlphaTreatment::AsStored) return;
  const std::size_t width = static_cast<std::size_t>(width_);
  const bool opaque = treatment_ == AlphaTreatment::Opaque;
  // Each loop without a branch a pixel: premultiplied colors through the division table.
  const std::uint8_t* straight = opaque ? nullptr : straightTable();
  switch (layout_) {
    case Layout::Tga32:
      if (opaque) {
        for (std::size_t x = 0; x < width; ++x) row[4 * x + 3] = 255;
      } else {
        for (std::size_t x = 0; x < width; ++x, row += 4) {
          // The table has 256 entries for each alpha: alpha 128 starts at 128 * 256 = 32768. The
          // three colors are handled alike, so their order in the pixel does not matter.
          const std::uint8_t* divided = straight + std::size_t{row[3]} * 256;
          row[0] = divided[row[0]];
          row[1] = divided[row[1]];
          row[2] = divided[row[2]];
        }
      }
      return;
    case Layout::GrayAlpha8:
      if (opaque) {
        for (std::size_t x = 0; x < width; ++x) row[2 * x + 1] = 255;
      } else {
        for (std::size_t x = 0; x < width; ++x, row += 2) row[0] = straight[std::size_t{row[1]} * 256 + row[0]];
      }
      return;
    case Layout::Tga16Alpha:
      if (opaque) {
        // The byte's other seven bits belong to the colors, so the alpha bit is or-ed in and the
        // byte not set to 255.
        for (std::size_t x = 0; x < width; ++x) row[2 * x + 1] = static_cast<std::uint8_t>(row[2 * x + 1] | 0x80);
      } else {
        // With one bit, a premultiplied pixel is either opaque or black: cleared where bit 15 is.
        for (std::size_t x = 0; x < width; ++x) {
          // Makes a mask of the alpha bit: a high byte of 0x83 gives 0 - 1, cut to 0xFF, and keeps
          // the pixel; 0x03 gives 0 and clears both bytes.
          const auto keep = static_cast<std::uint8_t>(0u - (row[2 * x + 1] >> 7u));
          row[2 * x] = static_cast<std::uint8_t>(row[2 * x] & keep);
          row[2 * x + 1] = static_cast<std::uint8_t>(row[2 * x + 1] & keep);
        }
      }
      return;
    // Tga16 ends here too, as its bit 15 is not taken for alpha; indexed images had their palette
    // treated.
    default: return;
  }
}

// Runs one load, calling the sink for its rows on the calling thread. delivered is set before any
// failure returns. The range matters to raw files; for RLE ones the callers ask for the whole
// image.
Status TgaSource::load(std::int32_t firstRow, std::int32_t rowCount, const Sink& sink, int& delivered) {
  LoadContext context;
  context.source = this;
  context.sink = &sink;
  context.firstRow = firstRow;
  context.rowCount = rowCount;
  // The module fills this in during the load, so nothing of an earlier load may remain. It is also
  // why two loads must not overlap.
  bitmap_ = BitmapDescriptor{};
  bitmap_.width = info_.width;
  bitmap_.height = info_.height;
  bitmap_.bitsPerPixel = info_.bitsPerPixel;

  LoadRequest request{};
  request.fileName = path_.c_str();
  request.bitmap = &bitmap_;
  request.rowCallback = &LoadContext::onRow;
  request.callbackUserData = nullptr;
  request.bufferSize = readWindow_;
  request.firstRow = firstRow;
  request.rowCount = rowCount;
  request.callbackContext = &context;
  const std::int32_t result = module_.fltLoad(&request);
  delivered = context.delivered;
  // Checked before the load's result, so a replaced file is reported even when its rows loaded
  // well.
  if (verifyHeader_) {
    // Opened by its path again: the file must still be the one described.
    std::uint8_t now[tga::kHeaderBytes] = {};
    const std::int32_t handle = fileOpen(path_.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
    const bool read = handle >= 0 && fileRead(handle, now, sizeof now) == tga::kHeaderBytes;
    if (handle >= 0) fileClose(handle);
    if (!read || std::memcmp(now, header_, sizeof now) != 0) {
      return fileFailure(path_, "the file changed after it was described").tag(TGAHOST_ERROR_DAMAGED);
    }
  }
  if (result == ResultSuccess || result == HostEnoughRows) return Status();
  // The callback's reason says more than the code; without one, the failure came from the module
  // itself.
  if (!context.failure.ok()) return context.failure;
  return moduleFailure(path_, result);
}

// Makes held_ exactly this size. Bands are mostly of equal size, and then the buffer is used again
// as it is.
Status TgaSource::hold(std::size_t bytes) {
  if (held_.size() == bytes) return Status();
  try {
    held_.clear();
    // Gives the old band back before the new one is taken, so that the two need not be in memory
    // together.
    held_.shrink_to_fit();
    held_.resize(bytes);
  } catch (const std::exception&) {
    held_.clear();
    // Keeps readers from looking for rows in the emptied buffer.
    heldRows_ = 0;
    return fileFailure(path_, "out of memory for " + std::to_string(bytes) + " bytes of rows").tag(TGAHOST_ERROR_NO_MEMORY);
  }
  peakHeldBytes_ = std::max(peakHeldBytes_, bytes);
  return Status();
}

// With bandBytes_ at 1048576 and rows of 3000 bytes, 349 rows. The selection must have at least
// one row, or clamp's upper bound would be below its lower one; the callers see to that first.
int TgaSource::bandRows() const {
  const std::size_t perRow = std::max<std::size_t>(1, rowBytes());
  return static_cast<int>(std::clamp<std::size_t>(bandBytes_ / perRow, 1, static_cast<std::size_t>(count_)));
}

// Replaces the held band with count rows from image row first, laid out top first.
Status TgaSource::loadBand(int first, int count) {
  endStream();  // one load at a time
  // The band counts as empty until it is complete, so a load that fails halfway leaves no rows to
  // be served.
  heldRows_ = 0;
  Status status = hold(static_cast<std::size_t>(count) * rowBytes());
  if (!status) return status;
  const std::size_t stride = rowBytes();
  // Placed by row number, not by arrival: a bottom-up band that comes as rows 29 to 20 still has
  // row 20 first.
  const Sink keep = [&](int y, const std::uint8_t* row, bool&) {
    // Rows of a zero-width image are empty: nothing to copy, and no buffer to copy into.
    if (stride != 0) std::memcpy(held_.data() + static_cast<std::size_t>(y - first) * stride, row, stride);
    return Status();
  };
  int delivered = 0;
  status = load(first, count, keep, delivered);
  if (!status) return status;
  // A load can end well with too few rows, and the gaps would hold whatever the buffer had before.
  if (delivered != count) {
    return fileFailure(path_, "the module delivered " + std::to_string(delivered) + " of " + std::to_string(count) +
                                  " rows").tag(TGAHOST_ERROR_DAMAGED);
  }
  heldFirst_ = first;
  heldRows_ = count;
  return Status();
}

// A cheap upper bound for RLE files, tested before a long decode; a file that passes may still end
// early. A negative count, or one beyond the height, means the whole image.
Status TgaSource::checkHeaderAgainstFile(int rows) const {
  // A packet of 1 + pixel-size bytes gives at most 128 pixels.
  const int decoded = rows < 0 || rows > fullHeight_ ? fullHeight_ : rows;
  const std::uint64_t pixels = std::uint64_t(static_cast<std::uint32_t>(width_)) * static_cast<std::uint32_t>(decoded);
  if (pixelDataBytes_ >= 0) {
    const std::uint64_t packetBytes = 1 + static_cast<std::uint64_t>(bytesPerPixel(layout_));
    // 100 bytes of 3-byte pixels hold 100 / 4 = 25 packets, so at most 3200 pixels: 100 x 32
    // passes, 100 x 33 is refused.
    const std::uint64_t mostPixels = static_cast<std::uint64_t>(pixelDataBytes_) / packetBytes * 128;
    if (pixels > mostPixels) {
      return fileFailure(path_, "the header claims " + std::to_string(width_) + " x " + std::to_string(fullHeight_) +
                                    " pixels, but the file is too short to hold more than " +
                                    std::to_string(mostPixels))
          .tag(TGAHOST_ERROR_DAMAGED);
    }
  }
  return Status();
}

Status ImageSource::stopCheck() const {
  if (cleanupRequested()) return fileFailure(path_, "interrupted").tag(TGAHOST_ERROR_STOPPED);
  if (stop_ && stop_()) return fileFailure(path_, "stopped by the caller").tag(TGAHOST_ERROR_STOPPED);
  return Status();
}

// Decodes an RLE file once and stores the selected rows under their numbers within the selection,
// so that they can be read in any order. Later calls return at once.
Status TgaSource::spillSelection() {
  endStream();  // one load at a time
  if (spilled_) return Status();
  // The header is checked against the file first, so that a small file
  // cannot make a large scratch file.
  Status status = checkHeaderAgainstFile();
  if (!status) return status;
  // Without a folder given, the scratch file goes beside the image.
  const std::string folder =
      scratchGiven_ ? scratchFolder_ : pathToUtf8(pathFromUtf8(path_).parent_path());
  status = spill_.create(folder, rowBytes());
  if (!status) return status;
  spilledRows_ = 0;
  const int first = first_;
  const int last = first_ + count_ - 1;
  const bool topDown = !bottomUp();
  const Sink keep = [&](int y, const std::uint8_t* row, bool& enough) {
    if (Status asked = stopCheck(); !asked) return asked;
    // The decode also passes rows outside the selection on its way; they are not stored.
    if (y >= first && y <= last) {
      Status put = spill_.put(y - first, row);
      if (!put) return put;
      ++spilledRows_;
    }
    // Ends the decode at the selection's far side: for rows 20 to 29, a top-down file stops after
    // 29 and a bottom-up one after 20.
    enough = topDown ? y >= last : y <= first;
    return Status();
  };
  int delivered = 0;
  status = load(0, info_.height, keep, delivered);
  if (!status) return status;
  if (spilledRows_ != count_) {
    return fileFailure(path_, "the module delivered " + std::to_string(spilledRows_) + " of " + std::to_string(count_) +
                                  " rows").tag(TGAHOST_ERROR_DAMAGED);
  }
  // Set only once the rows are complete, so after a failure the next call decodes again.
  spilled_ = true;
  line_.assign(rowBytes(), 0);
  return Status();
}

// Visits the whole file in stored order whatever the selection is; y counts from the image's top,
// not from first_.
Status TgaSource::forEachFileRow(const RowVisitor& visit) {
  endStream();  // one load at a time
  const Sink pass = [&](int y, const std::uint8_t* row, bool&) { return visit(y, row); };
  int delivered = 0;
  return load(0, info_.height, pass, delivered);
}

// Decodes the file and keeps nothing. rowsDelivered tells how far the load came, also when it
// fails.
Status TgaSource::readAllRows(int& rowsDelivered) {
  endStream();  // one load at a time
  const Sink discard = [](int, const std::uint8_t*, bool&) { return Status(); };
  return load(0, info_.height, discard, rowsDelivered);
}

// Gives the selection top first by the cheapest way open: rows in the scratch file, a held band, a
// direct load of a top-down file, the scratch file for bottom-up RLE, or bands for bottom-up raw
// rows.
Status TgaSource::forEachRow(const RowVisitor& visit) {
  endStream();  // one load at a time
  if (count_ == 0) return Status();
  const int first = first_;
  const int last = first_ + count_ - 1;
  if (spilled_) {
    for (int y = 0; y < count_; ++y) {
      Status status = spill_.get(y, line_.data());
      if (status) status = visit(y, line_.data());
      if (!status) return status;
    }
    return Status();
  }
  // The band must cover the whole selection: 20 rows held from row 10 serve rows 12 to 29, as 10 +
  // 20 > 29.
  if (heldRows_ > 0 && heldFirst_ <= first && heldFirst_ + heldRows_ > last) {
    for (int y = first; y <= last; ++y) {
      Status status = visit(y - first, held_.data() + static_cast<std::size_t>(y - heldFirst_) * rowBytes());
      if (!status) return status;
    }
    return Status();
  }
  if (!bottomUp()) {
    // Rows come top first: each goes on as it arrives, nothing is held.
    int delivered = 0;
    int visited = 0;
    const Sink pass = [&](int y, const std::uint8_t* row, bool& enough) {
      enough = y >= last;
      if (y < first) return Status();
      ++visited;
      return visit(y - first, row);
    };
    // RLE rows have no known place in the file, so the decode starts at the first one and pass
    // drops those before the selection; raw rows are loaded by range.
    Status status = compressed() ? load(0, info_.height, pass, delivered) : load(first, count_, pass, delivered);
    if (!status) return status;
    if (visited != count_) {
      return fileFailure(path_, "the module delivered " + std::to_string(visited) + " of " + std::to_string(count_) +
                                    " rows").tag(TGAHOST_ERROR_DAMAGED);
    }
    return Status();
  }
  if (compressed()) {
    Status status = spillSelection();
    for (int y = 0; status && y < count_; ++y) {
      status = spill_.get(y, line_.data());
      if (status) status = visit(y, line_.data());
    }
    return status;
  }
  // Uncompressed and bottom-up: band by band from the top, each band through a row range.
  const int rows = bandRows();
  // Rows 0 to 99 in bands of 40 load as 0 to 39, 40 to 79 and 80 to 99.
  for (int bandFirst = first; bandFirst <= last; bandFirst += rows) {
    const int bandCount = std::min(rows, last + 1 - bandFirst);
    Status status = loadBand(bandFirst, bandCount);
    if (!status) return status;
    for (int y = bandFirst; y < bandFirst + bandCount; ++y) {
      status = visit(y - first, held_.data() + static_cast<std::size_t>(y - bandFirst) * rowBytes());
      if (!status) return status;
    }
  }
  return Status();
}

// Needs neither band nor scratch file, as the visitor takes rows in stored order: for a bottom-up
// file y runs from count_ - 1 down to 0.
Status TgaSource::forEachRowAsDelivered(const RowVisitor& visit) {
  endStream();  // one load at a time
  if (count_ == 0) return Status();
  const int first = first_;
  const int last = first_ + count_ - 1;
  const bool topDown = !bottomUp();
  // For rows 20 to 29 of 100, a top-down file decodes 30 rows and a bottom-up one 80, rows 99 to
  // 20.
  if (compressed()) {
    // The rows up to the band's far end decode (stored order), as a read of
    // rows in order takes them; a short file must not make a long load.
    Status checked = checkHeaderAgainstFile(topDown ? last + 1 : fullHeight_ - first);
    if (!checked) return checked;
  }
  int visited = 0;
  const Sink pass = [&](int y, const std::uint8_t* row, bool& enough) {
    enough = topDown ? y >= last : y <= first;
    if (y < first || y > last) return Status();
    ++visited;
    return visit(y - first, row);
  };
  int delivered = 0;
  Status status = compressed() ? load(0, info_.height, pass, delivered) : load(first, count_, pass, delivered);
  if (!status) return status;
  if (visited != count_) {
    return fileFailure(path_, "the module delivered " + std::to_string(visited) + " of " + std::to_string(count_) +
                                  " rows").tag(TGAHOST_ERROR_DAMAGED);
  }
  return Status();
}

// Destroying the RowStream makes the producer's next push fail and joins its thread, so no load
// runs after this. streamRefused_ then sends row() to the scratch file.
void TgaSource::endStream() {
  if (stream_ == nullptr) return;
  stream_.reset();
  streamRefused_ = true;
}

// Decodes on a second thread for a reader that goes from the last selected row up. Fits bottom-up
// files alone, since both the sink's end test and streamNext_ count downwards.
Status TgaSource::startStream() {
  Status checked = checkHeaderAgainstFile();  // as the scratch file's path does
  if (!checked) return checked;
  const int first = first_;
  const int last = first_ + count_ - 1;
  const int rows = count_;
  // About 256 KiB of rows, 4 to 64 of them: few enough wake-ups between the
  // threads, memory bounded by rows whatever the image's height.
  const std::size_t perRow = std::max<std::size_t>(1, rowBytes());
  // Rows of 3000 bytes give 87, cut to 64; rows of 100000 bytes give 2, raised to 4.
  auto stream = std::make_unique<RowStream>(rowBytes(), static_cast<int>(std::clamp<std::size_t>((256 * 1024) / perRow, 4, 64)));
  // The selection's bounds are copied, but the thread works on this source, bitmap_ included,
  // until the stream is destroyed.
  const bool started = stream->start([this, first, last, rows](RowStream& queue) {
    int pushed = 0;
    const Sink pass = [&](int y, const std::uint8_t* row, bool& enough) {
      // Tests cleanupRequested alone, so the caller's stop function is not called from this
      // thread.
      if (cleanupRequested()) return fileFailure(path_, "interrupted").tag(TGAHOST_ERROR_STOPPED);
      // For rows 20 to 29 of 100, rows 99 to 30 are dropped, 29 to 20 are queued, and the load
      // ends at 20.
      enough = y <= first;
      if (y > last) return Status();
      // The consumer went away (its save failed or was stopped): so does the load.
      if (!queue.push(row)) return fileFailure(path_, "stopped").tag(TGAHOST_ERROR_STOPPED);
      ++pushed;
      return Status();
    };
    int delivered = 0;
    Status status = load(0, info_.height, pass, delivered);
    // This status reaches the consumer through next(), after the queued rows.
    if (status && pushed != rows) {
      status = fileFailure(path_, "the module delivered " + std::to_string(pushed) + " of " + std::to_string(rows) + " rows")
                   .tag(TGAHOST_ERROR_DAMAGED);
    }
    return status;
  });
  if (!started) return fileFailure(path_, "no thread for the load").tag(TGAHOST_ERROR_NO_MEMORY);
  stream_ = std::move(stream);
  streamNext_ = count_ - 1;
  return Status();
}

// Serves rows in any order, with a short way for reading from the bottom up: a stream for RLE,
// descending bands for raw rows. What out points to holds only until the next call.
Status TgaSource::row(int y, const std::uint8_t*& out) {
  const int wanted = first_ + y;
  if (y < 0 || y >= count_) return fileFailure(path_, "row " + std::to_string(y) + " is outside the image");
  if (compressed() && !spilled_ && !streamRefused_ && bottomUp()) {
    // The stream can begin only with the last selected row, the first one the decode yields. A
    // failed start is not reported here: the scratch file's path takes over, and a file too short
    // for its header fails the same check there.
    if (stream_ == nullptr && y == count_ - 1 && !startStream()) streamRefused_ = true;
    if (stream_ != nullptr && y == streamNext_) {
      --streamNext_;
      Status failure;
      if (stream_->next(out, failure)) return Status();
      // A load that ended well but has no row left is still a failure for the row asked for.
      return failure.ok() ? fileFailure(path_, "the load ended before row " + std::to_string(y)).tag(TGAHOST_ERROR_DAMAGED)
                          : failure;
    }
    // Asked in another order: the load starts again, into the scratch file.
    if (stream_ != nullptr) endStream();
    // A first request for another row rules the stream out for later calls as well.
    if (y != count_ - 1) streamRefused_ = true;
  }
  if (compressed()) {
    Status status = spillSelection();
    // Scratch rows are numbered within the selection, hence y and not wanted.
    if (status) status = spill_.get(y, line_.data());
    if (!status) return status;
    out = line_.data();
    return Status();
  }
  if (heldRows_ == 0 || wanted < heldFirst_ || wanted >= heldFirst_ + heldRows_) {
    Status status;
    {
      // Rows are wanted bottom first when saving: a band then ends at the row asked for.
      const int rows = bandRows();
      const int last = first_ + count_ - 1;
      // With a band held, the side on which the row misses it gives the direction. With none, a
      // row in the lower half means reading upwards: of rows 0 to 99, 99 > 49.
      const bool descending = heldRows_ > 0 ? wanted < heldFirst_ : wanted > first_ + (count_ - 1) / 2;
      // In bands of 40, row 99 loads 60 to 99 and row 59 loads 20 to 59; row 19 is stopped at
      // first_ and loads 0 to 39.
      const int bandFirst = descending ? std::max(first_, wanted - rows + 1) : wanted;
      status = loadBand(bandFirst, std::min(rows, last + 1 - bandFirst));
    }
    if (!status) return status;
  }
  out = held_.data() + static_cast<std::size_t>(wanted - heldFirst_) * rowBytes();
  return Status();
}

// ---------------- PNG files

Status PngSource::open(const std::string& path, std::uint32_t largestSide, const std::string& scratchFolder,
                       std::unique_ptr<PngSource>& source) {
  std::unique_ptr<PngSource> self(new PngSource);
  self->path_ = path;
  // Limit and folder are kept, like the path, for restart() to open the file with the same ones.
  self->largestSide_ = largestSide;
  self->scratchFolder_ = scratchFolder;
  self->reader_ = std::make_unique<PngReader>();
  PngReader& reader = *self->reader_;
  Status status = reader.open(path, largestSide, scratchFolder);
  if (!status) return status;
  self->width_ = static_cast<int>(reader.width());
  self->fullHeight_ = static_cast<int>(reader.height());
  self->count_ = self->fullHeight_;
  self->layout_ = reader.layout();
  self->palette_ = reader.palette();
  self->warnings_ = reader.warnings();
  fieldsFromPng(reader.metadata(), self->metadata_);
  // A palette that is the gray ramp makes a gray image.
  if (self->layout_ == Layout::Index8 && isGrayRamp(self->palette_)) self->layout_ = Layout::Gray8;
  source = std::move(self);
  return Status();
}

// Rows are read forward, so going back to the first one takes a new reader. Size, layout and
// palette stay as open() found them.
Status PngSource::restart() {
  started_ = false;
  reader_ = std::make_unique<PngReader>();
  return reader_->open(path_, largestSide_, scratchFolder_);
}

// Streams from the reader without a scratch file; once row() has made one, the base class walks
// through that.
Status PngSource::forEachRow(const RowVisitor& visit) {
  if (decoded_) return ImageSource::forEachRow(visit);
  if (started_) {
    Status status = restart();
    if (!status) return status;
  }
  // Set before the first read, so that a walk that fails halfway also makes the next one restart.
  started_ = true;
  streamed_.assign(reader_->rowBytes(), 0);
  // Rows above the selection are decoded and dropped, those below are not read: rows 20 to 29 take
  // 30 reads.
  const int end = first_ + count_;
  for (int y = 0; y < end; ++y) {
    if (Status asked = stopCheck(); !asked) return asked;
    Status status = reader_->readRow(streamed_.data());
    if (status && y >= first_) status = visit(y - first_, streamed_.data());
    if (!status) return status;
  }
  return Status();
}

// The first call decodes the whole image into the scratch file, not just the selection, and later
// calls read from there in any order.
Status PngSource::row(int y, const std::uint8_t*& out) {
  if (!decoded_) {
    if (y < 0 || y >= count_) return fileFailure(path_, "row " + std::to_string(y) + " is outside the image");
    Status status = started_ ? restart() : Status();
    started_ = true;
    if (status) status = decode(scratchFolder_, reader_->rowBytes(), [&](std::uint8_t* line) { return reader_->readRow(line); });
    if (!status) return status;
    // Set after a complete decode. The reader can go then, as forEachRow and row() test decoded_
    // before they touch it.
    decoded_ = true;
    reader_.reset();
  }
  return DecodedSource::row(y, out);
}

// ---------------- Decoded into a scratch file

Status DecodedSource::decode(const std::string& scratchFolder, std::size_t rowBytes,
                             const std::function<Status(std::uint8_t* row)>& readRow) {
  // Serves as the decoder's buffer now and as row()'s output later, so it needs its size before
  // either.
  line_.assign(rowBytes, 0);
  Status status = rows_.create(scratchFolder, rowBytes);
  // Rows are stored under their numbers in the whole image; a failed create skips the loop and is
  // returned.
  for (int y = 0; status && y < fullHeight_; ++y) {
    if (Status asked = stopCheck(); !asked) return asked;
    status = readRow(line_.data());
    if (status) status = rows_.put(y, line_.data());
  }
  return status;
}

Status DecodedSource::row(int y, const std::uint8_t*& out) {
  if (y < 0 || y >= count_) return fileFailure(path_, "row " + std::to_string(y) + " is outside the image");
  // Adds first_ because the scratch file holds the full image. The next call overwrites line_, and
  // with it the row handed out.
  Status status = rows_.get(first_ + y, line_.data());
  if (!status) return status;
  out = line_.data();
  return Status();
}

}  // namespace tgahost
