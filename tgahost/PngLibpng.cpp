// SPDX-License-Identifier: MIT
// The PNG interface through libpng, or, in a build without libpng, an
// implementation that says so.
#include "OpenInput.h"
#include "Png.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "Platform.h"
#include "Spill.h"

#if defined(TGATOOL_HAVE_PNG)
#include <png.h>
#endif

namespace tgahost {

#if !defined(TGATOOL_HAVE_PNG)

namespace {
// Every stub below that can fail answers with this text, so a caller meets an ordinary failure
// Status and needs no conditional code of its own.
const char kNotBuilt[] = "PNG support was not built into this tgatool (libpng was not found)";
}

bool pngSupported() { return false; }

// palette() returns a reference, so even this build needs an object for it to refer to; the
// palette in it is never filled.
struct PngReader::State {
  Palette palette;
};
PngReader::PngReader() : state_(std::make_unique<State>()) {}
PngReader::~PngReader() = default;
Status PngReader::open(const std::string& path, std::uint32_t, const std::string&) { return fileFailure(path, kNotBuilt); }
std::uint32_t PngReader::width() const { return 0; }
std::uint32_t PngReader::height() const { return 0; }
Layout PngReader::layout() const { return Layout::Rgba8; }
const Palette& PngReader::palette() const { return state_->palette; }
Status PngReader::readRow(std::uint8_t*) { return Status::failure(kNotBuilt); }

struct PngWriter::State {};
PngWriter::PngWriter() = default;
PngWriter::~PngWriter() = default;
// The sink is left untouched: nothing is written before the refusal.
Status PngWriter::open(ByteSink&, const std::string& name, std::uint32_t, std::uint32_t, Layout, const Palette&, bool) {
  return fileFailure(name, kNotBuilt);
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
  // A reader sets only file and a writer only sink. An empty error string means that nothing has
  // been reported yet, and the callers then use a general message instead.
  std::FILE* file = nullptr;  // reading
  ByteSink* sink = nullptr;   // writing
  char error[256] = {};
};

// The first message wins, because a later one is usually a consequence of it. libpng requires that
// an error handler does not return, hence the jump, which lands in whichever wrapper last called
// setjmp.
void onError(png_structp png, png_const_charp message) {
  auto* io = static_cast<Io*>(png_get_error_ptr(png));
  if (io->error[0] == '\0') std::snprintf(io->error, sizeof io->error, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are dropped; libpng carries on after them by itself.
void onWarning(png_structp, png_const_charp) {}

// libpng expects exactly length bytes or no return at all, so a short read jumps out from here. It
// fills io->error itself and does not go through onError.
void readData(png_structp png, png_bytep data, std::size_t length) {
  auto* io = static_cast<Io*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, io->file) != length) {
    // Taken before ferror, systemMessage and snprintf run, since library calls may change errno.
    const int error = errno;
    if (std::ferror(io->file)) {
      std::snprintf(io->error, sizeof io->error, "read failed (%s)", systemMessage(error).c_str());
    } else {
      std::snprintf(io->error, sizeof io->error, "file ends early");
    }
    png_longjmp(png, 1);
  }
}

// The sink's own failure is kept whole; libpng only learns that it failed.
struct WriteIo : Io {
  Status failure;
};

void writeData(png_structp png, png_bytep data, std::size_t length) {
  auto* io = static_cast<WriteIo*>(png_get_io_ptr(png));
  Status status;
  // No C++ exception may unwind through libpng's C frames, so whatever the sink throws becomes a
  // Status here and leaves by the jump below.
  try {
    status = io->sink->write(data, length);
  } catch (...) {
    status = Status::failure("write failed (out of memory)");
  }
  if (!status) {
    if (io->failure.ok()) io->failure = std::move(status);
    std::snprintf(io->error, sizeof io->error, "write failed");
    png_longjmp(png, 1);
  }
}

// Nothing to do while rows are being written; PngWriter::finish flushes the sink once, after the
// last chunk.
void flushData(png_structp) {}

// Deflate cannot expand data by more than 1032 to 1; allow a little for the
// chunk structure around it.
bool plausibleSize(std::uint64_t storedRowBytes, std::uint32_t height, std::int64_t fileBytes) {
  // A negative size means that the size is unknown, and then there is nothing to compare with.
  if (fileBytes < 0) return true;
  // The extra byte is the filter type that PNG stores in front of each row.
  const std::uint64_t stored = (storedRowBytes + 1) * height;
  return stored <= 1032 * static_cast<std::uint64_t>(fileBytes) + 65536;
}

// Expects the color type after the conversions set up in readHeader, when each sample takes 8
// bits. The default covers RGB with alpha.
Layout layoutOfColorType(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return Layout::Gray8;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return Layout::GrayAlpha8;
    case PNG_COLOR_TYPE_PALETTE: return Layout::Index8;
    case PNG_COLOR_TYPE_RGB: return Layout::Rgb8;
    default: return Layout::Rgba8;
  }
}

