// SPDX-License-Identifier: MIT
// The PNG interface through libpng, or, in a build without libpng, an
// implementation that says so.
#include "Latin1.h"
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
#include <zlib.h>
#endif

namespace tgahost {

#if !defined(TGATOOL_HAVE_PNG)

namespace {
const char kNotBuilt[] = "PNG support was not built into this tgatool (libpng was not found)";
}

bool pngSupported() { return false; }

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
  std::FILE* file = nullptr;  // reading
  ByteSink* sink = nullptr;   // writing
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

// False when the sink failed; what it said is kept in io->failure. Every
// object of the write lives and dies in this frame.
bool writeToSink(WriteIo* io, png_bytep data, std::size_t length) noexcept {
  try {
    Status status = io->sink->write(data, length);
    if (status) return true;
    if (io->failure.ok()) io->failure = std::move(status);
  } catch (...) {
    try {
      if (io->failure.ok()) io->failure = Status::failure("write failed (out of memory)");
    } catch (...) {
    }
  }
  return false;
}

// Holds only plain values when it jumps.
void writeData(png_structp png, png_bytep data, std::size_t length) {
  auto* io = static_cast<WriteIo*>(png_get_io_ptr(png));
  if (writeToSink(io, data, length)) return;
  std::snprintf(io->error, sizeof io->error, "write failed");
  png_longjmp(png, 1);
}

void flushData(png_structp) {}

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

}  // namespace

// ---------------- Reading

struct PngReader::State {
  Io io;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string path;
  std::uint32_t largestSide = 0;
  std::int64_t fileBytes = -1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::Rgba8;
  Palette palette;
  int passes = 1;
  std::uint32_t nextRow = 0;
  bool failed = false;
  std::string scratchFolder;
  PngFacts facts;
  RowSpill interlaced;  // an interlaced image, decoded whole when its first row is asked for
  // Text chunks, taken by textChunk() rather than kept by libpng (which would
  // hold every one, however many): those before the pixels, within the bounds.
  std::vector<PngText> texts;
  std::size_t textBytes = 0;
  bool textsClosed = false;  // the pixels have begun: later chunks are passed over
  int droppedLarge = 0;      // chunks over kPngTextChunkBytes, or that do not inflate
  int droppedTotal = 0;      // chunks past kPngTextTotalBytes in all
  std::string firstDropped;

  ~State() {
    if (png != nullptr) png_destroy_read_struct(&png, &info, nullptr);
    if (io.file != nullptr) std::fclose(io.file);
  }
};

namespace {

// Inflates zlib data to at most `limit` bytes; false when it is damaged or longer.
bool inflateBounded(const std::uint8_t* data, std::size_t size, std::size_t limit, std::string& out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  out.clear();
  std::uint8_t chunk[16384];
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  int result = Z_OK;
  bool fits = true;
  while (result == Z_OK) {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof chunk - stream.avail_out;
    if (out.size() + produced > limit) {
      fits = false;
      break;
    }
    out.append(reinterpret_cast<const char*>(chunk), produced);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) break;  // cut short
  }
  inflateEnd(&stream);
  return fits && result == Z_STREAM_END;
}

// Keyword, then after its NUL the rest: false for a keyword PNG does not allow (1 to 79 bytes).
bool splitKeyword(const std::uint8_t* data, std::size_t size, std::string& keyword, std::size_t& rest) {
  const void* end = std::memchr(data, 0, size);
  if (end == nullptr) return false;
  const std::size_t length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - data);
  if (length < 1 || length > 79) return false;
  keyword.assign(reinterpret_cast<const char*>(data), length);
  rest = length + 1;
  return true;
}

