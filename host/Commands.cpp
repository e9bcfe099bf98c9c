/*
 * Turns an argument list into an exit status by way of an info, check or convert run over the
 * module. runTool wraps run, which parses the arguments into a CommandLine, answers help, version
 * and usage errors at once, and loads the module only after those. The chosen handler then goes
 * through the files, keeps going after a file fails, and folds the failures into a single status.
 * Last, run compares the kernel's block and file counters with zero, and runTool flushes standard
 * output, so either step can still turn a success into a failure.
 */
#include "Commands.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "Convert.h"
#include "Messages.h"
#include "Module.h"
#include "Platform.h"
#include "Png.h"
#include "Source.h"
#include "oravik.h"

#ifndef TGATOOL_VERSION
// Fallback when the build does not define the version. The macro has to be a string literal,
// because run prints it with %s.
#define TGATOOL_VERSION "0"
#endif

namespace tgatool {

namespace {

// Goes to standard output when help is asked for, but to standard error with ExitUsage when no
// command was given. The exit statuses listed at the end are the ExitStatus values and have to
// change with them.
const char kToolHelp[] =
    "Usage: tgatool [--plugin PATH] COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Inspects, checks and converts TGA files through the tgafilter module.\n"
    "\n"
    "Commands:\n"
    "  info FILE...          describe each file as the module reads it (--json for JSON)\n"
    "  check FILE...         load every row of each file and report OK or what is wrong\n"
    "  convert IN OUT        convert TGA to PNG, PNG to TGA, or TGA to TGA\n"
    "  convert --to png|tga [--out-dir DIR] FILE...\n"
    "                        convert several files\n"
    "  help [COMMAND]        show the help of a command\n"
    "\n"
    "Options:\n"
    "  --plugin PATH         load the module from PATH (default: tgafilter beside\n"
    "                        tgatool, then the installed plug-in folder)\n"
    "  -h, --help            show this help (after a command: that command's help)\n"
    "  --version             print the version\n"
    "\n"
    "Exit status: 0 when every file succeeded, 1 when a file failed, 2 when the\n"
    "command line is wrong, 3 when the module cannot be loaded or misbehaves.\n";

// The "error" and "result" members promised here are spelled out by hand in runInfo, so a rename
// has to be made in both places.
const char kInfoHelp[] =
    "Usage: tgatool info [--json] FILE...\n"
    "\n"
    "Prints what the module's information query says about each file: size,\n"
    "bits per pixel, uncompressed or Run Length, orientation, color order and\n"
    "the bytes the image takes in memory (rows padded to 4 bytes).\n"
    "\n"
    "Options:\n"
    "  --json                print a JSON array, one object per file; a file that\n"
    "                        fails has \"error\" and \"result\" members instead\n"
    "\n"
    "A file the module does not read is reported on standard error, and the exit\n"
    "status is then 1.\n";

// The two line formats quoted here are the ones runCheck prints; scripts may match on them, so
// keep text and code the same.
const char kCheckHelp[] =
    "Usage: tgatool check FILE...\n"
    "\n"
    "Loads every row of every file through the module and prints one line per\n"
    "file: \"FILE: OK\", or \"FILE: FAILED: reason\" (cannot open, not a TGA file\n"
    "the module reads, bad header, file ends early, out of memory, ...).\n"
    "The exit status is 0 only when every file loaded.\n";

// The depths, the FIRST:COUNT form and the two extensions are enforced by parse, parseRows and
// validateConvert; a new choice needs a change there as well as here.
const char kConvertHelp[] =
    "Usage: tgatool convert IN OUT [OPTIONS]\n"
    "       tgatool convert --to png|tga [--out-dir DIR] [OPTIONS] FILE...\n"
    "\n"
    "The formats come from the file extensions, .tga or .png.\n"
    "  TGA to PNG   the PNG is gray, palette, RGB or RGBA, whichever loses nothing.\n"
    "               16-bit pixels are read as 5-5-5 (bit 15 is ignored), except in\n"
    "               16-bit gray-scale files: a gray and an alpha byte per pixel.\n"
    "               A 32-bit image whose alpha is 0 everywhere is written opaque:\n"
    "               many older files leave the alpha byte unused. The same holds\n"
    "               for a color map of 32-bit entries; otherwise its alpha is kept.\n"
    "  PNG to TGA   any PNG (palette, gray, gray+alpha, RGB, RGBA; 16-bit channels\n"
    "               are reduced to 8). By default palette and gray images become\n"
    "               8-bit files with a palette, RGB 24-bit, images with alpha 32-bit.\n"
    "  TGA to TGA   loads and saves again, to change the depth or the compression.\n"
    "\n"
    "Options:\n"
    "  --rle, --no-rle       TGA output: Run Length or uncompressed (default: as the\n"
    "                        input TGA; uncompressed for a PNG input)\n"
    "  --depth 8|16|24|32    TGA output: bits per pixel (default: as the input TGA,\n"
    "                        but 32 for 16-bit gray-scale, which a 16-bit output\n"
    "                        would turn into 5-5-5 color; as above for a PNG).\n"
    "                        16 packs colors to 5-5-5; 8, 16 and 24 drop alpha;\n"
    "                        8 builds a palette and refuses an image of more\n"
    "                        than 256 colors rather than lose any\n"
    "  --rows FIRST:COUNT    convert only COUNT rows from row FIRST (0 is the top)\n"
    "  --to png|tga          several inputs: the output format\n"
    "  --out-dir DIR         several inputs: the folder for the outputs (default:\n"
    "                        beside each input); an output never replaces an input\n"
    "                        or another output of the same run\n"
    "\n"
    "Each output is written under a temporary name in its folder and renamed when\n"
    "complete, so a failed conversion leaves no output behind. With several inputs\n"
    "a progress line is shown on standard error when it is a terminal.\n";

// A wrong command line, carried back to run as a value instead of being printed where it is found.
// command selects the help that usage points to; when empty, that is the general help.
struct UsageError {
  std::string message;
  std::string command;
};

// Filled by parse and only read afterwards. Whether `to` is set decides how convert reads `files`:
// set, every entry is an input; unset, there are exactly two entries, the input and then the
// output.
struct CommandLine {
  std::string plugin;
  std::string command;
  std::vector<std::string> files;
  bool help = false;
  bool version = false;
  bool json = false;
  std::optional<std::string> to;
  std::optional<std::string> outDir;
  ConvertOptions convert;
};

// Any other name, including "help" and the empty string, gets the general help, so callers can
// pass line.command without checking it.
const char* helpFor(const std::string& command) {
  if (command == "info") return kInfoHelp;
  if (command == "check") return kCheckHelp;
  if (command == "convert") return kConvertHelp;
  return kToolHelp;
}

// A name accepted here also needs a branch in run and in helpFor. Without the branch in run, the
// command would load the module, do nothing and exit with 0.
bool knownCommand(const std::string& command) {
  return command == "info" || command == "check" || command == "convert" || command == "help";
}

// The whole text has to be a decimal number: "8x" fails because parsing stops before the end, and
// a value too large for int fails with an error code. Leading blanks and a plus sign are refused
// too. A minus sign is accepted, so callers check the range themselves.
bool parseNumber(const std::string& text, int& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto [stop, error] = std::from_chars(begin, end, value);
  return error == std::errc() && stop == end && !text.empty();
}

// Parses the arguments; nullopt when they are fine.
std::optional<UsageError> parse(const std::vector<std::string>& args, CommandLine& line) {
  // Set by "--", after which arguments starting with a dash count as names, so a file called
  // "-x.tga" can be given.
  bool optionsDone = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The first argument that is not an option is the command and all later ones are files. A lone
    // "-" and an empty argument count as names here, which also keeps arg[0] from being read on an
    // empty string.
    if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
      if (line.command.empty()) {
        if (!knownCommand(arg)) return UsageError{"unknown command '" + arg + "'", ""};
        line.command = arg;
      } else {
        line.files.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    // Only arguments with two dashes are split at the first equals sign: "--depth=16" gives the
    // name "--depth" and the value "16". "-h=1" stays whole and ends up as an unknown option.
    if (const std::size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    const bool takesValue =
        name == "--plugin" || name == "--depth" || name == "--rows" || name == "--to" || name == "--out-dir";
    // Without an equals sign the next argument is taken as the value whatever it looks like, even
    // if it starts with a dash. The ++i keeps the loop from reading it again as a file.
    if (takesValue && !value) {
      if (i + 1 >= args.size()) return UsageError{name + " needs a value", line.command};
      value = args[++i];
    }
    if (!takesValue && value) return UsageError{name + " takes no value", line.command};

    const std::string& command = line.command;
    // Also serves options that exist but belong to another command, as in "unknown option --depth
    // for info". Since command is still empty before the command word, "--json info x.tga" is
    // refused as well: such options have to follow their command.
    auto misplaced = [&]() {
      return UsageError{"unknown option " + name + (command.empty() ? "" : " for " + command), command};
    };
    if (name == "-h" || name == "--help") {
      line.help = true;
    } else if (name == "--version" && command.empty()) {
      // Accepted only ahead of the command; after one it falls through to misplaced().
      line.version = true;
    } else if (name == "--plugin") {
      line.plugin = *value;
    } else if (name == "--json") {
      if (command != "info") return misplaced();
      line.json = true;
    } else if (name == "--rle" || name == "--no-rle") {
      if (command != "convert") return misplaced();
      // rle stays unset when neither option is given, which differs from false: validateConvert
      // uses that to tell whether a TGA option was used. If both are given, the last one wins.
      line.convert.rle = name == "--rle";
    } else if (name == "--depth") {
      if (command != "convert") return misplaced();
      int depth = 0;
      // Only these four depths get through, so 0 in convert.depth is free to mean that no depth
      // was asked for.
      if (!parseNumber(*value, depth) || (depth != 8 && depth != 16 && depth != 24 && depth != 32)) {
        return UsageError{"--depth must be 8, 16, 24 or 32, not '" + *value + "'", command};
      }
      line.convert.depth = depth;
    } else if (name == "--rows") {
      if (command != "convert") return misplaced();
      if (!parseRows(*value, line.convert.firstRow, line.convert.rowCount)) {
        return UsageError{"--rows wants FIRST:COUNT (FIRST from 0, COUNT from 1), not '" + *value + "'", command};
      }
      line.convert.rowsGiven = true;
    } else if (name == "--to") {
      if (command != "convert") return misplaced();
      // The value is checked strictly because runConvert uses it as the file extension of the
      // outputs.
      if (*value != "png" && *value != "tga") return UsageError{"--to must be png or tga, not '" + *value + "'", command};
      line.to = *value;
    } else if (name == "--out-dir") {
      if (command != "convert") return misplaced();
      line.outDir = *value;
    } else {
      return misplaced();
    }
  }
  return std::nullopt;
}

// Checks what depends on several arguments together, and so has to wait until parse has seen them
// all. It runs before the module is loaded, so a contradiction is a usage error even when there is
// no module.
std::optional<UsageError> validateConvert(const CommandLine& line) {
  const bool tgaOptions = line.convert.depth != 0 || line.convert.rle.has_value();
  if (line.to) {
    if (line.files.empty()) return UsageError{"convert --to needs at least one input file", "convert"};
    if (*line.to == "png" && tgaOptions) {
      return UsageError{"--depth, --rle and --no-rle apply to TGA output only", "convert"};
    }
    // The batch form leaves here without looking at the input extensions; an input of unknown
    // format is left to convertFile and fails alone, not the whole run.
    return std::nullopt;
  }
  if (line.outDir) return UsageError{"--out-dir goes with --to", "convert"};
  if (line.files.size() != 2) {
    return UsageError{"convert wants an input and an output (or --to with several inputs)", "convert"};
  }
  for (const std::string& file : line.files) {
    if (formatOf(file) == FileFormat::Unknown) {
      return UsageError{"cannot tell the format of '" + file + "' (the name should end in .tga or .png)", "convert"};
    }
  }
  // Only the output counts: depth and compression are allowed for PNG to TGA and refused for TGA
  // to PNG.
  if (formatOf(line.files[1]) == FileFormat::Png && tgaOptions) {
    return UsageError{"--depth, --rle and --no-rle apply to TGA output only", "convert"};
  }
  return std::nullopt;
}

void report(const Status& status) { std::fprintf(stderr, "tgatool: %s\n", status.message().c_str()); }

// The module's own name for the compression is used only for Run Length files. It is read up to
// the first zero or the end of the field, and each unit outside ASCII becomes a question mark. An
// empty name falls back to "Run Length".
std::string compressionOf(const FileInfo& info) {
  if (info.format != FormatTgaRle) return "uncompressed";
  std::string name;
  for (char16_t c : info.compressionName) {
    if (c == 0) break;
    name += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return name.empty() ? "Run Length" : name;
}

// Any value other than OrientationTopDown is shown as bottom-up.
const char* orientationOf(const FileInfo& info) {
  return info.orientation == OrientationTopDown ? "top-down" : "bottom-up";
}

const char* colorOrderOf(const FileInfo& info) {
  return info.colorOrder == ColorOrderPalette ? "color-mapped" : "direct color";
}

// With --json everything is collected and printed at the end, so standard output gets one complete
// array, and a failed file becomes an object in it instead of a message on standard error. In text
// mode good files go to standard output as they are read and failures to standard error.
int runInfo(const Module& module, const CommandLine& line) {
  bool failed = false;
  std::string json = "[";
  for (std::size_t i = 0; i < line.files.size(); ++i) {
    const std::string& file = line.files[i];
    FileInfo info{};
    const std::int32_t result = queryTgaFile(module, file, info);
    if (result != ResultSuccess) failed = true;
    if (line.json) {
      // The separator goes before each object, not after it, so there is no trailing comma. run
      // guarantees at least one file.
      json += i == 0 ? "\n  " : ",\n  ";
      if (result == ResultSuccess) {
        json += infoJson(file, info);
      } else {
        json += "{\"file\": " + jsonString(file) + ", \"error\": " + jsonString(moduleFailure(file, result).what()) +
                ", \"result\": " + std::to_string(result) + "}";
      }
    } else if (result == ResultSuccess) {
      std::printf("%s: %s\n", file.c_str(), describeInfo(info).c_str());
    } else {
      report(moduleFailure(file, result));
    }
  }
  if (line.json) std::printf("%s\n]\n", json.c_str());
  return failed ? ExitFileFailed : ExitOk;
}

// Verdicts of both kinds go to standard output, one line per file in the order given. The source
// is local to the loop body, so each file is closed before the next is opened.
int runCheck(const Module& module, const CommandLine& line) {
  bool failed = false;
  for (const std::string& file : line.files) {
    std::unique_ptr<TgaSource> source;
    Status status = TgaSource::open(module, file, source);
    int rows = 0;
    // source may be used only after open succeeded, hence the chain of status tests here and
    // below.
    if (status) status = source->readAllRows(rows);
    // A read that reports success is still a failure when rows are missing: 90 rows of a 100-row
    // image give "the module delivered 90 of 100 rows".
    if (status && rows != source->fullHeight()) {
      status = fileFailure(file, "the module delivered " + std::to_string(rows) + " of " +
                                     std::to_string(source->fullHeight()) + " rows");
    }
    if (status) {
      std::printf("%s: OK\n", file.c_str());
    } else {
      failed = true;
      std::printf("%s: FAILED: %s\n", file.c_str(), status.what().c_str());
    }
  }
  return failed ? ExitFileFailed : ExitOk;
}

// Shows "[2/5] name" on standard error, overwriting itself with a carriage return and never ending
// the line. Anything else written to the terminal needs a clear() first; the destructor wipes what
// is left.
class Progress {
 public:
  explicit Progress(std::size_t total) : total_(total), shown_(total > 0 && stderrIsTerminal()) {}
  ~Progress() { clear(); }
  void step(std::size_t index, const std::string& file) {
    if (!shown_) return;
    clear();
    std::string text("[");
    text += std::to_string(index + 1);
    text += '/';
    text += std::to_string(total_);
    text += "] ";
    text += file;
    std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    width_ = text.size();
  }
  void clear() {
    if (!shown_ || width_ == 0) return;
    // Blanks out the old text before returning to column one, or the tail of a long name would
    // stay visible behind a shorter one. The width is counted in bytes, which for UTF-8 names can
    // exceed the columns used and then only adds blanks.
    std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(stderr);
    width_ = 0;
  }

 private:
  std::size_t total_;
  bool shown_;
  std::size_t width_ = 0;
};

// equivalent() compares the files themselves and so sees through links, but it fails when one does
// not exist, as is usual for an output. The comparison of absolute, normalized names then decides.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (std::filesystem::equivalent(pathFromUtf8(a), pathFromUtf8(b), error)) return true;
  return std::filesystem::absolute(pathFromUtf8(a), error).lexically_normal() ==
         std::filesystem::absolute(pathFromUtf8(b), error).lexically_normal();
}

// One name for the spellings of a path: absolute, normalized, with the
// symbolic links that exist resolved.
std::filesystem::path pathKey(const std::string& file) {
  std::error_code error;
  // weakly_canonical works for outputs not yet written: it resolves the part of the path that
  // exists and normalizes the rest. The purely lexical form is used only when that fails.
  std::filesystem::path key = std::filesystem::weakly_canonical(pathFromUtf8(file), error);
  if (error) key = std::filesystem::absolute(pathFromUtf8(file), error).lexically_normal();
  return key;
}

int runConvert(const Module& module, const CommandLine& line) {
  if (!line.to) {
    const Status status = convertFile(module, line.files[0], line.files[1], line.convert);
    if (status) return ExitOk;
    report(status);
    return ExitFileFailed;
  }
  namespace fs = std::filesystem;
  if (line.outDir) {
    std::error_code error;
    // Tested once before the loop, so a wrong folder gives one message instead of one per file.
    // The folder is not created.
    if (!fs::is_directory(pathFromUtf8(*line.outDir), error)) {
      report(fileFailure(*line.outDir, "no such folder"));
      return ExitFileFailed;
    }
  }
  const std::string extension = "." + *line.to;
  // No output may replace an input that is still to be read, nor an output of
  // this run: each would lose a file and still report success.
  std::map<fs::path, std::size_t> inputs;
  // Every input is entered before the first conversion, so an output is also checked against
  // inputs that come later. For an input named twice, emplace keeps the first index.
  for (std::size_t i = 0; i < line.files.size(); ++i) inputs.emplace(pathKey(line.files[i]), i);
  std::map<fs::path, std::size_t> outputs;
  bool failed = false;
  Progress progress(line.files.size());
  for (std::size_t i = 0; i < line.files.size(); ++i) {
    const std::string& input = line.files[i];
    progress.step(i, input);
    const fs::path in = pathFromUtf8(input);
    const fs::path folder = line.outDir ? pathFromUtf8(*line.outDir) : in.parent_path();
    // The extension is added to the stem as text, so "a.b.tga" becomes "a.b.png". For an input
    // without a folder, parent_path is empty and the output is a plain relative name too.
    const std::string output = pathToUtf8(folder / pathFromUtf8(pathToUtf8(in.stem()) + extension));
    const fs::path key = pathKey(output);
    const auto replacedInput = inputs.find(key);
    // The output name is claimed even if this file is then refused or fails. With --to png
    // --out-dir out, a/x.tga and b/x.tga both lead to out/x.png: the second finds the name taken,
    // and `earlier` gives the index of the first for the message.
    const auto [earlier, fresh] = outputs.emplace(key, i);
    Status status;
    // The order of the tests picks the clearest message: an output equal to its own input would
    // often also be found in `inputs`. convertFile is reached only when all three tests pass.
    if (sameFile(input, output)) {
      status = fileFailure(input, "the output would replace the input; choose --out-dir");
    } else if (replacedInput != inputs.end()) {
      status = fileFailure(input, "its output " + output + " would replace the input " +
                                      line.files[replacedInput->second] + "; choose --out-dir");
    } else if (!fresh) {
      status = fileFailure(input, "its output " + output + " is also the output of " + line.files[earlier->second] +
                                      "; convert them apart");
    } else {
      status = convertFile(module, input, output, line.convert);
    }
    if (!status) {
      failed = true;
      // The progress line has to go first, or the message would be appended to it.
      progress.clear();
      report(status);
    }
  }
  return failed ? ExitFileFailed : ExitOk;
}

// The hint names the command when there is one: "Try 'tgatool convert --help'." as against "Try
// 'tgatool --help'.".
int usage(const UsageError& error) {
  std::fprintf(stderr, "tgatool: %s\nTry 'tgatool %s%s--help'.\n", error.message.c_str(), error.command.c_str(),
               error.command.empty() ? "" : " ");
  return ExitUsage;
}

// The first candidate that exists, or the first one (for the error message).
std::string findModule() {
  const std::vector<std::string> candidates = defaultModuleCandidates();
  for (const std::string& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(pathFromUtf8(candidate), error)) return candidate;
  }
  // Relies on defaultModuleCandidates returning at least one path.
  return candidates.front();
}

// The order of the steps matters: help and version come before the file checks, so "tgatool
// convert --help" works without files, and all of them come before the module is loaded, so they
// work without one. An error from parse wins over --help.
int run(const std::vector<std::string>& args) {
  CommandLine line;
  if (const auto error = parse(args, line)) return usage(*error);
  if (line.command == "help") {
    if (line.files.size() > 1 || (line.files.size() == 1 && !knownCommand(line.files[0]))) {
      return usage(UsageError{"help takes one of: info, check, convert", ""});
    }
    std::fputs(helpFor(line.files.empty() ? std::string() : line.files[0]), stdout);
    return ExitOk;
  }
  if (line.help) {
    std::fputs(helpFor(line.command), stdout);
    return ExitOk;
  }
  if (line.version) {
    std::printf("tgatool %s\n", TGATOOL_VERSION);
    return ExitOk;
  }
  if (line.command.empty()) {
    std::fputs(kToolHelp, stderr);
    return ExitUsage;
  }
  if (line.command != "convert" && line.files.empty()) {
    return usage(UsageError{line.command + " needs at least one file", line.command});
  }
  if (line.command == "convert") {
    if (const auto error = validateConvert(line)) return usage(*error);
  }

  // An explicit --plugin path is used as it stands, with no fallback to the default places if it
  // fails to load.
  const std::string modulePath = line.plugin.empty() ? findModule() : line.plugin;
  Module module;
  std::string reason;
  if (!module.open(modulePath, reason)) {
    std::fprintf(stderr, "tgatool: cannot load the module %s: %s\n", modulePath.c_str(), reason.c_str());
    return ExitModule;
  }

  int status = ExitOk;
  // Help and an empty command have returned by now and parse refuses unknown names, so exactly one
  // of the three runs.
  if (line.command == "info") status = runInfo(module, line);
  if (line.command == "check") status = runCheck(module, line);
  if (line.command == "convert") status = runConvert(module, line);

  // tgatool allocates no kernel memory of its own and closes what it opens:
  // anything left is the module's, and a fault worth reporting.
  const int blocks = oravikLiveBlocks();
  const int files = oravikOpenFiles();
  if (blocks != 0 || files != 0) {
    std::fprintf(stderr, "tgatool: the module %s left %d kernel blocks and %d files open\n", modulePath.c_str(), blocks,
                 files);
    status = ExitModule;
  }
  return status;
}

// Appends the inside of a JSON string; jsonString adds the quotes. File names can hold arbitrary
// bytes, so those that cannot be passed on are replaced, not copied into the output.
void appendUtf8Escaped(std::string& out, const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // Pass a well-formed UTF-8 sequence through; anything else becomes U+FFFD.
      const std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
      // The length test comes first, so a sequence cut off by the end of the text is not read past
      // it. A two-byte lead C3 followed by A9 is copied whole; C3 as the last byte is replaced.
      bool valid = length != 0 && i + length <= size;
      for (std::size_t k = 1; valid && k < length; ++k) valid = (bytes[i + k] & 0xC0) == 0x80;
      if (valid) {
        out.append(text, i, length);
        i += length;
      } else {
        out += "\\ufffd";
        // Skips one byte only, so that a good character right after a bad byte is still found.
        ++i;
      }
    }
  }
}

}  // namespace

