// SPDX-License-Identifier: MIT
// The tga room: everything that goes through the module: loading it, describing
// and reading a file (sources, extension area, alpha rules, row stream), and what
// is built on reads (thumbnails, conversions, the info report). PNG and netpbm
// files are sources of rows here too, over the codecs of formats/.
//
// Images that a conversion reads from: a TGA file through the module, or a
// PNG file through the PNG interface. Both hand out rows top first, in their own layout.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AlphaRules.h"
#include "Extension.h"
#include "HeaderFacts.h"
#include "Messages.h"
#include "Module.h"
#include "Pixels.h"
#include "Png.h"
#include "RowStream.h"
#include "Spill.h"

namespace tgahost {

class ImageSource {
 public:
  virtual ~ImageSource() = default;

  const std::string& path() const { return path_; }
  int width() const { return width_; }
  int fullHeight() const { return fullHeight_; }
  // The rows selected (all of them unless selectRows narrowed it).
  int height() const { return count_; }
  int firstRow() const { return first_; }
  Layout layout() const { return layout_; }
  // The extension fields a conversion carries into its output: a TGA file's
  // own, or what a PNG's chunks give.
  const ExtensionFields& metadata() const { return metadata_; }
  // The palette of an Index8 (or Gray8) image; 256 entries, unused past its count.
  const Palette& palette() const { return palette_; }
  std::size_t rowBytes() const {
    return static_cast<std::size_t>(width_) * static_cast<std::size_t>(bytesPerPixel(layout_));
  }

  // Narrows the image to rows [first, first + count), counted from the top.
  Status selectRows(int first, int count);

  using RowVisitor = std::function<Status(int y, const std::uint8_t* row)>;
  // Visits the selected rows top first (y from 0); stops at the first failure.
  // Unless a source reads faster in one pass: row by row through row().
  virtual Status forEachRow(const RowVisitor& visit);
  // Row y of the selection; the pointer stays valid until the next call.
  virtual Status row(int y, const std::uint8_t*& out) = 0;

  // The caller's stop, asked with a signal's cleanup between the rows a
  // source decodes ahead on the calling thread (a scratch copy of the rows).
  void setStop(std::function<bool()> stop) { stop_ = std::move(stop); }

 protected:
  // TGAHOST_ERROR_STOPPED when a stop was asked for, success otherwise.
  Status stopCheck() const;

  std::function<bool()> stop_;
  std::string path_;
  int width_ = 0;
  int fullHeight_ = 0;
  int first_ = 0;
  int count_ = 0;
  Layout layout_ = Layout::Rgba8;
  Palette palette_;
  ExtensionFields metadata_;
};

class TgaSource final : public ImageSource {
 public:
  // Describes the file with fltInfo and, for 8-bit images, loads its palette.
  // A 16-bit gray-scale file (image type 3 or 11) reads as GrayAlpha8.
  // `readWindow`: see setReadWindow (the palette is read with it too).
  static Status open(const Module& module, const std::string& path, std::unique_ptr<TgaSource>& source,
                     std::int32_t readWindow = 64 * 1024);

  const FileInfo& info() const { return info_; }
  // The end of the file: footer, extension area and what it points at.
  const Trailer& trailer() const { return trailer_; }
  // The image ID's bytes.
  const std::vector<std::uint8_t>& imageId() const { return imageId_; }
  // Reads the image ID and the end of the file again: for a stream whose size was unknown when it
  // was opened and is known now.
  void readEndsAgain();
  // What the alpha decision goes by (AlphaRules.h).
  AlphaFacts alphaFacts() const;
  // Whether every stored alpha value is 0, by a pass over the pixels (the
  // color map's entries for a color-mapped file); false without alpha.
  Status everyAlphaZero(bool& zero);

  // What the rows handed out do with the stored alpha. Set before the first row is read.
  enum class AlphaTreatment {
    AsStored,    // the bytes as the file holds them
    Opaque,      // every pixel opaque
    Straighten,  // premultiplied colors divided back to straight ones
  };
  void setAlphaTreatment(AlphaTreatment treatment);
  // Reads bit 15 of 16-bit pixels as alpha (Tga16Alpha) or not (Tga16).
  void setOneBitAlpha(bool alpha);
  // What the header says.
  const tga::HeaderFacts& facts() const { return facts_; }
  bool compressed() const { return info_.format == FormatTgaRle; }
  bool bottomUp() const { return info_.orientation != OrientationTopDown; }

  // Rows of uncompressed files are read in bands of at most this many bytes
  // (at least one row).
  void setBandBytes(std::size_t bytes) { bandBytes_ = bytes; }
  // The bytes the module reads from the file at a time (uncompressed rows; an RLE file reads at
  // least 2 KiB at a time whatever is asked): a stream that grows as it is read hands rows out as
  // their bytes arrive only with a window of about a row.
  void setReadWindow(std::int32_t bytes) { readWindow_ = std::max<std::int32_t>(1, bytes); }
  // The most bytes of rows this source has held in memory at once.
  std::size_t peakHeldBytes() const { return peakHeldBytes_; }
  // Where rows that must be reordered are spilled (see Spill.h): the output's
  // folder. Unset: the input's folder.
  void setScratchFolder(const std::string& folder) { scratchFolder_ = folder; scratchGiven_ = true; }
  // The rows written to the scratch file so far.
  int spilledRows() const { return spilledRows_; }
  // True while row() hands out rows that stream from the load (see stream_).
  bool streaming() const { return stream_ != nullptr; }

