// SPDX-License-Identifier: MIT
// The outcome of one step, in the library and in tgatool alike: success, or
// a failure that names the file it is about and says why, and for the
// library's C API what kind of failure it is.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "tgahost.h"

namespace tgahost {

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
  // The same failure told of `file` instead (an input opened under another name than the one given).
  Status& renameFile(const std::string& from, const std::string& to) {
    if (failed_ && file_ == from) file_ = to;
    return *this;
  }
  // The module did not recognise the input as a TGA file it reads: its
  // result ResultNotRecognized is 0, which moduleResult() cannot tell from none.
  Status& markNotRecognized() {
    notRecognized_ = true;
    return *this;
  }
  bool notRecognized() const { return failed_ && notRecognized_; }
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
  bool notRecognized_ = false;
};

// "<file>: <what>".
inline Status fileFailure(const std::string& file, const std::string& what) { return Status::failure(file, what); }

}  // namespace tgahost
