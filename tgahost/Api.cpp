// SPDX-License-Identifier: MIT
// The C API over the C++ inside: every entry point catches what the inside
// throws, and every failure leaves a status and a message that names the file.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "Alpha.h"
#include "Thumbnail.h"
#include "Cleanup.h"
#include "Convert.h"
#include "Describe.h"
#include "Formats.h"
#include "InfoReport.h"
#include "Inputs.h"
#include "Module.h"
#include "Platform.h"
#include "NetpbmImage.h"
#include "Png.h"
#include "RowShape.h"
#include "Source.h"
#include "TempFile.h"
#include "tgahost.h"

#ifndef TGAHOST_VERSION
// Describes, reads, checks, saves and converts images for C callers, with TGA files handled by a
// loaded module. Most calls check their pointers, bind a module with resolve() and work inside
// guarded(), which turns a Status into a return code and a filled TgaHostError. Files are told
// apart by their first bytes; rows then flow from an ImageSource through RowShaper into the
// caller's function or memory, while a save feeds the caller's image to a writer through
// CallerSource. Calls share the default module, which is loaded at first need under defaultMutex
// and then kept.
#define TGAHOST_VERSION "0.0.0"
#endif

using namespace tgahost;

struct TgaHostModule {
  Module module;
};

struct TgaHostInput {
  Input input;
};

// Owns a file on disk: deleting the handle deletes the file. The destructor's body runs before the
// members are destroyed, so the file is removed while its registration still stands.
struct TgaHostTemporaryFile {
  std::string path;
  TemporaryRegistration registration;
  ~TgaHostTemporaryFile() {
    if (!path.empty()) removeQuietly(path);
  }
};

