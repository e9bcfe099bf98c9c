// SPDX-License-Identifier: MIT
#include <cstddef>

#include <gtest/gtest.h>

#include "tga_filter.h"

extern "C" void tgaCLayout(std::size_t out[12]);

// A host written in C must see exactly the records the module was built with.
TEST(HeaderLayout, CAndCppAgree) {
  std::size_t c[12] = {};
  tgaCLayout(c);
  EXPECT_EQ(c[0], sizeof(InfoRequest));
  EXPECT_EQ(c[1], sizeof(FileInfo));
  EXPECT_EQ(c[2], sizeof(LoadRequest));
  EXPECT_EQ(c[3], sizeof(SaveRequest));
  EXPECT_EQ(c[4], sizeof(BitmapDescriptor));
  EXPECT_EQ(c[5], sizeof(PaletteSource));
  EXPECT_EQ(c[6], sizeof(PaletteEntry));
  EXPECT_EQ(c[7], offsetof(FileInfo, compressionName));
  EXPECT_EQ(c[8], offsetof(LoadRequest, callbackContext));
  EXPECT_EQ(c[9], offsetof(SaveRequest, fetchRowCallback));
  EXPECT_EQ(c[10], offsetof(BitmapDescriptor, hostData));
  EXPECT_EQ(c[11], 1u);
}
