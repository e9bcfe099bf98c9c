// SPDX-License-Identifier: MIT
// A reader of one input: its description (TGA through the module, PNG and
// netpbm through their codecs), the alpha decision, and its rows in the
// caller's layout, pushed to a visitor or pulled through a thread of their own.
// The C API's reader and the older calls that take a path both go through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "InfoReport.h"
#include "Module.h"
#include "OpenInput.h"
#include "Pixels.h"
#include "RowShape.h"
#include "RowStream.h"
#include "Source.h"
#include "tgahost.h"

namespace tgahost {

// The largest side a PNG read accepts (the decoder's own limits apply).
inline constexpr std::uint32_t kLargestSide = 0x7FFFFFFF;

// A failure of the caller's arguments.
Status argument(const std::string& what);

// ---------------- Formats by their first bytes

struct FirstBytes {
  std::vector<std::uint8_t> bytes;
  bool opened = false;
};

// Up to `count` first bytes of the file (or input in memory) at `path`.
FirstBytes readFirstBytes(const std::string& path, std::size_t count);

// What the first bytes say, by the one sniffer (Formats.h).
int formatOfBytes(const std::vector<std::uint8_t>& b);

// A file that cannot be read is the TGA reader's to refuse.
int formatOfFirst(const FirstBytes& first);

// A netpbm file's header: size, channels, bits, alpha.
Status describeNetpbm(const std::string& path, TgaHostInfo& info);

// A PNG as the read will give it (see Reader.cpp).
Status describePng(const std::string& path, TgaHostInfo& info);

// A metadata record with nothing in it.
void clearMetadata(TgaHostMetadata& metadata);

// ---------------- Rows out in the caller's layout

// The bytes of a pixel in a TGAHOST_LAYOUT_* layout other than STORED.
std::size_t bytesOf(int layout);

// The row shape of a TGAHOST_LAYOUT_* layout.
Shape shapeOf(int layout);


class RowShaper {
 public:
  // `opaque`: the image has no alpha; `ignore`: every pixel is to be opaque, unmapped indices included.
  RowShaper(Layout from, const Palette& palette, int layout, bool opaque, bool ignore, std::size_t width)
      : stored_(layout == TGAHOST_LAYOUT_STORED), shape_(from, palette, shapeOf(layout), opaque, ignore), width_(width) {
    bytes_ = width * (stored_ ? static_cast<std::size_t>(bytesPerPixel(from)) : bytesOf(layout));
  }
  std::size_t bytes() const { return bytes_; }
  // The row in the caller's layout, in a buffer of the shaper's (the stored layout: the row itself).
  const std::uint8_t* shape(const std::uint8_t* row) {
    if (stored_ || width_ == 0) return row;
    if (out_.size() < bytes_) out_.resize(bytes_);
    shape_(row, width_, out_.data());
    return out_.data();
  }
  // Rows shaped into an image of `bytes` bytes from now on (see RowShape::intoImageOf).
  void intoImageOf(std::size_t bytes) { shape_.intoImageOf(bytes); }
  // The same straight into `out`, bytes() long.
  void shapeInto(const std::uint8_t* row, std::uint8_t* out) {
    if (width_ == 0) return;
    if (stored_) {
      std::memcpy(out, row, bytes_);
    } else {
      shape_(row, width_, out);
    }
  }

 private:
  bool stored_;
  RowShape shape_;
  std::size_t width_;
  std::size_t bytes_ = 0;
  std::vector<std::uint8_t> out_;
};

// A PNG's stored layout: its channels at 8 bits.
int storedLayoutOfPng(Layout layout, const Palette& palette);

// The failure of a read or save the caller's callback stopped.
Status stoppedByCaller(const std::string& path);

// ---------------- The reader's inside

// Refuses read options out of range, saying which.
Status checkReadOptions(const TgaHostReadOptions& options);

// One read's source and the conversion of its rows into the caller's layout.
struct PreparedRead {
  std::unique_ptr<ImageSource> source;
  TgaSource* tga = nullptr;  // the TGA source, whose rows may go on as delivered
  std::unique_ptr<RowShaper> shaper;
  int rows = 0;
};

class ReaderCore {
 public:
  ReaderCore(const Module& module, std::unique_ptr<OpenInput> input) : module_(module), input_(std::move(input)) {}
  ~ReaderCore() { abandon(); }

