// SPDX-License-Identifier: MIT
// The commands of tgatool: info, check and convert, each in a file of its
// own, and runTool, which reads the command line and runs one of them.
#pragma once

#include <string>
#include <vector>

#include "Cli.h"
#include "tgahost.h"

namespace tgatool {

enum ExitStatus {
  ExitOk = 0,          // every file succeeded
  ExitFileFailed = 1,  // at least one file failed; each failure was reported
  ExitUsage = 2,       // the command line is wrong
  ExitModule = 3       // the module cannot be loaded, or left kernel memory or files behind
};

// Runs tgatool; args[0] is the program name. Returns the exit status.
int runTool(const std::vector<std::string>& args);

int runInfo(TgaHostModule* module, const CommandLine& line);
int runCheck(TgaHostModule* module, const CommandLine& line);
int runConvert(TgaHostModule* module, const CommandLine& line);
int runThumbnail(TgaHostModule* module, const CommandLine& line);

}  // namespace tgatool