  // A source of the same file as described here, to be read afresh (its own
  // selection, alpha treatment and bands), without asking the module again.
  std::unique_ptr<TgaSource> fresh() const;
  // Every load compares the file's first bytes with the described ones
  // afterwards: for a file opened by its path again, which someone may have
  // replaced meanwhile. A difference fails the load as damaged.
  void setVerifyHeader(bool verify) { verifyHeader_ = verify; }

  // Loads every row of the file and keeps none: the rows the module delivered.
  Status readAllRows(int& rowsDelivered);
  // Every row of the file in the order the module delivers it (y counts from
  // the top); the selection and the scratch file play no part.
  Status forEachFileRow(const RowVisitor& visit);

  Status forEachRow(const RowVisitor& visit) override;
  Status row(int y, const std::uint8_t*& out) override;
  // The selected rows in the order the module delivers them (y counts from
  // the selection's top): one load, no scratch file, no band held. For a
  // reader that puts each row in its place itself.
  Status forEachRowAsDelivered(const RowVisitor& visit);

 private:
  using Sink = std::function<Status(int imageRow, const std::uint8_t* row, bool& enough)>;
  struct LoadContext;
  friend struct LoadContext;

  explicit TgaSource(const Module& module) : module_(module) {}
  // One fltLoad of rows [firstRow, firstRow + rowCount) (all rows of an RLE
  // file); `sink` gets each with its row number counted from the top.
  Status load(std::int32_t firstRow, std::int32_t rowCount, const Sink& sink, int& delivered);
  Status loadBand(int first, int count);
  Status spillSelection();
  // The rows a load decodes (`rows`; -1: every row) must fit in the pixel
  // data at RLE's best packing, so that a short file cannot make a long load.
  Status checkHeaderAgainstFile(int rows = -1) const;
  Status hold(std::size_t bytes);
  int bandRows() const;

  const Module& module_;
  FileInfo info_{};
  std::uint8_t header_[18] = {};
  bool verifyHeader_ = false;
  tga::HeaderFacts facts_;
  BitmapDescriptor bitmap_{};
  std::int64_t pixelDataBytes_ = -1;  // the file's bytes from the first pixel on
  std::size_t bandBytes_ = std::size_t{1} << 20;
  std::int32_t readWindow_ = 64 * 1024;
  std::vector<std::uint8_t> held_;     // a band of rows of an uncompressed file
  int heldFirst_ = 0;
  int heldRows_ = 0;
  std::size_t peakHeldBytes_ = 0;
  // An RLE file decodes in file order only: the selection, in a scratch
  // file, when rows are wanted in another order.
  std::string scratchFolder_;
  bool scratchGiven_ = false;
  RowSpill spill_;
  bool spilled_ = false;
  int spilledRows_ = 0;
  std::vector<std::uint8_t> line_;
  Trailer trailer_;
  std::vector<std::uint8_t> imageId_;
  AlphaTreatment treatment_ = AlphaTreatment::AsStored;
  Palette storedPalette_;
  bool mapAlphaZero_ = false;
  void treat(std::uint8_t* row) const;
  // Reads the image ID and the end of the file (of `size` bytes).
  void readEnds(std::int64_t size);
  // A bottom-up RLE file decodes bottom row first, the order a save asks for
  // rows in: while they are asked so, they stream from a load on a thread of
  // its own, with no scratch file. Last, so that the thread ends before any
  // member it uses goes.
  Status startStream();
  void endStream();
  std::unique_ptr<RowStream> stream_;
  int streamNext_ = -1;          // the selection's row the stream hands out next
  bool streamRefused_ = false;   // rows were asked in another order, or no thread: the scratch file serves
};

// An image decoded whole, top row first, into a scratch file in the
// output's folder, since a TGA save asks for the bottom row first: netpbm
// inputs, and PNG inputs whose rows are asked for one by one.
class DecodedSource : public ImageSource {
 public:
  Status row(int y, const std::uint8_t*& out) override;

 protected:
  // Decodes every row of the image (path_ and fullHeight_ set) through
  // `readRow`, which fills one row of `rowBytes` bytes; stops when a stop is asked for.
  Status decode(const std::string& scratchFolder, std::size_t rowBytes,
                const std::function<Status(std::uint8_t* row)>& readRow);

 private:
  RowSpill rows_;
  std::vector<std::uint8_t> line_;
};

// A PNG: its rows stream from the decoder, top first, when visited in order
// (forEachRow, once or again); asked for one by one (row(), which a TGA save
// does bottom first) it is decoded whole into a scratch file in
// `scratchFolder` (the output's folder) first.
class PngSource final : public DecodedSource {
 public:
  // Reads everything before the first row; `largestSide` bounds width and height.
  static Status open(const std::string& path, std::uint32_t largestSide, const std::string& scratchFolder,
                     std::unique_ptr<PngSource>& source);
  Status forEachRow(const RowVisitor& visit) override;
  Status row(int y, const std::uint8_t*& out) override;
  // What the reader gave up (text chunks over its bounds), one line each.
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  PngSource() = default;
  Status restart();

  std::unique_ptr<PngReader> reader_;
  std::uint32_t largestSide_ = 0;
  std::string scratchFolder_;
  bool started_ = false;  // rows have been read from reader_
  bool decoded_ = false;  // the scratch file holds every row
  std::vector<std::uint8_t> streamed_;
  std::vector<std::string> warnings_;
};

}  // namespace tgahost
