// Runs the real tgatool binary and captures what it printed.
#pragma once

#include <string>
#include <vector>

namespace tooltest {

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args`; standard output and error go to files in `folder`.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder);

#if !defined(_WIN32)
// The same with standard error on a pseudo-terminal, whose bytes come back
// unchanged in `err`. Exit code -1 when no pseudo-terminal can be had.
RunResult runWithTerminalStderr(const std::string& program, const std::vector<std::string>& args,
                                const std::string& folder);
#endif

}  // namespace tooltest
