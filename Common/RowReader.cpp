// SPDX-License-Identifier: MIT
#include "RowReader.h"

#include "Kernel.h"

namespace tga {

std::uint32_t readRowBytes(std::int32_t file, std::uint8_t* destination, std::uint32_t wanted,
                           std::uint8_t* window, std::int32_t& windowLength, std::int32_t& readPosition) {
  std::uint32_t stillWanted = wanted;
  while (stillWanted > 0) {
    if (readPosition >= windowLength) {
      // Ask for as many bytes as the last refill brought: the window only
      // shrinks at the end of the file.
      const std::int32_t brought = fileRead(file, window, static_cast<std::uint32_t>(windowLength));
      if (brought <= 0) break;
      windowLength = brought;
      readPosition = 0;
    }
    const auto available = static_cast<std::uint32_t>(windowLength - readPosition);
    const std::uint32_t stretch = available < stillWanted ? available : stillWanted;
    memCopy(destination, window + readPosition, stretch);
    destination += stretch;
    readPosition += static_cast<std::int32_t>(stretch);
    stillWanted -= stretch;
  }
  return wanted - stillWanted;
}

}  // namespace tga
