// SPDX-License-Identifier: MIT
// The kernel services' ordinals by name, made from ORAVIK_SERVICES, for the
// kernel's call counts: oravikCallCount(ordinal::fileRead) and so on.
#pragma once

#include <cstdint>

#include "kernel_services.h"
#include "oravik_test.h"

namespace tgatest::ordinal {

#define TGATEST_ORDINAL(name, number) inline constexpr std::int32_t name = number;
ORAVIK_SERVICES(TGATEST_ORDINAL)
#undef TGATEST_ORDINAL

}  // namespace tgatest::ordinal

namespace tgatest {

// Calls of all the services together, as the kernel has counted them.
inline std::int64_t kernelCalls() {
  std::int64_t total = 0;
#define TGATEST_ADD_CALLS(name, number) total += oravikCallCount(ordinal::name);
  ORAVIK_SERVICES(TGATEST_ADD_CALLS)
#undef TGATEST_ADD_CALLS
  return total;
}

}  // namespace tgatest

// Short for the tests and the benchmark: ordinal::fileRead.
namespace ordinal = tgatest::ordinal;
