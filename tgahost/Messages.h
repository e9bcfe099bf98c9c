// SPDX-License-Identifier: MIT
// Plain words for every result code the module returns, the codes that the
// library's own callbacks hand back to stop a load or a save, and the status
// every failure carries out of the library.
#pragma once

#include <cstdint>
#include <string>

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

// A status that carries its own message; a failure about a file names it.
class Status {
 public:
  Status() = default;
  static Status failure(std::string message) { return Status(std::string(), std::move(message)); }
  static Status failure(std::string file, std::string what) { return Status(std::move(file), std::move(what)); }
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // "<file>: <what>", or just what went wrong when no file is concerned.
  std::string message() const { return file_.empty() ? what_ : file_ + ": " + what_; }
  const std::string& file() const { return file_; }
  const std::string& what() const { return what_; }

  // What the failure is in the C API's terms (TgaHostStatus; TGAHOST_ERROR_IO
  // unless a more telling one was given), the module's result code that
  // decided it and the system's error number, 0 when none.
  Status& tag(int code, std::int32_t moduleResult = 0, int systemError = 0) {
    code_ = code;
    if (moduleResult != 0) moduleResult_ = moduleResult;
    if (systemError != 0) systemError_ = systemError;
    return *this;
  }
  int code() const { return ok() ? TGAHOST_OK : code_ != 0 ? code_ : TGAHOST_ERROR_IO; }
  std::int32_t moduleResult() const { return moduleResult_; }
  int systemError() const { return systemError_; }

 private:
  Status(std::string file, std::string what) : failed_(true), file_(std::move(file)), what_(std::move(what)) {}
  bool failed_ = false;
  std::string file_;
  std::string what_;
  int code_ = 0;
  std::int32_t moduleResult_ = 0;
  int systemError_ = 0;
};

// The status a module result code stands for.
int statusOfResult(std::int32_t result);
// The status a system error number stands for (errno; on Windows a negated GetLastError() code).
int statusOfSystemError(int error);

// "<file>: <what>".
Status fileFailure(const std::string& file, const std::string& what);

}  // namespace tgahost
