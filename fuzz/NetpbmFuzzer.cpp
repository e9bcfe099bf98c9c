// SPDX-License-Identifier: MIT
// The host library's netpbm reader on arbitrary bytes: a header it accepts
// has a size, depth and maxval within the reader's limits, every row it
// hands out fits the row it promised, and every refusal says why.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Netpbm.h"

using namespace tgafuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return 0;
  if (size > 0 && std::fwrite(data, 1, size, file) != size) {
    std::fclose(file);
    return 0;
  }
  std::rewind(file);
  tgahost::NetpbmReader reader(file);
  std::string error;
  if (!reader.readHeader(error)) {
    require(!error.empty(), "a refused header says why");
    std::fclose(file);
    return 0;
  }
  const tgahost::NetpbmHeader& header = reader.header();
  require(header.width >= 1 && header.width <= tgahost::kNetpbmMaxSide, "width within the limits");
  require(header.height >= 1 && header.height <= tgahost::kNetpbmMaxSide, "height within the limits");
  require(header.channels >= 1 && header.channels <= 4, "1 to 4 channels");
  require(header.maxval >= 1 && header.maxval <= 65535, "maxval from 1 to 65535");
  const std::size_t rowBytes = static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.channels);
  require(rowBytes <= tgahost::kNetpbmMaxRowBytes, "a row within the limit");
  // One guard byte past the row: a reader that writes beyond it is caught.
  std::vector<std::uint8_t> row(rowBytes + 1, 0xA5);
  for (int y = 0; y < header.height; ++y) {
    if (!reader.readRow(row.data(), error)) {
      require(!error.empty(), "a refused row says why");
      break;
    }
    require(row[rowBytes] == 0xA5, "a row stays within its bytes");
  }
  std::fclose(file);
  return 0;
}
