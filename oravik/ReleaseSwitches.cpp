// SPDX-License-Identifier: MIT
// The release kernel's side of the test switches of Internal.h: nothing is
// ever counted, armed or poisoned, and no call can change that. The test
// kernel links Faults.cpp in place of this file.
#include "Internal.h"

namespace oravik {

std::atomic<bool> gCounting{false};
std::atomic<bool> gFaultsArmed{false};
std::atomic<bool> gPoison{false};

void countSlow(Service) {}
bool allocationShouldFail() { return false; }
std::uint32_t readAllowance(std::uint32_t wanted) { return wanted; }
void readMoved(std::uint32_t) {}
std::uint32_t writeAllowance(std::uint32_t wanted) { return wanted; }
void writeMoved(std::uint32_t) {}
std::uint32_t systemWriteAllowance(std::uint32_t wanted) { return wanted; }
void systemWriteMoved(std::uint32_t) {}
bool openShouldFail() { return false; }
bool closeShouldFail() { return false; }

}  // namespace oravik
