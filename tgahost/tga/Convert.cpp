// SPDX-License-Identifier: MIT
#include "Convert.h"

#include <cstdlib>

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
#include "Formats.h"
#include "Inputs.h"
#include "NetpbmImage.h"
#include "Platform.h"
#include "Png.h"
#include "OpenInput.h"
#include "PngMetadata.h"
#include "TempFile.h"

namespace tgahost {

namespace {

#ifndef TGAHOST_TOOL_VERSION
// Converts one image file into another. convertFile settles both formats, creates the output,
// opens the input as an ImageSource and passes the two to the writer for the output's format. The
// PNG writer pushes rows from the source, while for TGA the module pulls them through
// SaveContext's callbacks, so a failure met there is kept in the context and picked up after the
// save. Some outputs need a first pass over the rows, to gather statistics or colors. Stop
// requests are asked about before each row, and both writers here commit the output as their last
// step.
#define TGAHOST_TOOL_VERSION "0.0.0"
#endif

// A TGA header stores width and height in 16 bits each.
constexpr std::uint32_t kLargestTgaSide = 0xFFFF;
#if defined(_WIN32)
// Less room than the largest row and the kernel's staging block: a disk that
// refused a write with this little left is full.
constexpr unsigned long long kNearlyFullBytes = 1024 * 1024;
#endif
// PNG limits each side to 2^31 - 1, though the field has 32 bits.
constexpr std::uint32_t kLargestPngSide = 0x7FFFFFFF;

// Told between rows: a conversion that was asked to stop stops there, so
// that its files can be removed.
Status stopped(const std::string& output) { return fileFailure(output, "interrupted").tag(TGAHOST_ERROR_STOPPED); }

// A signal's cleanup or the caller's own stop, asked before each row.
Status stopCheck(const ConvertOptions& options, const std::string& output) {
  // The signal's request is asked first, so when both are pending the message is "interrupted".
  if (cleanupRequested()) return stopped(output);
  if (options.stop && options.stop()) return fileFailure(output, "stopped by the caller").tag(TGAHOST_ERROR_STOPPED);
  return Status();
}

// Counts output rows for the caller's progress display.
struct Progress {
  const ConvertOptions::ProgressFunction* report = nullptr;
  std::int64_t total = 0;
  std::int64_t done = 0;
  void step() {
    // Raised before the report, so the first row is told as 1 and the last as the total.
    ++done;
    // Both a null pointer and an empty function mean that nobody is listening.
    if (report != nullptr && *report) (*report)(done, total);
  }
};

// Reads every row once, before anything is written. The caller then reads the rows again to write
// them, so the source must be able to give them twice.
Status scan(ImageSource& source, ImageStats& stats, const ConvertOptions& options, const std::string& output) {
  const Layout layout = source.layout();
  const std::size_t width = static_cast<std::size_t>(source.width());
  return source.forEachRow([&](int, const std::uint8_t* row) {
    Status asked = stopCheck(options, output);
    if (!asked) return asked;
    gatherStats(layout, row, width, stats);
    return Status();
  });
}

Status collectColors(ImageSource& source, ColorTable& table, const ConvertOptions& options,
                     const std::string& output) {
  std::vector<Rgba> rgba(static_cast<std::size_t>(source.width()));
  const Layout layout = source.layout();
  const Palette& palette = source.palette();
  Status status = source.forEachRow([&](int, const std::uint8_t* row) {
    Status asked = stopCheck(options, output);
    if (!asked) return asked;
    toRgba(layout, row, rgba.size(), palette, rgba.data());
    // Nothing here reduces colors: the first row that takes the table past 256 ends the pass with
    // an argument error, before the module has been called.
    if (!table.addRow(rgba.data(), rgba.size())) {
      return fileFailure(output, "an 8-bit file holds at most 256 colors, and " + source.path() + " has more")
          .tag(TGAHOST_ERROR_ARGUMENT);
    }
    return Status();
  });
  return status;
}

// ---------------- Save callbacks

struct SaveContext {
  // Source, table and options are borrowed. They belong to writeTgaFile or its caller and must
  // stay alive until fltSave returns.
  ImageSource* source = nullptr;
  Layout to = Layout::Tga24;
  const ColorTable* table = nullptr;
  BitmapDescriptor output{};
  PaletteSource palette{};
  // begin hands the module bare pointers to this buffer and to the output and palette members, so
  // the buffer must not be resized, nor the context moved, during the save.
  std::vector<std::uint8_t> rowBuffer;
  std::vector<Rgba> scratch;
  Progress progress;
  const ConvertOptions* options = nullptr;
  std::string outputName;
  // The full reason for a failed fetch. The module can only carry a number back, so writeTgaFile
  // looks here first.
  Status failure;

