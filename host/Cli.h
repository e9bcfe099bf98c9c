// SPDX-License-Identifier: MIT
// The command line of tgatool, read with CLI11 into one record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Console.h"
#include "Library.h"

namespace tgatool {

struct CommandLine {
  std::string plugin;
  std::string command;  // info, check, convert, thumbnail, help; empty when none was given
  std::vector<std::string> files;
  bool help = false;
  bool version = false;
  bool json = false;  // info
  bool scan = false;  // info
  bool longInfo = false;  // info --long
  Verbosity verbosity = Verbosity::Normal;
  int jobs = 0;  // convert --to: 0 for one per processor
  bool noClobber = false;
  bool sync = false;  // convert --sync: each output flushed to stable storage before it is committed
  std::optional<std::string> to;
  std::optional<std::string> outDir;
  // convert's --depth, --rle/--no-rle, --rows, --alpha and --no-extension, in
  // the library's terms; the rest (files, progress, -n, --sync) the command adds.
  TgaHostConvertOptions convert{};
  // convert IN - : the output goes to standard output
  bool toStandardOutput() const { return command == "convert" && files.size() == 2 && files[1] == "-"; }
};

struct UsageError {
  std::string message;
  std::string command;  // whose help the message points to; empty for the tool's
};

// Reads args (args[0] is the program name); nullopt when they make sense,
// including the checks across options (contradictions, what goes with what).
std::optional<UsageError> parseCommandLine(const std::vector<std::string>& args, CommandLine& line);

// What "tgatool help TOPIC" takes: every command, and "all".
const std::vector<std::string>& helpTopics();

// "FIRST:COUNT" with FIRST >= 0 and COUNT >= 1.
bool parseRows(const std::string& text, int& first, int& count);

}  // namespace tgatool
