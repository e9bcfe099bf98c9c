// SPDX-License-Identifier: MIT
// Everything tgatool prints goes through here: whole lines, one writer at a
// time (a batch converts on several threads), control characters of file
// names escaped, and the progress line wiped before anything else appears.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace tgatool {

enum class Verbosity { Quiet, Normal, Verbose };

// `text` with every control character written C-style (\n, \t, \r, \xHH), so
// that a file name cannot start a line of its own or move the cursor.
std::string printable(const std::string& text);

class Console {
 public:
  static Console& instance();

  void setVerbosity(Verbosity verbosity) { verbosity_ = verbosity; }
  bool quiet() const { return verbosity_ == Verbosity::Quiet; }
  bool verbose() const { return verbosity_ == Verbosity::Verbose; }

  // A line on standard output (`text` is made printable).
  void out(const std::string& text);
  // Raw text on standard output: JSON, which escapes for itself.
  void outRaw(const std::string& text);
  // "tgatool: <text>" on standard error, always.
  void error(const std::string& text);
  // "tgatool: <text>" on standard error, unless quiet.
  void note(const std::string& text);
  // "tgatool: <text>" on standard error with --verbose only.
  void detail(const std::string& text);

  // The progress line on standard error, drawn over itself; only when standard
  // error is a terminal and tgatool is not quiet. An empty text wipes it.
  bool progressShown() const;
  void progress(const std::string& text);

 private:
  Console();
  void toStderrLocked();
  void wipeLocked();
  void lineLocked(std::FILE* stream, const std::string& text);

  std::mutex mutex_;
  Verbosity verbosity_ = Verbosity::Normal;
  bool terminal_ = false;
  std::size_t progressWidth_ = 0;
};

// Milliseconds since `start`, for --verbose.
std::string elapsedSince(std::chrono::steady_clock::time_point start);

}  // namespace tgatool
