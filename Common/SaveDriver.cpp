// SPDX-License-Identifier: MIT
#include "SaveDriver.h"

#include "HeaderWriter.h"
#include "Kernel.h"
#include "RleEncoder.h"

namespace tga {

namespace {

constexpr std::int32_t kSaveOpenFlags = ORAVIK_OPEN_READ_WRITE | ORAVIK_OPEN_CREATE;
constexpr std::int32_t kSavePermission = ORAVIK_PERMISSION_WRITE;
constexpr std::int32_t kLargestHeaderSize = 0xFFFF;

// The packed-row buffer for one row: the source width plus the file row size,
// and never less than the worst case of the row actually packed, so that a
// begin callback that supplies wider rows than the source bitmap cannot make
// the encoder write past it.
std::uint64_t packedRowBytes(std::int32_t sourceWidth, std::uint32_t rowBytes, std::int32_t bitsPerPixel) {
  const std::int64_t fromSource = static_cast<std::int64_t>(sourceWidth) + rowBytes;
  const std::uint64_t worstCase = packedRowLimit(rowBytes, bitsPerPixel);
  return fromSource > 0 && static_cast<std::uint64_t>(fromSource) > worstCase ? static_cast<std::uint64_t>(fromSource)
                                                                              : worstCase;
}

}  // namespace

std::int32_t saveTgaFile(SaveRequest& request) {
  const std::int32_t depth = request.bitsPerPixel;
  if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return ResultBadBitsPerPixel;
  const BitmapDescriptor& source = *request.bitmap;
  // The row loop counts towards the height; a negative one would never end.
  if (source.height < 0) return ResultBadFormat;

  const bool compressed = request.format == FormatTgaRle;
  std::uint32_t flags = request.flags;
  if (depth > 8) flags |= SaveFlagAbove8Bits;

  BitmapDescriptor* outputDescriptor = nullptr;
  std::uint8_t* rowBuffer = nullptr;
  PaletteSource* paletteSource = nullptr;
  const std::int32_t begun = request.beginSaveCallback(request.bitmap, &outputDescriptor, depth, &flags, &rowBuffer,
                                                       1, request.callbackContext, request.callbackUserData,
                                                       &paletteSource);
  request.flags = flags;

  File file;
  // Every path after the begin callback ends here: the file closed first, then the end callback once.
  auto finish = [&](std::int32_t result) {
    // Bytes a file system refuses only at close are lost all the same: a save
    // whose close fails has failed.
    if (!file.close() && result == ResultSuccess) result = ResultWriteFailed;
    request.endSaveCallback(request.bitmap, &outputDescriptor, &flags, &rowBuffer, &paletteSource);
    return result;
  };
  if (begun < 1) return finish(begun);

  // What the begin callback supplied must be there, and must describe the
  // file the header will promise: its depth and as many rows as are fetched.
  if (outputDescriptor == nullptr || rowBuffer == nullptr || (depth == 8 && paletteSource == nullptr)) {
    return finish(ResultNullArgument);
  }
  const BitmapDescriptor& output = *outputDescriptor;
  if (output.bitsPerPixel != depth || output.height != source.height) return finish(ResultBadFormat);
  // The header holds 16-bit sizes; a larger size would give a file whose rows do not match it.
  if (output.width < 0 || output.width > kLargestHeaderSize || output.height > kLargestHeaderSize) {
    return finish(ResultBadFormat);
  }
  // At most 65535 x 32 bits: one write takes it.
  const std::int64_t rowBytesWide = static_cast<std::int64_t>(depth) * output.width / 8;
  const auto rowBytes = static_cast<std::uint32_t>(rowBytesWide);

  file.reset(fileOpen(request.fileName, kSaveOpenFlags, kSavePermission));
  if (!file.isOpen()) return finish(ResultCreateFailed);
  if (writeTgaHeader(output, file.handle(), depth, paletteSource, compressed) != ResultSuccess) {
    return finish(ResultWriteFailed);
  }

  // The bottom row of the image goes first, as the header's origin declares.
  const bool bottomUp = source.orientation == OrientationBottomUp;
  const std::int32_t endRow = bottomUp ? source.height : -1;
  const std::int32_t step = bottomUp ? 1 : -1;
  for (std::int32_t row = bottomUp ? 0 : source.height - 1; row != endRow; row += step) {
    const std::int32_t fetched = request.fetchRowCallback(request.bitmap, outputDescriptor, rowBuffer, row, 1, flags,
                                                          request.callbackContext, request.callbackUserData,
                                                          paletteSource);
    if (fetched != ResultSuccess) return finish(fetched);

    if (compressed) {
      Block packed(allocateBytes(packedRowBytes(source.width, rowBytes, depth)));
      if (!packed) return finish(ResultNoMemory);
      const std::int32_t encoded = encodeRleRow(file.handle(), rowBuffer, rowBytes, depth, packed.bytes());
      packed.reset();
      if (encoded != ResultSuccess) return finish(encoded);
    } else if (static_cast<std::int64_t>(fileWrite(file.handle(), rowBuffer, rowBytes)) != rowBytesWide) {
      return finish(ResultWriteFailed);
    }
  }
  return finish(ResultSuccess);
}

}  // namespace tga
