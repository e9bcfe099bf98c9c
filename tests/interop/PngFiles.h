// SPDX-License-Identifier: MIT
// PNG files for the tgatool checks, through libpng's simplified interface.
#pragma once

#include <string>

#include "Oracles.h"

namespace interop {

// Reads any PNG as RGBA; false (with a reason) when libpng cannot.
bool readPng(const std::string& path, Rgba& image, std::string& error);

// Writes an RGBA PNG, or a gray one (the red channel) when `gray`.
bool writePng(const std::string& path, const Rgba& image, bool gray, std::string& error);

}  // namespace interop
