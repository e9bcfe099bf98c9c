// SPDX-License-Identifier: MIT
#include "Cli.h"

#include <algorithm>
#include <charconv>

#include <CLI/CLI.hpp>

#include "Help.h"
#include "Library.h"

namespace tgatool {

namespace {

// Turns tgatool's arguments into a CommandLine or a UsageError, and produces the help texts.
// parseCommandLine splits off what follows "--", lets CLI11 fill a Raw as defineCommandLine lays
// down, rewords CLI11's errors through cliMessage, then copies the values over and leaves the
// rules between options and files to checkConvert. helpFor builds its text from the same
// definition, so the help and the parser cannot drift apart. CLI11 keeps references into Raw, so a
// Raw must live as long as its CLI::App. Numbers are read by parseNumber, which accepts a string
// only if all of it is one int.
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
  // An int flag counts how often the option was given, so repeating it does no harm; later code
  // asks only whether it is above 0.
  int quiet = 0;
  int verbose = 0;
  // Every command's positional arguments land here. They cannot mix, since at most one command is
  // accepted per run.
  std::vector<std::string> files;
  bool json = false;
  bool scan = false;
  bool longInfo = false;
  bool noExtension = false;
  // An empty optional means the option was not given, which lets checkConvert leave the default in
  // the CommandLine alone.
  std::optional<std::string> alpha;
  int rle = 0;
  int noRle = 0;
  bool noClobber = false;
  bool sync = false;
  std::optional<std::string> depth;
  std::optional<std::string> rows;
  std::optional<std::string> to;
  std::optional<std::string> outDir;
  std::optional<std::string> jobs;
};

// What CLI11 checks itself: a value among its choices, whose message is
// tgatool's ("--depth must be 8, 16, 24 or 32, not '12'").
CLI::Validator oneOf(std::vector<std::string> choices, std::string wording) {
  return CLI::Validator(
      [choices = std::move(choices), wording = std::move(wording)](std::string& value) -> std::string {
        // An empty result accepts the value; any other text becomes CLI11's error, which puts the
        // option's name in front. The wording therefore has to read on from that name.
        if (std::find(choices.begin(), choices.end(), value) != choices.end()) return std::string();
        return "must be " + wording + ", not '" + value + "'";
      },
      std::string());
}

// A value that must read as `good` says; `wants` is the message's middle.
CLI::Validator reads(bool (*good)(const std::string&), std::string wants) {
  // The lambda owns its copy of the text because the validator outlives this call.
  return CLI::Validator(
      [good, wants = std::move(wants)](std::string& value) -> std::string {
        return good(value) ? std::string() : "wants " + wants + ", not '" + value + "'";
      },
      std::string());
}

// Uses the same parseRows that checkConvert calls later, so a value accepted here cannot fail
// there. The numbers themselves are thrown away.
bool goodRows(const std::string& text) {
  int first = 0;
  int count = 0;
  return parseRows(text, first, count);
}

// Refuses 0, negative numbers, text after the digits and values too large for an int.
bool goodJobs(const std::string& text) {
  int jobs = 0;
  return parseNumber(text, jobs) && jobs >= 1;
}

// The options every command takes, before or after its name. The tool's help
// lists them; a command's help does not repeat them.
void addCommon(CLI::App& app, Raw& raw, bool shown) {
  const std::string group = shown ? "Options (before or after the command)" : kUnlistedGroup;
  // Removes CLI11's own help flag, which would otherwise clash with the -h,--help added below and
  // end the parse by an exception. Here help is an ordinary flag that parseCommandLine looks at.
  app.set_help_flag();
  // Unknown arguments stay in remaining() instead of raising an error, so that parseCommandLine
  // can word the message.
  app.allow_extras();
  // A path such as /tmp/a.tga is a file on every system, never a "/option".
  app.allow_windows_style_options(false);
  app.add_option("--plugin", raw.plugin,
                 "load the module from PATH (default: tgafilter beside\n"
                 "tgatool or its host library, then the installed plug-in\n"
                 "folder; the manual's FILES gives the order)")
      ->option_text("PATH")
      ->group(group);
  // Without the flag override, forms such as --quiet=false are refused.
  CLI::Option* quiet = app.add_flag("-q,--quiet", raw.quiet, "print errors only (check: only the files that fail)")
                           ->disable_flag_override()
                           ->group(group);
  // The exclusion holds only between options of the same app. -q before the command and -v after
  // it belong to two apps, which is why parseCommandLine tests the pair again.
  app.add_flag("-v,--verbose", raw.verbose, "say what was done to each file, with timings")
      ->disable_flag_override()
      ->excludes(quiet)
      ->group(group);
  app.add_flag("-h,--help", raw.help, "show this help (after a command: that command's help)")
      ->disable_flag_override()
      ->group(group);
}

// The pointers belong to the CLI::App they were added to and are valid only as long as it lives.
struct Commands {
  CLI::App* info;
  CLI::App* check;
  CLI::App* convert;
  CLI::App* thumbnail;
  CLI::App* help;
  // Parsing, leftover checks and help lookup walk this list, so a command left out of it gets no
  // common options and is never reported as the one given.
  std::vector<CLI::App*> all() const { return {info, check, convert, thumbnail, help}; }
};

// The whole command line: what it accepts, the choices and exclusions CLI11
// checks, and the words of the help.
Commands defineCommandLine(CLI::App& app, Raw& raw) {
  // Set before the subcommands are added, because a subcommand takes over its parent's formatter
  // when it is created.
  app.formatter(helpFormatter());
  addCommon(app, raw, true);
  // No command at all is allowed, so that tgatool --version and tgatool --help parse.
  app.require_subcommand(0, 1);
  app.add_flag("-V,--version", raw.version, "print the version")
      ->disable_flag_override()
      ->group("Options (before or after the command)");

  // Filled by position: the order here must match the order of the members in Commands.
  Commands commands{app.add_subcommand("info"), app.add_subcommand("check"), app.add_subcommand("convert"),
                    app.add_subcommand("thumbnail"), app.add_subcommand("help")};
  for (CLI::App* command : commands.all()) {
    addCommon(*command, raw, false);
    command->add_option("files", raw.files)->group("");
  }
  const char* options = "Options";
  CLI::App& info = *commands.info;
  info.add_flag("--json", raw.json,
                "print a JSON array, one object per file, with names for\n"
                "every enumerated field and the module's raw codes under\n"
                "\"codes\"; a file that fails has \"error\" and \"result\"\n"
                "members instead (described by info.schema.json, installed\n"
                "in share/tgafilter)")
      ->disable_flag_override()
      ->group(options);
  info.add_flag("--scan", raw.scan,
                "also decode every row, to say whether any pixel uses\nalpha (otherwise \"unknown\")")
      ->disable_flag_override()
      ->group(options);
  info.add_flag("--long", raw.longInfo,
                "after the line, one \"key: value\" line per field the\n"
                "file has: image ID, the TGA 2.0 extension area's fields,\n"
                "the developer area, and how alpha is taken, and why")
      ->disable_flag_override()
      ->group(options);

  CLI::App& convert = *commands.convert;
  // Kept in a variable because --no-rle below has to name it as the option it excludes.
  CLI::Option* rle = convert
                         .add_flag("--rle", raw.rle,
                                   "TGA output: Run Length (default: as the input TGA;\nuncompressed for a PNG input)")
                         ->disable_flag_override()
                         ->group(options);
  convert.add_flag("--no-rle", raw.noRle, "TGA output: uncompressed")
      ->disable_flag_override()
      ->excludes(rle)
      ->group(options);
  convert
      .add_option("--depth", raw.depth,
                  "TGA output: bits per pixel (default: as the input TGA,\n"
                  "but 32 for 16-bit gray-scale, which a 16-bit output\n"
                  "would turn into 5-5-5 color; as above for a PNG).\n"
                  "16 packs colors to 5-5-5 with alpha as bit 15; 8 and\n"
                  "24 drop alpha;\n"
                  "8 builds a palette and refuses an image of more\n"
                  "than 256 colors rather than lose any")
      ->option_text("8|16|24|32")
      ->check(oneOf({"8", "16", "24", "32"}, "8, 16, 24 or 32"))
      ->group(options);
  convert.add_option("--rows", raw.rows, "convert only COUNT rows from row FIRST (0 is the top)")
      ->option_text("FIRST:COUNT")
      ->check(reads(goodRows, "FIRST:COUNT (FIRST from 0, COUNT from 1)"))
      ->group(options);
  convert
      .add_option("--alpha", raw.alpha,
                  "a TGA input's alpha: as the file says (auto, the\n"
                  "default), the stored values as straight alpha (keep),\n"
                  "or every pixel opaque (ignore)")
      ->option_text("auto|keep|ignore")
      ->check(oneOf({"auto", "keep", "ignore"}, "auto, keep or ignore"))
      ->group(options);
  convert
      .add_flag("--no-extension", raw.noExtension,
                "TGA output: no TGA 2.0 extension area and footer, and\n"
                "no alpha bits in the header (by default both say\n"
                "whether the image has alpha; SOURCE_DATE_EPOCH fixes\n"
                "the date written there)")
      ->disable_flag_override()
      ->group(options);
  convert
      .add_flag("-n,--no-clobber", raw.noClobber,
                "never replace a file that exists: an input whose output\n"
                "exists is skipped (and counted so in the summary)")
      ->disable_flag_override()
      ->group(options);
  convert
      .add_flag("--sync", raw.sync,
                "flush each output to stable storage before it takes\n"
                "the output's name (network file systems, files that\n"
                "must survive a power loss)")
      ->disable_flag_override()
      ->group(options);
  // Kept for --out-dir below, which is refused without it.
  CLI::Option* to = convert
                        .add_option("--to", raw.to,
                                    "several inputs (or OUT is -): the output format;\n"
                                    "pnm is PGM for a gray image, PPM otherwise")
                        ->option_text("FORMAT")
                        ->check(oneOf({"png", "tga", "pam", "ppm", "pgm", "pnm"}, "png, tga, pam, ppm, pgm or pnm"))
      ->group(options);
  convert
      .add_option("--out-dir", raw.outDir,
                  "several inputs: the folder for the outputs (default:\n"
                  "beside each input); an output never replaces an input\n"
                  "or another output of the same run")
      ->option_text("DIR")
      ->needs(to)
      ->group(options);
  convert
      .add_option("-j,--jobs", raw.jobs,
                  "several inputs: convert N at once (default: the number\n"
                  "of processors); the outputs are the same for any N")
      ->option_text("N")
      ->check(reads(goodJobs, "a number of conversions at once, from 1"))
      ->group(options);
  return commands;
}

// Recognizes an error by its type and by the words in CLI11's text. When the expected words are
// not there, it falls through to the later cases and in the end returns CLI11's text unchanged, so
// a change of wording in the library costs only the nicer message.
std::string cliMessage(const CLI::ParseError& error) {
  std::string text = error.what();
  // "--rle excludes --no-rle": two options that cannot go together.
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    const std::size_t at = text.find(" excludes ");
    if (at != std::string::npos) {
      // 10 is the length of " excludes ", and of " requires " below, both spaces included. "--rle
      // excludes --no-rle" becomes "--rle and --no-rle contradict each other".
      return text.substr(0, at) + " and " + text.substr(at + 10) + " contradict each other";
    }
  }
  // "--out-dir requires --to": an option that means nothing without another.
  if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
    const std::size_t at = text.find(" requires ");
    if (at != std::string::npos) return text.substr(0, at) + " goes with " + text.substr(at + 10);
  }
  // The first ": " is the one after the option's name, so a colon inside the user's own value
  // stays as it was.
  const std::size_t colon = text.find(": ");
  // "--depth: must be 8, ...": a value the option's check refused.
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr && colon != std::string::npos) {
    // "--depth: must be 8, 16, 24 or 32, not '12'" loses its colon and reads as one sentence.
    return text.substr(0, colon) + " " + text.substr(colon + 2);
  }
  // "--rows: 1 required TEXT missing": the option came last, without its value.
  if (colon != std::string::npos && text.find("required", colon) != std::string::npos &&
      text.find("missing", colon) != std::string::npos) {
    return text.substr(0, colon) + " needs a value";
  }
  return text;
}

