// SPDX-License-Identifier: MIT
// fltInfo on arbitrary bytes: the result is one of the query's codes, a failed
// query leaves FileInfo as the host set it, a successful one reports what the
// header holds, and the host's handle stays open and the host's.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "oravik_test.h"

using namespace tgafuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = scratchFile("info.tga");
  writeScratch(path, data, size);

  const std::int32_t handle = fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  require(handle >= 0, "cannot open the scratch file");
  // Start somewhere other than the beginning: the query must rewind.
  fileSeek(handle, static_cast<std::int64_t>(size / 2), ORAVIK_SEEK_START);

  FileInfo info;
  std::memset(&info, 0x5C, sizeof info);
  FileInfo before;
  std::memcpy(&before, &info, sizeof info);
  InfoRequest request{handle, &info};
  const std::int32_t result = fltInfo(&request);

  requireOneOf(result, {ResultSuccess, ResultNotRecognized, ResultBadFormat}, "fltInfo");
  require(oravikOpenFiles() == 1, "fltInfo closed the host's handle");
  require(fileSeek(handle, 0, ORAVIK_SEEK_CURRENT) == static_cast<std::int64_t>(std::min<std::size_t>(size, 18)),
          "the handle is not left just after the header");
  fileClose(handle);
  requireClean("fltInfo");

  if (size < 18) require(result == ResultNotRecognized, "a file shorter than the header is recognised");
  if (result != ResultSuccess) {
    require(std::memcmp(&info, &before, sizeof info) == 0, "a failed query changed FileInfo");
    return 0;
  }
  const Layout l = readLayout(data, size);
  require(info.width == l.width && info.height == l.height && info.bitsPerPixel == l.depth,
          "size or depth differs from the header");
  require(l.depth == 8 || l.depth == 16 || l.depth == 24 || l.depth == 32, "an unreadable depth was accepted");
  require(info.format == (l.compressed ? FormatTgaRle : FormatTga), "format code");
  require(info.orientation == (l.topDown ? OrientationTopDown : OrientationBottomUp), "orientation");
  require(info.colorOrder == 0 || info.colorOrder == 1, "color order");
  const std::int64_t padded = ((static_cast<std::int64_t>(l.depth) * l.width + 31) / 32) * 4 * l.height;
  require(info.imageBytes == (padded > 2147483647 ? 2147483647 : padded), "imageBytes");
  require((info.flags & ~static_cast<std::uint32_t>(InfoFlagSixteenBit)) == (before.flags & ~static_cast<std::uint32_t>(InfoFlagSixteenBit)),
          "flags other than the 16-bit flag changed");
  require(((info.flags & InfoFlagSixteenBit) != 0) == (l.depth == 16 || (before.flags & InfoFlagSixteenBit) != 0),
          "16-bit flag");
  return 0;
}
