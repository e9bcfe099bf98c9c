// SPDX-License-Identifier: MIT
// Describing a file: the module's information query and the header's facts,
// read once through the same kernel handle, and what a pass over the pixels
// adds (whether alpha is used). `tgatool info`, the C API's descriptions and
// the readers all start here.
#pragma once

#include <string>

#include "InfoReport.h"
#include "Messages.h"
#include "Module.h"
#include "Query.h"

namespace tgahost {

// What describeTga leaves out: the image ID, the end of the file and the
// alpha decision (which may read the pixels).
Status describeTrailer(const Module& module, const std::string& path, InfoRecord& record);

// Whether any pixel is less than opaque, by the rules a conversion to PNG
// follows (a 32-bit alpha of 0 everywhere, or a 32-bit map's, is unused).
Status scanAlpha(const Module& module, const std::string& path, bool& used);
// The same on a source opened already.
class TgaSource;
Status scanAlpha(TgaSource& source, bool& used);

// Whether every alpha value of a 32-bit file is 0.
Status everyAlphaZero(const Module& module, const std::string& path, bool& zero);

}  // namespace tgahost
