#include "SaveDriver.h"

namespace tga {

// Not yet able to save: refuse rather than pretend.
std::int32_t saveTgaFile(SaveRequest&) { return ResultBadBitsPerPixel; }

}  // namespace tga