// One tEXt, zTXt or iTXt chunk, as UTF-8; false when it is damaged, or too
// large once decompressed (`large` set).
bool decodeText(const png_unknown_chunk& chunk, PngText& text, bool& large) {
  large = false;
  const std::uint8_t* data = chunk.data;
  const std::size_t size = chunk.size;
  std::size_t at = 0;
  if (data == nullptr || !splitKeyword(data, size, text.keyword, at)) return false;
  const std::string name(reinterpret_cast<const char*>(chunk.name), 4);
  std::string raw;
  bool utf8 = false;
  if (name == "tEXt") {
    if (size - at > kPngTextChunkBytes) {
      large = true;
      return false;
    }
    raw.assign(reinterpret_cast<const char*>(data + at), size - at);
  } else if (name == "zTXt") {
    if (at >= size || data[at] != 0) return false;  // compression method 0 only
    if (!inflateBounded(data + at + 1, size - at - 1, kPngTextChunkBytes, raw)) {
      large = true;
      return false;
    }
  } else {
    // Compression flag and method, language tag, translated keyword, text.
    if (size - at < 2) return false;
    const bool compressed = data[at] != 0;
    if (compressed && data[at + 1] != 0) return false;
    at += 2;
    for (int field = 0; field < 2; ++field) {
      const void* end = std::memchr(data + at, 0, size - at);
      if (end == nullptr) return false;
      at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - data) + 1;
    }
    if (compressed) {
      if (!inflateBounded(data + at, size - at, kPngTextChunkBytes, raw)) {
        large = true;
        return false;
      }
    } else {
      if (size - at > kPngTextChunkBytes) {
        large = true;
        return false;
      }
      raw.assign(reinterpret_cast<const char*>(data + at), size - at);
    }
    utf8 = true;
  }
  // tEXt and zTXt hold Latin-1, iTXt UTF-8.
  text.text = utf8 ? std::move(raw) : latin1ToUtf8(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
  return true;
}

// libpng's callback for the text chunks: each is decoded here, within the
// bounds, and libpng keeps nothing of it (1: handled). Nothing may unwind
// into libpng, and libpng is not called from here.
int textChunk(png_structp png, png_unknown_chunkp chunk) {
  auto* s = static_cast<PngReader::State*>(png_get_user_chunk_ptr(png));
  if (s == nullptr || chunk == nullptr || s->textsClosed) return 1;
  try {
    PngText text;
    bool large = false;
    if (!decodeText(*chunk, text, large)) {
      if (large) {
        if (s->firstDropped.empty()) s->firstDropped = text.keyword;
        ++s->droppedLarge;
      }
      return 1;
    }
    const std::size_t bytes = text.keyword.size() + text.text.size();
    if (s->textBytes + bytes > kPngTextTotalBytes) {
      if (s->firstDropped.empty()) s->firstDropped = text.keyword;
      ++s->droppedTotal;
      return 1;
    }
    s->textBytes += bytes;
    s->texts.push_back(std::move(text));
  } catch (...) {
    ++s->droppedTotal;  // no memory for it: dropped as one past the total
  }
  return 1;
}

// 1 when everything before the first row was read; 0 with the reason in s->io.error.
int readHeader(PngReader::State* s) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  png_set_read_fn(s->png, &s->io, readData);
  png_set_sig_bytes(s->png, 8);
  png_set_user_limits(s->png, 0x7FFFFFFF, 0x7FFFFFFF);
  // Text chunks come to textChunk(), which bounds them; libpng holds at most one chunk's bytes meanwhile.
  static const png_byte kTextChunks[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0};
  png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_ALWAYS, kTextChunks, 3);
  png_set_read_user_chunk_fn(s->png, s, textChunk);
  png_set_chunk_malloc_max(s->png, kPngTextTotalBytes);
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
  if (!plausibleSize(png_get_rowbytes(png, info), height, s->fileBytes)) {
    std::snprintf(s->io.error, sizeof s->io.error, "the header claims %u x %u pixels, more than the file can hold",
                  static_cast<unsigned>(width), static_cast<unsigned>(height));
    return 0;
  }

  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  s->facts.bitDepth = bitDepth;
  s->facts.colorType = colorType;
  s->facts.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  s->facts.transparency = transparency;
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
  s->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  s->width = width;
  s->height = height;
  s->layout = layoutOfColorType(png_get_color_type(png, info));
  s->palette = Palette{};
  if (s->layout == Layout::Index8) {
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &entries, &count) != 0) {
      s->palette.count = count < 256 ? count : 256;
      for (int i = 0; i < s->palette.count; ++i) {
        s->palette.colors[static_cast<std::size_t>(i)] = Rgba{entries[i].red, entries[i].green, entries[i].blue, 255};
      }
    }
  }
  const std::size_t rowBytes = std::size_t{width} * static_cast<std::size_t>(bytesPerPixel(s->layout));
  if (png_get_rowbytes(png, info) != rowBytes) {
    std::snprintf(s->io.error, sizeof s->io.error, "unexpected row size after conversion");
    return 0;
  }
  return 1;
}

