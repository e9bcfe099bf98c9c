// SPDX-License-Identifier: MIT
#include "HeaderFacts.h"
#include "Kernel.h"

namespace tga {

// Rewinds the caller's open file, reads the header and lets describeHeaderBytes judge it. The
// FileInfo record is written only after both steps succeed, so a failed query leaves it as it was.
std::int32_t queryTgaInfo(const InfoRequest& request) {
  std::uint8_t bytes[kHeaderBytes];
  memFill(bytes, 0, sizeof bytes);
  static_cast<void>(fileSeek(request.fileHandle, 0, ORAVIK_SEEK_START));
  // A file shorter than the header counts as not recognized, not as a read failure.
  if (fileRead(request.fileHandle, bytes, sizeof bytes) != kHeaderBytes) return ResultNotRecognized;

  HeaderFacts facts;
  const std::int32_t described = describeHeaderBytes(bytes, facts);
  if (described != ResultSuccess) return described;

  FileInfo& info = *request.fileInfo;
  info.format = facts.compressed ? FormatTgaRle : FormatTga;
  info.width = facts.width;
  info.height = facts.height;
  info.bitsPerPixel = facts.bitsPerPixel;
  info.colorOrder = colorOrderCode(facts);
  info.orientation = orientationCode(facts);
  info.imageBytes = memoryBytes(info.width, info.height, info.bitsPerPixel);
  if (facts.compressed) {
    constexpr char16_t kName[] = u"Run Length";
    constexpr std::size_t kBound = sizeof info.compressionName / sizeof info.compressionName[0];
    std::size_t i = 0;
    // Stops one element early to keep room for the terminating zero.
    for (; i + 1 < kBound && kName[i] != 0; ++i) info.compressionName[i] = kName[i];
    info.compressionName[i] = 0;
  }
  // Or-ed in, so flags already set by the caller survive.
  if (facts.bitsPerPixel == 16) info.flags |= InfoFlagSixteenBit;
  return ResultSuccess;
}

}  // namespace tga