namespace {

// The largest value a signed 32-bit integer holds, 2147483647. PNG files are opened with it as the
// limit, since describePng stores width and height in std::int32_t fields.
constexpr std::uint32_t kLargestSide = 0x7FFFFFFF;

// Resets the whole record, so that one TgaHostError used for several calls does not keep the
// message of an earlier failure.
int succeed(TgaHostError* error) {
  if (error != nullptr) *error = TgaHostError{};
  return TGAHOST_OK;
}

// The message, cut to fit between UTF-8 characters. The file's name stays
// as it is given (a caller escapes what it prints).
int fail(TgaHostError* error, const Status& status) {
  // The code is returned even when the caller passed no record, so a null error loses the message
  // but not the outcome.
  const int code = status.code();
  if (error == nullptr) return code;
  *error = TgaHostError{};
  error->status = code;
  error->moduleResult = status.moduleResult();
  error->systemError = status.systemError();
  const std::string message = status.message();
  // One byte is kept for the terminating NUL. When the message is too long, the byte at the cut is
  // looked at: a UTF-8 continuation byte (10xxxxxx) means that the cut splits a character, so it
  // moves back to that character's first byte. With C3 A9 across the cut, the byte there is A9,
  // the cut moves back to C3 and both are dropped. A message that fits skips the loop, because
  // length equals its size.
  std::size_t length = std::min(message.size(), sizeof error->message - 1);
  while (length > 0 && length < message.size() && (static_cast<unsigned char>(message[length]) & 0xC0u) == 0x80u) {
    --length;
  }
  std::memcpy(error->message, message.data(), length);
  error->message[length] = '\0';
  error->fileBytes = static_cast<std::int32_t>(std::min(status.file().size(), length));
  return code;
}

Status argument(const std::string& what) { return Status::failure(what).tag(TGAHOST_ERROR_ARGUMENT); }

// Runs `body`, which returns a Status; what it throws becomes a failure too.
template <typename Body>
int guarded(TgaHostError* error, Body body) {
  // std::bad_alloc derives from std::exception, so its handler must come first, or running out of
  // memory would be reported as an unexpected failure. Catching here matters because C callers
  // cannot handle a C++ exception.
  try {
    Status status = body();
    return status ? succeed(error) : fail(error, status);
  } catch (const std::bad_alloc&) {
    return fail(error, Status::failure("out of memory").tag(TGAHOST_ERROR_NO_MEMORY));
  } catch (const std::exception& failure) {
    return fail(error, Status::failure(std::string("unexpected failure: ") + failure.what()));
  } catch (...) {
    return fail(error, Status::failure("unexpected failure"));
  }
}

// Uses malloc because tgahostFree releases the text with std::free. A failed allocation is thrown,
// so that guarded() reports it as TGAHOST_ERROR_NO_MEMORY.
char* copyOut(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Loads `path`, or the first default candidate that exists.
Status openModule(Module& module, const char* path) {
  std::string reason;
  // A path given by the caller is the only one tried. Falling back to the default candidates would
  // hide a mistyped path behind another module.
  if (path != nullptr) {
    if (module.open(path, reason)) return Status();
    return Status::failure(path, reason).tag(TGAHOST_ERROR_MODULE);
  }
  const std::vector<std::string> candidates = defaultModuleCandidates();
  std::string others;
  // Lists the other names for the not-found message, which already starts from the first
  // candidate: for a, b and c it adds "b, c", and for a single candidate nothing.
  for (const std::string& candidate : candidates) {
    if (candidate == candidates.front()) continue;
    others += others.empty() ? "" : ", ";
    others += candidate;
  }
  const std::string alsoTried = others.empty() ? std::string() : " (looked for it also as " + others + ")";
  for (const std::string& candidate : candidates) {
    std::error_code error;
    // The first candidate that exists settles the matter: if it cannot be opened as a module, its
    // own reason is returned and later ones are not tried. With the error_code overload, a path
    // that cannot be examined counts as missing instead of throwing.
    if (!std::filesystem::is_regular_file(pathFromUtf8(candidate), error)) continue;
    if (module.open(candidate, reason)) return Status();
    return Status::failure(candidate, reason).tag(TGAHOST_ERROR_MODULE);
  }
  return Status::failure(candidates.front(), "no such file" + alsoTried).tag(TGAHOST_ERROR_MODULE);
}

// Held by resolve() from the test for null to the store, so that two threads needing the default
// module at once load it only once. The pointer is atomic as well because tgahostCloseModule and
// tgahostDefaultModule read it without the lock.
std::mutex defaultMutex;
std::atomic<TgaHostModule*> defaultModule{nullptr};  // never unloaded: hosts may hold its entry points

// A module from the caller is used as it is, without the lock; null stands for the default one.
// The result points into the handle, so the handle must stay open for as long as the module is in
// use.
Status resolve(TgaHostModule* given, const Module*& module) {
  if (given != nullptr) {
    module = &given->module;
    return Status();
  }
  const std::lock_guard<std::mutex> lock(defaultMutex);
  if (defaultModule.load() == nullptr) {
    // The handle is stored only after a successful load. A failure frees it and leaves
    // defaultModule null, so the next call tries again.
    auto loaded = std::make_unique<TgaHostModule>();
    Status status = openModule(loaded->module, nullptr);
    if (!status) return status;
    defaultModule.store(loaded.release());
  }
  module = &defaultModule.load()->module;
  return Status();
}

// ---------------- Formats by their first bytes

struct FirstBytes {
  std::vector<std::uint8_t> bytes;
  // Tells an empty file, which was opened but gave no bytes, from one that could not be opened;
  // formatOfFirst treats the two differently.
  bool opened = false;
};

FirstBytes readFirstBytes(const std::string& path, std::size_t count) {
  FirstBytes first;
  std::error_code error;
  // Only regular files are read here: opening a named pipe can block, and bytes taken from it
  // would be lost to the reader that follows.
  if (!std::filesystem::is_regular_file(pathFromUtf8(path), error)) return first;
  std::FILE* file = openFile(path, "rb");
  if (file == nullptr) return first;
  first.opened = true;
  first.bytes.resize(count);
  // The buffer is made count bytes long for the read and then cut to what fread returned, so a
  // short file gives a short vector and the size tests of the callers hold.
  first.bytes.resize(std::fread(first.bytes.data(), 1, count, file));
  std::fclose(file);
  return first;
}

// What the first bytes say (Formats.h); a file that cannot be read is the TGA reader's to refuse.
int formatOfFirst(const FirstBytes& first) {
  return first.opened ? formatOfBytes(first.bytes.data(), first.bytes.size()) : TGAHOST_FORMAT_TGA;
}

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
  // Channels are counted from the layout the decoder will deliver, not from the file's color type:
  // an RGB file (type 2) that gets alpha from its tRNS chunk reports 4 channels, not 3.
  switch (reader.layout()) {
    case Layout::Gray8: info.channels = 1; break;
    case Layout::GrayAlpha8: info.channels = 2; break;
    case Layout::Rgba8: info.channels = 4; break;
    default: info.channels = 3; break;  // RGB, and a palette without transparency
  }
  info.hasAlpha = info.channels == 2 || info.channels == 4;
  info.alphaKind = info.hasAlpha ? TGAHOST_ALPHA_STRAIGHT : TGAHOST_ALPHA_NONE;
  // Color types 4 and 6 have an alpha channel of their own; where a lower type ends up with alpha,
  // it came from tRNS.
  const char* reason = !info.hasAlpha ? "no alpha channel" : facts.colorType >= 4 ? "PNG alpha channel" : "PNG tRNS chunk";
  std::snprintf(info.alphaReason, sizeof info.alphaReason, "%s", reason);
  return Status();
}

void clearMetadata(TgaHostMetadata& metadata) {
  // Zero is a valid attributes type, so after the reset -1 stands for "not given".
  metadata = TgaHostMetadata{};
  metadata.softwareLetter = ' ';
  metadata.attributesType = -1;
  metadata.developerTags = -1;
}

// The description, with the palette and the pixels' alpha where the decision needs them.
Status describeAny(const Module* module, const std::string& path, TgaHostInfo& info, AlphaRuling& decision,
                   Palette& palette) {
  // Both records are cleared before anything can fail, since tgahostDescribe hands the info to its
  // caller even when this returns an error.
  info = TgaHostInfo{};
  clearMetadata(info.metadata);
  // One read covers the fixed header and the longest image ID, whose length is a single byte and
  // so at most 255. PNG and netpbm files are recognized from the same bytes and return early,
  // leaving decision and palette as they came in.
  const FirstBytes first = readFirstBytes(path, static_cast<std::size_t>(tga::kHeaderBytes) + 255);
  info.format = formatOfFirst(first);
  if (info.format == TGAHOST_FORMAT_PNG) return describePng(path, info);
  if (info.format != TGAHOST_FORMAT_TGA) return describeNetpbm(path, info);
  InfoRecord record;
  Status status = describeTga(*module, path, record);
  if (!status) return status;
  const tga::HeaderFacts& facts = record.facts;
  info.fileInfo = record.info;
  info.width = record.info.width;
  info.height = record.info.height;
  // Set to 8 for every TGA file, whatever its pixel size; the size of a stored pixel is in
  // bitsPerPixel.
  info.bitDepth = 8;
  info.bitsPerPixel = facts.bitsPerPixel;
  info.imageType = first.bytes.size() > 2 ? first.bytes[2] : 0;
  info.colorMapType = first.bytes.size() > 1 ? first.bytes[1] : 0;
  info.compressed = facts.compressed;
  info.alphaBits = facts.alphaBits;
  info.topDown = facts.topDown;
  info.rightToLeft = facts.rightToLeft;
  info.colorMapFirst = facts.colorMapFirst;
  info.colorMapLength = facts.colorMapLength;
  info.colorMapEntryBits = facts.colorMapEntryBits;
  info.imageIdLength = facts.idLength;
  const std::size_t headerBytes = static_cast<std::size_t>(tga::kHeaderBytes);
  // Copies no more of the ID than was read. The inner min keeps the unsigned subtraction from
  // wrapping: with an 18-byte header, 20 bytes read leave 2 for the ID, while 10 bytes read give
  // 10 - 10 = 0 rather than a huge number.
  const std::size_t idBytes = std::min(static_cast<std::size_t>(facts.idLength),
                                       first.bytes.size() - std::min(first.bytes.size(), headerBytes));
  if (idBytes > 0) std::memcpy(info.imageId, first.bytes.data() + headerBytes, idBytes);
  switch (facts.kind) {
    case tga::ImageKind::Gray:
      info.kind = facts.grayAlpha16 ? TGAHOST_KIND_GRAY_ALPHA : TGAHOST_KIND_GRAY;
      info.channels = facts.grayAlpha16 ? 2 : 1;
      break;
    case tga::ImageKind::ColorMapped:
      info.kind = TGAHOST_KIND_COLOR_MAPPED;
      info.channels = facts.alphaInColorMap ? 4 : 3;
      break;
    case tga::ImageKind::TrueColor:
      info.kind = TGAHOST_KIND_TRUE_COLOR;
      info.channels = facts.bitsPerPixel == 32 ? 4 : 3;
      break;
  }
  // The palette, the trailer and the alpha decision need more than the header facts, so the file
  // is opened as a source too. A failure from here on still leaves the fields filled above.
  std::unique_ptr<TgaSource> source;
  status = TgaSource::open(*module, path, source);
  if (!status) return status;
  if (facts.kind == tga::ImageKind::ColorMapped) {
    palette = source->palette();
    info.paletteCount = palette.count;
    for (int i = 0; i < palette.count; ++i) {
      const Rgba& color = palette.colors[static_cast<std::size_t>(i)];
      info.palette[i][0] = color.r;
      info.palette[i][1] = color.g;
      info.palette[i][2] = color.b;
      info.palette[i][3] = color.a;
    }
  }
  toMetadata(source->trailer(), info.metadata);
  status = decideAlpha(*source, decision);
  if (!status) return status;
  info.alphaKind = decision.kind;
  info.hasAlpha = decision.kind != TGAHOST_ALPHA_NONE;
  std::snprintf(info.alphaReason, sizeof info.alphaReason, "%s", decision.reason.c_str());
  return Status();
}

// ---------------- Rows out in the caller's layout

std::size_t bytesOf(int layout) {
  switch (layout) {
    case TGAHOST_LAYOUT_RGBA8: return 4;
    case TGAHOST_LAYOUT_RGB8: return 3;
    case TGAHOST_LAYOUT_GRAYA8: return 2;
    default: return 1;
  }
}

Shape shapeOf(int layout) {
  switch (layout) {
    case TGAHOST_LAYOUT_RGB8: return Shape::Rgb8;
    case TGAHOST_LAYOUT_GRAY8: return Shape::Gray8;
    case TGAHOST_LAYOUT_GRAYA8: return Shape::GrayAlpha8;
    default: return Shape::Rgba8;
  }
}

// Turns rows in a source's layout into the layout the caller asked for. The row size is fixed at
// construction, so readRows can compare bytes() with the stride before any row moves.
class RowShaper {
 public:
  // `opaque`: the image has no alpha; `ignore`: every pixel is to be opaque, unmapped indices included.
  RowShaper(Layout from, const Palette& palette, int layout, bool opaque, bool ignore, std::size_t width)
      : stored_(layout == TGAHOST_LAYOUT_STORED), shape_(from, palette, shapeOf(layout), opaque, ignore), width_(width) {
    // A stored row keeps the source's own pixel size. In readRows only TGA files get here with
    // TGAHOST_LAYOUT_STORED, because the PNG and netpbm branches replace it with a concrete layout
    // first.
    bytes_ = width * (stored_ ? static_cast<std::size_t>(bytesPerPixel(from)) : bytesOf(layout));
  }
  std::size_t bytes() const { return bytes_; }
  // The row in the caller's layout, in a buffer of the shaper's (the stored layout: the row itself).
  const std::uint8_t* shape(const std::uint8_t* row) {
    // The result points either at the source's row or at out_, which the next call overwrites, so
    // it must be used before the next row is shaped. out_ grows on first use; shapeInto does
    // without it, so reads into the caller's memory need no extra buffer.
    if (stored_ || width_ == 0) return row;
    if (out_.size() < bytes_) out_.resize(bytes_);
    shape_(row, width_, out_.data());
    return out_.data();
  }
  // The same into `out`, bytes() long.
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
int storedLayoutOfPng(Layout layout, const Palette& palette) {
  // A palette image is given out as colors, not indices, so its alpha is looked for in the
  // entries: a single one with an alpha other than 255 makes the layout RGBA8, otherwise it is
  // RGB8. Gray layouts stay gray. The netpbm branch of readRows relies on this function too.
  bool alpha = hasAlpha(layout);
  if (layout == Layout::Index8) {
    for (int i = 0; i < palette.count; ++i) alpha = alpha || palette.colors[static_cast<std::size_t>(i)].a != 255;
  }
  if (layout == Layout::Gray8 || layout == Layout::GrayAlpha8) return alpha ? TGAHOST_LAYOUT_GRAYA8 : TGAHOST_LAYOUT_GRAY8;
  return alpha ? TGAHOST_LAYOUT_RGBA8 : TGAHOST_LAYOUT_RGB8;
}

Status stoppedByCaller(const std::string& path) {
  return fileFailure(path, "stopped by the caller").tag(TGAHOST_ERROR_STOPPED);
}

// Caller memory that rows go straight into: row y at pixels + y * stride.
struct Placement {
  // The memory must have room for a full row at the highest y. The stride may be larger than a
  // row, and the bytes between rows are then left alone.
  std::uint8_t* pixels;
  std::size_t stride;
};

// With `place`, each row is shaped straight into its place in the caller's
// memory (and `onRow` is not called), and a TGA file's rows go on as the
// module delivers them, in whatever order.
Status readRows(const Module* module, const std::string& path, const TgaHostReadOptions& options,
                TgaHostRowFunction onRow, void* user, const Placement* place = nullptr) {
  const bool anyOrder = place != nullptr;
  // The options are checked before the file is touched, so a wrong call is reported as such even
  // when the file is missing or damaged.
  if (options.layout < TGAHOST_LAYOUT_RGBA8 || options.layout > TGAHOST_LAYOUT_STORED) {
    return argument("layout " + std::to_string(options.layout) + " cannot be read");
  }
  if (options.alpha < TGAHOST_ALPHA_AUTO || options.alpha > TGAHOST_ALPHA_IGNORE) {
    return argument("alpha mode " + std::to_string(options.alpha) + " is not one of auto, keep, ignore");
  }
  if (options.firstRow < 0) return argument("the first row " + std::to_string(options.firstRow) + " is negative");
  const int format = formatOfFirst(readFirstBytes(path, kSniffBytes));

  std::error_code error;
  // Without a usable temporary folder this overload returns an empty path instead of throwing, so
  // the read goes on with an empty scratch name.
  const std::string scratch = pathToUtf8(std::filesystem::temp_directory_path(error));
  std::unique_ptr<ImageSource> source;
  TgaSource* delivered = nullptr;  // the TGA source, when rows may go on as delivered
  // For PNG and netpbm files this is the final word. For TGA files the ruling from prepareAlpha
  // replaces it, so a file whose alpha does not count becomes opaque as well.
  bool opaque = options.alpha == TGAHOST_ALPHA_IGNORE;
  int layout = options.layout;
  if (format == TGAHOST_FORMAT_TGA) {
    std::unique_ptr<TgaSource> tga;
    Status status = TgaSource::open(*module, path, tga);
    if (!status) return status;
    tga->setScratchFolder(scratch);
    AlphaRuling ruling;
    status = prepareAlpha(*tga, options.alpha, false, ruling);
    if (!status) return status;
    opaque = ruling.kind == TGAHOST_ALPHA_NONE;
    delivered = tga.get();
    source = std::move(tga);
  } else if (format == TGAHOST_FORMAT_PNG) {
    std::unique_ptr<PngSource> png;
    Status status = PngSource::open(path, kLargestSide, scratch, png);
    if (!status) return status;
    if (layout == TGAHOST_LAYOUT_STORED) layout = storedLayoutOfPng(png->layout(), png->palette());
    source = std::move(png);
  } else {
    std::unique_ptr<NetpbmSource> netpbm;
    Status status = NetpbmSource::open(path, kNetpbmMaxSide, scratch, netpbm);
    if (!status) return status;
    if (layout == TGAHOST_LAYOUT_STORED) layout = storedLayoutOfPng(netpbm->layout(), netpbm->palette());
    source = std::move(netpbm);
  }
  const int height = source->fullHeight();
  if (height > 0 && (options.firstRow > 0 || options.rowCount > 0)) {
    // A row count of 0 means up to the end: first row 90 of 100 gives 10 rows. A first row of 120
    // gives 100 - 120 = -20, which is left for selectRows to judge. A read of the whole image
    // makes no selection.
    const int count = options.rowCount > 0 ? options.rowCount : height - options.firstRow;
    Status status = source->selectRows(options.firstRow, count);
    if (!status) return status;
  }
  // An image without rows cannot satisfy a range, so asking for one is an argument error; without
  // a range the read simply goes on.
  if (height == 0 && (options.firstRow > 0 || options.rowCount > 0)) {
    return fileFailure(path, "rows " + std::to_string(options.firstRow) + ":" + std::to_string(options.rowCount) +
                                 " are not inside the image (it has none)")
        .tag(TGAHOST_ERROR_ARGUMENT);
  }
  RowShaper shaper(source->layout(), source->palette(), layout, opaque, options.alpha == TGAHOST_ALPHA_IGNORE,
                   static_cast<std::size_t>(source->width()));
  // Checked before the first row is written: with too small a stride each row would run into the
  // next one's place, and the last could run past the end of the caller's memory.
  if (place != nullptr && shaper.bytes() > place->stride) {
    return argument("the stride " + std::to_string(place->stride) + " is less than a row's " +
                    std::to_string(shaper.bytes()) + " bytes");
  }
  const ImageSource::RowVisitor visit = [&](int y, const std::uint8_t* row) {
    // Asked at every row, so a stop request ends a long read between two rows. It gives the same
    // code as a nonzero return from the caller's row function.
    if (cleanupRequested()) return fileFailure(path, "interrupted").tag(TGAHOST_ERROR_STOPPED);
    if (place != nullptr) {
      shaper.shapeInto(row, place->pixels + static_cast<std::size_t>(y) * place->stride);
      return Status();
    }
    const std::uint8_t* shaped = shaper.shape(row);
    if (onRow(user, y, shaped, shaper.bytes()) != 0) return stoppedByCaller(path);
    return Status();
  };
  // Rows are taken in delivery order only with a Placement, where y puts each one in its own
  // place. A row function is served through forEachRow instead. The delivered pointer refers to
  // the object that source owns, so source must live until this returns.
  if (anyOrder && delivered != nullptr) return delivered->forEachRowAsDelivered(visit);
  return source->forEachRow(visit);
}

// ---------------- Images from the caller

Layout layoutOfImage(int layout) {
  switch (layout) {
    case TGAHOST_LAYOUT_RGB8: return Layout::Rgb8;
    case TGAHOST_LAYOUT_GRAY8: return Layout::Gray8;
    case TGAHOST_LAYOUT_GRAYA8: return Layout::GrayAlpha8;
    case TGAHOST_LAYOUT_INDEX8: return Layout::Index8;
    default: return Layout::Rgba8;
  }
}

// Presents the caller's image to the writers as an ImageSource. The TgaHostImage struct and the
// palette are copied but not the pixels, so the caller's memory or fetchRow must stay usable until
// the save returns. Objects are built through make(), because a constructor could not return the
// Status of a refused image.
class CallerSource final : public ImageSource {
 public:
  static Status make(const TgaHostImage& image, const std::string& path, std::unique_ptr<CallerSource>& out) {
    if (image.layout != TGAHOST_LAYOUT_RGBA8 && image.layout != TGAHOST_LAYOUT_RGB8 &&
        image.layout != TGAHOST_LAYOUT_GRAY8 && image.layout != TGAHOST_LAYOUT_GRAYA8 &&
        image.layout != TGAHOST_LAYOUT_INDEX8) {
      return argument("layout " + std::to_string(image.layout) + " cannot be saved");
    }
    if (image.width < 0 || image.height < 0) return argument("the image's size is negative");
    if (image.pixels == nullptr && image.fetchRow == nullptr) return argument("the image has neither pixels nor fetchRow");
    auto self = std::unique_ptr<CallerSource>(new CallerSource(image));
    self->path_ = path;
    // Size and layout are set before rowBytes() is asked for the stride check and the line buffer.
    // count_ starts at the full height, so the whole image is selected.
    self->width_ = image.width;
    self->fullHeight_ = image.height;
    self->count_ = image.height;
    self->layout_ = layoutOfImage(image.layout);
    // The stride matters only for pixels in memory with at least one row. Rows from fetchRow are
    // written to line_, which is exactly rowBytes() long.
    if (image.pixels != nullptr && image.height > 0 && image.stride < self->rowBytes()) {
      return argument("the stride " + std::to_string(image.stride) + " is less than a row's " +
                      std::to_string(self->rowBytes()) + " bytes");
    }
    if (image.layout == TGAHOST_LAYOUT_INDEX8) {
      // An index is one byte, so an image can use at most 256 entries. A palette passed with
      // another layout is ignored.
      if (image.palette == nullptr || image.paletteCount < 1 || image.paletteCount > 256) {
        return argument("an INDEX8 image needs a palette of 1 to 256 entries");
      }
      self->palette_.count = image.paletteCount;
      for (int i = 0; i < image.paletteCount; ++i) {
        self->palette_.colors[static_cast<std::size_t>(i)] =
            Rgba{image.palette[i][0], image.palette[i][1], image.palette[i][2], image.palette[i][3]};
      }
    }
    self->line_.assign(self->rowBytes(), 0);
    out = std::move(self);
    return Status();
  }