// The inverse of layoutOfColorType; the two must be changed together.
int colorTypeOfLayout(Layout layout) {
  switch (layout) {
    case Layout::Gray8: return PNG_COLOR_TYPE_GRAY;
    case Layout::GrayAlpha8: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case Layout::Index8: return PNG_COLOR_TYPE_PALETTE;
    case Layout::Rgb8: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGBA;
  }
}

}  // namespace

// ---------------- Reading

struct PngReader::State {
  Io io;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string path;
  std::uint32_t largestSide = 0;
  // -1 stands for an unknown size, which plausibleSize lets through.
  std::int64_t fileBytes = -1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::Rgba8;
  Palette palette;
  int passes = 1;
  // Index of the row that readRow hands out next; it moves on only after a row was delivered.
  std::uint32_t nextRow = 0;
  // Once set it stays set until the next open: after an error jump the libpng struct cannot go on
  // decoding.
  bool failed = false;
  RowSpill interlaced;  // an interlaced image, decoded whole before its first row is handed out

  // Runs on every way out, including an open that stopped halfway, so each handle is tested first.
  // The libpng structs go before the file they read from.
  ~State() {
    if (png != nullptr) png_destroy_read_struct(&png, &info, nullptr);
    if (io.file != nullptr) std::fclose(io.file);
  }
};

namespace {

// 1 when everything before the first row was read; 0 with the reason in s->io.error.
int readHeader(PngReader::State* s) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  png_set_read_fn(s->png, &s->io, readData);
  // open has already consumed the 8 signature bytes; without this call libpng would look for them
  // in the chunk that follows.
  png_set_sig_bytes(s->png, 8);
  // Lifts libpng's own default limit on each side to the largest value PNG permits, so that
  // largestSide alone decides and its message is the one reported.
  png_set_user_limits(s->png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(s->png, s->info);

  png_structp png = s->png;
  png_infop info = s->info;
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width > s->largestSide || height > s->largestSide) {
    std::snprintf(s->io.error, sizeof s->io.error, "%u x %u pixels is too large (at most %u x %u)",
                  static_cast<unsigned>(width), static_cast<unsigned>(height), static_cast<unsigned>(s->largestSide),
                  static_cast<unsigned>(s->largestSide));
    return 0;
  }
  // Asked before any conversion is requested, so the row size is that of the stored pixels: 100
  // pixels of 1 bit count as 13 bytes, not 100.
  if (!plausibleSize(png_get_rowbytes(png, info), height, s->fileBytes)) {
    std::snprintf(s->io.error, sizeof s->io.error, "the header claims %u x %u pixels, more than the file can hold",
                  static_cast<unsigned>(width), static_cast<unsigned>(height));
    return 0;
  }

  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Scales with rounding and does not just drop the low byte: the sample 0x01FF (511) becomes 2,
  // where cutting it would give 1.
  if (bitDepth == 16) png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    // Index8 rows are delivered with opaque palette entries only, so a palette with transparency
    // is expanded to RGBA pixels.
    if (transparency) {
      png_set_palette_to_rgb(png);
      png_set_tRNS_to_alpha(png);
    } else {
      // Spreads indices of 1, 2 or 4 bits to one byte each and leaves their values alone, since
      // they are positions in the palette and not brightness.
      png_set_packing(png);
    }
  } else {
    // Gray samples are scaled to the full range as well as widened: the 2-bit values 0, 1, 2, 3
    // become 0, 85, 170, 255.
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (transparency) png_set_tRNS_to_alpha(png);
  }
  // Gives 1 for a plain image and 7 for an interlaced one. It must come before
  // png_read_update_info, which fixes the set of conversions.
  s->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  s->width = width;
  s->height = height;
  // The color type is read again because the conversions may have changed it, for example from
  // palette to RGBA or from gray to gray with alpha.
  s->layout = layoutOfColorType(png_get_color_type(png, info));
  s->palette = Palette{};
  if (s->layout == Layout::Index8) {
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &entries, &count) != 0) {
      s->palette.count = count < 256 ? count : 256;
      for (int i = 0; i < s->palette.count; ++i) {
        // Alpha can be fixed at 255: a palette that came with transparency is no longer Index8 at
        // this point.
        s->palette.colors[static_cast<std::size_t>(i)] = Rgba{entries[i].red, entries[i].green, entries[i].blue, 255};
      }
    }
  }
  const std::size_t rowBytes = std::size_t{width} * static_cast<std::size_t>(bytesPerPixel(s->layout));
  // Callers size their row buffers from width and layout, 15 bytes for 5 Rgb8 pixels. If libpng
  // meant to write another amount, its rows would not match those buffers, so the image is refused
  // here.
  if (png_get_rowbytes(png, info) != rowBytes) {
    std::snprintf(s->io.error, sizeof s->io.error, "unexpected row size after conversion");
    return 0;
  }
  return 1;
}

