// SPDX-License-Identifier: MIT
#include "System.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace tgatool {

#if defined(_WIN32)

// Supplies the arguments as UTF-8 and the terminal test, once per platform; the Windows version
// ignores its parameters and splits the process's wide command line, whose strings must be
// converted before LocalFree releases them.
std::vector<std::string> commandLine(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(tgahost::utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

#else

std::vector<std::string> commandLine(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

#endif

}  // namespace tgatool
