// SPDX-License-Identifier: MIT
#include "TgaHeader.h"

namespace tga {

std::int32_t validateTgaHeader(TgaHeader& header) {
  if (header.colorMapType > 1) return ResultBadFormat;
  switch (header.imageType) {
    case 1:
    case 9:
      if (header.pixelDepth != 8) return ResultBadFormat;
      // A color-mapped image that declares entries has a color map, whatever the type byte says.
      if (header.colorMapType == 0 && colorMapLengthOf(header) != 0) header.colorMapType = 1;
      return header.colorMapType == 1 ? ResultSuccess : ResultBadFormat;
    case 2:
    case 3:
    case 10:
    case 11:
      return ResultSuccess;
    default:
      return ResultBadFormat;
  }
}

}  // namespace tga
