#include "Png.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "Platform.h"

#if defined(TGATOOL_HAVE_PNG)
#include <png.h>
#endif

namespace tgatool {

#if !defined(TGATOOL_HAVE_PNG)

namespace {
const char kNotBuilt[] = "PNG support was not built into this tgatool (libpng was not found)";
}

bool pngSupported() { return false; }
Status readPng(const std::string& path, std::uint32_t, PngImage&) { return fileFailure(path, kNotBuilt); }
struct PngWriter::State {};
PngWriter::PngWriter() = default;
PngWriter::~PngWriter() = default;
Status PngWriter::open(const std::string& path, std::uint32_t, std::uint32_t, Layout, const Palette&, bool) {
  return fileFailure(path, kNotBuilt);
}
Status PngWriter::writeRow(const std::uint8_t*) { return Status::failure(kNotBuilt); }
Status PngWriter::finish() { return Status::failure(kNotBuilt); }

#else

bool pngSupported() { return true; }

namespace {

// libpng reports errors by calling back and then jumping to the setjmp of the
// function that called it. Every such function below is plain C-like code:
// nothing with a destructor lives in its frame across the jump, and nothing
// jumps across a frame of the module (PNG rows are written from inside the
// module's row callback, so each libpng call is wrapped on its own).
struct Io {
  std::FILE* file = nullptr;
  char error[256] = {};
};

void onError(png_structp png, png_const_charp message) {
  auto* io = static_cast<Io*>(png_get_error_ptr(png));
  if (io->error[0] == '\0') std::snprintf(io->error, sizeof io->error, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void readData(png_structp png, png_bytep data, std::size_t length) {
  auto* io = static_cast<Io*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, io->file) != length) {
    std::snprintf(io->error, sizeof io->error, "%s", std::ferror(io->file) ? "read failed" : "file ends early");
    png_longjmp(png, 1);
  }
}

void writeData(png_structp png, png_bytep data, std::size_t length) {
  auto* io = static_cast<Io*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, io->file) != length) {
    std::snprintf(io->error, sizeof io->error, "write failed (%s)", std::strerror(errno));
    png_longjmp(png, 1);
  }
}

void flushData(png_structp png) {
  auto* io = static_cast<Io*>(png_get_io_ptr(png));
  std::fflush(io->file);
}

// Deflate cannot expand data by more than 1032 to 1; allow a little for the
// chunk structure around it.
bool plausibleSize(std::uint64_t storedRowBytes, std::uint32_t height, std::int64_t fileBytes) {
  if (fileBytes < 0) return true;
  const std::uint64_t stored = (storedRowBytes + 1) * height;
  return stored <= 1032 * static_cast<std::uint64_t>(fileBytes) + 65536;
}

Layout layoutOfColorType(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return Layout::Gray8;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return Layout::GrayAlpha8;
    case PNG_COLOR_TYPE_PALETTE: return Layout::Index8;
    case PNG_COLOR_TYPE_RGB: return Layout::Rgb8;
    default: return Layout::Rgba8;
  }
}

int colorTypeOfLayout(Layout layout) {
  switch (layout) {
    case Layout::Gray8: return PNG_COLOR_TYPE_GRAY;
    case Layout::GrayAlpha8: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case Layout::Index8: return PNG_COLOR_TYPE_PALETTE;
    case Layout::Rgb8: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGBA;
  }
}

struct Decoding {
  Io io;
  std::uint32_t largestSide = 0;
  std::int64_t fileBytes = -1;
  PngImage* image = nullptr;
  std::vector<png_bytep>* rows = nullptr;
};

// 1 when the image was read; 0 with the reason in d->io.error.
int decode(Decoding* d) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d->io, onError, onWarning);
  if (png == nullptr) {
    std::snprintf(d->io.error, sizeof d->io.error, "out of memory");
    return 0;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(d->io.error, sizeof d->io.error, "out of memory");
    return 0;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
  }
  png_set_read_fn(png, &d->io, readData);
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width > d->largestSide || height > d->largestSide) {
    std::snprintf(d->io.error, sizeof d->io.error, "%u x %u pixels is too large (at most %u x %u)",
                  static_cast<unsigned>(width), static_cast<unsigned>(height), static_cast<unsigned>(d->largestSide),
                  static_cast<unsigned>(d->largestSide));
    png_longjmp(png, 1);
  }
  if (!plausibleSize(png_get_rowbytes(png, info), height, d->fileBytes)) {
    std::snprintf(d->io.error, sizeof d->io.error, "the header claims %u x %u pixels, more than the file can hold",
                  static_cast<unsigned>(width), static_cast<unsigned>(height));
    png_longjmp(png, 1);
  }

  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (bitDepth == 16) png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    if (transparency) {
      png_set_palette_to_rgb(png);
      png_set_tRNS_to_alpha(png);
    } else {
      png_set_packing(png);
    }
  } else {
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (transparency) png_set_tRNS_to_alpha(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  PngImage& image = *d->image;
  image.width = width;
  image.height = height;
  image.layout = layoutOfColorType(png_get_color_type(png, info));
  image.palette = Palette{};
  if (image.layout == Layout::Index8) {
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &entries, &count) != 0) {
      image.palette.count = count < 256 ? count : 256;
      for (int i = 0; i < image.palette.count; ++i) {
        image.palette.colors[static_cast<std::size_t>(i)] = Rgba{entries[i].red, entries[i].green, entries[i].blue, 255};
      }
    }
  }
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  if (rowBytes != image.rowBytes()) {
    std::snprintf(d->io.error, sizeof d->io.error, "unexpected row size after conversion");
    png_longjmp(png, 1);
  }
  bool allocated = true;
  try {
    image.pixels.assign(rowBytes * height, 0);
    d->rows->resize(height);
  } catch (const std::exception&) {
    allocated = false;
  }
  if (!allocated) {
    std::snprintf(d->io.error, sizeof d->io.error, "out of memory for %u x %u pixels", static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    png_longjmp(png, 1);
  }
  for (png_uint_32 y = 0; y < height; ++y) (*d->rows)[y] = image.pixels.data() + y * rowBytes;
  png_read_image(png, d->rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return 1;
}

}  // namespace

