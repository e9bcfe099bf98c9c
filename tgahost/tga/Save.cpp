// SPDX-License-Identifier: MIT
// Saving an image the caller holds (Save.h).
#include "Save.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Convert.h"
#include "NetpbmImage.h"
#include "Png.h"
#include "Reader.h"
#include "Source.h"

namespace tgahost {

namespace {

// Writes an image handed over by the caller to a file. saveImage checks the options, settles the
// format, wraps the caller's pixels or row callback in a CallerSource, has the output made, and
// gives source and output to the PNG, netpbm or TGA writer. The writers pull the rows through
// CallerSource::row. Refusals of options, format or image come before the output maker runs; the
// check of metadata text comes after it. The switch here turns unlisted codes into Rgba8, so
// CallerSource::make has to refuse unknown layouts first.
Layout layoutOfImage(int layout) {
  switch (layout) {
    case TGAHOST_LAYOUT_RGB8: return Layout::Rgb8;
    case TGAHOST_LAYOUT_GRAY8: return Layout::Gray8;
    case TGAHOST_LAYOUT_GRAYA8: return Layout::GrayAlpha8;
    case TGAHOST_LAYOUT_INDEX8: return Layout::Index8;
    default: return Layout::Rgba8;
  }
}

// Keeps a copy of the caller's record, whose pointers still lead to the caller's memory: pixels
// and fetchUser must stay valid as long as rows are asked for. The palette is copied entry by
// entry in make.
class CallerSource final : public ImageSource {
 public:
  // Sets out at the very end, so a refused image leaves it as it was.
  static Status make(const TgaHostImage& image, const std::string& path, std::unique_ptr<CallerSource>& out) {
    if (image.layout != TGAHOST_LAYOUT_RGBA8 && image.layout != TGAHOST_LAYOUT_RGB8 &&
        image.layout != TGAHOST_LAYOUT_GRAY8 && image.layout != TGAHOST_LAYOUT_GRAYA8 &&
        image.layout != TGAHOST_LAYOUT_INDEX8) {
      return argument("layout " + std::to_string(image.layout) + " cannot be saved");
    }
    if (image.width < 0 || image.height < 0) return argument("the image's size is negative");
    if (image.pixels == nullptr && image.fetchRow == nullptr) return argument("the image has neither pixels nor fetchRow");
    // The constructor is private, which std::make_unique could not call.
    auto self = std::unique_ptr<CallerSource>(new CallerSource(image));
    self->path_ = path;
    self->width_ = image.width;
    self->fullHeight_ = image.height;
    self->count_ = image.height;
    self->layout_ = layoutOfImage(image.layout);
    // Asked of the source itself, so width and layout have to be set before this. A stride larger
    // than a row passes, which allows padding at a row's end; with fetchRow or no rows the stride
    // is not looked at.
    if (image.pixels != nullptr && image.height > 0 && image.stride < self->rowBytes()) {
      return argument("the stride " + std::to_string(image.stride) + " is less than a row's " +
                      std::to_string(self->rowBytes()) + " bytes");
    }
    if (image.layout == TGAHOST_LAYOUT_INDEX8) {
      if (image.palette == nullptr || image.paletteCount < 1 || image.paletteCount > 256) {
        return argument("an INDEX8 image needs a palette of 1 to 256 entries");
      }
      self->palette_.count = image.paletteCount;
      for (int i = 0; i < image.paletteCount; ++i) {
        self->palette_.colors[static_cast<std::size_t>(i)] =
            Rgba{image.palette[i][0], image.palette[i][1], image.palette[i][2], image.palette[i][3]};
      }
    }
    out = std::move(self);
    return Status();
  }

  // Pixels in memory are handed out without a copy. Fetched rows share one buffer, so such a
  // pointer holds only until the next call.
  Status row(int y, const std::uint8_t*& out) override {
    if (y < 0 || y >= count_) return fileFailure(path_, "row " + std::to_string(y) + " is outside the image");
    const int wanted = first_ + y;
    if (image_.pixels != nullptr) {
      // Widened before the multiplication: row 40000 at a stride of 80000 lies 3,200,000,000 bytes
      // in, more than a 32-bit int holds.
      out = image_.pixels + static_cast<std::size_t>(wanted) * image_.stride;
      return Status();
    }
    // Made at the first fetch, zeroed by the system as it is touched: a wide
    // image costs its row's memory only when the rows come.
    if (!line_) line_.reset(static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(1, rowBytes()), 1)));
    // At least one byte was asked for even when the row is empty, so null here means that memory
    // ran out.
    if (!line_) return fileFailure(path_, "out of memory for a row").tag(TGAHOST_ERROR_NO_MEMORY);
    if (image_.fetchRow(image_.fetchUser, wanted, line_.get(), rowBytes()) != 0) return stoppedByCaller(path_);
    out = line_.get();
    return Status();
  }

 private:
  explicit CallerSource(const TgaHostImage& image) : image_(image) {}
  TgaHostImage image_;
  // The row comes from calloc and so has to go back through free, not delete[].
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> line_;
};

}  // namespace

