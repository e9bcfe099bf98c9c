/*
 * Turns one image file into another by opening a source for the input and passing its rows to one
 * of two writers. convertFile settles formats and defaults, then calls writePngFile, which pulls
 * rows in order, or writeTgaFile, where the module drives the save and asks for rows through
 * SaveContext's callbacks. Either writer may first read all rows to gather statistics or colors,
 * so a source has to be readable more than once. Both write to a PendingOutput, whose destructor
 * deletes the temporary file unless commit succeeded. Errors that name the temporary are reworded
 * to name the requested output.
 */
#include "Convert.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <new>

#include "Cleanup.h"
#include "Platform.h"
#include "Png.h"

namespace tgatool {

namespace {

// A TGA header stores width and height in 16 bits each. convertFile passes this limit when a PNG
// is to become a TGA.
constexpr std::uint32_t kLargestTgaSide = 0xFFFF;
// The PNG format itself caps each side at 2^31 - 1.
constexpr std::uint32_t kLargestPngSide = 0x7FFFFFFF;

// Only the last extension counts: "a.b.TGA" gives ".tga". A name such as ".png" has no extension
// by the rules of std::filesystem, so formatOf calls it Unknown.
std::string lowerExtension(const std::string& path) {
  std::string extension = pathToUtf8(pathFromUtf8(path).extension());
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes of a UTF-8 name can be where char is signed.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// A temporary output that is removed unless it was renamed into place.
class PendingOutput {
 public:
  // Each initializer reads the member before it, so target_, temporary_ and registration_ have to
  // stay declared in this order. The parameter has been moved from by then, hence target_ in the
  // second one.
  explicit PendingOutput(std::string target)
      : target_(std::move(target)), temporary_(temporaryNameFor(target_)), registration_(temporary_) {}
  ~PendingOutput() {
    if (!committed_) removeQuietly(temporary_);
  }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  const std::string& temporary() const { return temporary_; }
  // Call this once the output is completely written. If the rename fails, committed_ stays false
  // and the destructor still removes the temporary.
  Status commit() {
    std::string reason;
    if (!replaceFile(temporary_, target_, reason)) return fileFailure(target_, "cannot rename into place (" + reason + ")");
    committed_ = true;
    return Status();
  }

 private:
  std::string target_;
  std::string temporary_;
  TemporaryRegistration registration_;  // released after the destructor has removed the file
  bool committed_ = false;
};

// A file opened by name, for the PNG writer.
class StdioSink final : public ByteSink {
 public:
  explicit StdioSink(std::FILE* file) : file_(file) {}
  ~StdioSink() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  Status write(const void* data, std::size_t size) override {
    if (std::fwrite(data, 1, size, file_) == size) return Status();
    return Status::failure(std::string("write failed (") + systemMessage(errno) + ")");
  }
  // Closes the file as well as flushing it, so it is the last call on a sink: a later write would
  // use a null file_.
  Status flush() override {
    const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    // Saved at once, since fclose may overwrite errno.
    const int error = errno;
    const bool closed = std::fclose(file_) == 0;
    // fclose ends the stream even when it reports an error, so the pointer is cleared to keep the
    // destructor from closing it twice.
    file_ = nullptr;
    if (flushed && closed) return Status();
    return Status::failure(std::string("write failed (") + systemMessage(error) + ")");
  }

 private:
  std::FILE* file_;
};

// A failure on the temporary file, told in terms of the file the user named.
Status renamed(const Status& status, const std::string& temporary, const std::string& target) {
  if (status.ok() || status.file() != temporary) return status;
  return fileFailure(target, status.what());
}

// Runs over all rows and lets gatherStats accumulate into the caller's stats, so the result
// describes the whole image and not its last row.
Status scan(ImageSource& source, ImageStats& stats) {
  const Layout layout = source.layout();
  const std::size_t width = static_cast<std::size_t>(source.width());
  return source.forEachRow([&](int, const std::uint8_t* row) {
    gatherStats(layout, row, width, stats);
    return Status();
  });
}

// Fills the table with the colors of the image for an 8-bit save. The row that brings in one color
// too many makes addRow return false, and the failure names the output, since it is the chosen
// depth that cannot hold the image.
Status collectColors(ImageSource& source, ColorTable& table, const std::string& output) {
  std::vector<Rgba> rgba(static_cast<std::size_t>(source.width()));
  const Layout layout = source.layout();
  const Palette& palette = source.palette();
  Status status = source.forEachRow([&](int, const std::uint8_t* row) {
    toRgba(layout, row, rgba.size(), palette, rgba.data());
    if (!table.addRow(rgba.data(), rgba.size())) {
      return fileFailure(output, "an 8-bit file holds at most 256 colors, and " + source.path() +
                                     " has more; choose --depth 16, 24 or 32");
    }
    return Status();
  });
  return status;
}

// ---------------- Save callbacks

struct SaveContext {
  // The source and table are borrowed from writeTgaFile and have to outlive the save. The table
  // stays null unless colors were collected.
  ImageSource* source = nullptr;
  Layout to = Layout::Tga24;
  const ColorTable* table = nullptr;
  BitmapDescriptor output{};
  PaletteSource palette{};
  std::vector<std::uint8_t> rowBuffer;
  std::vector<Rgba> scratch;
  // The callbacks can return only a number to the module, so the full message waits here for
  // writeTgaFile to pick up.
  Status failure;

  // Hands the module pointers into this context. The row buffer must not be resized during the
  // save, or the pointer given out here would dangle.
  static std::int32_t TGAFLT_CALL begin(BitmapDescriptor*, BitmapDescriptor** outputDescriptor, std::int32_t,
                                        std::uint32_t*, std::uint8_t** rowBuffer, std::int32_t, void* callbackContext,
                                        void*, PaletteSource** paletteSource) {
    auto* self = static_cast<SaveContext*>(callbackContext);
    *outputDescriptor = &self->output;
    *rowBuffer = self->rowBuffer.data();
    *paletteSource = &self->palette;
    return ResultSuccess;
  }

  // Produces one output row on request: reads the source row by number, as the module sets the
  // order, and converts it into the module's rowBuffer argument.
  static std::int32_t TGAFLT_CALL fetch(BitmapDescriptor*, BitmapDescriptor*, std::uint8_t* rowBuffer,
                                        std::int32_t row, std::int32_t, std::uint32_t, void* callbackContext, void*,
                                        PaletteSource*) {
    auto* self = static_cast<SaveContext*>(callbackContext);
    // Nothing may unwind through the module's frames.
    try {
      const std::uint8_t* line = nullptr;
      Status status = self->source->row(row, line);
      if (!status) {
        self->failure = std::move(status);
        return HostInputFailed;
      }
      convertRow(self->source->layout(), line, self->source->palette(), self->to, rowBuffer,
                 static_cast<std::size_t>(self->output.width), self->table, self->scratch);
      return ResultSuccess;
    } catch (const std::bad_alloc&) {
      self->failure = fileFailure(self->source->path(), describeResult(HostNoMemory));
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

}  // namespace

FileFormat formatOf(const std::string& path) {
  const std::string extension = lowerExtension(path);
  if (extension == ".tga") return FileFormat::Tga;
  if (extension == ".png") return FileFormat::Png;
  return FileFormat::Unknown;
}

// Chooses the PNG layout from the source's layout and, where needed, from its pixels, then streams
// the rows into the temporary file and renames it.
Status writePngFile(ImageSource& source, const std::string& output) {
  if (source.width() == 0 || source.height() == 0) {
    return fileFailure(output, "a PNG cannot hold an empty image (" + std::to_string(source.width()) + " x " +
                                   std::to_string(source.height()) + ")");
  }
  const Layout from = source.layout();
  ImageStats stats;
  // The extra pass is made only where pixels can change the outcome: an index may lie past a short
  // palette, and alpha may turn out to be unused. A full 256-entry palette covers every 8-bit
  // index, so it needs no scan.
  if ((from == Layout::Index8 && source.palette().count < 256) || hasAlpha(from)) {
    Status status = scan(source, stats);
    if (!status) return status;
  }
  const Layout to = pngLayoutFor(from, stats);
  Palette palette = source.palette();
  // The palette has to reach the highest index in use and may not be empty. With 16 entries and a
  // highest index of 20, the count becomes 21.
  if (to == Layout::Index8) palette.count = std::max({palette.count, stats.maxIndex + 1, 1});

  // Declared before the sink, so it is destroyed after it: on failure the file is closed first and
  // removed second, which platforms that refuse to delete open files need.
  PendingOutput pending(output);
  std::FILE* file = openFile(pending.temporary(), "wb");
  if (file == nullptr) {
    // Taken before createFailureReason runs, because its own system calls could change errno. It
    // is the fallback when that function has no reason to give.
    const int error = errno;
    const std::string reason = createFailureReason(pending.temporary());
    return fileFailure(output, "cannot create (" + (reason.empty() ? systemMessage(error) : reason) + ")");
  }
  StdioSink sink(file);
  PngWriter writer;
  Status status = writer.open(sink, pending.temporary(), static_cast<std::uint32_t>(source.width()),
                              static_cast<std::uint32_t>(source.height()), to, palette, from == Layout::Tga16);
  // The casts come before the multiplication so that it is done in size_t: a wide row cannot
  // overflow int.
  std::vector<std::uint8_t> line(static_cast<std::size_t>(source.width()) * static_cast<std::size_t>(bytesPerPixel(to)));
  std::vector<Rgba> scratch;
  const std::size_t width = static_cast<std::size_t>(source.width());
  if (status) {
    status = source.forEachRow([&](int, const std::uint8_t* row) {
      convertRow(from, row, source.palette(), to, line.data(), width, nullptr, scratch);
      return writer.writeRow(line.data());
    });
  }
  // Each step runs only if the one before succeeded, so an incomplete file is never renamed and
  // the first failure is the one reported.
  if (status) status = writer.finish();
  if (status) status = pending.commit();
  return renamed(status, pending.temporary(), output);
}

// Prepares a palette if the depth is 8, fills a SaveRequest and lets the module do the writing.
// The depth must be settled already; convertFile replaces 0 by a default before calling.
Status writeTgaFile(const Module& module, ImageSource& source, const std::string& output, int depth, bool rle) {
  const Layout from = source.layout();
  SaveContext context;
  context.source = &source;
  context.to = tgaLayoutForDepth(depth);
  // Declared outside the branch below because context.table may point at it until the save ends.
  ColorTable table;
  // Gray and indexed sources supply a palette without reading any pixels. Any other layout costs a
  // full pass over the rows, and fails here, before an output is begun, if there are more than 256
  // colors.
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
    context.palette.colorCount = palette.count;
    for (std::size_t i = 0; i < 256; ++i) {
      // Entries are stored blue first and lose their alpha: red 255, green 128, blue 0 becomes {0,
      // 128, 255, 0}.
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
  // Four bytes a pixel hold a row at the deepest output, 32 bits, and so at the others too. The 4
  // extra keep the buffer non-empty at width 0; a width of 3 gives 16 bytes.
  context.rowBuffer.assign(static_cast<std::size_t>(source.width()) * 4 + 4, 0);

  // Rows are numbered from the top; the module asks for the bottom one first.
  BitmapDescriptor bitmap{};
  bitmap.width = source.width();
  bitmap.height = source.height();
  bitmap.bitsPerPixel = depth;
  bitmap.orientation = OrientationTopDown;

  PendingOutput pending(output);
  SaveRequest request{};
  // The request holds bare pointers to this string, the bitmap and the context, so all three must
  // live until fltSave returns.
  request.fileName = pending.temporary().c_str();
  request.bitmap = &bitmap;
  request.bitsPerPixel = depth;
  request.format = rle ? FormatTgaRle : FormatTga;
  request.flags = 0;
  request.callbackContext = &context;
  request.callbackUserData = nullptr;
  request.beginSaveCallback = &SaveContext::begin;
  request.endSaveCallback = &SaveContext::end;
  request.fetchRowCallback = &SaveContext::fetch;
  const std::int32_t result = module.fltSave(&request);
  if (result != ResultSuccess) {
    // A failure recorded by fetch comes first: it tells what went wrong with the source, where the
    // module's result is only a code.
    if (!context.failure.ok()) return context.failure;
    return renamed(moduleFailure(pending.temporary(), result), pending.temporary(), output);
  }
  return pending.commit();
}

Status convertFile(const Module& module, const std::string& input, const std::string& output,
                   const ConvertOptions& options) {
  const FileFormat from = formatOf(input);
  const FileFormat to = formatOf(output);
  if (from == FileFormat::Unknown) return fileFailure(input, "unknown format (the name should end in .tga or .png)");
  if (to == FileFormat::Unknown) return fileFailure(output, "unknown format (the name should end in .tga or .png)");
  if ((from == FileFormat::Png || to == FileFormat::Png) && !pngSupported()) {
    // Blames the file that is a PNG, or the input when both are.
    return fileFailure(from == FileFormat::Png ? input : output,
                       "PNG support was not built into this tgatool (libpng was not found)");
  }

  std::unique_ptr<ImageSource> source;
  bool sourceCompressed = false;
  if (from == FileFormat::Tga) {
    std::unique_ptr<TgaSource> tga;
    Status status = TgaSource::open(module, input, tga);
    if (!status) return status;
    // Read before the move, which leaves tga null, and while the type still offers compressed().
    sourceCompressed = tga->compressed();
    source = std::move(tga);
  } else {
    std::unique_ptr<PngSource> png;
    // Scratch data goes to the output's folder: for "out/a.tga" that is "out".
    const std::string scratchFolder = pathToUtf8(pathFromUtf8(output).parent_path());
    Status status =
        PngSource::open(input, to == FileFormat::Tga ? kLargestTgaSide : kLargestPngSide, scratchFolder, png);
    if (!status) return status;
    source = std::move(png);
  }
  // Done before either writer runs, since both take the size and the rows from the source as they
  // find it.
  if (options.rowsGiven) {
    Status status = source->selectRows(options.firstRow, options.rowCount);
    if (!status) return status;
  }
  // A PNG output returns here, so the depth and rle options have no effect on it.
  if (to == FileFormat::Png) return writePngFile(*source, output);
  const int depth = options.depth != 0 ? options.depth : defaultTgaDepth(source->layout());
  // Tests whether the option was given, not its value, so an explicit false still turns
  // compression off. Otherwise a TGA input passes on its own compression and a PNG input gives an
  // uncompressed file.
  const bool rle = options.rle.has_value() ? *options.rle : sourceCompressed;
  return writeTgaFile(module, *source, output, depth, rle);
}

}  // namespace tgatool
