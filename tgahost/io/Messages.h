// SPDX-License-Identifier: MIT
// Plain words for every result code the module returns, the codes that the
// library's own callbacks hand back to stop a load or a save, and how a
// failure's status (Status.h) is told in the C API's terms.
#pragma once

#include <cstdint>
#include <string>

#include "Status.h"
#include "tgahost.h"

namespace tgahost {

// Results of the library's callbacks. The module returns a stopping callback
// result unchanged, so each of these comes back out of fltLoad or fltSave.
enum HostResult : std::int32_t {
  HostEnoughRows = 2,       // a load delivered every row wanted; the rest is not needed
  HostOutputFailed = -1001, // writing the output (PNG) failed; the reason is kept beside
  HostNoMemory = -1002,     // the library itself ran out of memory
  HostInputFailed = -1003,  // a save could not get a row of its input; the reason is kept beside
  HostUnexpectedRow = -1004 // the module delivered a row outside the image
};

// "file ends early", "bad header", ... for a result of fltInfo, fltLoad or
// fltSave, or of one of the library's callbacks.
std::string describeResult(std::int32_t result);

// The status a module result code stands for.
int statusOfResult(std::int32_t result);
// The status a system error number stands for (errno; on Windows a negated GetLastError() code).
int statusOfSystemError(int error);

// A message for a failed operation on `path`, with the reason a file cannot
// be opened when the result says so.
Status moduleFailure(const std::string& path, std::int32_t result);

}  // namespace tgahost
