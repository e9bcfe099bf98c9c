#include "Kernel.h"
#include "TgaHeader.h"

namespace tga {

std::int32_t queryTgaInfo(const InfoRequest& request) {
  TgaHeader header;
  memFill(&header, 0, sizeof header);
  static_cast<void>(fileSeek(request.fileHandle, 0, ORAVIK_SEEK_START));
  if (fileRead(request.fileHandle, &header, sizeof header) != kHeaderBytes) return ResultNotRecognized;

  const std::int32_t valid = validateTgaHeader(header);
  if (valid != ResultSuccess) return valid;
  const std::int32_t depth = header.pixelDepth;
  if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return ResultNotRecognized;

  FileInfo& info = *request.fileInfo;
  info.format = isCompressed(header) ? FormatTgaRle : FormatTga;
  info.width = widthOf(header);
  info.height = heightOf(header);
  info.bitsPerPixel = depth;
  info.colorOrder = colorOrderOf(header);
  info.orientation = orientationOf(header);
  info.imageBytes = memoryBytes(info.width, info.height, info.bitsPerPixel);
  if (isCompressed(header)) {
    constexpr char16_t kName[] = u"Run Length";
    constexpr std::size_t kBound = sizeof info.compressionName / sizeof info.compressionName[0];
    std::size_t i = 0;
    for (; i + 1 < kBound && kName[i] != 0; ++i) info.compressionName[i] = kName[i];
    info.compressionName[i] = 0;
  }
  if (depth == 16) info.flags |= InfoFlagSixteenBit;
  return ResultSuccess;
}

}  // namespace tga
