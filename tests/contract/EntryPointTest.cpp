#include <gtest/gtest.h>

#include "Module.h"
#include "oravik_test.h"

using tgatest::module;

namespace {

int64_t kernelCalls() {
  int64_t total = 0;
#define TGA_SUM_CALLS(name, ordinal) total += oravikCallCount(ordinal);
  ORAVIK_SERVICES(TGA_SUM_CALLS)
#undef TGA_SUM_CALLS
  return total;
}

}  // namespace

// A null request is answered at once: no kernel service is called at all.
TEST(EntryPoints, NullRequestIsRejectedAndNothingElseHappens) {
  oravikCountCalls(1);
  oravikResetCallCounts();
  EXPECT_EQ(module().info(nullptr), ResultNullArgument);
  EXPECT_EQ(module().load(nullptr), ResultNullArgument);
  EXPECT_EQ(module().save(nullptr), ResultNullArgument);
  EXPECT_EQ(kernelCalls(), 0);
  oravikCountCalls(0);
}
