// SPDX-License-Identifier: MIT
#include "Help.h"

#include <sstream>

#include <CLI/CLI.hpp>

namespace tgatool {

namespace {

// The column option descriptions start in.
constexpr std::size_t kColumn = 24;

// The four strings are the usage, the summary, the description and the footer, in that order. The
// summary is empty because the tool has no row in its own list of commands. A description ends
// without a newline, since make_help and manual add one; a footer carries its own, since nothing
// is added after it. The exit statuses repeat the values of ExitStatus in Commands.h and must
// change with them.
const HelpText kTool = {
    "tgatool [OPTIONS] COMMAND [OPTIONS] FILE...",
    "",
    "Inspects, checks and converts TGA files through the tgafilter module.\n"
    "\n"
    "A FILE of - is standard input; pipes, FIFOs and devices are read once, into a\n"
    "temporary file. \"convert IN - --to FORMAT\" writes to standard output.\n"
    "\n"
    "Every input is read by what its first bytes are: TGA, PNG, or netpbm (PAM,\n"
    "PPM, PGM, PBM); a name that says otherwise gets a word on standard error.\n"
    "An output's format comes from --to or from its name: .tga (.targa, .icb,\n"
    ".vda, .vst), .png, .pam, .ppm, .pgm, or .pnm (PGM for a gray image, PPM\n"
    "otherwise).",
    "Exit status:\n"
    "  0  every file succeeded\n"
    "  1  a file failed (each failure is reported on standard error)\n"
    "  2  the command line is wrong\n"
    "  3  the module cannot be loaded, or left kernel memory or files behind\n"};

// A summary is printed as it stands, so it brings its own indent, padding and final newline. "
// info FILE..." is 14 characters and 10 spaces follow, which puts the text at column 24, in line
// with the option descriptions (kColumn).
const HelpText kInfo = {
    "tgatool info [--json] [--scan] [--long] FILE...",
    "  info FILE...          describe each file: size, depth, kind, alpha, origin,\n"
    "                        compression (--json for JSON, --scan to read the pixels)\n",
    "Describes each file from its header, its color map and the module's\n"
    "information query: width x height, bits per pixel, kind (true color, 5-5-5\n"
    "at 16 bits; color-mapped, with the map's entries; gray, or gray + alpha at 16\n"
    "bits), the alpha bits the header declares, the origin (the corner of the first\n"
    "stored pixel: bottom-left, bottom-right, top-left, top-right), compression,\n"
    "the length of the image ID and the bytes the image takes in memory (rows\n"
    "padded to 4 bytes). Whether any pixel uses alpha is known only with --scan.\n"
    "A PNG or netpbm file is described from its own header: width x height, the\n"
    "format, the channels, the bits a channel, alpha, and for PNG the color type\n"
    "and the interlace.",
    "A file that cannot be described is reported on standard error (with --json\n"
    "also in its object of the array), and the exit status is then 1.\n"};

// The empty footer makes make_help and manual leave out both the footer and the blank line before
// it.
const HelpText kCheck = {
    "tgatool check [-q] FILE...",
    "  check FILE...         load every row of each file and report OK or what is wrong\n",
    "Loads every row of every file through the module and prints one line per\n"
    "file: \"FILE: OK\", or \"FILE: FAILED: reason\" (cannot open, not a TGA file\n"
    "the module reads, this is a PNG file, bad header, file ends early, out of\n"
    "memory, ...). With -q only the files that fail are printed. After several\n"
    "files a summary goes to standard error, after every file's line. The exit\n"
    "status is 0 only when every file loaded.",
    ""};

// The second usage line is indented by seven spaces, the width of "Usage: ", so that it lines up
// under the first in make_help; manual strips that indent. The --to names are those toFormat in
// ConvertCommand.cpp knows, where an unlisted name becomes TGA: a format added here needs a line
// there too.
const HelpText kConvert = {
    "tgatool convert IN OUT [OPTIONS]\n"
    "       tgatool convert --to FORMAT [--out-dir DIR] [-j N] [OPTIONS] FILE...",
    "  convert IN OUT        convert between TGA, PNG and netpbm\n"
    "  convert --to FORMAT [--out-dir DIR] FILE...\n"
    "                        convert several files, several at once (-j)\n",
    "An input is read by its content; the output's format comes from its name\n"
    "or --to (png, tga, pam, ppm, pgm, pnm). An OUT of - is standard output, in\n"
    "the format --to names.\n"
    "  TGA to PNG   the PNG is gray, palette, RGB or RGBA, whichever loses nothing.\n"
    "               Alpha is taken as the extension area's attributes type and the\n"
    "               header's alpha bits say (16 bits: bit 15, when declared). An\n"
    "               image whose alpha is 0 everywhere is written opaque: many older\n"
    "               files leave the alpha byte unused. Premultiplied alpha is\n"
    "               divided out. The extension area's fields become PNG chunks.\n"
    "  PNG to TGA   any PNG (palette, gray, gray+alpha, RGB, RGBA; 16-bit channels\n"
    "               are reduced to 8). By default palette and gray images become\n"
    "               8-bit files with a palette, RGB 24-bit, images with alpha 32-bit.\n"
    "  TGA to TGA   loads and saves again, to change the depth or the compression.\n"
    "  netpbm       PAM, PPM, PGM and PBM are read (a maxval above 255 is reduced\n"
    "               to 8 bits as a 16-bit PNG is); PAM, PPM and PGM are written.\n"
    "               PAM keeps gray or color and alpha as a PNG would; PPM and PGM\n"
    "               drop alpha, with a word on standard error; a PGM takes gray\n"
    "               images only.",
    "Each output is written under a temporary name in its folder and renamed when\n"
    "complete, so a failed conversion leaves no output behind. With several inputs\n"
    "a summary line follows every file's messages (\"12 converted, 1 failed\"). On a\n"
    "terminal, standard error shows a progress line: the files of a batch, or the\n"
    "rows of a large file. With -n an input whose output exists is skipped.\n"};

const HelpText kThumbnail = {
    "tgatool thumbnail IN OUT",
    "  thumbnail IN OUT      write the file's own postage stamp (PNG, TGA, netpbm)\n",
    "Writes the postage stamp that a TGA file's extension area points at, decoded\n"
    "as the image's own pixels are, in the format OUT's name says (.png, .tga,\n"
    ".pam, .ppm, .pgm, .pnm). OUT - is standard output, which gets a PNG.",
    "A file without one is reported on standard error, and the exit status is\n"
    "then 1.\n"};

// With an empty description, manual writes no "The help command" section, yet the summary still
// puts the command in the lists.
const HelpText kHelp = {"tgatool help [COMMAND]", "  help [COMMAND]        show the help of a command\n", "", ""};

// Lays out a help as tgatool's always looked: usage, what the command does,
// the list of commands (the tool's help only), the options, the footer.
class ToolFormatter : public CLI::Formatter {
 public:
  // The width goes to CLI11's own layout, so the option rows made by make_group line up with the
  // hand-padded summaries and the "--" row.
  ToolFormatter() { column_width(kColumn); }

