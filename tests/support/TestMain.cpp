// SPDX-License-Identifier: MIT
// The main of every test binary: after each test, the kernel must hold no
// block and no open file that the test left behind, and no fault stays armed.
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "oravik_test.h"

namespace {

class KernelAccounting : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    blocks_ = oravikLiveBlocks();
    files_ = oravikOpenFiles();
  }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    oravikResetFaults();
    oravikSetPoison(1);
    const int blocks = oravikLiveBlocks();
    const int files = oravikOpenFiles();
    if (blocks != blocks_) {
      std::ostringstream where;
      OravikBlockInfo info;
      for (int i = 0; oravikLiveBlockInfo(i, &info) != 0; ++i) {
        where << "\n  " << info.bytes << " bytes from " << info.sourceTag << ":" << info.sourceLine;
      }
      std::fprintf(stderr, "FAILED: %s.%s left live kernel blocks: have %d, want %d%s\n", test.test_suite_name(),
                   test.name(), blocks, blocks_, where.str().c_str());
      failed = true;
    }
    if (files != files_) {
      std::fprintf(stderr, "FAILED: %s.%s left open kernel files: have %d, want %d\n", test.test_suite_name(),
                   test.name(), files, files_);
      failed = true;
    }
  }

 public:
  bool failed = false;

 private:
  int blocks_ = 0;
  int files_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  oravikSetPoison(1);  // nothing may rely on fresh memory being cleared
  auto* accounting = new KernelAccounting;  // owned by the listener list
  ::testing::UnitTest::GetInstance()->listeners().Append(accounting);
  const int result = RUN_ALL_TESTS();
  return accounting->failed ? 1 : result;
}
