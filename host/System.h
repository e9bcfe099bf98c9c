// SPDX-License-Identifier: MIT
// The few operating-system services tgatool needs of its own: UTF-8 paths
// and command line, terminals, and files opened by UTF-8 name.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tgatool {

// Paths travel through tgatool as UTF-8 strings, as the library takes them.
std::filesystem::path pathFromUtf8(const std::string& utf8);
std::string pathToUtf8(const std::filesystem::path& path);

// The command line as UTF-8 strings (on Windows taken from the wide command line).
std::vector<std::string> commandLine(int argc, char** argv);

bool stderrIsTerminal();

// fopen with a UTF-8 path.
std::FILE* openFile(const std::string& path, const char* mode);

}  // namespace tgatool