// What CLI11 cannot check: what goes with what, which depends on the files.
std::optional<UsageError> checkConvert(const Raw& raw, CommandLine& line) {
  // Needs line.files filled already. Copies the convert options first and then judges the three
  // forms in turn: standard output, --to with any number of inputs, and plain IN OUT. The first
  // rule broken is the one reported.
  const char* command = "convert";
  // 1 asks for run-length output and 2 for uncompressed. With neither option the field is not
  // touched. Both cannot be set, since CLI11 refuses the pair.
  if (raw.rle > 0 || raw.noRle > 0) line.convert.save.rle = raw.rle > 0 ? 1 : 2;
  // The checks of the options vouch for these.
  if (raw.depth) parseNumber(*raw.depth, line.convert.save.depth);
  int first = 0;
  int count = 0;
  if (raw.rows && parseRows(*raw.rows, first, count)) {
    line.convert.firstRow = first;
    line.convert.rowCount = count;
  }
  line.to = raw.to;
  if (raw.jobs) parseNumber(*raw.jobs, line.jobs);
  line.outDir = raw.outDir;
  line.noClobber = raw.noClobber;
  line.sync = raw.sync;
  // The option's check let only three words through, so whatever is neither keep nor ignore is
  // auto.
  if (raw.alpha) line.convert.alpha = *raw.alpha == "keep" ? TGAHOST_ALPHA_KEEP : *raw.alpha == "ignore" ? TGAHOST_ALPHA_IGNORE : TGAHOST_ALPHA_AUTO;
  line.convert.save.noExtension = raw.noExtension ? 1 : 0;

  const bool tgaOptions = line.convert.save.depth != 0 || line.convert.save.rle != 0;
  const char* tgaOnly = "--depth, --rle and --no-rle apply to TGA output only";
  // Inputs are read by what they are; only an output's format comes from its name.
  auto outputRefused = [&](const std::string& output) -> std::optional<UsageError> {
    // Tested before the general case, so that a PBM name gets a message of its own.
    if (formatNameOf(output) == "PBM") {
      return UsageError{"PBM files are read, not written; name a .pgm or .pam output", command};
    }
    if (formatOf(output) == FileFormat::Unknown) {
      return UsageError{"cannot tell the format of '" + output +
                            "' (the name should end in .tga, .png, .pam, .ppm, .pgm or .pnm)",
                        command};
    }
    return std::nullopt;
  };
  // Comes before the --to branch because --to is required here too, and the rules for several
  // inputs do not fit a stream.
  if (line.toStandardOutput()) {
    if (!line.to) return UsageError{"convert to standard output (-) needs --to png or --to tga", command};
    if (line.outDir) return UsageError{"--out-dir does not go with standard output", command};
    if (*line.to != "tga" && tgaOptions) return UsageError{tgaOnly, command};
    return std::nullopt;
  }
  if (line.to) {
    if (line.files.empty()) return UsageError{"convert --to needs at least one input file", command};
    // Output names are made from input names in this form, so "-" cannot be one of several inputs.
    if (std::find(line.files.begin(), line.files.end(), "-") != line.files.end()) {
      return UsageError{"standard input has no name to make an output name from; write convert - OUT", command};
    }
    if (*line.to != "tga" && tgaOptions) return UsageError{tgaOnly, command};
    return std::nullopt;
  }
  // Reached only without --to, and so without --out-dir, which CLI11 refuses on its own. The
  // second name is the output and decides the format.
  if (line.files.size() != 2) {
    return UsageError{"convert wants an input and an output (or --to with several inputs)", command};
  }
  if (auto refused = outputRefused(line.files[1])) return refused;
  if (formatOf(line.files[1]) != FileFormat::Tga && tgaOptions) return UsageError{tgaOnly, command};
  return std::nullopt;
}

}  // namespace

