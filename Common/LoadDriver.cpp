#include "LoadDriver.h"

namespace tga {

// Not yet able to load: refuse rather than pretend.
std::int32_t loadTgaFile(const LoadRequest&) { return ResultBadFormat; }

}  // namespace tga