  Status row(int y, const std::uint8_t*& out) override {
    if (y < 0 || y >= count_) return fileFailure(path_, "row " + std::to_string(y) + " is outside the image");
    // y counts from the first selected row: with first_ at 10, row 3 is row 13 of the caller's
    // image.
    const int wanted = first_ + y;
    // Pixels win when the image has both pixels and fetchRow, and are handed on without a copy. A
    // fetched row sits in line_, which the next call fills again, so only the latest one is valid.
    if (image_.pixels != nullptr) {
      out = image_.pixels + static_cast<std::size_t>(wanted) * image_.stride;
      return Status();
    }
    if (image_.fetchRow(image_.fetchUser, wanted, line_.data(), line_.size()) != 0) return stoppedByCaller(path_);
    out = line_.data();
    return Status();
  }

 private:
  explicit CallerSource(const TgaHostImage& image) : image_(image) {}
  TgaHostImage image_;
  std::vector<std::uint8_t> line_;
};

// Format of an output: asked for, or by the name's extension.
Status outputFormat(int asked, const std::string& path, FileFormat& format) {
  // A number that names no format is a mistake in the call and gives an argument error, while an
  // unknown extension gives TGAHOST_ERROR_UNSUPPORTED. The tests after the switch apply whether
  // the format came from the number or from the name.
  switch (asked) {
    case TGAHOST_FORMAT_BY_NAME: format = formatOf(path); break;
    case TGAHOST_FORMAT_TGA: format = FileFormat::Tga; break;
    case TGAHOST_FORMAT_PNG: format = FileFormat::Png; break;
    case TGAHOST_FORMAT_PAM: format = FileFormat::Pam; break;
    case TGAHOST_FORMAT_PPM: format = FileFormat::Ppm; break;
    case TGAHOST_FORMAT_PGM: format = FileFormat::Pgm; break;
    case TGAHOST_FORMAT_PNM: format = FileFormat::Pnm; break;
    case TGAHOST_FORMAT_PBM: format = FileFormat::Pbm; break;
    default: return argument("format " + std::to_string(asked) + " is not a format");
  }
  if (format == FileFormat::Unknown) {
    return fileFailure(path, "unknown format (the name should end in .tga, .png, .pam, .ppm, .pgm or .pnm)")
        .tag(TGAHOST_ERROR_UNSUPPORTED);
  }
  if (format == FileFormat::Pbm) {
    return fileFailure(path, "PBM files are read, not written; name a .pgm or .pam output")
        .tag(TGAHOST_ERROR_UNSUPPORTED);
  }
  return Status();
}

// Depth 0 leaves the choice open; for a TGA output save() then takes a depth that suits the
// source's layout. tgahostConvert uses the same check, so both calls refuse the same values.
Status checkSaveOptions(const TgaHostSaveOptions& options) {
  if (options.depth != 0 && options.depth != 8 && options.depth != 16 && options.depth != 24 && options.depth != 32) {
    return argument("depth " + std::to_string(options.depth) + " is not 8, 16, 24 or 32");
  }
  if (options.rle < 0 || options.rle > 2) return argument("rle " + std::to_string(options.rle) + " is not 0, 1 or 2");
  return Status();
}

Status save(const Module* module, const std::string& path, const TgaHostImage& image, const TgaHostSaveOptions& options) {
  Status status = checkSaveOptions(options);
  if (!status) return status;
  FileFormat format = FileFormat::Unknown;
  status = outputFormat(options.format, path, format);
  if (!status) return status;
  std::unique_ptr<CallerSource> source;
  status = CallerSource::make(image, path, source);
  if (!status) return status;
  // Width and height are 16-bit fields in a TGA header, so a side of 65536 would not fit.
  if (format == FileFormat::Tga && (image.width > 0xFFFF || image.height > 0xFFFF)) {
    return argument("a TGA file holds at most 65535 x 65535 pixels");
  }
  if (format == FileFormat::Png && !pngSupported()) {
    return fileFailure(path, "PNG support was not built into this library").tag(TGAHOST_ERROR_UNSUPPORTED);
  }
  std::unique_ptr<TempFile> file;
  // Created only after the checks above, so a refused option, image or size leaves no temporary
  // file behind.
  status = TempFile::create(path, options.noClobber != 0, file);
  if (!status) return status;
  file->setSync(options.sync != 0);
  ConvertOptions convert;
  convert.noExtension = options.noExtension != 0;
  if (options.software != nullptr) convert.software = options.software;
  if (options.metadata != nullptr) {
    convert.metadata = fieldsOf(*options.metadata);
    convert.metadata.attributesType = -1;  // the writer's to say
  }
  if (format == FileFormat::Png) return writePngFile(*source, *file, convert);
  const int depth = options.depth != 0 ? options.depth : defaultTgaDepth(source->layout());
  return writeTgaFile(*module, *source, *file, depth, options.rle == 1, convert);
}

}  // namespace

// ---------------- The entry points

extern "C" {

TGAHOST_API const char* tgahostVersion(void) { return TGAHOST_VERSION; }

// A null path loads the first default candidate, but into a handle of its own, apart from the
// shared default module. The caller closes the handle; after a failed load *module is null.
TGAHOST_API int tgahostOpenModule(const char* path, TgaHostModule** module, TgaHostError* error) {
  return guarded(error, [&] {
    if (module == nullptr) return argument("no place for the module given");
    *module = nullptr;
    auto loaded = std::make_unique<TgaHostModule>();
    Status status = openModule(loaded->module, path);
    if (status) *module = loaded.release();
    return status;
  });
}

TGAHOST_API void tgahostCloseModule(TgaHostModule* module) {
  // The shared module stays loaded even when its handle from tgahostDefaultModule is passed here.
  // Any other handle is deleted and must not be used or closed again.
  if (module != nullptr && module != defaultModule.load()) delete module;
}

TGAHOST_API int tgahostDefaultModule(TgaHostModule** module, TgaHostError* error) {
  return guarded(error, [&] {
    if (module == nullptr) return argument("no place for the module given");
    const Module* bound = nullptr;
    // Null makes resolve() load the default module if need be. Once set, the pointer is never
    // replaced, so it can be read below without the lock.
    Status status = resolve(nullptr, bound);
    *module = status ? defaultModule.load() : nullptr;
    return status;
  });
}

TGAHOST_API const char* tgahostModulePath(const TgaHostModule* module) {
  return module != nullptr ? module->module.path().c_str() : "";
}

TGAHOST_API void tgahostEntryPoints(const TgaHostModule* module, FltInfoFunction* info, FltLoadFunction* load,
                                    FltSaveFunction* save) {
  if (info != nullptr) *info = module != nullptr ? module->module.fltInfo : nullptr;
  if (load != nullptr) *load = module != nullptr ? module->module.fltLoad : nullptr;
  if (save != nullptr) *save = module != nullptr ? module->module.fltSave : nullptr;
}

TGAHOST_API int tgahostDescribe(TgaHostModule* module, const char* path, TgaHostInfo* info, TgaHostError* error) {
  return guarded(error, [&] {
    if (path == nullptr || info == nullptr) return argument("no file or no description given");
    const Module* bound = nullptr;
    Status status = resolve(module, bound);
    if (!status) return status;
    AlphaRuling decision;
    Palette palette;
    // The description is made in a separate record and copied out whether or not it succeeded, so
    // a damaged file can still give its format. If no module can be bound, the caller's info is
    // not touched.
    auto described = std::make_unique<TgaHostInfo>();
    status = describeAny(bound, path, *described, decision, palette);
    *info = *described;
    return status;
  });
}

TGAHOST_API int tgahostDescribeText(TgaHostModule* module, const char* path, const TgaHostDescribeOptions* options,
                                    char** text, TgaHostError* error) {
  // Set to null before anything can fail, so the caller may pass *text to tgahostFree after any
  // outcome; std::free ignores null.
  if (text != nullptr) *text = nullptr;
  return guarded(error, [&] {
    if (path == nullptr || text == nullptr) return argument("no file or no place for the text given");
    // Without options all fields are zero, which selects the JSON form. The name is what that form
    // shows, so a caller can have it differ from the path that is opened.
    const TgaHostDescribeOptions asked = options != nullptr ? *options : TgaHostDescribeOptions{};
    const std::string name = asked.name != nullptr ? asked.name : path;
    const Module* bound = nullptr;
    // Bound before the format is known, so this call needs a loadable module for PNG and netpbm
    // files as well.
    Status status = resolve(module, bound);
    if (!status) return status;
    // PNG and netpbm files by their headers.
    const int format = formatOfFirst(readFirstBytes(path, kSniffBytes));
    if (format != TGAHOST_FORMAT_TGA) {
      TgaHostInfo info{};
      info.pngColorType = -1;
      status = format == TGAHOST_FORMAT_PNG ? describePng(path, info) : describeNetpbm(path, info);
      if (!status) {
        // The JSON form gives an error object along with the failing code, whereas the line form
        // leaves *text null. TGA files below follow the same rule.
        if (asked.line == 0) *text = copyOut(infoErrorJson(name, status.what(), ResultBadFormat));
        return status;
      }
      ImageRecord image;
      image.format = formatName(format);
      image.width = info.width;
      image.height = info.height;
      image.channels = info.channels;
      image.bitDepth = info.bitDepth;
      image.alpha = info.hasAlpha != 0;
      image.pngColorType = format == TGAHOST_FORMAT_PNG ? info.pngColorType : -1;
      image.interlaced = info.interlaced != 0;
      *text = copyOut(asked.line != 0 ? describeImage(image) : imageJson(name, image));
      return status;
    }
    InfoRecord record;
    status = describeTga(*bound, path, record);
    // The JSON object always carries the extension fields and the alpha decision; the line only with longForm.
    if (status && (asked.line == 0 || asked.longForm != 0)) status = describeTrailer(*bound, path, record);
    std::int32_t result = status ? ResultSuccess : status.moduleResult();
    // A failed scan turns the whole answer into an error: the status keeps its code but takes
    // ResultReadFailed as its module result, matching the number the JSON shows.
    if (status && asked.scanAlpha != 0) {
      bool used = false;
      status = scanAlpha(*bound, path, used);
      if (status) {
        record.alphaUsed = used;
      } else {
        result = ResultReadFailed;
        status.tag(status.code(), ResultReadFailed);
      }
    }
    if (asked.line != 0) {
      if (status) *text = copyOut(asked.longForm != 0 ? describeInfo(record) + "\n" + describeLong(record)
                                                     : describeInfo(record));
      return status;
    }
    // A failure can come without a module result, and the 0 left in its place would read as
    // success in the JSON, so ResultOpenFailed is put there.
    if (result == 0 && !status) result = ResultOpenFailed;
    *text = copyOut(status ? infoJson(name, record) : infoErrorJson(name, status.what(), result));
    return status;
  });
}

TGAHOST_API int tgahostDescribeJson(TgaHostModule* module, const char* path, char** json, TgaHostError* error) {
  return tgahostDescribeText(module, path, nullptr, json, error);
}

TGAHOST_API int tgahostCheck(TgaHostModule* module, const char* path, int32_t* rowsDelivered, TgaHostError* error) {
  if (rowsDelivered != nullptr) *rowsDelivered = 0;
  return guarded(error, [&] {
    if (path == nullptr) return argument("no file given");
    const Module* bound = nullptr;
    Status status = resolve(module, bound);
    if (!status) return status;
    std::unique_ptr<TgaSource> source;
    status = TgaSource::open(*bound, path, source);
    int rows = 0;
    // The count is passed on even when reading failed, so the caller learns how far the module
    // got. After a failed open the status is false, and the tests here and below never touch
    // source.
    if (status) status = source->readAllRows(rows);
    if (rowsDelivered != nullptr) *rowsDelivered = rows;
    // The module can report success and still have delivered too few rows, say 90 of 100; that
    // counts as damage.
    if (status && rows != source->fullHeight()) {
      status = fileFailure(path, "the module delivered " + std::to_string(rows) + " of " +
                                     std::to_string(source->fullHeight()) + " rows")
                   .tag(TGAHOST_ERROR_DAMAGED);
    }
    return status;
  });
}

TGAHOST_API const char* tgahostSignatureFormat(const char* path) {
  if (path == nullptr) return "";
  try {
    const FirstBytes first = readFirstBytes(path, kSniffBytes);
    return signatureOfBytes(first.bytes.data(), first.bytes.size());
  } catch (...) {
  }
  return "";
}

TGAHOST_API const char* tgahostSignatureOfBytes(const void* bytes, size_t size) {
  return signatureOfBytes(static_cast<const std::uint8_t*>(bytes), bytes != nullptr ? size : 0);
}

TGAHOST_API int32_t tgahostFormatOfBytes(const void* bytes, size_t size) {
  if (bytes == nullptr || size == 0) return TGAHOST_FORMAT_BY_NAME;
  return formatOfBytes(static_cast<const std::uint8_t*>(bytes), size);
}

TGAHOST_API int tgahostFormatOfContent(const char* path) {
  if (path == nullptr) return TGAHOST_FORMAT_BY_NAME;
  try {
    return formatOfFile(path);
  } catch (...) {
    return TGAHOST_FORMAT_BY_NAME;
  }
}

TGAHOST_API int tgahostFormatOfName(const char* path) {
  if (path == nullptr) return TGAHOST_FORMAT_BY_NAME;
  try {
    return formatOfName(path);
  } catch (...) {
  }
  return TGAHOST_FORMAT_BY_NAME;
}

TGAHOST_API const char* tgahostFormatName(int32_t format) { return formatName(format); }

TGAHOST_API const char* tgahostFormatExtensions(int32_t format) { return formatExtensions(format); }

TGAHOST_API void tgahostFree(void* memory) { std::free(memory); }

TGAHOST_API size_t tgahostRowBytes(const TgaHostInfo* info, int32_t layout) {
  if (info == nullptr || info->width <= 0) return 0;
  const std::size_t width = static_cast<std::size_t>(info->width);
  if (layout == TGAHOST_LAYOUT_STORED) {
    // Bits are rounded up to whole bytes: 15 bits take (15 + 7) / 8 = 2 and 24 bits take 3, so a
    // 640-pixel row at 24 bits has 1920 bytes. PNG and netpbm rows come out at 8 bits a channel,
    // so their channel count is the pixel's size in bytes.
    if (info->format == TGAHOST_FORMAT_TGA) return width * static_cast<std::size_t>((info->bitsPerPixel + 7) / 8);
    return width * static_cast<std::size_t>(info->channels);
  }
  // An unknown layout gives 0, as a null description or an empty image does, so a caller should
  // test for 0 before sizing a buffer.
  if (layout < TGAHOST_LAYOUT_RGBA8 || layout > TGAHOST_LAYOUT_INDEX8) return 0;
  return width * bytesOf(layout);
}

TGAHOST_API int tgahostReadRows(TgaHostModule* module, const char* path, const TgaHostReadOptions* options,
                                TgaHostRowFunction onRow, void* user, TgaHostError* error) {
  return guarded(error, [&] {
    if (path == nullptr || onRow == nullptr) return argument("no file or no row function given");
    const Module* bound = nullptr;
    Status status = resolve(module, bound);
    if (!status) return status;
    return readRows(bound, path, options != nullptr ? *options : TgaHostReadOptions{}, onRow, user);
  });
}

TGAHOST_API int tgahostReadImage(TgaHostModule* module, const char* path, const TgaHostReadOptions* options,
                                 uint8_t* pixels, size_t stride, TgaHostError* error) {
  return guarded(error, [&] {
    if (path == nullptr || pixels == nullptr) return argument("no file or no pixels given");
    const Module* bound = nullptr;
    Status status = resolve(module, bound);
    if (!status) return status;
    // Rows are shaped straight into the caller's pixels, so a read that fails halfway leaves the
    // rows written so far in place.
    const Placement place{pixels, stride};
    return readRows(bound, path, options != nullptr ? *options : TgaHostReadOptions{}, nullptr, nullptr, &place);
  });
}

TGAHOST_API int tgahostSave(TgaHostModule* module, const char* path, const TgaHostImage* image,
                            const TgaHostSaveOptions* options, TgaHostError* error) {
  return guarded(error, [&] {
    if (path == nullptr || image == nullptr) return argument("no file or no image given");
    const Module* bound = nullptr;
    Status status = resolve(module, bound);
    if (!status) return status;
    return save(bound, path, *image, options != nullptr ? *options : TgaHostSaveOptions{});
  });
}

TGAHOST_API int tgahostConvert(TgaHostModule* module, const char* input, const char* output,
                               const TgaHostConvertOptions* options, TgaHostError* error) {
  return guarded(error, [&] {
    if (input == nullptr || output == nullptr) return argument("no input or no output given");
    const TgaHostConvertOptions asked = options != nullptr ? *options : TgaHostConvertOptions{};
    Status status = checkSaveOptions(asked.save);
    if (!status) return status;
    if (asked.alpha < TGAHOST_ALPHA_AUTO || asked.alpha > TGAHOST_ALPHA_IGNORE) {
      return argument("alpha mode " + std::to_string(asked.alpha) + " is not one of auto, keep, ignore");
    }
    ConvertOptions convert;
    convert.alpha = asked.alpha;
    convert.noExtension = asked.save.noExtension != 0;
    if (asked.save.software != nullptr) convert.software = asked.save.software;
    status = outputFormat(asked.save.format, output, convert.outputFormat);
    if (!status) return status;
    convert.depth = asked.save.depth;
    // The value 0 sets neither and leaves convert.rle at its default; 1 turns run-length encoding
    // on and 2 turns it off.
    if (asked.save.rle == 1) convert.rle = true;
    if (asked.save.rle == 2) convert.rle = false;
    convert.noClobber = asked.save.noClobber != 0;
    convert.sync = asked.save.sync != 0;
    // Either value alone makes a range, so a first row without a count is passed on with a count
    // of 0.
    if (asked.rowCount > 0 || asked.firstRow > 0) {
      convert.rowsGiven = true;
      convert.firstRow = asked.firstRow;
      convert.rowCount = asked.rowCount;
    }
    if (asked.progress != nullptr) {
      // Capturing asked by reference works because convertFile returns while asked is still in
      // scope. The same holds for warn, whose text pointer is good only during the call.
      convert.progress = [&asked](std::int64_t done, std::int64_t total) {
        asked.progress(asked.progressUser, done, total);
      };
    }
    if (asked.warning != nullptr) {
      convert.warn = [&asked](const std::string& message) { asked.warning(asked.warningUser, message.c_str()); };
    }
    const Module* bound = nullptr;
    status = resolve(module, bound);
    if (!status) return status;
    return convertFile(*bound, input, output, convert);
  });
}

TGAHOST_API int tgahostSaveThumbnail(TgaHostModule* module, const char* input, const char* output, int32_t noClobber,
                                     TgaHostError* error) {
  return guarded(error, [&] {
    if (input == nullptr || output == nullptr) return argument("no input or no output given");
    if (!pngSupported()) return fileFailure(output, "PNG support was not built into this library").tag(TGAHOST_ERROR_UNSUPPORTED);
    const Module* bound = nullptr;
    Status status = resolve(module, bound);
    if (!status) return status;
    return writeThumbnail(*bound, input, output, noClobber != 0);
  });
}

TGAHOST_API void tgahostRemoveTemporaryFiles(void) { requestStop(); }

TGAHOST_API int tgahostTemporaryFilesPending(void) { return registeredTemporaries(); }

TGAHOST_API int tgahostOpenInput(const char* name, TgaHostInput** input, TgaHostError* error) {
  return guarded(error, [&] {
    if (name == nullptr || input == nullptr) return argument("no name or no place for the input given");
    *input = nullptr;
    auto opened = std::make_unique<TgaHostInput>();
    Status status = Input::open(name, opened->input);
    if (status) *input = opened.release();
    return status;
  });
}

TGAHOST_API void tgahostCloseInput(TgaHostInput* input) { delete input; }

TGAHOST_API const char* tgahostInputPath(const TgaHostInput* input) {
  return input != nullptr ? input->input.path().c_str() : "";
}

TGAHOST_API int tgahostInputSpooled(const TgaHostInput* input) {
  return input != nullptr && input->input.spooled() ? 1 : 0;
}

TGAHOST_API int tgahostInputFormat(const TgaHostInput* input) {
  // Only a spooled input is judged by its first bytes. For any other the answer is
  // TGAHOST_FORMAT_BY_NAME, which leaves the format to the caller.
  if (input == nullptr || !input->input.spooled()) return TGAHOST_FORMAT_BY_NAME;
  return formatOfFirst(readFirstBytes(input->input.path(), kSniffBytes));
}

TGAHOST_API int tgahostIsStream(const char* name) {
  try {
    return name != nullptr && isStream(name) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

TGAHOST_API int tgahostCreateTemporaryFile(const char* tag, const char* suffix, TgaHostTemporaryFile** file,
                                           TgaHostError* error) {
  return guarded(error, [&] {
    if (file == nullptr) return argument("no place for the file given");
    *file = nullptr;
    auto created = std::make_unique<TgaHostTemporaryFile>();
    // Registered as it is created, before any stop can come between.
    Status status = createTemporaryFile(tag != nullptr ? tag : "file", suffix != nullptr ? suffix : "", created->path,
                                        created->registration);
    if (!status) {
      // The destructor removes whatever path names. Clearing it after a failure keeps the
      // unique_ptr from deleting a file that this call may not have created.
      created->path.clear();
      return status;
    }
    *file = created.release();
    return status;
  });
}

TGAHOST_API const char* tgahostTemporaryFilePath(const TgaHostTemporaryFile* file) {
  // The text belongs to the handle and is gone once tgahostRemoveTemporaryFile deletes it,
  // together with the file.
  return file != nullptr ? file->path.c_str() : "";
}

TGAHOST_API void tgahostRemoveTemporaryFile(TgaHostTemporaryFile* file) { delete file; }

}  // extern "C"