  static std::int32_t TGAFLT_CALL begin(BitmapDescriptor*, BitmapDescriptor** outputDescriptor, std::int32_t,
                                        std::uint32_t*, std::uint8_t** rowBuffer, std::int32_t, void* callbackContext,
                                        void*, PaletteSource** paletteSource) {
    // The callbacks are static, as the module takes plain function pointers; the object comes back
    // through the pointer that writeTgaFile put in the request.
    auto* self = static_cast<SaveContext*>(callbackContext);
    *outputDescriptor = &self->output;
    *rowBuffer = self->rowBuffer.data();
    *paletteSource = &self->palette;
    return ResultSuccess;
  }

  static std::int32_t TGAFLT_CALL fetch(BitmapDescriptor*, BitmapDescriptor*, std::uint8_t* rowBuffer,
                                        std::int32_t row, std::int32_t, std::uint32_t, void* callbackContext, void*,
                                        PaletteSource*) {
    auto* self = static_cast<SaveContext*>(callbackContext);
    // Nothing may unwind through the module's frames.
    try {
      Status asked = stopCheck(*self->options, self->outputName);
      if (!asked) {
        self->failure = std::move(asked);
        return HostInputFailed;
      }
      const std::uint8_t* line = nullptr;
      // The row number is the module's choice and does not rise from 0, so rows are fetched by
      // number rather than through forEachRow.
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

// The software field's number from the writer's last word: 1.2.3 is 1.23, kept as 123; 0 without one.
int softwareVersionNumber(const std::string& software) {
  // Only the last word is looked at: "libtgahost 1.2.3" leaves "1.2.3", and a name without a space
  // is taken whole.
  const std::size_t space = software.rfind(' ');
  const std::string word = space == std::string::npos ? software : software.substr(space + 1);
  int major = 0, minor = 0, patch = 0;
  char end = 0;
  // The final %c catches text after the third number: "1.2.3b" fills four fields and gives 0,
  // while "2.5" fills two, leaves the patch at 0 and gives 250.
  const int parts = std::sscanf(word.c_str(), "%d.%d.%d%c", &major, &minor, &patch, &end);
  if (parts < 2 || parts > 3 || major < 0 || minor < 0 || patch < 0) return 0;
  // Minor and patch share the two lower digits and stop at 99, so that they cannot spill into the
  // major number: 1.12.0 gives 100 + 99 = 199.
  return std::clamp(major * 100 + std::min(minor * 10 + patch, 99), 0, 0xFFFF);
}

std::string writerOf(const ConvertOptions& options) {
  return options.software.empty() ? softwareName() : options.software;
}

// What the host adds to a TGA file the module wrote: the alpha bits in the
// image descriptor (the module writes 0 there), then the extension area with
// the carried fields, this writer's name and the date of writing, and the footer.
Status finishTga(OutputFile& file, int depth, bool alpha, const ConvertOptions& options) {
  if (options.noExtension) return Status();
  if (alpha) {
    // The low four bits of the descriptor, the last byte of the 18-byte header, count the alpha
    // bits: bit 15 alone at 16 bits, a whole byte at 32.
    const std::uint8_t descriptor = depth == 16 ? 1 : 8;
    Status status = file.writeAt(17, &descriptor, 1);
    if (!status) return status;
  }
  // A copy, so the caller's metadata stays as it was. The writer's name, version and attributes
  // type replace whatever the input carried, since they describe the new file.
  ExtensionFields fields = options.metadata;
  fields.software = writerOf(options);
  fields.softwareVersion = softwareVersionNumber(fields.software);
  fields.softwareLetter = ' ';
  fields.attributesType = alpha ? 3 : options.attributesTypeWithoutAlpha;
  // Text the input carried that a TGA file cannot hold as it is: written as it fits, and said.
  if (options.warn) {
    for (const std::string& loss : textFieldLosses(fields)) options.warn(file.output() + ": " + loss);
  }
  std::string error;
  if (!dateOfWriting(fields, error)) return fileFailure(file.output(), error).tag(TGAHOST_ERROR_ARGUMENT);
  std::uint64_t size = 0;
  // Taken only now that the module has finished: the size is where the trailer goes and the offset
  // that buildTrailer is given.
  Status status = file.size(size);
  if (!status) return status;
  // Offsets in a TGA footer have 32 bits. Leaving room for the area and footer as well keeps the
  // whole file within that range, and the cast below cannot cut the size short.
  if (size > 0xFFFFFFFFull - kExtensionAreaBytes - kFooterBytes) {
    return fileFailure(file.output(), "too large for an extension area's offset").tag(TGAHOST_ERROR_ARGUMENT);
  }
  const std::vector<std::uint8_t> trailer = buildTrailer(fields, static_cast<std::uint32_t>(size));
  return file.writeAt(size, trailer.data(), trailer.size());
}

}  // namespace

std::string softwareName() { return std::string("libtgahost ") + TGAHOST_TOOL_VERSION; }

namespace {

FileFormat fileFormatOf(int format) {
  switch (format) {
    case TGAHOST_FORMAT_TGA: return FileFormat::Tga;
    case TGAHOST_FORMAT_PNG: return FileFormat::Png;
    case TGAHOST_FORMAT_PAM: return FileFormat::Pam;
    case TGAHOST_FORMAT_PPM: return FileFormat::Ppm;
    case TGAHOST_FORMAT_PGM: return FileFormat::Pgm;
    case TGAHOST_FORMAT_PNM: return FileFormat::Pnm;
    case TGAHOST_FORMAT_PBM: return FileFormat::Pbm;
    default: return FileFormat::Unknown;
  }
}

int codeOf(FileFormat format) {
  switch (format) {
    case FileFormat::Tga: return TGAHOST_FORMAT_TGA;
    case FileFormat::Png: return TGAHOST_FORMAT_PNG;
    case FileFormat::Pam: return TGAHOST_FORMAT_PAM;
    case FileFormat::Ppm: return TGAHOST_FORMAT_PPM;
    case FileFormat::Pgm: return TGAHOST_FORMAT_PGM;
    case FileFormat::Pnm: return TGAHOST_FORMAT_PNM;
    case FileFormat::Pbm: return TGAHOST_FORMAT_PBM;
    case FileFormat::Unknown: break;
  }
  // Unknown maps to the code that fileFormatOf does not list, so it comes back as Unknown on a
  // round trip.
  return TGAHOST_FORMAT_BY_NAME;
}

}  // namespace

FileFormat formatOf(const std::string& path) { return fileFormatOf(tgahost::formatOfName(path)); }

FileFormat formatOfContent(const std::string& path) {
  // A file that cannot be read is the TGA reader's to refuse, with its reason.
  const int format = formatOfFile(path);
  // TGA files have no signature at their start, so content that matches nothing else is taken as
  // TGA.
  return format == TGAHOST_FORMAT_BY_NAME ? FileFormat::Tga : fileFormatOf(format);
}

const char* formatName(FileFormat format) {
  // codeOf returns an int, which selects the overload for format codes; passing the enum itself
  // would call this function again.
  const char* name = tgahost::formatName(codeOf(format));
  return *name != '\0' ? name : "unknown";
}

bool isNetpbm(FileFormat format) {
  return format == FileFormat::Pam || format == FileFormat::Ppm || format == FileFormat::Pgm ||
         format == FileFormat::Pnm || format == FileFormat::Pbm;
}

Status writePngFile(ImageSource& source, OutputFile& file, const ConvertOptions& options) {
  const std::string& output = file.output();
  if (source.width() == 0 || source.height() == 0) {
    return fileFailure(output, "a PNG cannot hold an empty image (" + std::to_string(source.width()) + " x " +
                                   std::to_string(source.height()) + ")").tag(TGAHOST_ERROR_ARGUMENT);
  }
  const Layout from = source.layout();
  ImageStats stats;
  // The scan costs a full read, so it runs only where it can change the result: alpha may turn out
  // not to be needed, and a byte index can point past a map of fewer than 256 entries but not past
  // a full one.
  if ((from == Layout::Index8 && source.palette().count < 256) || hasAlpha(from)) {
    Status status = scan(source, stats, options, output);
    if (!status) return status;
  }
  Layout to = pngLayoutFor(from, stats);
  // Alpha that is 0 everywhere is kept when the input's alpha was ruled used (or kept on request).
  if (options.sourceAlpha.value_or(false) && hasAlpha(from) && !hasAlpha(to) && stats.alphaMin != 255) {
    // Gray with alpha keeps its two channels; other layouts with alpha become RGBA.
    to = from == Layout::GrayAlpha8 ? Layout::GrayAlpha8 : Layout::Rgba8;
  }
  Palette palette = source.palette();
  if (to == Layout::Index8) {
    // Indices past the color map get entries of their own, transparent black as reads give them.
    palette.count = std::max({palette.count, stats.maxIndex + 1, 1});
    for (int i = source.palette().count; i < palette.count; ++i) {
      palette.colors[static_cast<std::size_t>(i)] = Rgba{0, 0, 0, 0};
    }
  }

  PngWriter writer;
  const PngMetadata metadata =
      pngMetadataOf(options.metadata, options.imageId.data(), options.imageId.size(), writerOf(options));
  if (metadata.gammaDropped && options.warn) {
    options.warn(output + ": the display gamma " + std::to_string(options.metadata.gammaNumerator) + "/" +
                 std::to_string(options.metadata.gammaDenominator) +
                 " is outside what a PNG gAMA chunk holds (0.00016 to 6250); written without one");
  }
  writer.setMetadata(metadata);
  Status status = writer.open(file, output, static_cast<std::uint32_t>(source.width()),
                              static_cast<std::uint32_t>(source.height()), to, palette, from == Layout::Tga16);
  // The output row is made with the first row that comes, zeroed by the
  // system as it is touched: nothing of a wide image's size before then.
  const std::size_t lineBytes = static_cast<std::size_t>(source.width()) * static_cast<std::size_t>(bytesPerPixel(to));
  // Memory from calloc has to be released with free, hence the deleter in place of the default
  // delete.
  std::unique_ptr<std::uint8_t, void (*)(void*)> line(nullptr, &std::free);
  std::vector<Rgba> scratch;
  const std::size_t width = static_cast<std::size_t>(source.width());
  Progress progress{&options.progress, source.height()};
  // A failed open skips the rows and, through the same test below, finish and commit as well, so
  // its status is the one returned.
  if (status) {
    status = source.forEachRow([&](int, const std::uint8_t* row) {
      Status asked = stopCheck(options, output);
      if (!asked) return asked;
      // Made for the first row and reused for the rest.
      if (!line) line.reset(static_cast<std::uint8_t*>(std::calloc(lineBytes, 1)));
      if (!line) return fileFailure(output, "out of memory for a row").tag(TGAHOST_ERROR_NO_MEMORY);
      convertRow(from, row, source.palette(), to, line.get(), width, nullptr, scratch);
      Status written = writer.writeRow(line.get());
      // Counted only once the row is written, so progress never runs ahead of a failed write.
      if (written) progress.step();
      return written;
    });
  }
  // Each step needs the one before it to have succeeded, so an image that stopped halfway is never
  // committed.
  if (status) status = writer.finish();
  if (status) status = file.commit();
  return status;
}

Status writeTgaFile(const Module& module, ImageSource& source, OutputFile& file, int depth, bool rle,
                    const ConvertOptions& options) {
  const std::string& output = file.output();
  const Layout from = source.layout();
  SaveContext context;
  context.outputName = output;
  context.options = &options;
  context.progress = Progress{&options.progress, source.height()};
  context.source = &source;
  context.to = tgaLayoutForDepth(depth);
  // Alpha survives at 32 bits, and at 16 as bit 15; 8 and 24 bits drop it.
  const bool alpha = (depth == 32 || depth == 16) && options.sourceAlpha.value_or(hasAlpha(from));
  if (alpha && depth == 16) context.to = Layout::Tga16Alpha;
  ColorTable table;
  if (depth == 8) {
    Palette palette;
    // Gray and indexed sources cannot hold more than 256 values, so their palette is known at
    // once. Other layouts need a pass over all rows to collect one, before the module starts.
    if (from == Layout::Gray8) {
      palette = grayRamp();
    } else if (from == Layout::Index8) {
      palette = source.palette();
    } else {
      Status status = collectColors(source, table, options, output);
      if (!status) return status;
      palette = table.palette();
      // Points at the local table, which outlives the save; convertRow gets it for each row, and
      // gets null for gray and indexed sources.
      context.table = &table;
    }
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
  // Four bytes a pixel covers the deepest output, 32 bits, and the extra four keep the buffer from
  // being empty at width 0.
  context.rowBuffer.assign(static_cast<std::size_t>(source.width()) * 4 + 4, 0);

  // Rows are numbered from the top; the module asks for the bottom one first.
  BitmapDescriptor bitmap{};
  // Only the shape is filled in; the pixels come through fetchRowCallback.
  bitmap.width = source.width();
  bitmap.height = source.height();
  bitmap.bitsPerPixel = depth;
  bitmap.orientation = OrientationTopDown;

  // The request keeps a pointer into this string, so it must stay unchanged until fltSave returns.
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
  // Copied at once, because later library calls may change errno.
  int savedError = errno;
#if defined(_WIN32)
  // The C runtime does not always say that the disk is full (under Wine it
  // says EINVAL, or nothing): a write that failed with the output's disk all
  // but full failed for that.
  if (result == ResultWriteFailed && (savedError == 0 || savedError == EINVAL)) {
    ULARGE_INTEGER available{};
    // An output named without a folder is in the current one, which the call is given as ".".
    const std::wstring folder = pathFromUtf8(file.folder().empty() ? std::string(".") : file.folder()).wstring();
    if (GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr) != 0 &&
        available.QuadPart < kNearlyFullBytes) {
      // A Windows error code, stored negative to stand apart from errno values, which are
      // positive.
      savedError = -static_cast<int>(ERROR_DISK_FULL);
    }
  }
#endif
  if (result != ResultSuccess) {
    // A failure recorded by fetch comes first: it says what went wrong with the input or that a
    // stop was asked, where the module's result is only a number. System errors follow, and the
    // result's own description is the last resort.
    if (!context.failure.ok()) return context.failure;
    if (result == ResultWriteFailed) return file.writeFailure(savedError);
    if (result == ResultCreateFailed && savedError != 0) {
      return fileFailure(output, "cannot create (" + systemMessage(savedError) + ")")
          .tag(statusOfSystemError(savedError), result, savedError);
    }
    return fileFailure(output, describeResult(result)).tag(statusOfResult(result), result);
  }
  // Comes after the save, when the module's data is complete and its end is known, and before
  // commit, so that a trailer that fails to be written leaves the output uncommitted.
  Status finished = finishTga(file, depth, alpha, options);
  if (!finished) return finished;
  return file.commit();
}

Status convertFile(const Module& module, const std::string& input, const std::string& output,
                   const ConvertOptions& options) {
  // The input goes by its content, the output by the option or else its name, so a PNG wrongly
  // named .tga is still read as PNG.
  const FileFormat from = formatOfContent(input);
  const FileFormat to =
      options.outputFormat != FileFormat::Unknown ? options.outputFormat : formatOf(nameForFormat(output));
  // This refusal and the two after it come before the output is created, so they leave nothing
  // behind.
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
  // Gains what the input supplies, such as its alpha ruling, image ID and metadata, without
  // touching the caller's options.
  ConvertOptions carried = options;
  TgaSource* tgaInput = nullptr;
  AlphaRuling ruling;
  if (from == FileFormat::Tga) {
    std::unique_ptr<TgaSource> tga;
    status = TgaSource::open(module, input, tga);
    if (!status) return status;
    sourceCompressed = tga->compressed();
    // Has to come before prepareAlpha, which may already read the pixels to see whether every
    // alpha is 0.
    tga->setScratchFolder(file->folder());
    status = prepareAlpha(*tga, options.alpha, to == FileFormat::Tga, ruling);
    if (!status) return status;
    // Set for TGA input only; PNG and Netpbm sources add no ruling of their own.
    carried.sourceAlpha = ruling.kind != TGAHOST_ALPHA_NONE;
    carried.imageId = tga->imageId();
    // Taken before the move below empties tga. The object itself does not move, so the pointer
    // stays good while source owns it.
    tgaInput = tga.get();
    source = std::move(tga);
  } else if (from == FileFormat::Png) {
    std::unique_ptr<PngSource> png;
    // The side limit follows the output, so an image too wide for a TGA header can be refused on
    // opening rather than after its rows are read.
    status = PngSource::open(input, to == FileFormat::Tga ? kLargestTgaSide : kLargestPngSide, file->folder(), png);
    if (!status) return status;
    if (options.warn) {
      for (const std::string& warning : png->warnings()) options.warn(warning);
    }
    source = std::move(png);
  } else {
    std::unique_ptr<NetpbmSource> netpbm;
    status = NetpbmSource::open(input, to == FileFormat::Tga ? static_cast<int>(kLargestTgaSide) : kNetpbmMaxSide,
                                file->folder(), netpbm);
    if (!status) return status;
    source = std::move(netpbm);
  }
  source->setStop(options.stop);
  if (options.rowsGiven) {
    // A count of 0 or less: to the last row.
    const int count = options.rowCount > 0 ? options.rowCount : source->fullHeight() - options.firstRow;
    status = source->selectRows(options.firstRow, count);
    if (!status) return status;
  }
  // Metadata given by the caller replaces the input's as a whole; the two are not merged.
  carried.metadata = options.givenMetadata ? *options.givenMetadata : source->metadata();
  if (to == FileFormat::Png) return writePngFile(*source, *file, carried);
  if (isNetpbm(to)) {
    // A .pnm output goes in as Ppm, with the flag in the call below set to mark it.
    const NetpbmType type = to == FileFormat::Pam   ? NetpbmType::Pam
                            : to == FileFormat::Pgm ? NetpbmType::Pgm
                                                    : NetpbmType::Ppm;
    Progress progress{&options.progress, source->height()};
    return writeNetpbmFile(*source, *file, type, to == FileFormat::Pnm, [&](std::int64_t) { progress.step(); },
                           options.warn, options.stop);
  }
  const int depth = options.depth != 0 ? options.depth : defaultTgaDepth(source->layout());
  // Without a request, a compressed TGA input gives a compressed output; for other inputs
  // sourceCompressed stays false.
  const bool rle = options.rle.has_value() ? *options.rle : sourceCompressed;
  if (tgaInput != nullptr) {
    // A 16-bit source has only a bit to keep, not a byte, so it does not count even when widened
    // to 32 bits.
    const bool fourthByteKept = depth == 32 && hasAlpha(source->layout()) && source->layout() != Layout::Tga16Alpha;
    // Asked with alphaWritten false, because finishTga uses this value only when no alpha is
    // written and puts 3 otherwise.
    carried.attributesTypeWithoutAlpha = attributesTypeFor(*tgaInput, ruling, false, fourthByteKept);
  }
  return writeTgaFile(module, *source, *file, depth, rle, carried);
}

}  // namespace tgahost