Status readPng(const std::string& path, std::uint32_t largestSide, PngImage& image) {
  std::FILE* file = openFile(path, "rb");
  if (file == nullptr) {
    const std::string reason = openFailureReason(path);
    return fileFailure(path, reason.empty() ? "cannot open" : "cannot open (" + reason + ")");
  }
  unsigned char signature[8] = {};
  if (std::fread(signature, 1, sizeof signature, file) != sizeof signature || png_sig_cmp(signature, 0, 8) != 0) {
    std::fclose(file);
    return fileFailure(path, "not a PNG file");
  }
  Decoding decoding;
  decoding.io.file = file;
  decoding.largestSide = largestSide;
  decoding.fileBytes = fileSize(path);
  decoding.image = &image;
  std::vector<png_bytep> rows;
  decoding.rows = &rows;
  const int done = decode(&decoding);
  std::fclose(file);
  if (done == 0) {
    image.pixels.clear();
    image.pixels.shrink_to_fit();
    return fileFailure(path, decoding.io.error[0] != '\0' ? decoding.io.error : "cannot read the PNG");
  }
  return Status();
}

struct PngWriter::State {
  Io io;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string path;
  bool failed = false;
};

PngWriter::PngWriter() : state_(std::make_unique<State>()) {}

PngWriter::~PngWriter() {
  if (state_->png != nullptr) png_destroy_write_struct(&state_->png, &state_->info);
  if (state_->io.file != nullptr) std::fclose(state_->io.file);
}

namespace {

int writeHeader(PngWriter::State* s, std::uint32_t width, std::uint32_t height, Layout layout, const Palette* palette,
                bool fiveBitChannels) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  png_set_write_fn(s->png, &s->io, writeData, flushData);
  png_set_IHDR(s->png, s->info, width, height, 8, colorTypeOfLayout(layout), PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (layout == Layout::Index8) {
    png_color entries[256];
    for (int i = 0; i < palette->count; ++i) {
      const Rgba& color = palette->colors[static_cast<std::size_t>(i)];
      entries[i] = png_color{color.r, color.g, color.b};
    }
    png_set_PLTE(s->png, s->info, entries, palette->count);
    // Alpha of the palette entries, up to the last one that is not opaque.
    png_byte alphas[256];
    int alphaCount = 0;
    for (int i = 0; i < palette->count; ++i) {
      alphas[i] = palette->colors[static_cast<std::size_t>(i)].a;
      if (alphas[i] != 255) alphaCount = i + 1;
    }
    if (alphaCount > 0) png_set_tRNS(s->png, s->info, alphas, alphaCount, nullptr);
  }
  if (fiveBitChannels) {
    png_color_8 significant{};
    significant.red = significant.green = significant.blue = 5;
    png_set_sBIT(s->png, s->info, &significant);
  }
  png_write_info(s->png, s->info);
  return 1;
}

int writeOneRow(PngWriter::State* s, const std::uint8_t* row) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  png_write_row(s->png, row);
  return 1;
}

int writeEnd(PngWriter::State* s) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  png_write_end(s->png, s->info);
  return 1;
}

}  // namespace

Status PngWriter::open(const std::string& path, std::uint32_t width, std::uint32_t height, Layout layout,
                       const Palette& palette, bool fiveBitChannels) {
  State* s = state_.get();
  s->path = path;
  s->io.file = openFile(path, "wb");
  if (s->io.file == nullptr) {
    const std::string reason = createFailureReason(path);
    s->failed = true;
    return fileFailure(path, reason.empty() ? std::string("cannot create (") + std::strerror(errno) + ")"
                                            : "cannot create (" + reason + ")");
  }
  s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s->io, onError, onWarning);
  if (s->png != nullptr) s->info = png_create_info_struct(s->png);
  if (s->png == nullptr || s->info == nullptr || (layout == Layout::Index8 && (palette.count < 1 || palette.count > 256))) {
    s->failed = true;
    return fileFailure(path, s->png == nullptr || s->info == nullptr ? "out of memory" : "bad palette");
  }
  if (writeHeader(s, width, height, layout, &palette, fiveBitChannels) == 0) {
    s->failed = true;
    return fileFailure(path, s->io.error);
  }
  return Status();
}

Status PngWriter::writeRow(const std::uint8_t* row) {
  State* s = state_.get();
  if (s->failed || s->png == nullptr) return fileFailure(s->path, "write failed");
  if (writeOneRow(s, row) == 0) {
    s->failed = true;
    return fileFailure(s->path, s->io.error);
  }
  return Status();
}

Status PngWriter::finish() {
  State* s = state_.get();
  if (s->failed || s->png == nullptr) return fileFailure(s->path, "write failed");
  if (writeEnd(s) == 0) {
    s->failed = true;
    return fileFailure(s->path, s->io.error);
  }
  png_destroy_write_struct(&s->png, &s->info);
  std::FILE* file = s->io.file;
  s->io.file = nullptr;
  const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
  const int savedErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!flushed || !closed) {
    s->failed = true;
    return fileFailure(s->path, std::string("write failed (") + std::strerror(flushed ? errno : savedErrno) + ")");
  }
  return Status();
}

#endif  // TGATOOL_HAVE_PNG

}  // namespace tgatool
