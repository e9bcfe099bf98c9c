// SPDX-License-Identifier: MIT
// The built module, loaded once through libtgahost's C API for the tests of
// this folder that call it (TGA_MODULE_PATH names it); a failure to load it
// ends the test program, as nothing after could run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "tgahost.h"

#ifndef TGA_MODULE_PATH
#error TGA_MODULE_PATH names the built module
#endif

namespace tgatest {

inline TgaHostModule* hostModule() {
  static TgaHostModule* loaded = [] {
    TgaHostModule* m = nullptr;
    TgaHostError error;
    TGAHOST_INIT(error);
    if (tgahostOpenModule(TGA_MODULE_PATH, &m, &error) != TGAHOST_OK) {
      ADD_FAILURE() << error.message;
      std::abort();
    }
    return m;
  }();
  return loaded;
}

}  // namespace tgatest
