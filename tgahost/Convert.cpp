// SPDX-License-Identifier: MIT
#include "Convert.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "Alpha.h"
#include "Cleanup.h"
#include "Inputs.h"
#include "NetpbmImage.h"
#include "Platform.h"
#include "Png.h"
#include "OpenInput.h"
#include "TempFile.h"

namespace tgahost {

namespace {

#ifndef TGAHOST_TOOL_VERSION
#define TGAHOST_TOOL_VERSION "0.0.0"
#endif

// TGA headers keep width and height in 16-bit fields, so this is the side limit convertFile passes
// when a PNG or netpbm input is opened for a TGA output.
constexpr std::uint32_t kLargestTgaSide = 0xFFFF;
#if defined(_WIN32)
// Less room than the largest row and the kernel's staging block: a disk that
// refused a write with this little left is full.
constexpr unsigned long long kNearlyFullBytes = 1024 * 1024;
#endif
// PNG restricts width and height to 31 bits.
constexpr std::uint32_t kLargestPngSide = 0x7FFFFFFF;

// Returns the extension with its dot, in lower case: "a/PIC.TGA" gives ".tga". A name without an
// extension gives an empty string, and so does a bare dotfile such as ".png", because
// std::filesystem treats that as a stem.
std::string lowerExtension(const std::string& path) {
  std::string extension = pathToUtf8(pathFromUtf8(path).extension());
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes of a UTF-8 name can be where char is signed.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// Told between rows: a conversion that was asked to stop stops there, so
// that its files can be removed.
Status stopped(const std::string& output) { return fileFailure(output, "interrupted").tag(TGAHOST_ERROR_STOPPED); }

// Counts output rows for the caller's progress display.
struct Progress {
  // Borrowed from the caller's ConvertOptions, which must outlive the conversion. A null pointer
  // and an empty function both mean that nobody is listening.
  const ConvertOptions::ProgressFunction* report = nullptr;
  std::int64_t total = 0;
  std::int64_t done = 0;
  void step() {
    ++done;
    if (report != nullptr && *report) (*report)(done, total);
  }
};

// Makes one full pass over the rows and accumulates into stats, which the caller supplies freshly
// initialised. writePngFile reads the rows again afterwards, so a source has to allow repeated
// passes.
Status scan(ImageSource& source, ImageStats& stats) {
  const Layout layout = source.layout();
  const std::size_t width = static_cast<std::size_t>(source.width());
  return source.forEachRow([&](int, const std::uint8_t* row) {
    gatherStats(layout, row, width, stats);
    return Status();
  });
}

// Fills the table with the colors of the source in a pass of its own, before the save starts,
// because the palette has to be complete when the save begins. The first row that does not fit
// ends the pass with an error that names both files.
Status collectColors(ImageSource& source, ColorTable& table, const std::string& output) {
  std::vector<Rgba> rgba(static_cast<std::size_t>(source.width()));
  const Layout layout = source.layout();
  const Palette& palette = source.palette();
  Status status = source.forEachRow([&](int, const std::uint8_t* row) {
    // Rows are expanded to RGBA first, so that the table compares colors in one form whatever the
    // source layout is.
    toRgba(layout, row, rgba.size(), palette, rgba.data());
    if (!table.addRow(rgba.data(), rgba.size())) {
      return fileFailure(output, "an 8-bit file holds at most 256 colors, and " + source.path() +
                                     " has more; choose --depth 16, 24 or 32")
          .tag(TGAHOST_ERROR_ARGUMENT);
    }
    return Status();
  });
  return status;
}

// ---------------- Save callbacks

struct SaveContext {
  // The state of one save, reached by the static callbacks through callbackContext. The module
  // receives raw pointers into this object, so it must stay in place, and rowBuffer must not be
  // resized, until fltSave has returned.
  ImageSource* source = nullptr;
  Layout to = Layout::Tga24;
  // Null unless the colors had to be collected for an 8-bit file; convertRow gets it as it is.
  const ColorTable* table = nullptr;
  BitmapDescriptor output{};
  PaletteSource palette{};
  std::vector<std::uint8_t> rowBuffer;
  // Working space for convertRow, kept here so that it can be reused from row to row.
  std::vector<Rgba> scratch;
  Progress progress;
  std::string outputName;
  // The callbacks can return only an integer to the module. The full error is parked here, and
  // writeTgaFile prefers it to the module's result code.
  Status failure;

  // Hands the module the output description, the row buffer and the palette that writeTgaFile
  // filled in beforehand. Nothing is allocated here, which is why end has nothing to free.
  static std::int32_t TGAFLT_CALL begin(BitmapDescriptor*, BitmapDescriptor** outputDescriptor, std::int32_t,
                                        std::uint32_t*, std::uint8_t** rowBuffer, std::int32_t, void* callbackContext,
                                        void*, PaletteSource** paletteSource) {
    auto* self = static_cast<SaveContext*>(callbackContext);
    *outputDescriptor = &self->output;
    *rowBuffer = self->rowBuffer.data();
    *paletteSource = &self->palette;
    return ResultSuccess;
  }

  // Produces one output row: reads the row the module asks for, converts it to the target layout
  // in the module-supplied buffer pointer and counts it. Any result other than ResultSuccess
  // reports a failure to the module, with the reason left in failure.
  static std::int32_t TGAFLT_CALL fetch(BitmapDescriptor*, BitmapDescriptor*, std::uint8_t* rowBuffer,
                                        std::int32_t row, std::int32_t, std::uint32_t, void* callbackContext, void*,
                                        PaletteSource*) {
    auto* self = static_cast<SaveContext*>(callbackContext);
    // Nothing may unwind through the module's frames.
    try {
      // Checked before the row is read, so a stop request takes effect at the next row.
      if (cleanupRequested()) {
        self->failure = stopped(self->outputName);
        return HostInputFailed;
      }
      const std::uint8_t* line = nullptr;
      // Rows are fetched by number and not in a forward pass, because the module sets the order.
      Status status = self->source->row(row, line);
      if (!status) {
        self->failure = std::move(status);
        return HostInputFailed;
      }
      convertRow(self->source->layout(), line, self->source->palette(), self->to, rowBuffer,
                 static_cast<std::size_t>(self->output.width), self->table, self->scratch);
      self->progress.step();
      return ResultSuccess;
    } catch (const std::bad_alloc&) {
      self->failure = fileFailure(self->source->path(), describeResult(HostNoMemory)).tag(TGAHOST_ERROR_NO_MEMORY);
      return HostNoMemory;
    } catch (...) {
      self->failure = fileFailure(self->source->path(), "unexpected failure while reading rows");
      return HostInputFailed;
    }
  }

  static std::int32_t TGAFLT_CALL end(BitmapDescriptor*, BitmapDescriptor** outputDescriptor, std::uint32_t*,
                                      std::uint8_t** rowBuffer, PaletteSource** paletteSource) {
    // Everything begin handed out belongs to the context; it only has to be forgotten.
    *outputDescriptor = nullptr;
    *rowBuffer = nullptr;
    *paletteSource = nullptr;
    return ResultSuccess;
  }
};

// The version as the software field's number: 1.2.3 is 1.23, kept as 123.
int softwareVersionNumber() {
  // Parts that sscanf cannot read stay 0, so "1.2" counts as 1.2.0 and gives 120.
  int major = 0, minor = 0, patch = 0;
  std::sscanf(TGAHOST_TOOL_VERSION, "%d.%d.%d", &major, &minor, &patch);
  // Minor and patch share two decimal digits and are capped at 99 so that they cannot spill into
  // the major number: 1.12.5 gives 100 + min(125, 99) = 199. The clamp keeps the result within an
  // unsigned 16-bit field.
  return std::clamp(major * 100 + std::min(minor * 10 + patch, 99), 0, 0xFFFF);
}

// What the host adds to a TGA file the module wrote: the alpha bits in the
// image descriptor (the module writes 0 there), then the extension area with
// the carried fields, this writer's name and the date of writing, and the footer.
Status finishTga(OutputFile& file, int depth, bool alpha, const ConvertOptions& options) {
  // Without an extension area the file stays exactly as the module wrote it, the image descriptor
  // included.
  if (options.noExtension) return Status();
  if (alpha) {
    // The low four bits of the descriptor count the alpha bits per pixel. alpha is only set for
    // depths 16 and 32, so the choice is one bit or eight.
    const std::uint8_t descriptor = depth == 16 ? 1 : 8;
    // Byte 17 is the last of the 18-byte TGA header. Replacing the whole byte leaves the origin
    // bits 0, meaning bottom-left, which matches rows stored from the bottom up.
    Status status = file.writeAt(17, &descriptor, 1);
    if (!status) return status;
  }
  // Works on a copy, since options is const and the writer's name, version and attributes type
  // replace whatever was carried over.
  ExtensionFields fields = options.metadata;
  fields.software = softwareName();
  fields.softwareVersion = softwareVersionNumber();
  fields.softwareLetter = ' ';
  // In the extension area, type 3 stands for useful alpha data. Without alpha the value was chosen
  // earlier by the caller.
  fields.attributesType = alpha ? 3 : options.attributesTypeWithoutAlpha;
  std::string error;
  if (!dateOfWriting(fields, error)) return fileFailure(file.output(), error).tag(TGAHOST_ERROR_ARGUMENT);
  std::uint64_t size = 0;
  // The size is taken after the module has finished, so it is the end of the image data and the
  // offset at which the extension area will start.
  Status status = file.size(size);
  if (!status) return status;
  // TGA offsets are 32 bits wide. The constants are subtracted from the limit instead of being
  // added to size, so the comparison itself cannot overflow.
  if (size > 0xFFFFFFFFull - kExtensionAreaBytes - kFooterBytes) {
    return fileFailure(file.output(), "too large for an extension area's offset").tag(TGAHOST_ERROR_ARGUMENT);
  }
  const std::vector<std::uint8_t> trailer = buildTrailer(fields, static_cast<std::uint32_t>(size));
  return file.writeAt(size, trailer.data(), trailer.size());
}

}  // namespace

std::string softwareName() { return std::string("tgatool ") + TGAHOST_TOOL_VERSION; }

// Judges by the name alone, since an output has no content yet. An unlisted extension gives
// Unknown, which convertFile turns into an error.
FileFormat formatOf(const std::string& path) {
  const std::string extension = lowerExtension(path);
  for (const char* tga : {".tga", ".targa", ".icb", ".vda", ".vst"}) {
    if (extension == tga) return FileFormat::Tga;
  }
  if (extension == ".png") return FileFormat::Png;
  if (extension == ".pam") return FileFormat::Pam;
  if (extension == ".ppm") return FileFormat::Ppm;
  if (extension == ".pgm") return FileFormat::Pgm;
  if (extension == ".pnm") return FileFormat::Pnm;
  if (extension == ".pbm") return FileFormat::Pbm;
  return FileFormat::Unknown;
}

// Judges an input by its first bytes and ignores its name, so a PNG called "x.tga" is still read
// as a PNG. There is no error return: if the file cannot be opened, the checks below run with a
// count of 0.
FileFormat formatOfContent(const std::string& path) {
  std::uint8_t bytes[8] = {};
  std::size_t count = 0;
  if (std::FILE* file = openInputFile(path)) {
    count = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
  }
  if (signatureFormat(bytes, count) == "PNG") return FileFormat::Png;
  if (looksLikeNetpbm(bytes, count)) {
    // The character after the "P" gives the netpbm kind, with a plain and a raw variant for each:
    // 1 and 4 are bitmaps, 2 and 5 gray, 3 and 6 color. What remains is taken as PAM, whose mark
    // is P7.
    switch (bytes[1]) {
      case '1': case '4': return FileFormat::Pbm;
      case '2': case '5': return FileFormat::Pgm;
      case '3': case '6': return FileFormat::Ppm;
      default: return FileFormat::Pam;
    }
  }
  // TGA has no signature at its start, so it is the answer when nothing else matched.
  return FileFormat::Tga;
}

const char* formatName(FileFormat format) {
  switch (format) {
    case FileFormat::Tga: return "TGA";
    case FileFormat::Png: return "PNG";
    case FileFormat::Pam: return "PAM";
    case FileFormat::Ppm: return "PPM";
    case FileFormat::Pgm: return "PGM";
    case FileFormat::Pnm: return "netpbm";
    case FileFormat::Pbm: return "PBM";
    case FileFormat::Unknown: break;
  }
  return "unknown";
}

bool isNetpbm(FileFormat format) {
  return format == FileFormat::Pam || format == FileFormat::Ppm || format == FileFormat::Pgm ||
         format == FileFormat::Pnm || format == FileFormat::Pbm;
}

// Writes the source as a PNG in up to two passes: an optional one for statistics, which settle the
// layout and palette size, and one that converts and writes. The file is committed only if every
// step succeeded.
Status writePngFile(ImageSource& source, OutputFile& file, const ConvertOptions& options) {
  const std::string& output = file.output();
  if (source.width() == 0 || source.height() == 0) {
    return fileFailure(output, "a PNG cannot hold an empty image (" + std::to_string(source.width()) + " x " +
                                   std::to_string(source.height()) + ")").tag(TGAHOST_ERROR_ARGUMENT);
  }
  const Layout from = source.layout();
  ImageStats stats;
  // The extra pass is made only where its result can matter: an index may lie past a palette of
  // fewer than 256 entries, or the layout has alpha whose use has to be looked at. Otherwise stats
  // keeps its initial values.
  if ((from == Layout::Index8 && source.palette().count < 256) || hasAlpha(from)) {
    Status status = scan(source, stats);
    if (!status) return status;
  }
  const Layout to = pngLayoutFor(from, stats);
  Palette palette = source.palette();
  if (to == Layout::Index8) {
    // Indices past the color map get entries of their own, transparent black as reads give them.
    palette.count = std::max({palette.count, stats.maxIndex + 1, 1});
    for (int i = source.palette().count; i < palette.count; ++i) {
      palette.colors[static_cast<std::size_t>(i)] = Rgba{0, 0, 0, 0};
    }
  }

  PngWriter writer;
  writer.setMetadata(pngMetadataOf(options.metadata, options.imageId.data(), options.imageId.size(), softwareName()));
  Status status = writer.open(file, output, static_cast<std::uint32_t>(source.width()),
                              static_cast<std::uint32_t>(source.height()), to, palette, from == Layout::Tga16);
  // Sized for the target layout, which can need more or fewer bytes per pixel than the source row.
  std::vector<std::uint8_t> line(static_cast<std::size_t>(source.width()) * static_cast<std::size_t>(bytesPerPixel(to)));
  std::vector<Rgba> scratch;
  const std::size_t width = static_cast<std::size_t>(source.width());
  Progress progress{&options.progress, source.height()};
  if (status) {
    status = source.forEachRow([&](int, const std::uint8_t* row) {
      if (cleanupRequested()) return stopped(output);
      // No color table is passed: colors are never reduced for a PNG, and Index8 output takes its
      // palette from the source.
      convertRow(from, row, source.palette(), to, line.data(), width, nullptr, scratch);
      Status written = writer.writeRow(line.data());
      // Only rows that were really written are counted.
      if (written) progress.step();
      return written;
    });
  }
  // Each step runs only if the status is still good, so the first error is the one returned and an
  // incomplete PNG is never committed.
  if (status) status = writer.finish();
  if (status) status = file.commit();
  return status;
}

// Saves through the module, which pulls rows by way of SaveContext, then has finishTga complete
// the file before it is committed. Everything the request points to is a local of this function
// and lives until fltSave returns.
Status writeTgaFile(const Module& module, ImageSource& source, OutputFile& file, int depth, bool rle,
                    const ConvertOptions& options) {
  const std::string& output = file.output();
  const Layout from = source.layout();
  SaveContext context;
  context.outputName = output;
  context.progress = Progress{&options.progress, source.height()};
  context.source = &source;
  context.to = tgaLayoutForDepth(depth);
  // Alpha survives at 32 bits, and at 16 as bit 15; 8 and 24 bits drop it.
  const bool alpha = (depth == 32 || depth == 16) && options.sourceAlpha.value_or(hasAlpha(from));
  if (alpha && depth == 16) context.to = Layout::Tga16Alpha;
  // Declared at function level because context.table may point to it during the save.
  ColorTable table;
  // An 8-bit file needs a palette. Gray rows use a ramp, indexed rows keep their own palette, and
  // for anything else the colors are collected in an additional pass that fails beyond 256.
  if (depth == 8) {
    Palette palette;
    if (from == Layout::Gray8) {
      palette = grayRamp();
    } else if (from == Layout::Index8) {
      palette = source.palette();
    } else {
      Status status = collectColors(source, table, output);
      if (!status) return status;
      palette = table.palette();
      context.table = &table;
    }
    // colorCount is the number of colors in use, while size below stays 256 because all entries
    // are filled.
    context.palette.colorCount = palette.count;
    for (std::size_t i = 0; i < 256; ++i) {
      const Rgba& color = palette.colors[i];
      // Entries past the count are black, as the palette reads them.
      context.palette.entries[i] = i < static_cast<std::size_t>(palette.count)
                                       ? PaletteEntry{color.b, color.g, color.r, 0}
                                       : PaletteEntry{0, 0, 0, 0};
    }
    context.palette.size = 256;
  }
  context.output.width = source.width();
  context.output.height = source.height();
  context.output.bitsPerPixel = depth;
  context.output.orientation = OrientationTopDown;
  // Four bytes per pixel cover the widest depth, 32 bits, and the extra four keep the buffer from
  // being empty at width 0. A width of 100 gives 404 bytes.
  context.rowBuffer.assign(static_cast<std::size_t>(source.width()) * 4 + 4, 0);

  // Rows are numbered from the top; the module asks for the bottom one first.
  BitmapDescriptor bitmap{};
  bitmap.width = source.width();
  bitmap.height = source.height();
  bitmap.bitsPerPixel = depth;
  bitmap.orientation = OrientationTopDown;

  // Must outlive the save, because request.fileName points into this string.
  std::string writerName;
  Status named = file.nameForWriter(writerName);
  if (!named) return named;
  SaveRequest request{};
  request.fileName = writerName.c_str();
  request.bitmap = &bitmap;
  request.bitsPerPixel = depth;
  request.format = rle ? FormatTgaRle : FormatTga;
  request.flags = 0;
  request.callbackContext = &context;
  request.callbackUserData = nullptr;
  request.beginSaveCallback = &SaveContext::begin;
  request.endSaveCallback = &SaveContext::end;
  request.fetchRowCallback = &SaveContext::fetch;
  // The module writes through the kernel library: what errno says right
  // after a failed save is the system's reason for it.
  errno = 0;
  const std::int32_t result = module.fltSave(&request);
  // Copied at once, since later library calls may overwrite errno.
  int savedError = errno;
#if defined(_WIN32)
  // The C runtime does not always say that the disk is full (under Wine it
  // says EINVAL, or nothing): a write that failed with the output's disk all
  // but full failed for that.
  if (result == ResultWriteFailed && (savedError == 0 || savedError == EINVAL)) {
    ULARGE_INTEGER available{};
    // An empty folder means the output is named relative to the current directory.
    const std::wstring folder = pathFromUtf8(file.folder().empty() ? std::string(".") : file.folder()).wstring();
    if (GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr) != 0 &&
        available.QuadPart < kNearlyFullBytes) {
      // Negated to keep a Windows error code apart from errno values, which are positive.
      savedError = -static_cast<int>(ERROR_DISK_FULL);
    }
  }
#endif
  if (result != ResultSuccess) {
    // A failure noted by fetch comes first: it names the file and the cause, where the module's
    // result is only a number.
    if (!context.failure.ok()) return context.failure;
    if (result == ResultWriteFailed) return file.writeFailure(savedError);
    if (result == ResultCreateFailed && savedError != 0) {
      return fileFailure(output, "cannot create (" + systemMessage(savedError) + ")")
          .tag(statusOfSystemError(savedError), result, savedError);
    }
    return fileFailure(output, describeResult(result)).tag(statusOfResult(result), result);
  }
  // Runs only after a successful save, because it measures the finished file and appends to it.
  Status finished = finishTga(file, depth, alpha, options);
  if (!finished) return finished;
  return file.commit();
}

// Picks a reader by the input's content and a writer by the requested format or the output's name.
// Every early return leaves before the output has been committed.
Status convertFile(const Module& module, const std::string& input, const std::string& output,
                   const ConvertOptions& options) {
  const FileFormat from = formatOfContent(input);
  // An explicitly chosen format wins over the extension, so an output name with an unknown
  // extension is accepted when outputFormat is set.
  const FileFormat to = options.outputFormat != FileFormat::Unknown ? options.outputFormat : formatOf(output);
  if (to == FileFormat::Unknown) {
    return fileFailure(output, "unknown format (the name should end in .tga, .png, .pam, .ppm, .pgm or .pnm)")
        .tag(TGAHOST_ERROR_UNSUPPORTED);
  }
  if (to == FileFormat::Pbm) {
    return fileFailure(output, "PBM files are read, not written; name a .pgm or .pam output")
        .tag(TGAHOST_ERROR_UNSUPPORTED);
  }
  if ((from == FileFormat::Png || to == FileFormat::Png) && !pngSupported()) {
    return fileFailure(from == FileFormat::Png ? input : output,
                       "PNG support was not built into this tgatool (libpng was not found)")
        .tag(TGAHOST_ERROR_UNSUPPORTED);
  }

  // The output first: a name that cannot be written is told before any work,
  // and scratch files go to the folder it is in.
  std::unique_ptr<TempFile> file;
  Status status = TempFile::create(output, options.noClobber, file);
  if (!status) return status;
  file->setSync(options.sync);

  std::unique_ptr<ImageSource> source;
  bool sourceCompressed = false;
  // A copy that collects what is learned from the input, such as alpha, image ID and metadata,
  // before it goes to the writer.
  ConvertOptions carried = options;
  // Stays null for inputs that are not TGA. Otherwise it refers to the object that source owns, so
  // it is valid as long as source is.
  TgaSource* tgaInput = nullptr;
  AlphaRuling ruling;
  if (from == FileFormat::Tga) {
    std::unique_ptr<TgaSource> tga;
    status = TgaSource::open(module, input, tga);
    if (!status) return status;
    sourceCompressed = tga->compressed();
    tga->setScratchFolder(file->folder());
    status = prepareAlpha(*tga, options.alpha, to == FileFormat::Tga, ruling);
    if (!status) return status;
    carried.sourceAlpha = ruling.kind != TGAHOST_ALPHA_NONE;
    carried.imageId = tga->imageId();
    tgaInput = tga.get();
    source = std::move(tga);
  } else if (from == FileFormat::Png) {
    std::unique_ptr<PngSource> png;
    // The limit follows the output, so an image 70000 pixels wide is within the limit for a PNG
    // output but over the 65535 allowed for a TGA.
    status = PngSource::open(input, to == FileFormat::Tga ? kLargestTgaSide : kLargestPngSide, file->folder(), png);
    if (!status) return status;
    source = std::move(png);
  } else {
    std::unique_ptr<NetpbmSource> netpbm;
    status = NetpbmSource::open(input, to == FileFormat::Tga ? static_cast<int>(kLargestTgaSide) : kNetpbmMaxSide,
                                file->folder(), netpbm);
    if (!status) return status;
    source = std::move(netpbm);
  }
  if (options.rowsGiven) {
    // A count of 0 or less: to the last row.
    const int count = options.rowCount > 0 ? options.rowCount : source->fullHeight() - options.firstRow;
    status = source->selectRows(options.firstRow, count);
    if (!status) return status;
  }
  // Replaces any metadata in the caller's options, whatever the input format.
  carried.metadata = source->metadata();
  if (to == FileFormat::Png) return writePngFile(*source, *file, carried);
  if (isNetpbm(to)) {
    // Pnm shares the Ppm type here and is told apart by the flag passed to writeNetpbmFile.
    const NetpbmType type = to == FileFormat::Pam   ? NetpbmType::Pam
                            : to == FileFormat::Pgm ? NetpbmType::Pgm
                                                    : NetpbmType::Ppm;
    Progress progress{&options.progress, source->height()};
    return writeNetpbmFile(*source, *file, type, to == FileFormat::Pnm, [&](std::int64_t) { progress.step(); },
                           options.warn);
  }
  // A depth of 0 means that none was requested, so one is derived from the source layout.
  const int depth = options.depth != 0 ? options.depth : defaultTgaDepth(source->layout());
  // If the caller did not choose, a TGA keeps the compression state of its input, and other inputs
  // are written uncompressed because sourceCompressed stays false.
  const bool rle = options.rle.has_value() ? *options.rle : sourceCompressed;
  if (tgaInput != nullptr) {
    // Tga16Alpha is left out because its alpha is a single bit inside a 16-bit pixel, not a byte
    // of its own.
    const bool fourthByteKept = depth == 32 && hasAlpha(source->layout()) && source->layout() != Layout::Tga16Alpha;
    // finishTga uses this value only when the output ends up without alpha.
    carried.attributesTypeWithoutAlpha = attributesTypeFor(*tgaInput, ruling, false, fourthByteKept);
  }
  return writeTgaFile(module, *source, *file, depth, rle, carried);
}

}  // namespace tgahost
