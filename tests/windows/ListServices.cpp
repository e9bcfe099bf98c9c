// SPDX-License-Identifier: MIT
// Not compiled: CheckPeTables.cmake runs it through the preprocessor, so that
// the export test sees ORAVIK_SERVICES exactly as the compiler expands it.
#include "kernel_services.h"

#define TGA_LIST_SERVICE(name, ordinal) TGA_SERVICE name ordinal
ORAVIK_SERVICES(TGA_LIST_SERVICE)