int readOneRow(PngReader::State* s, std::uint8_t* row) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  png_read_row(s->png, row, nullptr);
  return 1;
}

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
  state_ = std::make_unique<State>();
  State* s = state_.get();
  s->path = path;
  s->scratchFolder = scratchFolder;
  s->largestSide = largestSide;
  s->io.file = openInputFile(path);
  if (s->io.file == nullptr) {
    const int error = errno;
    const std::string reason = openFailureReason(path);
    return fileFailure(path, "cannot open (" + (reason.empty() ? systemMessage(error) : reason) + ")")
        .tag(statusOfSystemError(error), 0, error);
  }
  s->fileBytes = inputSize(path);
  unsigned char signature[8] = {};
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
  s->textsClosed = true;
  metadata_ = PngMetadata{};
  metadata_.texts = std::move(s->texts);
  facts_ = s->facts;
  warnings_.clear();
  if (s->droppedLarge > 0) {
    warnings_.push_back(path + ": " + std::to_string(s->droppedLarge) + " text chunk" + (s->droppedLarge > 1 ? "s" : "") +
                        " over " + std::to_string(kPngTextChunkBytes >> 20) + " MiB once decompressed (or damaged) dropped");
  }
  if (s->droppedTotal > 0) {
    warnings_.push_back(path + ": " + std::to_string(s->droppedTotal) + " text chunk" + (s->droppedTotal > 1 ? "s" : "") +
                        " past " + std::to_string(kPngTextTotalBytes >> 20) + " MiB of text in all dropped");
  }
  png_fixed_point gamma = 0;
  if (png_get_gAMA_fixed(s->png, s->info, &gamma) != 0 && gamma > 0) metadata_.gamma = static_cast<std::uint32_t>(gamma);
  png_uint_32 physX = 0, physY = 0;
  int unit = 0;
  if (png_get_pHYs(s->png, s->info, &physX, &physY, &unit) != 0) {
    metadata_.phys = true;
    metadata_.physX = physX;
    metadata_.physY = physY;
    metadata_.physUnit = unit == PNG_RESOLUTION_METER ? 1 : 0;
  }
  return Status();
}

namespace {

// libpng hands out an interlaced image pass by pass, each pass adding pixels
// to every row: the rows stay in the scratch file between passes.
Status decodeInterlaced(PngReader::State* s, std::size_t rowBytes) {
  Status status = s->interlaced.create(s->scratchFolder, rowBytes);
  if (!status) return status;
  std::vector<std::uint8_t> row(rowBytes, 0);
  for (int pass = 0; pass < s->passes; ++pass) {
    for (std::uint32_t y = 0; y < s->height; ++y) {
      if (pass > 0) status = s->interlaced.get(y, row.data());
      if (status && readOneRow(s, row.data()) == 0) {
        status = fileFailure(s->path, s->io.error[0] != '\0' ? s->io.error : "cannot read the PNG").tag(TGAHOST_ERROR_DAMAGED);
      }
      if (status) status = s->interlaced.put(y, row.data());
      if (!status) return status;
    }
  }
  if (readEnd(s) == 0) {
    return fileFailure(s->path, s->io.error[0] != '\0' ? s->io.error : "cannot read the PNG").tag(TGAHOST_ERROR_DAMAGED);
  }
  return Status();
}

}  // namespace

