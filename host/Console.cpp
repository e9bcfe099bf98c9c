// SPDX-License-Identifier: MIT
#include "Console.h"

#include <cstdio>

#include "System.h"

namespace tgatool {

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  static const char digits[] = "0123456789abcdef";
  auto escape = [&](unsigned char byte) {
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 15];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    // The C1 controls (U+0080 to U+009F, UTF-8 C2 80 to C2 9F) act on a
    // terminal as the C0 ones do (U+009B starts a control sequence): both bytes escaped.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        escape(byte);
        escape(next);
        ++i;
        continue;
      }
    }
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: escape(byte);
    }
  }
  return out;
}

Console& Console::instance() {
  static Console console;
  return console;
}

Console::Console() : terminal_(stderrIsTerminal()) {}

// Standard output is buffered when it is not a terminal; what it holds goes
// out before anything on standard error, so that a log of both streams
// (2>&1) has every line where it happened.
void Console::toStderrLocked() { std::fflush(stdout); }

void Console::wipeLocked() {
  if (progressWidth_ == 0) return;
  toStderrLocked();
  std::fprintf(stderr, "\r%s\r", std::string(progressWidth_, ' ').c_str());
  std::fflush(stderr);
  progressWidth_ = 0;
}

void Console::lineLocked(std::FILE* stream, const std::string& text) {
  wipeLocked();
  const std::string line = text + '\n';
  if (stream == stderr) toStderrLocked();
  std::fwrite(line.data(), 1, line.size(), stream);
  if (stream == stderr) std::fflush(stderr);
}

void Console::out(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  lineLocked(stdout, printable(text));
}

void Console::outRaw(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void Console::error(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  lineLocked(stderr, "tgatool: " + printable(text));
}

void Console::note(const std::string& text) {
  if (quiet()) return;
  error(text);
}

void Console::detail(const std::string& text) {
  if (!verbose()) return;
  error(text);
}

bool Console::progressShown() const { return terminal_ && !quiet(); }

void Console::progress(const std::string& text) {
  if (!progressShown()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  wipeLocked();
  if (text.empty()) return;
  const std::string shown = printable(text);
  toStderrLocked();
  std::fprintf(stderr, "\r%s", shown.c_str());
  std::fflush(stderr);
  progressWidth_ = shown.size();
}

std::string elapsedSince(std::chrono::steady_clock::time_point start) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(micros) / 1000.0);
  return text;
}

}  // namespace tgatool
