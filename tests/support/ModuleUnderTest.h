// SPDX-License-Identifier: MIT
// The built module, loaded at run time and bound by name, as a host does.
#pragma once

#include "tga_filter.h"

namespace tgatest {

struct Module {
  FltInfoFunction info = nullptr;
  FltLoadFunction load = nullptr;
  FltSaveFunction save = nullptr;
};

// Loaded once per process from TGA_MODULE_PATH; aborts the test run if it cannot be.
const Module& module();

}  // namespace tgatest
