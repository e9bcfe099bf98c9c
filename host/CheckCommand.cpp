// SPDX-License-Identifier: MIT
// tgatool check: every row of every file through the module.
#include <chrono>

#include "Commands.h"
#include "Console.h"
#include "Library.h"
#include "Streams.h"

namespace tgatool {

// Opens each named file, has the library run through its rows and prints a verdict per file. A
// file that fails is counted and the loop goes on, so one bad file does not hide the others, but
// it makes the exit status ExitFileFailed.
int runCheck(TgaHostModule* module, const CommandLine& line) {
  Console& console = Console::instance();
  int good = 0;
  int bad = 0;
  for (const std::string& file : line.files) {
    const auto start = std::chrono::steady_clock::now();
    const std::string shown = displayName(file);
    Reader reader;
    Status status = reader.open(module, file);
    std::int32_t rows = 0;
    // The check runs only on a reader that opened; otherwise the open's own status goes on.
    if (status) {
      TgaHostError error{};
      status = fromLibrary(tgahostReaderCheck(reader.get(), &rows, &error), error);
    }
    status = explainReaderFailure(status, reader, "TGA");
    if (status) {
      ++good;
      if (!console.quiet()) console.out(shown + ": OK");
      console.detail("checked " + shown + ": " + std::to_string(rows) + " rows in " + elapsedSince(start));
    } else {
      ++bad;
      // Printed even when quiet, unlike the OK line.
      console.out(shown + ": FAILED: " + status.what());
    }
  }
  if (line.files.size() > 1) console.note(std::to_string(good) + " OK, " + std::to_string(bad) + " failed");
  return bad > 0 ? ExitFileFailed : ExitOk;
}

}  // namespace tgatool