// setjmp is called anew for each row, because a jump target dies with the function that set it;
// the one from readHeader is gone by now.
int readOneRow(PngReader::State* s, std::uint8_t* row) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  png_read_row(s->png, row, nullptr);
  return 1;
}

// Reads what follows the pixels up to the end chunk, so a file cut off after its last row is still
// noticed. Chunks found there are not kept, as no info struct is passed.
int readEnd(PngReader::State* s) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  png_read_end(s->png, nullptr);
  return 1;
}

}  // namespace

PngReader::PngReader() : state_(std::make_unique<State>()) {}
PngReader::~PngReader() = default;

std::uint32_t PngReader::width() const { return state_->width; }
std::uint32_t PngReader::height() const { return state_->height; }
Layout PngReader::layout() const { return state_->layout; }
const Palette& PngReader::palette() const { return state_->palette; }

Status PngReader::open(const std::string& path, std::uint32_t largestSide, const std::string& scratchFolder) {
  // A fresh State closes the file and frees the structs of an earlier open, so one reader can be
  // used for several files in turn.
  state_ = std::make_unique<State>();
  State* s = state_.get();
  s->path = path;
  s->largestSide = largestSide;
  s->io.file = openInputFile(path);
  if (s->io.file == nullptr) {
    // Saved at once, because openFailureReason may itself change errno.
    const int error = errno;
    const std::string reason = openFailureReason(path);
    return fileFailure(path, "cannot open (" + (reason.empty() ? systemMessage(error) : reason) + ")")
        .tag(statusOfSystemError(error), 0, error);
  }
  s->fileBytes = inputSize(path);
  unsigned char signature[8] = {};
  // A file shorter than 8 bytes gets the same answer as one with a wrong signature.
  if (std::fread(signature, 1, sizeof signature, s->io.file) != sizeof signature || png_sig_cmp(signature, 0, 8) != 0) {
    s->failed = true;
    return fileFailure(path, "not a PNG file").tag(TGAHOST_ERROR_UNSUPPORTED);
  }
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s->io, onError, onWarning);
  if (s->png != nullptr) s->info = png_create_info_struct(s->png);
  if (s->png == nullptr || s->info == nullptr) {
    s->failed = true;
    return fileFailure(path, "out of memory");
  }
  if (readHeader(s) == 0) {
    s->failed = true;
    return fileFailure(path, s->io.error[0] != '\0' ? s->io.error : "cannot read the PNG").tag(TGAHOST_ERROR_DAMAGED);
  }
  // Cleared only after the header was read, so no entries of an earlier file mix with those of
  // this one. Only text placed before the pixels is picked up.
  metadata_ = PngMetadata{};
  png_textp texts = nullptr;
  const int textCount = png_get_text(s->png, s->info, &texts, nullptr);
  for (int i = 0; i < textCount; ++i) {
    const png_text& t = texts[i];
    if (t.key == nullptr || t.text == nullptr) continue;
    // tEXt and zTXt hold Latin-1, iTXt UTF-8.
    const bool utf8 = t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt;
    // libpng keeps the length of iTXt text in a field of its own; the wrong field would give a
    // wrong length.
    const std::size_t length = utf8 ? t.itxt_length : t.text_length;
    metadata_.texts.push_back({t.key, utf8 ? std::string(t.text, length)
                                           : latin1ToUtf8(reinterpret_cast<const std::uint8_t*>(t.text), length)});
  }
  png_fixed_point gamma = 0;
  // The value is the gamma times 100000, so 45455 means 0.45455. PngWriter takes 0 as no gamma at
  // all.
  if (png_get_gAMA_fixed(s->png, s->info, &gamma) != 0 && gamma > 0) metadata_.gamma = static_cast<std::uint32_t>(gamma);
  png_uint_32 physX = 0, physY = 0;
  int unit = 0;
  if (png_get_pHYs(s->png, s->info, &physX, &physY, &unit) != 0) {
    metadata_.phys = true;
    metadata_.physX = physX;
    metadata_.physY = physY;
    metadata_.physUnit = unit == PNG_RESOLUTION_METER ? 1 : 0;
  }
  if (s->passes > 1 && s->height > 0) {
    // libpng hands out an interlaced image pass by pass, each pass adding
    // pixels to every row: the rows stay in the scratch file between passes.
    const std::size_t rowBytes = this->rowBytes();
    Status status = s->interlaced.create(scratchFolder, rowBytes);
    if (!status) {
      s->failed = true;
      return status;
    }
    std::vector<std::uint8_t> row(rowBytes, 0);
    // For 7 passes over 100 rows this makes 700 reads from libpng, 700 puts and 600 gets. The
    // first pass has nothing to fetch; in later ones libpng adds its pixels to what the row
    // already holds, so the row must be fetched before and stored after. Each step runs only while
    // status is still good.
    for (int pass = 0; pass < s->passes; ++pass) {
      for (std::uint32_t y = 0; y < s->height; ++y) {
        if (pass > 0) status = s->interlaced.get(y, row.data());
        if (status && readOneRow(s, row.data()) == 0) {
          status = fileFailure(path, s->io.error[0] != '\0' ? s->io.error : "cannot read the PNG").tag(TGAHOST_ERROR_DAMAGED);
        }
        if (status) status = s->interlaced.put(y, row.data());
        if (!status) {
          s->failed = true;
          return status;
        }
      }
    }
    // All rows are decoded by now, so the end of the file is checked here; readRow then only
    // serves rows from the scratch file.
    if (readEnd(s) == 0) {
      s->failed = true;
      return fileFailure(path, s->io.error[0] != '\0' ? s->io.error : "cannot read the PNG").tag(TGAHOST_ERROR_DAMAGED);
    }
  }
  return Status();
}

