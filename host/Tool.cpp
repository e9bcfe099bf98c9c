// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "Commands.h"
#include "Console.h"
#include "Help.h"
#include "oravik.h"

#ifndef TGATOOL_VERSION
// Carries one tgatool command from arguments to exit status. runTool wraps run, turning exhausted
// memory into a status and checking standard output once everything is printed. run answers help,
// version and usage errors before it loads a module; after that it hands the open module to the
// chosen command and ends by counting what is still held in the kernel library.
#define TGATOOL_VERSION "0"
#endif

namespace tgatool {

namespace {

int usage(const UsageError& error) {
  // With the command "info" the hint reads "Try 'tgatool info --help'."; with none, the separating
  // space is dropped too.
  std::fprintf(stderr, "tgatool: %s\nTry 'tgatool %s%s--help'.\n", printable(error.message).c_str(),
               error.command.c_str(), error.command.empty() ? "" : " ");
  return ExitUsage;
}

int run(const std::vector<std::string>& args) {
  CommandLine line;
  if (const auto error = parseCommandLine(args, line)) return usage(*error);
  Console::instance().setVerbosity(line.verbosity);
  if (line.command == "help") {
    const std::vector<std::string>& topics = helpTopics();
    const bool known = line.files.empty() || std::find(topics.begin(), topics.end(), line.files[0]) != topics.end();
    if (line.files.size() > 1 || !known) {
      std::string list;
      for (const std::string& topic : topics) list += (list.empty() ? "" : ", ") + topic;
      return usage(UsageError{"help takes one of: " + list, ""});
    }
    std::fputs(helpFor(line.files.empty() ? std::string() : line.files[0]).c_str(), stdout);
    return ExitOk;
  }
  if (line.help) {
    std::fputs(helpFor(line.command).c_str(), stdout);
    return ExitOk;
  }
  if (line.version) {
    // As GNU tools print it: the program, its package and version, then the
    // copyright and the licence.
    std::printf("tgatool (tgafilter) %s\nCopyright (c) 2026 the tgafilter authors.\n"
                "License MIT: <https://opensource.org/licenses/MIT>.\n"
                "This is free software: you are free to change and redistribute it.\n"
                "There is NO WARRANTY, to the extent permitted by law.\n",
                TGATOOL_VERSION);
    return ExitOk;
  }
  if (line.command.empty()) {
    // Without a command the help is an error message, so it goes to standard error and standard
    // output stays empty.
    std::fputs(helpFor("").c_str(), stderr);
    return ExitUsage;
  }
  // Past this check the commands other than convert can rely on files[0] being there.
  if (line.command != "convert" && line.files.empty()) {
    return usage(UsageError{line.command + " needs at least one file", line.command});
  }

  // Without --plugin: the first module found beside tgatool, beside the
  // library, then in the installed plug-in folder.
  TgaHostModule* opened = nullptr;
  TgaHostError error;
  if (tgahostOpenModule(line.plugin.empty() ? nullptr : line.plugin.c_str(), &opened, &error) != TGAHOST_OK) {
    Console::instance().error(std::string("cannot load the module ") + error.message);
    return ExitModule;
  }
  // The module is closed on every way out from here, including a bad_alloc that unwinds to
  // runTool.
  const std::unique_ptr<TgaHostModule, void (*)(TgaHostModule*)> module(opened, tgahostCloseModule);
  const std::string modulePath = tgahostModulePath(module.get());

  int status = ExitOk;
  if (line.command == "info") status = runInfo(module.get(), line);
  if (line.command == "check") status = runCheck(module.get(), line);
  if (line.command == "convert") status = runConvert(module.get(), line);
  if (line.command == "thumbnail") status = runThumbnail(module.get(), line);

  // tgatool allocates no kernel memory of its own and closes what it opens:
  // anything left is the module's, and a fault worth reporting.
  const int blocks = oravikLiveBlocks();
  const int files = oravikOpenFiles();
  if (blocks != 0 || files != 0) {
    Console::instance().error("the module " + modulePath + " left " + std::to_string(blocks) + " kernel blocks and " +
                              std::to_string(files) + " files open");
    // This replaces the command's own result, even a failure.
    status = ExitModule;
  }
  return status;
}

}  // namespace

int runTool(const std::vector<std::string>& args) {
  int status = ExitOk;
  try {
    status = run(args);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "tgatool: out of memory\n");
    status = ExitFileFailed;
  }
  // Output is buffered, so a write error may surface only at this flush; ferror also catches one
  // from an earlier write. Help sent to a full device thus ends with ExitFileFailed.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "tgatool: cannot write to standard output\n");
    // A failure already recorded keeps its more specific status.
    if (status == ExitOk) status = ExitFileFailed;
  }
  return status;
}

}  // namespace tgatool
