// SPDX-License-Identifier: MIT
// The one bitmap service: a host bitmap keeps its palette in its own record.
#include <cstring>

#include "Internal.h"

extern "C" int32_t ORAVIK_CALL bitmapSetPalette(BitmapDescriptor* bitmap, const PaletteEntry* palette, int32_t count) {
  oravik::count(oravik::Service::bitmapSetPalette);
  if (bitmap == nullptr || palette == nullptr || count < 1 || count > 256) return 0;
  std::memcpy(bitmap->palette, palette, static_cast<std::size_t>(count) * sizeof(PaletteEntry));
  bitmap->paletteCount = count;
  return 1;
}
