// SPDX-License-Identifier: MIT
// The two kernel fault switches the sweeps add: a span of failing
// allocations, and reads and writes cut short by a number of bytes.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "oravik_test.h"

using tgatest::Bytes;
using tgatest::ScratchDir;

namespace {
const char16_t kTag[] = u".\\Test\\Switch";
}

TEST(KernelFaultSwitch, SpanOfAllocationsFailsAndTheNextSucceeds) {
  oravikFailAllocations(2, 3);
  void* granted[6];
  for (auto& g : granted) g = memAlloc(8, 1, __LINE__, kTag);
  EXPECT_NE(granted[0], nullptr);
  EXPECT_EQ(granted[1], nullptr);
  EXPECT_EQ(granted[2], nullptr);
  EXPECT_EQ(granted[3], nullptr);
  EXPECT_NE(granted[4], nullptr);
  EXPECT_NE(granted[5], nullptr);
  EXPECT_EQ(oravikFaultTriggered(), 1);
  for (void* g : granted) memFree(g, __LINE__, kTag);

  oravikResetFaults();
  oravikFailAllocations(1, 0);  // an empty span arms nothing
  void* block = memAlloc(8, 1, __LINE__, kTag);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(oravikFaultTriggered(), 0);
  memFree(block, __LINE__, kTag);
}

TEST(KernelFaultSwitch, NegativeCountShortensByThatMany) {
  ScratchDir dir;
  const std::string path = dir.write("ten", Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  std::uint8_t buffer[16];
  const std::int32_t in = fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  ASSERT_GE(in, 0);
  oravikShortenRead(1, -1, OravikFailForever);
  EXPECT_EQ(fileRead(in, buffer, 4), 3);
  EXPECT_EQ(fileRead(in, buffer, 1), 0);  // all but one of one byte
  oravikShortenRead(1, -100, OravikFailOnce);
  EXPECT_EQ(fileRead(in, buffer, 4), 0);  // never below nothing
  EXPECT_EQ(fileRead(in, buffer, 16), 7);
  fileClose(in);

  const std::string out = dir.file("out");
  const std::int32_t handle = fileOpen(out.c_str(), ORAVIK_OPEN_READ_WRITE | ORAVIK_OPEN_CREATE, ORAVIK_PERMISSION_WRITE);
  ASSERT_GE(handle, 0);
  oravikShortenWrite(2, -2, OravikFailOnce);
  EXPECT_EQ(fileWrite(handle, buffer, 5), 5);
  EXPECT_EQ(fileWrite(handle, buffer, 5), 3);
  EXPECT_EQ(fileWrite(handle, buffer, 5), 5);
  fileClose(handle);
  EXPECT_EQ(tgatest::readFile(out).size(), 13u);
}
