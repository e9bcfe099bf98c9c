// The kernel services' ordinals by name, made from ORAVIK_SERVICES, for the
// kernel's call counts: tgatest::ordinal::fileRead and so on.
#pragma once

#include <cstdint>

#include "kernel_services.h"

namespace tgatest::ordinal {

#define TGATEST_ORDINAL(name, number) inline constexpr std::int32_t name = number;
ORAVIK_SERVICES(TGATEST_ORDINAL)
#undef TGATEST_ORDINAL

}  // namespace tgatest::ordinal
