// SPDX-License-Identifier: MIT
#include "OpenInput.h"
#include "Thumbnail.h"

#include <fstream>

#include "Alpha.h"
#include "Convert.h"
#include "NetpbmImage.h"
#include "Png.h"
#include "Platform.h"
#include "Source.h"
#include "TempFile.h"

namespace tgahost {

namespace {

// Rows held in memory: a stamp is at most 255 x 255 pixels.
class StampSource final : public ImageSource {
 public:
  // Takes over `rgba`, which must hold width * height * 4 bytes, top row first, with no padding
  // between rows. `first_` stays 0 and `count_` is the full height, so the whole stamp is selected
  // from the start.
  StampSource(const std::string& path, int width, int height, std::vector<std::uint8_t> rgba) : rgba_(std::move(rgba)) {
    path_ = path;
    width_ = width;
    fullHeight_ = height;
    count_ = height;
    layout_ = Layout::Rgba8;
  }
  // The pointer goes straight into `rgba_`, so nothing is decoded or copied and rows can be asked
  // for in whichever order a writer needs.
  Status row(int y, const std::uint8_t*& out) override {
    if (y < 0 || y >= count_) return fileFailure(path_, "row " + std::to_string(y) + " is outside the image");
    out = rgba_.data() + rowBytes() * static_cast<std::size_t>(y);
    return Status();
  }

 private:
  std::vector<std::uint8_t> rgba_;
};

}  // namespace

// Turns the stamp's stored pixels into straight RGBA, top row first, then hands them to the writer
// the output's name selects. Failures up to the pixel conversion return before a temporary file
// for the output exists.
Status writeThumbnail(const Module& module, const std::string& input, const std::string& output, bool noClobber) {
  // The format the output's name says, checked before any work.
  const FileFormat to = formatOf(nameForFormat(output));
  if (to == FileFormat::Unknown) {
    return fileFailure(output, "unknown format (the name should end in .png, .tga, .pam, .ppm, .pgm or .pnm)")
        .tag(TGAHOST_ERROR_UNSUPPORTED);
  }
  if (to == FileFormat::Pbm) {
    return fileFailure(output, "PBM files are read, not written; name a .pgm or .pam output")
        .tag(TGAHOST_ERROR_UNSUPPORTED);
  }
  if (to == FileFormat::Png && !pngSupported()) {
    return fileFailure(output, "PNG support was not built into this library").tag(TGAHOST_ERROR_UNSUPPORTED);
  }
  std::unique_ptr<TgaSource> source;
  Status status = TgaSource::open(module, input, source);
  if (!status) return status;
  const Trailer& trailer = source->trailer();
  // Offset 0 stands for no usable stamp. A note that mentions the stamp is added to the message,
  // so that a stamp that was present but rejected can be told from one that was absent.
  if (trailer.postageStampOffset == 0) {
    std::string why = "has no postage stamp";
    for (const std::string& note : trailer.notes) {
      if (note.find("postage stamp") != std::string::npos) why += " that can be read (" + note + ")";
    }
    return fileFailure(input, why).tag(TGAHOST_ERROR_UNSUPPORTED);
  }
  AlphaRuling ruling;
  status = decideAlpha(*source, ruling);
  if (!status) return status;
  const int bytes = source->facts().bytesPerPixel;
  // Any input the library opened (a file, or a stream held in memory) through the same reads.
  std::FILE* in = openInputFile(input);
  std::vector<std::uint8_t> stored;
  // A failed open short-circuits to false, and a failed seek or short read makes the callback
  // return false. The callback borrows `in`, so the file is closed only after the call.
  const bool read = in != nullptr && readPostageStamp(
      [in](std::uint64_t offset, void* out, std::size_t count) {
        return std::fseek(in, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(out, 1, count, in) == count;
      },
      trailer, bytes, stored);
  if (in != nullptr) std::fclose(in);
  if (!read) return fileFailure(input, "cannot read its postage stamp").tag(TGAHOST_ERROR_DAMAGED);

  const int width = trailer.postageStampWidth, height = trailer.postageStampHeight;
  Layout layout = source->layout();
  // Bit 15 counts as alpha only when the ruling says the image has alpha.
  if (layout == Layout::Tga16 && ruling.kind != TGAHOST_ALPHA_NONE) layout = Layout::Tga16Alpha;
  const tga::HeaderFacts& facts = source->facts();
  std::vector<Rgba> line(static_cast<std::size_t>(width));
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // With a height of 48 and a bottom-up image, stored row 0 lands in output row 47 and stored row
  // 47 in row 0.
  for (int stamp = 0; stamp < height; ++stamp) {
    // Stored in the image's own order: its origin says which row comes first, and which way a row runs.
    const int y = facts.topDown ? stamp : height - 1 - stamp;
    // Stored rows are packed: at width 64 and 3 bytes a pixel, row 2 starts at byte 384. Indexed
    // pixels go through the image's own palette.
    toRgba(layout, stored.data() + static_cast<std::size_t>(stamp) * static_cast<std::size_t>(width * bytes),
           line.size(), source->palette(), line.data());
    for (int x = 0; x < width; ++x) {
      // In a right-to-left image of width 64, output x 0 takes stored pixel 63.
      Rgba c = line[static_cast<std::size_t>(facts.rightToLeft ? width - 1 - x : x)];
      // Without this, ignored alpha bytes would reach PNG or PAM output as transparency.
      if (ruling.kind == TGAHOST_ALPHA_NONE) c.a = 255;
      if (ruling.kind == TGAHOST_ALPHA_PREMULTIPLIED) {
        c.r = straightFromPremultiplied(c.r, c.a);
        c.g = straightFromPremultiplied(c.g, c.a);
        c.b = straightFromPremultiplied(c.b, c.a);
      }
      // At width 64, pixel x 3 of row 2 starts at byte (2 * 64 + 3) * 4 = 524.
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  }
  std::unique_ptr<TempFile> file;
  status = TempFile::create(output, noClobber, file);
  if (!status) return status;
  // `rgba` is moved from here on; only `image` holds the pixels.
  StampSource image(input, width, height, std::move(rgba));
  ConvertOptions options;
  // `image` carries no metadata of its own, so the input's fields are passed through the options.
  options.metadata = source->metadata();
  if (to == FileFormat::Png) return writePngFile(image, *file, options);
  if (isNetpbm(to)) {
    // A .pnm name takes the Ppm type here, and the flag in the call below tells the writer that
    // the name was .pnm.
    const NetpbmType type = to == FileFormat::Pam ? NetpbmType::Pam : to == FileFormat::Pgm ? NetpbmType::Pgm
                                                                                            : NetpbmType::Ppm;
    return writeNetpbmFile(image, *file, type, to == FileFormat::Pnm, [](std::int64_t) {}, {});
  }
  // A TGA stamp of its own: 32 bits where the image has alpha, else 24.
  return writeTgaFile(module, image, *file, ruling.kind != TGAHOST_ALPHA_NONE ? 32 : 24, false, options);
}

}  // namespace tgahost
