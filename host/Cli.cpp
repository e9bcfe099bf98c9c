// SPDX-License-Identifier: MIT
#include "Cli.h"

#include <algorithm>
#include <charconv>

#include <CLI/CLI.hpp>

#include "Library.h"

namespace tgatool {

namespace {

bool parseNumber(const std::string& text, int& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto [stop, error] = std::from_chars(begin, end, value);
  return error == std::errc() && stop == end && !text.empty();
}

// What CLI11 fills; checked and copied into a CommandLine afterwards, so
// that every message is tgatool's own.
struct Raw {
  std::string plugin;
  bool help = false;
  bool version = false;
  int quiet = 0;
  int verbose = 0;
  std::vector<std::string> files;
  bool json = false;
  bool scan = false;
  int rle = 0;
  int noRle = 0;
  bool noClobber = false;
  std::optional<std::string> depth;
  std::optional<std::string> rows;
  std::optional<std::string> to;
  std::optional<std::string> outDir;
  std::optional<std::string> jobs;
};

void addCommon(CLI::App& app, Raw& raw) {
  app.set_help_flag();
  app.allow_extras();
  // A path such as /tmp/a.tga is a file on every system, never a "/option".
  app.allow_windows_style_options(false);
  app.add_option("--plugin", raw.plugin);
  app.add_flag("-q,--quiet", raw.quiet)->disable_flag_override();
  app.add_flag("-v,--verbose", raw.verbose)->disable_flag_override();
  app.add_flag("-h,--help", raw.help)->disable_flag_override();
}

std::string cliMessage(const CLI::ParseError& error) {
  std::string text = error.what();
  // "--rows: 1 required TEXT missing": the option came last, without its value.
  const std::size_t colon = text.find(": ");
  if (colon != std::string::npos && text.find("required", colon) != std::string::npos &&
      text.find("missing", colon) != std::string::npos) {
    return text.substr(0, colon) + " needs a value";
  }
  return text;
}

std::optional<UsageError> checkConvert(const Raw& raw, CommandLine& line) {
  const char* command = "convert";
  if (raw.rle > 0 && raw.noRle > 0) return UsageError{"--rle and --no-rle contradict each other", command};
  if (raw.rle > 0 || raw.noRle > 0) line.convert.rle = raw.rle > 0;
  if (raw.depth) {
    int depth = 0;
    if (!parseNumber(*raw.depth, depth) || (depth != 8 && depth != 16 && depth != 24 && depth != 32)) {
      return UsageError{"--depth must be 8, 16, 24 or 32, not '" + *raw.depth + "'", command};
    }
    line.convert.depth = depth;
  }
  if (raw.rows) {
    if (!parseRows(*raw.rows, line.convert.firstRow, line.convert.rowCount)) {
      return UsageError{"--rows wants FIRST:COUNT (FIRST from 0, COUNT from 1), not '" + *raw.rows + "'", command};
    }
    line.convert.rowsGiven = true;
  }
  if (raw.to) {
    if (*raw.to != "png" && *raw.to != "tga") return UsageError{"--to must be png or tga, not '" + *raw.to + "'", command};
    line.to = raw.to;
  }
  if (raw.jobs) {
    int jobs = 0;
    if (!parseNumber(*raw.jobs, jobs) || jobs < 1) {
      return UsageError{"--jobs wants a number of conversions at once, from 1, not '" + *raw.jobs + "'", command};
    }
    line.jobs = jobs;
  }
  line.outDir = raw.outDir;
  line.noClobber = raw.noClobber;

  const bool tgaOptions = line.convert.depth != 0 || line.convert.rle.has_value();
  const char* tgaOnly = "--depth, --rle and --no-rle apply to TGA output only";
  if (line.toStandardOutput()) {
    if (!line.to) return UsageError{"convert to standard output (-) needs --to png or --to tga", command};
    if (line.outDir) return UsageError{"--out-dir does not go with standard output", command};
    if (*line.to == "png" && tgaOptions) return UsageError{tgaOnly, command};
    if (!isStream(line.files[0]) && formatOf(line.files[0]) == FileFormat::Unknown) {
      return UsageError{"cannot tell the format of '" + line.files[0] + "' (the name should end in .tga or .png)",
                        command};
    }
    return std::nullopt;
  }
  if (line.to) {
    if (line.files.empty()) return UsageError{"convert --to needs at least one input file", command};
    if (std::find(line.files.begin(), line.files.end(), "-") != line.files.end()) {
      return UsageError{"standard input has no name to make an output name from; write convert - OUT", command};
    }
    if (*line.to == "png" && tgaOptions) return UsageError{tgaOnly, command};
    return std::nullopt;
  }
  if (line.outDir) return UsageError{"--out-dir goes with --to", command};
  if (line.files.size() != 2) {
    return UsageError{"convert wants an input and an output (or --to with several inputs)", command};
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string& file = line.files[i];
    // A stream input tells its format by its content.
    if (i == 0 && isStream(file)) continue;
    if (formatOf(file) == FileFormat::Unknown) {
      return UsageError{"cannot tell the format of '" + file + "' (the name should end in .tga or .png)", command};
    }
  }
  if (formatOf(line.files[1]) == FileFormat::Png && tgaOptions) return UsageError{tgaOnly, command};
  return std::nullopt;
}

}  // namespace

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

std::optional<UsageError> parseCommandLine(const std::vector<std::string>& args, CommandLine& line) {
  // "--" ends the options. It is split off here rather than left to CLI11,
  // which in a subcommand hands what follows it to the parent.
  std::vector<std::string> options(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  std::vector<std::string> afterDashes;
  if (const auto dashes = std::find(options.begin(), options.end(), "--"); dashes != options.end()) {
    afterDashes.assign(dashes + 1, options.end());
    options.erase(dashes, options.end());
  }

  Raw raw;
  CLI::App app("tgatool");
  addCommon(app, raw);
  app.require_subcommand(0, 1);
  app.add_flag("--version", raw.version)->disable_flag_override();

  CLI::App* info = app.add_subcommand("info");
  CLI::App* check = app.add_subcommand("check");
  CLI::App* convert = app.add_subcommand("convert");
  CLI::App* help = app.add_subcommand("help");
  for (CLI::App* command : {info, check, convert, help}) {
    addCommon(*command, raw);
    command->add_option("files", raw.files);
  }
  info->add_flag("--json", raw.json)->disable_flag_override();
  info->add_flag("--scan", raw.scan)->disable_flag_override();
  convert->add_flag("--rle", raw.rle)->disable_flag_override();
  convert->add_flag("--no-rle", raw.noRle)->disable_flag_override();
  convert->add_flag("-n,--no-clobber", raw.noClobber)->disable_flag_override();
  convert->add_option("--depth", raw.depth);
  convert->add_option("--rows", raw.rows);
  convert->add_option("--to", raw.to);
  convert->add_option("--out-dir", raw.outDir);
  convert->add_option("-j,--jobs", raw.jobs);

  auto commandName = [&]() -> std::string {
    for (CLI::App* command : {info, check, convert, help}) {
      if (command->parsed()) return command->get_name();
    }
    return {};
  };
  try {
    std::reverse(options.begin(), options.end());  // CLI11 takes them last first
    app.parse(options);
  } catch (const CLI::ParseError& error) {
    return UsageError{cliMessage(error), commandName()};
  }
  line.command = commandName();
  if (!app.remaining().empty()) {
    const std::string extra = app.remaining().front();  // remaining() returns a copy
    if (!extra.empty() && extra[0] == '-') return UsageError{"unknown option " + extra, ""};
    return UsageError{"unknown command '" + extra + "'", ""};
  }
  for (CLI::App* command : {info, check, convert, help}) {
    if (command->parsed() && !command->remaining().empty()) {
      return UsageError{"unknown option " + command->remaining().front() + " for " + line.command, line.command};
    }
  }
  line.plugin = raw.plugin;
  line.help = raw.help;
  line.version = raw.version;
  line.files = raw.files;
  line.files.insert(line.files.end(), afterDashes.begin(), afterDashes.end());
  line.json = raw.json;
  line.scan = raw.scan;
  if (raw.quiet > 0 && raw.verbose > 0) return UsageError{"--quiet and --verbose contradict each other", line.command};
  line.verbosity = raw.quiet > 0 ? Verbosity::Quiet : raw.verbose > 0 ? Verbosity::Verbose : Verbosity::Normal;
  if (line.help || line.version) return std::nullopt;
  if (line.command == "convert") return checkConvert(raw, line);
  return std::nullopt;
}

}  // namespace tgatool
