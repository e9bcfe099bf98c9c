// SPDX-License-Identifier: MIT
#include "Help.h"

namespace tgatool {

namespace {

const char kToolHelp[] =
    "Usage: tgatool [OPTIONS] COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Inspects, checks and converts TGA files through the tgafilter module.\n"
    "\n"
    "Commands:\n"
    "  info FILE...          describe each file: size, depth, kind, alpha, origin,\n"
    "                        compression (--json for JSON, --scan to read the pixels)\n"
    "  check FILE...         load every row of each file and report OK or what is wrong\n"
    "  convert IN OUT        convert TGA to PNG, PNG to TGA, or TGA to TGA\n"
    "  convert --to png|tga [--out-dir DIR] FILE...\n"
    "                        convert several files, several at once (-j)\n"
    "  thumbnail IN OUT.png  write the file's own postage stamp as a PNG\n"
    "  help [COMMAND]        show the help of a command\n"
    "\n"
    "A FILE of - is standard input; pipes, FIFOs and devices are read once, into a\n"
    "temporary file. \"convert IN - --to png|tga\" writes to standard output.\n"
    "\n"
    "Options (before or after the command):\n"
    "  --plugin PATH         load the module from PATH (default: tgafilter beside\n"
    "                        tgatool, then the installed plug-in folder)\n"
    "  -q, --quiet           print errors only (check: only the files that fail)\n"
    "  -v, --verbose         say what was done to each file, with timings\n"
    "  -h, --help            show this help (after a command: that command's help)\n"
    "  --version             print the version\n"
    "  --                    end of the options: every later argument is a file\n"
    "\n"
    "Exit status: 0 when every file succeeded, 1 when a file failed, 2 when the\n"
    "command line is wrong, 3 when the module cannot be loaded or misbehaves.\n";

const char kInfoHelp[] =
    "Usage: tgatool info [--json] [--scan] [--long] FILE...\n"
    "\n"
    "Describes each file from its header, its color map and the module's\n"
    "information query: width x height, bits per pixel, kind (true color, 5-5-5\n"
    "at 16 bits; color-mapped, with the map's entries; gray, or gray + alpha at 16\n"
    "bits), the alpha bits the header declares, the origin (the corner of the first\n"
    "stored pixel: bottom-left, bottom-right, top-left, top-right), compression,\n"
    "the length of the image ID and the bytes the image takes in memory (rows\n"
    "padded to 4 bytes). Whether any pixel uses alpha is known only with --scan.\n"
    "\n"
    "Options:\n"
    "  --json                print a JSON array, one object per file, with names for\n"
    "                        every enumerated field and the module's raw codes under\n"
    "                        \"codes\"; a file that fails has \"error\" and \"result\"\n"
    "                        members instead (described by docs/info.schema.json)\n"
    "  --scan                also decode every row, to say whether any pixel uses\n"
    "                        alpha (otherwise \"unknown\")\n"
    "  --long                after the line, one \"key: value\" line per field the\n"
    "                        file has: image ID, the TGA 2.0 extension area's fields,\n"
    "                        the developer area, and how alpha is taken, and why\n"
    "\n"
    "A file the module does not read is reported on standard error, and the exit\n"
    "status is then 1.\n";

const char kCheckHelp[] =
    "Usage: tgatool check [-q] FILE...\n"
    "\n"
    "Loads every row of every file through the module and prints one line per\n"
    "file: \"FILE: OK\", or \"FILE: FAILED: reason\" (cannot open, not a TGA file\n"
    "the module reads, this is a PNG file, bad header, file ends early, out of\n"
    "memory, ...). With -q only the files that fail are printed. After several\n"
    "files a summary goes to standard error. The exit status is 0 only when every\n"
    "file loaded.\n";

const char kConvertHelp[] =
    "Usage: tgatool convert IN OUT [OPTIONS]\n"
    "       tgatool convert --to png|tga [--out-dir DIR] [-j N] [OPTIONS] FILE...\n"
    "\n"
    "The formats come from the file extensions, .tga or .png; an input from\n"
    "standard input or a pipe is told by its content. An OUT of - is standard\n"
    "output, in the format --to names.\n"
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
    "\n"
    "Options:\n"
    "  --rle, --no-rle       TGA output: Run Length or uncompressed (default: as the\n"
    "                        input TGA; uncompressed for a PNG input)\n"
    "  --depth 8|16|24|32    TGA output: bits per pixel (default: as the input TGA,\n"
    "                        but 32 for 16-bit gray-scale, which a 16-bit output\n"
    "                        would turn into 5-5-5 color; as above for a PNG).\n"
    "                        16 packs colors to 5-5-5 with alpha as bit 15; 8 and\n"
    "                        24 drop alpha;\n"
    "                        8 builds a palette and refuses an image of more\n"
    "                        than 256 colors rather than lose any\n"
    "  --rows FIRST:COUNT    convert only COUNT rows from row FIRST (0 is the top)\n"
    "  --alpha auto|keep|ignore\n"
    "                        a TGA input's alpha: as the file says (default), the\n"
    "                        stored values as straight alpha, or every pixel opaque\n"
    "  --no-extension        TGA output: no TGA 2.0 extension area and footer, and no\n"
    "                        alpha bits in the header (by default both say whether\n"
    "                        the image has alpha; SOURCE_DATE_EPOCH fixes the date)\n"
    "  -n, --no-clobber      never replace a file that exists\n"
    "  --to png|tga          several inputs (or OUT is -): the output format\n"
    "  --out-dir DIR         several inputs: the folder for the outputs (default:\n"
    "                        beside each input); an output never replaces an input\n"
    "                        or another output of the same run\n"
    "  -j N, --jobs N        several inputs: convert N at once (default: the number\n"
    "                        of processors); the outputs are the same for any N\n"
    "\n"
    "Each output is written under a temporary name in its folder and renamed when\n"
    "complete, so a failed conversion leaves no output behind. With several inputs\n"
    "a summary line follows (\"12 converted, 1 failed\"). On a terminal, standard\n"
    "error shows a progress line: the files of a batch, or the rows of a large file.\n";

const char kThumbnailHelp[] =
    "Usage: tgatool thumbnail IN OUT.png\n"
    "\n"
    "Writes the postage stamp that a TGA file's extension area points at to a PNG\n"
    "file, decoded as the image's own pixels are. A file without one is reported\n"
    "on standard error, and the exit status is then 1.\n";

}  // namespace

std::string helpFor(const std::string& command) {
  if (command == "info") return kInfoHelp;
  if (command == "check") return kCheckHelp;
  if (command == "convert") return kConvertHelp;
  if (command == "thumbnail") return kThumbnailHelp;
  if (command == "all") {
    return std::string(kToolHelp) + "\nThe info command:\n\n" + kInfoHelp + "\nThe check command:\n\n" + kCheckHelp +
           "\nThe convert command:\n\n" + kConvertHelp + "\nThe thumbnail command:\n\n" + kThumbnailHelp;
  }
  return kToolHelp;
}

}  // namespace tgatool