  // The name and the mode CLI11 passes are ignored: the text is found by the app's own name, so a
  // subcommand must be registered under a name helpText knows, or it shows the tool's usage.
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    const bool tool = app->get_parent() == nullptr;
    const HelpText& text = helpText(tool ? std::string() : app->get_name());
    std::ostringstream out;
    out << "Usage: " << text.usage << "\n";
    // The first character is read with no null test, so a help that lacks a part must hold "" and
    // not a null pointer.
    if (*text.description != '\0') out << "\n" << text.description << "\n";
    if (tool) {
      out << "\nCommands:\n";
      // The empty filter matters: it yields every registered subcommand, in the order they were
      // added, while get_subcommands() without an argument yields only those found by the last
      // parse.
      for (const CLI::App* command : app->get_subcommands({})) out << helpText(command->get_name()).summary;
    }
    out << optionLists(app, "");
    if (*text.footer != '\0') out << "\n" << text.footer;
    return out.str();
  }

  // The option lists of `app`, each under its group's name, or all under
  // `title` when one is given.
  std::string optionLists(const CLI::App* app, const std::string& title) const {
    std::string lists;
    for (const std::string& group : app->get_groups()) {
      // CLI11 hides an option by giving it an empty group name, so that group is passed over as
      // well.
      if (group == kUnlistedGroup || group.empty()) continue;
      // Positional arguments such as FILE are left out here; the usage line already shows them.
      const auto options = app->get_options(
          [&group](const CLI::Option* option) { return option->get_group() == group && option->nonpositional(); });
      // A group that holds only positionals comes out empty here, and would otherwise leave a
      // heading with nothing under it.
      if (!options.empty()) lists += make_group(title.empty() ? group : title, false, options);
    }
    // "--" is the parser's own and not a registered option, so its row is added by hand, to the
    // root app's list only. In the manual it thus appears once, after the tool's options and
    // before those of the commands.
    if (app->get_parent() == nullptr) {
      std::ostringstream dashes;
      CLI::detail::format_help(dashes, "--", "end of the options: every later argument is a file", kColumn);
      lists += dashes.str();
    }
    return lists;
  }

