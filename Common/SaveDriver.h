// The save driver: the work behind fltSave.
#pragma once

#include <cstdint>

#include "tga_filter.h"

namespace tga {

// Asks the host for the rows through the request's callbacks and writes them
// as a TGA file, bottom row first. request.flags receives what
// beginSaveCallback left in the flags copy.
[[nodiscard]] std::int32_t saveTgaFile(SaveRequest& request);

}  // namespace tga
