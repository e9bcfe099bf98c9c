// SPDX-License-Identifier: MIT
// tgatool check: every row of every file through the module.
#include <chrono>
#include <memory>

#include "Commands.h"
#include "Console.h"
#include "Inputs.h"
#include "Source.h"

namespace tgatool {

int runCheck(const Module& module, const CommandLine& line) {
  Console& console = Console::instance();
  int good = 0;
  int bad = 0;
  for (const std::string& file : line.files) {
    const auto start = std::chrono::steady_clock::now();
    const std::string shown = displayName(file);
    Input input;
    Status status = Input::open(file, input);
    std::unique_ptr<TgaSource> source;
    if (status) status = TgaSource::open(module, input.path(), source);
    int rows = 0;
    if (status) status = source->readAllRows(rows);
    if (status && rows != source->fullHeight()) {
      status = fileFailure(input.path(), "the module delivered " + std::to_string(rows) + " of " +
                                             std::to_string(source->fullHeight()) + " rows");
    }
    status = explainInputFailure(status, input, "TGA");
    if (status) {
      ++good;
      if (!console.quiet()) console.out(shown + ": OK");
      console.detail("checked " + shown + ": " + std::to_string(rows) + " rows in " + elapsedSince(start));
    } else {
      ++bad;
      console.out(shown + ": FAILED: " + status.what());
    }
  }
  if (line.files.size() > 1) console.note(std::to_string(good) + " OK, " + std::to_string(bad) + " failed");
  return bad > 0 ? ExitFileFailed : ExitOk;
}

}  // namespace tgatool