// "10:5" gives first 10 and count 5, that is rows 10 to 14. Text such as "1:2:3" fails, since the
// part after the first colon is not a number. first and count are written only on success. Whether
// the rows fit the image cannot be known here.
bool parseRows(const std::string& text, int& first, int& count) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  int a = 0;
  int b = 0;
  if (!parseNumber(text.substr(0, colon), a) || !parseNumber(text.substr(colon + 1), b)) return false;
  if (a < 0 || b < 1) return false;
  first = a;
  count = b;
  return true;
}

// Gives, for instance, "640 x 480, 24 bits, uncompressed, bottom-up, direct color, 921600 bytes in
// memory", where 640 * 3 * 480 = 921600.
std::string describeInfo(const FileInfo& info) {
  return std::to_string(info.width) + " x " + std::to_string(info.height) + ", " + std::to_string(info.bitsPerPixel) +
         " bits, " + compressionOf(info) + ", " + orientationOf(info) + ", " + colorOrderOf(info) + ", " +
         std::to_string(info.imageBytes) + " bytes in memory";
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  appendUtf8Escaped(out, text);
  out += '"';
  return out;
}

// Text goes through jsonString and numbers are written bare. format and colorOrder are the
// module's raw numbers, unlike the words describeInfo prints. There is no newline or comma at the
// end, as runInfo places those.
std::string infoJson(const std::string& file, const FileInfo& info) {
  return "{\"file\": " + jsonString(file) + ", \"width\": " + std::to_string(info.width) +
         ", \"height\": " + std::to_string(info.height) + ", \"bitsPerPixel\": " + std::to_string(info.bitsPerPixel) +
         ", \"compression\": " + jsonString(compressionOf(info)) + ", \"format\": " + std::to_string(info.format) +
         ", \"orientation\": " + jsonString(orientationOf(info)) +
         ", \"colorOrder\": " + std::to_string(info.colorOrder) + ", \"imageBytes\": " + std::to_string(info.imageBytes) +
         "}";
}

// The outermost layer: running out of memory becomes a message and ExitFileFailed instead of an
// uncaught exception.
int runTool(const std::vector<std::string>& args) {
  int status = ExitOk;
  try {
    status = run(args);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tgatool: out of memory\n");
    status = ExitFileFailed;
  }
  // Standard output may be buffered, so a full disk or closed pipe can show up only at this flush;
  // ferror catches a write that failed earlier. Only ExitOk is replaced, so a more specific status
  // survives.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "tgatool: cannot write to standard output\n");
    if (status == ExitOk) status = ExitFileFailed;
  }
  return status;
}

}  // namespace tgatool
