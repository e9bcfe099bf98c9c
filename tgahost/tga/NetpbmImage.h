// SPDX-License-Identifier: MIT
// Netpbm files as conversions use them: a source that hands out rows like
// the TGA and PNG sources, and the writer of PAM, PPM and PGM outputs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Messages.h"
#include "Netpbm.h"
#include "Source.h"
#include "TempFile.h"

namespace tgahost {

// The header of the netpbm file at `path`, with a message that names it.
Status readNetpbmHeader(const std::string& path, NetpbmHeader& header);

class NetpbmSource final : public DecodedSource {
 public:
  // Reads the file into a scratch file in `scratchFolder` (the output's
  // folder); `largestSide` bounds width and height before any row is read.
  static Status open(const std::string& path, int largestSide, const std::string& scratchFolder,
                     std::unique_ptr<NetpbmSource>& source);
};

// Writes `source` as a raw netpbm file: PAM keeps what the image has (gray or
// color, alpha or not, as a PNG would be written); PPM and PGM hold color
// and gray without alpha, and `warn` is told when alpha is dropped. `type`
// Pgm of a color image is refused; `pickByContent` (a .pnm name) chooses PGM
// for a gray image and PPM otherwise. `stop`, when set, is asked before each
// row: true stops the write with TGAHOST_ERROR_STOPPED, nothing committed.
Status writeNetpbmFile(ImageSource& source, OutputFile& file, NetpbmType type, bool pickByContent,
                       const std::function<void(std::int64_t)>& rowDone,
                       const std::function<void(const std::string&)>& warn,
                       const std::function<bool()>& stop = {});

}  // namespace tgahost
