// SPDX-License-Identifier: MIT
// The Windows Imaging Component side of the PNG interface (PngWic.cpp):
// what it shows its tests beyond Png.h.
#pragma once

#include "Png.h"

namespace tgahost {

// The streams WIC reads or writes through that are still alive: 0 once
// every reader and writer is gone, unless a WIC object was not released.
long wicStreamsAlive();

}  // namespace tgahost