// Reads "10:5" as first 10, count 5. ":5" fails on its empty part, "1:2:3" because "2:3" is not a
// number, "-1:4" and "3:0" on their ranges. first and count are written only on success.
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

// args[0] is the program's name and is skipped; an empty vector gives no options. Returns nothing
// when the line is usable. On an error, line may be partly filled and should not be used.
std::optional<UsageError> parseCommandLine(const std::vector<std::string>& args, CommandLine& line) {
  // "--" ends the options. It is split off here rather than left to CLI11,
  // which in a subcommand hands what follows it to the parent.
  std::vector<std::string> options(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  std::vector<std::string> afterDashes;
  // Only the first "--" counts; a later one is taken as a file name. The names are copied out
  // before the erase, which would destroy them.
  if (const auto dashes = std::find(options.begin(), options.end(), "--"); dashes != options.end()) {
    afterDashes.assign(dashes + 1, options.end());
    options.erase(dashes, options.end());
  }

  // Declared before app, so that it is destroyed after it: the options refer to its members.
  Raw raw;
  CLI::App app("tgatool");
  const Commands commands = defineCommandLine(app, raw);

  // Empty when no command was given. It also serves the catch below, where it names the command
  // that parsing had reached.
  auto commandName = [&]() -> std::string {
    for (CLI::App* command : commands.all()) {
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
  // Leftovers of the top level come before everything else, even --help, so a mistyped command is
  // reported as unknown rather than answered with the general help.
  if (!app.remaining().empty()) {
    const std::string extra = app.remaining().front();  // remaining() returns a copy
    if (!extra.empty() && extra[0] == '-') return UsageError{"unknown option " + extra, ""};
    return UsageError{"unknown command '" + extra + "'", ""};
  }
  // A command's files option takes every plain argument, so what is left over here looks like an
  // option.
  for (CLI::App* command : commands.all()) {
    if (command->parsed() && !command->remaining().empty()) {
      return UsageError{"unknown option " + command->remaining().front() + " for " + line.command, line.command};
    }
  }
  line.plugin = raw.plugin;
  line.help = raw.help;
  line.version = raw.version;
  line.files = raw.files;
  // Names after "--" stood last on the command line, so appending them keeps the order. For
  // convert -- -a.tga b.png the output is still the last name.
  line.files.insert(line.files.end(), afterDashes.begin(), afterDashes.end());
  line.json = raw.json;
  line.scan = raw.scan;
  line.longInfo = raw.longInfo;
  if (raw.quiet > 0 && raw.verbose > 0) return UsageError{"--quiet and --verbose contradict each other", line.command};
  line.verbosity = raw.quiet > 0 ? Verbosity::Quiet : raw.verbose > 0 ? Verbosity::Verbose : Verbosity::Normal;
  // A request for help or the version skips the checks below, so convert --help works without any
  // files.
  if (line.help || line.version) return std::nullopt;
  if (line.command == "convert") return checkConvert(raw, line);
  if (line.command == "thumbnail" && line.files.size() != 2) {
    return UsageError{"thumbnail wants a TGA file and a file to write its postage stamp to", line.command};
  }
  return std::nullopt;
}

// The Raw here is never read; the definition only needs something to refer to. A name that matches
// no command gets the tool's general help, and so does "help" itself.
std::string helpFor(const std::string& command) {
  Raw raw;
  CLI::App app("tgatool");
  const Commands commands = defineCommandLine(app, raw);
  auto helpOf = [&](const std::string& name) {
    for (CLI::App* each : commands.all()) {
      if (each->get_name() == name) return each->help();
    }
    return app.help();
  };
  if (command == "all") return manualText(app);
  return command == "help" ? app.help() : helpOf(command);
}

// The names must match the subcommands in defineCommandLine, plus "all", which helpFor handles by
// itself. The list is static, so the returned reference stays valid.
const std::vector<std::string>& helpTopics() {
  static const std::vector<std::string> topics = {"info", "check", "convert", "thumbnail", "help", "all"};
  return topics;
}

}  // namespace tgatool
