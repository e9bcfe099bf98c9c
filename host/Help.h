// SPDX-License-Identifier: MIT
// The help of tgatool, also the source of its manual page. CLI11 lays it out
// from the command line's own definitions (Cli.cpp): the usage, the options
// and their descriptions, the commands; here are the formatter and the prose
// around them.
#pragma once

#include <memory>
#include <string>

namespace CLI {
class App;
class FormatterBase;
}  // namespace CLI

namespace tgatool {

// The words around one command's options.
struct HelpText {
  const char* usage;        // the "Usage:" lines, without "Usage: "
  const char* summary;      // the command's entry in the tool's list of commands
  const char* description;  // what the command does, before its options
  const char* footer;       // after the options
};

// The group of options a help leaves out (each command's copy of the tool's
// options). Not the empty group: CLI11 gives options there no name, and its
// messages would name none.
inline constexpr const char* kUnlistedGroup = "unlisted";

// The texts of "info", "check", "convert", "help", or of the tool for "".
const HelpText& helpText(const std::string& command);

// The formatter that lays out every help of tgatool from those texts.
std::shared_ptr<CLI::FormatterBase> helpFormatter();

// Every help of the tool, laid out for help2man ("tgatool help all").
std::string manualText(const CLI::App& tool);

// The help of `command` ("info", "check", "convert"), or of the tool for
// anything else; "all" gives every text, one after another (for the manual
// page). Built from the command line's definitions (Cli.cpp).
std::string helpFor(const std::string& command);

}  // namespace tgatool