  // Every command's help in the order a manual page wants it, as help2man
  // reads it: the tool's usage and description, then each command's; then
  // the options under "Options:", the tool's first, then each command's.
  // The exit status has a section of its own in the page.
  std::string manual(const CLI::App* tool) const {
    const HelpText& text = helpText("");
    std::ostringstream out;
    out << "Usage: " << text.usage << "\n\n" << text.description << "\n\nCommands:\n";
    for (const CLI::App* command : tool->get_subcommands({})) out << helpText(command->get_name()).summary;
    for (const CLI::App* command : tool->get_subcommands({})) {
      const HelpText& own = helpText(command->get_name());
      if (*own.description == '\0') continue;
      out << "\nThe " << command->get_name() << " command:\n";
      // One usage a line, each set apart.
      std::istringstream usages(own.usage);
      // The usage of convert gives two lines here, and the second loses its seven spaces for the
      // same two-space indent as the first. A usage must not contain a blank line:
      // find_first_not_of would return npos and substr would throw std::out_of_range.
      for (std::string usage; std::getline(usages, usage);) out << "  " << usage.substr(usage.find_first_not_of(' ')) << "\n\n";
      out << own.description << "\n";
      if (*own.footer != '\0') out << "\n" << own.footer;
    }
    // No newline follows the colon, because the text make_group returns starts with one.
    out << "\nOptions:";
    out << optionLists(tool, "Before or after the command");
    for (const CLI::App* command : tool->get_subcommands({})) {
      // The title replaces the group names, which do not say which command an option belongs to
      // once all lists stand in one section.
      out << optionLists(command, "Options of " + command->get_name());
    }
    return out.str();
  }

  // "-q, --quiet" as GNU tools write it, not "-q,--quiet".
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    std::string name;
    for (const char c : CLI::Formatter::make_option_name(option, positional)) {
      name += c;
      if (c == ',') name += ' ';
    }
    return name;
  }

  // The value's name alone ("--depth 8|16|24|32"): the description says
  // what excludes what and what the default is.
  std::string make_option_opts(const CLI::Option* option) const override {
    // This replaces the type, default and exclusions CLI11 would print, so an option that takes a
    // value needs its option_text set to show one. A flag without that text adds nothing, not even
    // the separating space.
    return option->get_option_text().empty() ? std::string() : " " + option->get_option_text();
  }
};

}  // namespace

// The reference is to a constant that lives as long as the program, so callers may keep it. An
// empty or unknown name gets the tool's help. A new command needs a line here: without one its row
// in the list of commands would be kTool's empty summary.
const HelpText& helpText(const std::string& command) {
  if (command == "info") return kInfo;
  if (command == "check") return kCheck;
  if (command == "convert") return kConvert;
  if (command == "thumbnail") return kThumbnail;
  if (command == "help") return kHelp;
  return kTool;
}

// CLI11 hands an app's formatter down to a subcommand when that subcommand is added, so this one
// has to be set on the tool before its commands are.
std::shared_ptr<CLI::FormatterBase> helpFormatter() { return std::make_shared<ToolFormatter>(); }

// Takes the root app, as the "--" row depends on it having no parent. No parse is needed first,
// since manual walks the registered commands.
std::string manualText(const CLI::App& tool) { return ToolFormatter().manual(&tool); }

}  // namespace tgatool
