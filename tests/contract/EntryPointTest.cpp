// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "ModuleUnderTest.h"
#include "Ordinals.h"
#include "oravik_test.h"

using tgatest::kernelCalls;
using tgatest::module;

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
