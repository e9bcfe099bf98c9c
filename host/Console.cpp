// SPDX-License-Identifier: MIT
#include "Console.h"

#include <cstdio>

#include "System.h"

namespace tgatool {

namespace {

// The bytes of the well-formed UTF-8 character at `at` (2 to 4), or 0.
std::size_t utf8SequenceLength(const std::string& text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  else return 0;
  if (lead == 0xE0) low = 0xA0;   // no overlong forms
  if (lead == 0xED) high = 0x9F;  // no surrogates
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

}  // namespace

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
    if (byte >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, i);
      // The C1 controls (U+0080 to U+009F, UTF-8 C2 80 to C2 9F) act on a
      // terminal as the C0 ones do (U+009B starts a control sequence): both bytes escaped.
      const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
      if (length > 0 && !c1) {
        out.append(text, i, length);
        i += length - 1;
        continue;
      }
      if (c1) {
        escape(byte);
        escape(static_cast<unsigned char>(text[i + 1]));
        ++i;
        continue;
      }
      // A byte of no UTF-8 character: one of 0x80 to 0x9F is a C1 control
      // to a terminal that reads bytes (0x9B a control sequence); others pass.
      if (byte <= 0x9F) escape(byte);
      else out += c;
      continue;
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
