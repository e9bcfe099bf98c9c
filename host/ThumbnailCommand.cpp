// SPDX-License-Identifier: MIT
// tgatool thumbnail: a TGA file's own postage stamp as a PNG file.
#include "Commands.h"
#include "Console.h"
#include "Library.h"
#include "Streams.h"

namespace tgatool {

int runThumbnail(TgaHostModule* module, const CommandLine& line) {
  Console& console = Console::instance();
  const std::string& file = line.files[0];
  const std::string& output = line.files[1];
  Reader reader;
  Status status = reader.open(module, file);
  // Standard output and streams get the finished file copied into them, as
  // convert does: staged in a held temporary file of the format to write
  // (a stream's own name's, else PNG).
  const bool streamed = output == "-" || isStream(output);
  TemporaryFile staged;
  std::string target = output;
  if (status && streamed) {
    const std::string byName = output == "-" ? std::string() : formatNameOf(output);
    std::string suffix = ".png";
    if (byName == "TGA") suffix = ".tga";
    if (byName == "PAM") suffix = ".pam";
    if (byName == "PPM") suffix = ".ppm";
    if (byName == "PGM") suffix = ".pgm";
    if (byName == "netpbm") suffix = ".pnm";
    status = staged.create("thumbnail", suffix);
    if (!status) status = fileFailure(output == "-" ? "standard output" : output, "cannot stage the output: " + status.message());
    target = staged.path();
  }
  if (status) {
    TgaHostError error{};
    status = fromLibrary(
        tgahostReaderSaveThumbnail(reader.get(), target.c_str(), line.noClobber && !streamed ? 1 : 0, &error), error);
    if (!status && streamed) {
      const std::string shown = output == "-" ? "standard output" : output;
      const std::string f = replaceAll(status.file(), target, shown);
      status = f.empty() ? Status::failure(replaceAll(status.what(), target, shown))
                         : Status::failure(f, replaceAll(status.what(), target, shown));
    }
    if (status && streamed) status = output == "-" ? copyToStandardOutput(target) : copyToStream(target, output);
  }
  status = explainReaderFailure(status, reader, "TGA");
  if (!status) {
    console.error(status.message());
    return ExitFileFailed;
  }
  console.detail("wrote the postage stamp of " + displayName(file) + " to " +
                 (output == "-" ? std::string("standard output") : output));
  return ExitOk;
}

}  // namespace tgatool
