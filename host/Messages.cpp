// SPDX-License-Identifier: MIT
#include "Messages.h"

#include "tga_filter.h"

namespace tgatool {

// The phrases have no capital and no full stop, so they can stand inside a longer message. Running
// out of memory has two codes and two texts, which tell the module's failure from tgatool's own.
std::string describeResult(std::int32_t result) {
  switch (result) {
    case ResultSuccess: return "succeeded";
    case ResultNotRecognized: return "not a TGA file the module reads";
    case ResultNoMemory: return "out of memory";
    case ResultWriteFailed: return "write failed";
    case ResultReadFailed: return "file ends early";
    case ResultNoFileName: return "no file name given";
    case ResultBadFormat: return "bad header (or an unusable color map)";
    case ResultOpenFailed: return "cannot open";
    case ResultBadImageType: return "unsupported image type";
    case ResultNullArgument: return "no request given";
    case ResultCreateFailed: return "cannot create";
    case ResultBadBitsPerPixel: return "unsupported bits per pixel";
    case HostEnoughRows: return "stopped after the rows wanted";
    case HostOutputFailed: return "writing the output failed";
    case HostNoMemory: return "out of memory in tgatool";
    case HostInputFailed: return "reading the input failed";
    case HostUnexpectedRow: return "the module delivered a row outside the image";
    // A code not listed keeps its number in the text, so 99, if no case has it, reads "failed with
    // result code 99".
    default: return "failed with result code " + std::to_string(result);
  }
}

// File and reason stay two separate arguments, so neither has to be cut out of a joined text
// later.
Status fileFailure(const std::string& file, const std::string& what) { return Status::failure(file, what); }

}  // namespace tgatool