Status PngReader::readRow(std::uint8_t* row) {
  State* s = state_.get();
  // Also covers a reader that was never opened or whose file could not be opened: png is still
  // null then.
  if (s->failed || s->png == nullptr) return fileFailure(s->path, "cannot read the PNG");
  if (s->nextRow >= s->height) return fileFailure(s->path, "no more rows");
  // Rows of an interlaced image come from the scratch file. A failed get leaves nextRow alone and
  // does not set failed.
  if (s->interlaced.isOpen()) {
    Status status = s->interlaced.get(s->nextRow, row);
    if (!status) return status;
    ++s->nextRow;
    return Status();
  }
  // The last row also reads the end of the file: with height 3 that happens when nextRow is 2.
  // Damage behind the pixels therefore makes the last row fail, and the caller cannot take the
  // image for complete.
  if (readOneRow(s, row) == 0 || (s->nextRow + 1 == s->height && readEnd(s) == 0)) {
    s->failed = true;
    return fileFailure(s->path, s->io.error[0] != '\0' ? s->io.error : "cannot read the PNG").tag(TGAHOST_ERROR_DAMAGED);
  }
  ++s->nextRow;
  return Status();
}

// ---------------- Writing

struct PngWriter::State {
  WriteIo io;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string name;
  bool failed = false;
};

PngWriter::PngWriter() : state_(std::make_unique<State>()) {}

// Frees the structs when finish was not reached or failed early; after finish has destroyed them
// png is null.
PngWriter::~PngWriter() {
  if (state_->png != nullptr) png_destroy_write_struct(&state_->png, &state_->info);
}

