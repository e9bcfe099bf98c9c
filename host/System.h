// SPDX-License-Identifier: MIT
// The few operating-system services tgatool needs of its own: UTF-8 paths
// and command line, terminals, and files opened by UTF-8 name.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Utf8Paths.h"

namespace tgatool {

// Paths travel through tgatool as UTF-8 strings, as the library takes them;
// fopen with such a name: the library's own conversions.
using tgahost::openFile;
using tgahost::pathFromUtf8;
using tgahost::pathToUtf8;

// The command line as UTF-8 strings (on Windows taken from the wide command line).
std::vector<std::string> commandLine(int argc, char** argv);

bool stderrIsTerminal();

}  // namespace tgatool
