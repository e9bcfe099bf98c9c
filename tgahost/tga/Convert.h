// SPDX-License-Identifier: MIT
// Conversions between TGA, PNG and netpbm: an input is read by what its
// first bytes are, an output written by its name (or the format asked). Every output is
// written to a temporary file in its own folder (TempFile) and renamed only
// when complete, so a failure never leaves a file that looks finished. A
// conversion holds a few rows at a time, whatever the image's size: rows
// wanted in another order than they decode in go to a scratch file (Spill.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Extension.h"
#include "Messages.h"
#include "Module.h"
#include "Source.h"
#include "TempFile.h"

namespace tgahost {

// Pnm is an output name that leaves PPM or PGM to the image's content; Pbm
// is read only.
enum class FileFormat { Unknown, Tga, Png, Pam, Ppm, Pgm, Pnm, Pbm };
// By extension, case-insensitively: .tga (and .targa, .icb, .vda, .vst, the
// other names TGA files carry), .png, .pam, .ppm, .pgm, .pnm, .pbm.
FileFormat formatOf(const std::string& path);
// By the first bytes: PNG's signature, a netpbm magic number (P1 to P7),
// anything else TGA (which has no signature: the module decides).
FileFormat formatOfContent(const std::string& path);
// "TGA", "PNG", "PAM", ...; "netpbm" for Pnm.
const char* formatName(FileFormat format);
bool isNetpbm(FileFormat format);

struct ConvertOptions {
  int depth = 0;              // TGA output: 8, 16, 24 or 32; 0 for the default
  std::optional<bool> rle;    // TGA output: RLE or not; unset for the default
  bool rowsGiven = false;     // --rows FIRST:COUNT
  int firstRow = 0;
  int rowCount = 0;
  bool noClobber = false;     // refuse an existing output
  bool sync = false;          // flush the output to stable storage before it is renamed into place
  FileFormat outputFormat = FileFormat::Unknown;  // Unknown: by the output's extension
  int alpha = 0;              // TgaHostAlphaMode of a TGA input
  bool noExtension = false;   // TGA output: no extension area or footer, and alpha bits left 0
  // What the writers carry into the output, set by convertFile: the
  // extension fields, a TGA input's image ID (a PNG's Title), whether the
  // image has alpha (unset: as its layout says), and the attributes type of
  // a TGA output without alpha.
  ExtensionFields metadata;
  // The caller's fields (tgahostConvert's save.metadata) in place of the input's.
  std::optional<ExtensionFields> givenMetadata;
  std::vector<std::uint8_t> imageId;
  std::optional<bool> sourceAlpha;
  // The writer the output names; empty: the library (softwareName()).
  std::string software;
  int attributesTypeWithoutAlpha = 0;
  // Called after each output row is written (from the converting thread).
  using ProgressFunction = std::function<void(std::int64_t rowsDone, std::int64_t rowsTotal)>;
  ProgressFunction progress;
  // Asked between rows (from the converting thread): true stops the
  // conversion with TGAHOST_ERROR_STOPPED, and its output is not committed.
  std::function<bool()> stop;
  // Told what a conversion gives up on its way (a PPM output drops alpha),
  // one line that names the file. Unset: nothing is said.
  std::function<void(const std::string&)> warn;
};

// The input's format is its content's (formatOfContent); the output's is
// options.outputFormat, or its name's. Safe to call from several threads at once.
Status convertFile(const Module& module, const std::string& input, const std::string& output,
                   const ConvertOptions& options);

// The two halves, for any source, into a temporary file that becomes the output.
Status writePngFile(ImageSource& source, OutputFile& file, const ConvertOptions& options);
Status writeTgaFile(const Module& module, ImageSource& source, OutputFile& file, int depth, bool rle,
                    const ConvertOptions& options);

// "libtgahost 1.2.3": the writer an output names when its host names none.
std::string softwareName();

}  // namespace tgahost
