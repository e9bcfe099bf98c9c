// The command line of tgatool: info, check, convert, help.
#pragma once

#include <string>
#include <vector>

#include "tga_filter.h"

namespace tgatool {

enum ExitStatus {
  ExitOk = 0,          // every file succeeded
  ExitFileFailed = 1,  // at least one file failed; each failure was reported
  ExitUsage = 2,       // the command line is wrong
  ExitModule = 3       // the module cannot be loaded, or left kernel memory or files behind
};

// Runs tgatool; args[0] is the program name. Returns the exit status.
int runTool(const std::vector<std::string>& args);

// "FIRST:COUNT" with FIRST >= 0 and COUNT >= 1.
bool parseRows(const std::string& text, int& first, int& count);

// The one-line description `info` prints, and its JSON form.
std::string describeInfo(const FileInfo& info);
std::string infoJson(const std::string& file, const FileInfo& info);
std::string jsonString(const std::string& text);

}  // namespace tgatool
