// SPDX-License-Identifier: MIT
// Whether this test process runs under valgrind, asked of valgrind itself
// (its client request reads 0 on a real processor), so that a preload set by
// hand or an environment passed on to a child is never taken for it. Without
// valgrind's header no run is taken for one under it.
#pragma once

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define TGATOOLTEST_HAVE_VALGRIND_H 1
#endif
#endif

namespace tooltest {

inline bool underValgrind() {
#if defined(TGATOOLTEST_HAVE_VALGRIND_H)
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

}  // namespace tooltest
