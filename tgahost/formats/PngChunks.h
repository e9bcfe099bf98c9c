// SPDX-License-Identifier: MIT
// The chunks a PNG carries beside its pixels, as the PNG reader and writer
// hold them: text, gAMA and pHYs (PngMetadata.h says what TGA fields they are).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tgahost {

// The gAMA values PNG decoders accept (gamma times 100000): 0.00016 to 6250.
constexpr std::uint32_t kPngGammaLeast = 16;
constexpr std::uint32_t kPngGammaGreatest = 625000000;

struct PngText {
  std::string keyword;
  std::string text;  // UTF-8
};

struct PngMetadata {
  std::vector<PngText> texts;
  std::uint32_t gamma = 0;  // gAMA: the file's gamma times 100000; 0 for none
  bool gammaDropped = false;  // a display gamma was asked for that gAMA cannot hold (see kPngGamma*)
  bool phys = false;        // pHYs
  std::uint32_t physX = 0, physY = 0;
  int physUnit = 0;  // 0 unknown, 1 meter
};

}  // namespace tgahost
