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

  std::int32_t file = -1;
  // Every path after the begin callback ends here: the file closed first, then the end callback once.
  auto finish = [&](std::int32_t result) {
    if (file != -1) fileClose(file);
    request.endSaveCallback(request.bitmap, &outputDescriptor, &flags, &rowBuffer, &paletteSource);
    return result;
  };
  if (begun < 1) return finish(begun);

  // The header holds 16-bit sizes; a larger size would give a file whose rows do not match it.
  const BitmapDescriptor& output = *outputDescriptor;
  if (output.width < 0 || output.width > kLargestHeaderSize || output.height < 0 ||
      output.height > kLargestHeaderSize) {
    return finish(ResultBadFormat);
  }
  // A depth that makes the row size negative, or too large for one write, describes no writable row.
  const std::int64_t rowBytesWide = static_cast<std::int64_t>(output.bitsPerPixel) * output.width / 8;
  if (rowBytesWide < 0 || rowBytesWide > 0xFFFFFFFF) return finish(ResultBadFormat);
  const auto rowBytes = static_cast<std::uint32_t>(rowBytesWide);

  file = fileOpen(request.fileName, kSaveOpenFlags, kSavePermission);
  if (file == -1) return finish(ResultCreateFailed);
  if (writeTgaHeader(output, file, depth, paletteSource, compressed) != ResultSuccess) {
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
      void* packed = allocateBytes(packedRowBytes(source.width, rowBytes, depth));
      if (packed == nullptr) return finish(ResultNoMemory);
      const std::int32_t encoded = encodeRleRow(file, rowBuffer, rowBytes, depth, static_cast<std::uint8_t*>(packed));
      release(packed);
      if (encoded != ResultSuccess) return finish(encoded);
    } else if (static_cast<std::int64_t>(fileWrite(file, rowBuffer, rowBytes)) != rowBytesWide) {
      return finish(ResultWriteFailed);
    }
  }
  return finish(ResultSuccess);
}

}  // namespace tga
