// SPDX-License-Identifier: MIT
// Runs the real tgatool binary and captures what it printed.
#pragma once

#include <string>
#include <vector>

namespace tooltest {

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
  std::size_t inputWritten = 0;  // bytes of RunOptions::input the program took before it closed its end
};

struct RunOptions {
  // When set, standard input is a pipe these bytes are written into (by a
  // thread of the caller's, while the program runs); otherwise it is inherited.
  const std::string* input = nullptr;
  // Standard output exactly as written (no CR LF folding on Windows): binary data.
  bool binaryOut = false;
  // Standard error on the same pipe as standard output (2>&1 | cat): both
  // come back in `out`, in the order the program wrote them; `err` is empty.
  // (On Windows both go to one file.)
  bool oneStream = false;
};

// Runs `program` with `args`; standard output and error go to files in `folder`.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                     const RunOptions& options = {});

#if !defined(_WIN32)
// The same with standard error on a pseudo-terminal, whose bytes come back
// unchanged in `err`. Exit code -1 when no pseudo-terminal can be had.
RunResult runWithTerminalStderr(const std::string& program, const std::vector<std::string>& args,
                                const std::string& folder);
#endif

}  // namespace tooltest