// Format of an output: asked for, or by the name's extension.
Status outputFormat(int asked, const std::string& path, FileFormat& format) {
  switch (asked) {
    case TGAHOST_FORMAT_BY_NAME: format = formatOf(nameForFormat(path)); break;
    case TGAHOST_FORMAT_TGA: format = FileFormat::Tga; break;
    case TGAHOST_FORMAT_PNG: format = FileFormat::Png; break;
    case TGAHOST_FORMAT_PAM: format = FileFormat::Pam; break;
    case TGAHOST_FORMAT_PPM: format = FileFormat::Ppm; break;
    case TGAHOST_FORMAT_PGM: format = FileFormat::Pgm; break;
    case TGAHOST_FORMAT_PNM: format = FileFormat::Pnm; break;
    case TGAHOST_FORMAT_PBM: format = FileFormat::Pbm; break;
    default: return argument("format " + std::to_string(asked) + " is not a format");
  }
  // The explicit cases each set a known format, so Unknown can come only from the name.
  if (format == FileFormat::Unknown) {
    return fileFailure(path, "unknown format (the name should end in .tga, .png, .pam, .ppm, .pgm or .pnm)")
        .tag(TGAHOST_ERROR_UNSUPPORTED);
  }
  // Stands after the switch to catch PBM whether it was asked for or came from the name.
  if (format == FileFormat::Pbm) {
    return fileFailure(path, "PBM files are read, not written; name a .pgm or .pam output")
        .tag(TGAHOST_ERROR_UNSUPPORTED);
  }
  return Status();
}

// A caller's text for a TGA file must fit as it is (Latin-1, the fields'
// sizes): refused with the reason rather than written otherwise. The
// software field is the writer's own.
Status checkTextFits(const std::string& path, ExtensionFields fields) {
  // The fields came in by value, so the caller's copy keeps its software text.
  fields.software.clear();
  const std::vector<std::string> losses = textFieldLosses(fields);
  if (losses.empty()) return Status();
  std::string why = losses.front();
  // Cuts a closing remark in parentheses: "author (shortened)" becomes "author". Without " ("
  // rfind gives npos and the whole text stays.
  why = why.substr(0, why.rfind(" ("));
  return fileFailure(path, "metadata: " + why).tag(TGAHOST_ERROR_ARGUMENT);
}

// Depth 0 passes and leaves the choice to saveImage. The checks do not look at the format, so
// depth 12 is refused for a PNG too.
Status checkSaveOptions(const TgaHostSaveOptions& options) {
  if (options.depth != 0 && options.depth != 8 && options.depth != 16 && options.depth != 24 && options.depth != 32) {
    return argument("depth " + std::to_string(options.depth) + " is not 8, 16, 24 or 32");
  }
  if (options.rle < 0 || options.rle > 2) return argument("rle " + std::to_string(options.rle) + " is not 0, 1 or 2");
  return Status();
}

Status saveImage(const Module* module, const std::string& path, const TgaHostImage& image,
                 const TgaHostSaveOptions& options, const MetadataOf& metadata, const OutputMaker& make,
                 FileFormat fallback) {
  Status status = checkSaveOptions(options);
  if (!status) return status;
  FileFormat format = FileFormat::Unknown;
  // The fallback counts only where neither the options nor the name decide: "out.png" stays a PNG
  // even with a TGA fallback.
  if (options.format == TGAHOST_FORMAT_BY_NAME && fallback != FileFormat::Unknown && formatOf(path) == FileFormat::Unknown) {
    format = fallback;
  } else {
    status = outputFormat(options.format, path, format);
    if (!status) return status;
  }
  // Sizes the format cannot hold are refused before anything is allocated.
  if (format == FileFormat::Tga && (image.width > 0xFFFF || image.height > 0xFFFF)) {
    // A TGA header keeps each side in 16 bits: 65535 passes, 65536 does not.
    return argument("a TGA file holds at most 65535 x 65535 pixels");
  }
  std::unique_ptr<CallerSource> source;
  status = CallerSource::make(image, path, source);
  if (!status) return status;
  if (format == FileFormat::Png && !pngSupported()) {
    return fileFailure(path, "PNG support was not built into this library").tag(TGAHOST_ERROR_UNSUPPORTED);
  }
  std::shared_ptr<OutputFile> file;
  status = make(options, file);
  if (!status) return status;
  ConvertOptions convert;
  convert.noExtension = options.noExtension != 0;
  if (options.software != nullptr) convert.software = options.software;
  if (metadata) {
    convert.metadata = metadata();
    convert.metadata.attributesType = -1;  // the writer's to say
    // Other formats, and a TGA without its extension area, skip this check of the text.
    if (format == FileFormat::Tga && !convert.noExtension) {
      status = checkTextFits(path, convert.metadata);
      if (!status) return status;
    }
  }
  if (format == FileFormat::Png) return writePngFile(*source, *file, convert);
  if (isNetpbm(format)) {
    // Pnm takes the Ppm arm here and is told apart by the flag passed to the writer.
    const NetpbmType type = format == FileFormat::Pam   ? NetpbmType::Pam
                            : format == FileFormat::Pgm ? NetpbmType::Pgm
                                                        : NetpbmType::Ppm;
    return writeNetpbmFile(*source, *file, type, format == FileFormat::Pnm, [](std::int64_t) {}, {});
  }
  const int depth = options.depth != 0 ? options.depth : defaultTgaDepth(source->layout());
  // Of the accepted rle values 0, 1 and 2, only 1 passes true here.
  return writeTgaFile(*module, *source, *file, depth, options.rle == 1, convert);
}

}  // namespace tgahost