Status PngReader::readRow(std::uint8_t* row) {
  State* s = state_.get();
  if (s->failed || s->png == nullptr) return fileFailure(s->path, "cannot read the PNG");
  if (s->nextRow >= s->height) return fileFailure(s->path, "no more rows");
  if (s->passes > 1 && !s->interlaced.isOpen()) {
    Status status = decodeInterlaced(s, rowBytes());
    if (!status) {
      s->failed = true;
      return status;
    }
  }
  if (s->interlaced.isOpen()) {
    Status status = s->interlaced.get(s->nextRow, row);
    if (!status) return status;
    ++s->nextRow;
    return Status();
  }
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

PngWriter::~PngWriter() {
  if (state_->png != nullptr) png_destroy_write_struct(&state_->png, &state_->info);
}

namespace {

// The text chunks of a PngMetadata, Latin-1 text as tEXt, any other as
// iTXt, built before any libpng call that may jump: `chunks` points into
// `keys` and `texts`.
struct TextChunks {
  std::vector<std::string> keys, texts;
  std::vector<png_text> chunks;
};

void buildTextChunks(const PngMetadata& metadata, TextChunks& out) {
  std::vector<bool> latin1;
  for (const PngText& t : metadata.texts) {
    bool lossless = true;
    std::string asLatin1 = utf8ToLatin1(t.text, t.text.size(), &lossless);
    out.keys.push_back(t.keyword);
    out.texts.push_back(lossless ? asLatin1 : t.text);
    latin1.push_back(lossless);
  }
  out.chunks.assign(out.keys.size(), png_text{});
  for (std::size_t i = 0; i < out.keys.size(); ++i) {
    png_text& chunk = out.chunks[i];
    chunk.compression = latin1[i] ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
    chunk.key = out.keys[i].data();
    chunk.text = out.texts[i].data();
    if (latin1[i]) chunk.text_length = out.texts[i].size();
    else chunk.itxt_length = out.texts[i].size();
  }
}

// What the header chunks hold, as plain values: libpng may jump out of the
// frame that sets them, so nothing in it has a destructor.
struct HeaderChunks {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::Rgba8;
  const Palette* palette = nullptr;
  bool fiveBitChannels = false;
  png_text* texts = nullptr;
  int textCount = 0;
  std::uint32_t gamma = 0;  // 0: none; else within kPngGammaLeast to kPngGammaGreatest
  bool phys = false;
  std::uint32_t physX = 0, physY = 0;
  int physUnit = 0;
};

int writeHeader(PngWriter::State* s, const HeaderChunks& h) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  png_set_write_fn(s->png, &s->io, writeData, flushData);
  png_set_IHDR(s->png, s->info, h.width, h.height, 8, colorTypeOfLayout(h.layout), PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (h.layout == Layout::Index8) {
    const Palette* palette = h.palette;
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
  if (h.fiveBitChannels) {
    png_color_8 significant{};
    significant.red = significant.green = significant.blue = 5;
    png_set_sBIT(s->png, s->info, &significant);
  }
  if (h.textCount > 0) png_set_text(s->png, s->info, h.texts, h.textCount);
  if (h.gamma >= kPngGammaLeast && h.gamma <= kPngGammaGreatest) {
    png_set_gAMA_fixed(s->png, s->info, static_cast<png_fixed_point>(h.gamma));
  }
  if (h.phys) {
    png_set_pHYs(s->png, s->info, h.physX, h.physY, h.physUnit == 1 ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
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

namespace {

// The sink's failure as it told it, or libpng's message.
Status writeFailure(const PngWriter::State* s) {
  if (!s->io.failure.ok()) return fileFailure(s->name, s->io.failure.what());
  return fileFailure(s->name, s->io.error[0] != '\0' ? s->io.error : "write failed");
}

}  // namespace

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
  TextChunks texts;
  buildTextChunks(metadata_, texts);
  HeaderChunks header;
  header.width = width;
  header.height = height;
  header.layout = layout;
  header.palette = &palette;
  header.fiveBitChannels = fiveBitChannels;
  header.texts = texts.chunks.data();
  header.textCount = static_cast<int>(texts.chunks.size());
  header.gamma = metadata_.gamma;
  header.phys = metadata_.phys;
  header.physX = metadata_.physX;
  header.physY = metadata_.physY;
  header.physUnit = metadata_.physUnit;
  if (writeHeader(s, header) == 0) {
    s->failed = true;
    return writeFailure(s);
  }
  return Status();
}

Status PngWriter::writeRow(const std::uint8_t* row) {
  State* s = state_.get();
  if (s->failed || s->png == nullptr) return writeFailure(s);
  if (writeOneRow(s, row) == 0) {
    s->failed = true;
    return writeFailure(s);
  }
  return Status();
}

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
