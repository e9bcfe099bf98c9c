// SPDX-License-Identifier: MIT
// The outcome of one step of tgatool: success, or a failure that names the
// file it is about and says why.
#pragma once

#include <string>

namespace tgatool {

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

 private:
  Status(std::string file, std::string what) : failed_(true), file_(std::move(file)), what_(std::move(what)) {}
  bool failed_ = false;
  std::string file_;
  std::string what_;
};

// "<file>: <what>".
inline Status fileFailure(const std::string& file, const std::string& what) { return Status::failure(file, what); }

}  // namespace tgatool
