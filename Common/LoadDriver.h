// The load driver: the work behind fltLoad.
#pragma once

#include <cstdint>

#include "tga_filter.h"

namespace tga {

// Opens request.fileName, validates it, gives the bitmap its palette,
// orientation and color order, and hands every requested row to
// request.rowCallback. Releases every buffer and closes the file on every path.
[[nodiscard]] std::int32_t loadTgaFile(const LoadRequest& request);

}  // namespace tga
