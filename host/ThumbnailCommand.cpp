// SPDX-License-Identifier: MIT
// tgatool thumbnail: a TGA file's own postage stamp as a PNG file.
#include "Commands.h"
#include "Console.h"
#include "Library.h"
#include "Streams.h"

namespace tgatool {

// Opens the first file as input, has the library save its postage stamp to the second, and turns
// either step's failure into one message and exit status.
int runThumbnail(TgaHostModule* module, const CommandLine& line) {
  Console& console = Console::instance();
  const std::string& file = line.files[0];
  const std::string& output = line.files[1];
  Input input;
  Status status = input.open(file);
  if (status) {
    TgaHostError error;
    const std::string path = input.path();
    status = fromLibrary(tgahostSaveThumbnail(module, path.c_str(), output.c_str(), line.noClobber ? 1 : 0, &error),
                         error);
  }
  // Failures of the open and of the save both arrive here; a success passes through unchanged.
  status = explainInputFailure(status, input, "TGA");
  if (!status) {
    console.error(status.message());
    return ExitFileFailed;
  }
  console.detail("wrote the postage stamp of " + displayName(file) + " to " + output);
  return ExitOk;
}

}  // namespace tgatool