namespace {

// The chunks of a PngMetadata: Latin-1 text as tEXt, any other as iTXt.
void setMetadataChunks(png_structp png, png_infop info, const PngMetadata& metadata) {
  std::vector<std::string> keys, texts;
  std::vector<bool> latin1;
  for (const PngText& t : metadata.texts) {
    bool lossless = true;
    std::string asLatin1 = utf8ToLatin1(t.text, t.text.size(), &lossless);
    keys.push_back(t.keyword);
    texts.push_back(lossless ? asLatin1 : t.text);
    latin1.push_back(lossless);
  }
  // Built only after keys and texts are complete: the chunks point into those strings, and a
  // vector that still grew would move them. libpng makes its own copies in png_set_text.
  std::vector<png_text> chunks(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    chunks[i] = png_text{};
    chunks[i].compression = latin1[i] ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
    chunks[i].key = keys[i].data();
    chunks[i].text = texts[i].data();
    if (latin1[i]) chunks[i].text_length = texts[i].size();
    else chunks[i].itxt_length = texts[i].size();
  }
  if (!chunks.empty()) png_set_text(png, info, chunks.data(), static_cast<int>(chunks.size()));
  if (metadata.gamma != 0) png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(metadata.gamma));
  if (metadata.phys) {
    png_set_pHYs(png, info, metadata.physX, metadata.physY,
                 metadata.physUnit == 1 ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
  }
}

// Everything that belongs in front of the pixels is set on info first, since png_write_info sends
// it all out at once. Returns 0 after a jump, with the reason in s->io.
int writeHeader(PngWriter::State* s, std::uint32_t width, std::uint32_t height, Layout layout, const Palette* palette,
                bool fiveBitChannels, const PngMetadata& metadata) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  png_set_write_fn(s->png, &s->io, writeData, flushData);
  png_set_IHDR(s->png, s->info, width, height, 8, colorTypeOfLayout(layout), PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (layout == Layout::Index8) {
    // The fixed arrays of 256 rely on open having checked that palette->count is between 1 and
    // 256.
    png_color entries[256];
    for (int i = 0; i < palette->count; ++i) {
      const Rgba& color = palette->colors[static_cast<std::size_t>(i)];
      entries[i] = png_color{color.r, color.g, color.b};
    }
    png_set_PLTE(s->png, s->info, entries, palette->count);
    // Alpha of the palette entries, up to the last one that is not opaque.
    png_byte alphas[256];
    // PNG treats entries beyond the end of tRNS as opaque, so the tail can go: alphas 0, 255, 128,
    // 255 give a count of 3. With all entries opaque no chunk is written.
    int alphaCount = 0;
    for (int i = 0; i < palette->count; ++i) {
      alphas[i] = palette->colors[static_cast<std::size_t>(i)].a;
      if (alphas[i] != 255) alphaCount = i + 1;
    }
    if (alphaCount > 0) png_set_tRNS(s->png, s->info, alphas, alphaCount, nullptr);
  }
  if (fiveBitChannels) {
    png_color_8 significant{};
    // Records that only 5 bits of each 8-bit channel carry information; the pixel values stay as
    // they are.
    significant.red = significant.green = significant.blue = 5;
    png_set_sBIT(s->png, s->info, &significant);
  }
  setMetadataChunks(s->png, s->info, metadata);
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

namespace {

// The sink's failure as it told it, or libpng's message.
Status writeFailure(const PngWriter::State* s) {
  // Only what() is taken, because fileFailure puts the name in front; using message() could name a
  // file twice.
  if (!s->io.failure.ok()) return fileFailure(s->name, s->io.failure.what());
  return fileFailure(s->name, s->io.error[0] != '\0' ? s->io.error : "write failed");
}

}  // namespace

// The sink is borrowed, not owned, and must outlive the writing up to finish. metadata_ is read
// here, so it has to be filled before this call.
Status PngWriter::open(ByteSink& sink, const std::string& name, std::uint32_t width, std::uint32_t height,
                       Layout layout, const Palette& palette, bool fiveBitChannels) {
  State* s = state_.get();
  s->name = name;
  s->io.sink = &sink;
  s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s->io, onError, onWarning);
  if (s->png != nullptr) s->info = png_create_info_struct(s->png);
  if (s->png == nullptr || s->info == nullptr || (layout == Layout::Index8 && (palette.count < 1 || palette.count > 256))) {
    s->failed = true;
    return fileFailure(name, s->png == nullptr || s->info == nullptr ? "out of memory" : "bad palette");
  }
  if (writeHeader(s, width, height, layout, &palette, fiveBitChannels, metadata_) == 0) {
    s->failed = true;
    return writeFailure(s);
  }
  return Status();
}

Status PngWriter::writeRow(const std::uint8_t* row) {
  State* s = state_.get();
  // After a failure each later call repeats the stored reason and leaves libpng alone.
  if (s->failed || s->png == nullptr) return writeFailure(s);
  if (writeOneRow(s, row) == 0) {
    s->failed = true;
    return writeFailure(s);
  }
  return Status();
}

// Without this call the file has no end chunk. The order is end chunk, then structs, then sink:
// the flush must come after libpng has handed over its last bytes. Afterwards png is null, so
// further calls to writeRow or finish are refused.
Status PngWriter::finish() {
  State* s = state_.get();
  if (s->failed || s->png == nullptr) return writeFailure(s);
  if (writeEnd(s) == 0) {
    s->failed = true;
    return writeFailure(s);
  }
  png_destroy_write_struct(&s->png, &s->info);
  Status status = s->io.sink->flush();
  if (!status) {
    s->failed = true;
    return fileFailure(s->name, status.what());
  }
  return Status();
}

#endif  // TGATOOL_HAVE_PNG

}  // namespace tgahost
