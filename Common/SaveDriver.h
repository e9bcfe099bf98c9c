// SPDX-License-Identifier: MIT
// The save driver: the work behind fltSave.
#pragma once

#include <cstdint>

#include "tga_records.h"

namespace tga {

// Asks the host for the rows through the request's callbacks and writes them
// as a TGA file, bottom row first. request.flags receives what
// beginSaveCallback left in the flags copy.
//
// What the begin callback supplies is checked before the file is created: a
// null output descriptor, row buffer or (at 8 bits) palette source gives
// ResultNullArgument; an output descriptor whose bitsPerPixel is not the
// request's, whose height is not the source bitmap's, or whose width does not
// fit the header gives ResultBadFormat. Either way endSaveCallback is called
// once and no file is created. A save whose rows were all written but whose
// close the kernel reports as failed gives ResultWriteFailed, the end callback
// called after the close as on every other failure. A save that succeeds
// loads back row for row.
[[nodiscard]] std::int32_t saveTgaFile(SaveRequest& request);

}  // namespace tga