  OpenInput& input() { return *input_; }
  const Module& module() const { return module_; }
  // The failure told of the input as the caller named it.
  Status named(Status status) const {
    status.renameFile(input_->name(), input_->display());
    status.renameFile(std::string(), input_->display());
    return status;
  }

  Status describe();

  // `waitForEnd`: a progressive stream's decision waits for its end, which can change it (the
  // extension area's attributes type); without, it goes by what has been read so far.
  Status decideAlpha(bool waitForEnd);

  const TgaHostImageInfo& info() const { return info_; }
  const TgaHostMetadata& metadata() const { return metadata_; }
  const Palette& palette() const { return palette_; }
  const std::vector<std::uint8_t>& imageId() const { return imageId_; }
  TgaSource* tga() const { return tga_.get(); }

  Status prepare(const TgaHostReadOptions& options, PreparedRead& read);

  // Rows in any order (`anyOrder`: the visitor puts each in its place) or top first.
  Status visitRows(PreparedRead& read, bool anyOrder, const std::function<Status(int, const std::uint8_t*, std::size_t)>& visit);

  // Rows shaped straight into caller memory, in any order: row y at pixels + y * stride. Nothing the file
  // turns out to be writes past `capacity`.
  Status visitRowsInto(PreparedRead& read, std::uint8_t* pixels, std::size_t stride, std::size_t capacity);

  // Every row of the input through the module, `rows` those it delivered: a TGA file as described, another
  // format's bytes handed to the module as they are (it has its say on them). Fewer rows than the image's
  // height is a failure.
  Status check(int& rows);

  // ---- The pull read: the push read on a thread of its own, through a queue of a few rows.
  Status start(const TgaHostReadOptions& options);

  Status pull(std::uint8_t* pixels, std::size_t capacity, std::size_t stride, std::int32_t maxRows,
              std::int32_t& firstRow, std::int32_t& rowsRead);

  void abandon() {
    queue_.reset();  // stops the load and waits for its thread
    pull_.reset();
  }

 private:
  Status describeOnce();
  void ruleAlphaByFacts();

  // Completes a progressive stream's description once its input has ended: the image ID, the
  // extension area and footer, and the alpha decision they make.
  Status completeAtEnd();

  const Module& module_;
  std::unique_ptr<OpenInput> input_;
  bool described_ = false;
  Status describeFailure_;
  TgaHostImageInfo info_{};
  TgaHostMetadata metadata_{};
  Palette palette_;
  std::vector<std::uint8_t> imageId_;
  std::unique_ptr<TgaSource> tga_;
  bool alphaDecided_ = false;
  bool partial_ = false;  // a progressive stream described from its header, its end still to read
  Status endFailure_;     // why a progressive stream's end could not be read
  AlphaRuling ruling_;
  std::unique_ptr<PreparedRead> pull_;
  std::unique_ptr<RowStream> queue_;  // after pull_: its thread ends before the read it uses goes
  int next_ = 0;
  Status pullFailure_;
};

// Every row of the file at `path` through the module (ReaderCore::check, without a reader).
Status checkFile(const Module& module, const std::string& path, int& rows);

// The TGA description info's text and JSON are made of, from what the reader described.
InfoRecord infoRecordOf(ReaderCore& core);

// A reader of the file at `path`, for the calls that take a path.
Status openPathReader(const Module* module, const std::string& path, std::unique_ptr<ReaderCore>& core);

// The old description record, from a reader's.
Status describeThroughReader(const Module* module, const std::string& path, TgaHostInfo& info);

// The old row reads, through a reader: `anyOrder` puts rows in place as they decode.
Status readThroughReader(const Module* module, const std::string& path, const TgaHostReadOptions& options,
                         bool anyOrder, const std::function<Status(int, const std::uint8_t*, std::size_t)>& visit);

}  // namespace tgahost
