// SPDX-License-Identifier: MIT
#include "Oracles.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace interop {

#if defined(_WIN32)
// cmd.exe: the paths the tests pass hold no double quote.
std::string shellQuote(const std::string& text) { return "\"" + text + "\""; }

// Returns the exit status and leaves standard output and standard error together in output. The
// pipe is binary, so a Windows program's CR LF arrives as it is; lastLine strips both characters
// from the end.
int runCommand(const std::string& command, std::string& output) {
  output.clear();
  // The outer quotes keep cmd /c from taking the first and last quote of the command for its own.
  std::FILE* pipe = ::_popen(("\"" + command + " 2>&1\"").c_str(), "rb");
  // No pipe, no process: output is already empty and -1 takes the place of an exit status.
  if (pipe == nullptr) return -1;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  // _pclose hands back the exit status itself, so the wait macros of the POSIX branch have no part
  // here.
  return ::_pclose(pipe);
}
#else
// Makes one shell word of any text. Inside single quotes the shell expands nothing, so spaces, $
// and backslashes pass as they are, and an empty text still counts as an argument ('').
std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot be escaped inside single quotes: close them, add an escaped quote,
    // open them again. it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

int runCommand(const std::string& command, std::string& output) {
  // Callers may pass a string that still holds an earlier command's output, and the loop below
  // appends.
  output.clear();
  // The redirection is added at the end of the text, so in a pipeline or a list of commands it
  // covers the last one.
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  const int status = ::pclose(pipe);
  // pclose gives a wait status, not an exit code: exit 1 usually arrives as 256, and WEXITSTATUS
  // turns it back into 1. A shell ended by a signal has no exit code and counts as -1, which
  // callers treat like any other nonzero status.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
#endif

namespace {

// Finds a tool's answer below warnings, which share the output because runCommand merges standard
// error. For "warn\n4 2 x\n", end is 9, the newline before it is at 4, so begin is 5 and the
// result is "4 2 x". Blank text gives an empty string.
std::string lastLine(const std::string& text) {
  std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return {};
  std::size_t begin = text.rfind('\n', end);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(begin, end - begin + 1);
}

// An empty file counts as read and leaves out empty; takeRaw's size check is what turns it down.
bool readBytes(const std::string& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Binary mode matters for pixels: in text mode Windows would put a CR before each byte of value
  // 10.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Fills result.image from a raw RGBA file of the given size.
void takeRaw(Decoded& result, const std::string& rawPath, int width, int height) {
  std::vector<std::uint8_t> bytes;
  // Four bytes a pixel, no header and no row padding: 3 x 2 wants 24 bytes. A negative size wraps
  // to a huge number here, which is why the signs are tested below before want is used.
  const std::size_t want = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (width < 0 || height < 0 || !readBytes(rawPath, bytes) || bytes.size() != want) {
    result.error = "decoded pixels missing or of the wrong size in " + rawPath;
    return;
  }
  // Set after the checks, so an ok result holds exactly width * height * 4 bytes; otherwise ok is
  // left alone and error says why.
  result.ok = true;
  result.image.width = width;
  result.image.height = height;
  result.image.pixels = std::move(bytes);
}

// The prefix keeps oracles and directions apart, the index keeps the files of one batch apart. A
// later batch in the same directory reuses the names, which works because takeRaw has read the
// pixels into memory by then.
std::string rawName(const std::string& workDir, const char* prefix, std::size_t index) {
  return (std::filesystem::path(workDir) / (std::string(prefix) + std::to_string(index) + ".rgba")).string();
}

// ---------------------------------------------------------------- Pillow

const std::string& pillowPython() {
  // The search starts processes, so it runs once per test program and later calls return the
  // stored answer, even when that is the empty string for "not found".
  static std::once_flag once;
  static std::string found;
  std::call_once(once, [] {
    // Debian's interpreter first: a python3 earlier on PATH may lack Pillow.
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
      std::string output;
      if (runCommand(std::string(candidate) + " -c 'import PIL.Image, PIL.TgaImagePlugin'", output) == 0) {
        found = candidate;
        break;
      }
    }
  });
  return found;
}

// Runs the Pillow driver over a manifest of tab-separated commands; one answer per line.
std::vector<std::string> pillowBatch(const std::vector<std::string>& commands, const std::string& workDir,
                                     const char* manifestName) {
  const std::string manifest = (std::filesystem::path(workDir) / manifestName).string();
  {
    // The inner scope closes the manifest, and so flushes it, before the driver starts reading it.
    std::ofstream out(manifest, std::ios::trunc);
    for (const auto& command : commands) out << command << '\n';
  }
  std::string output;
  const int status = runCommand(pillowPython() + " " + shellQuote(TGA_PIL_ORACLE) + " batch " + shellQuote(manifest), output);
  std::vector<std::string> answers;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) answers.push_back(line);
  // Callers index the answers by command, so there must be one for each. As standard error is
  // merged in, one stray line is enough to shift them: 4 lines for 3 commands fail the whole batch
  // instead of pairing answers with the wrong files.
  if (status != 0 || answers.size() != commands.size()) {
    // The driver itself broke: every command gets the whole story.
    answers.assign(commands.size(), "error driver status " + std::to_string(status) + ": " + output);
  }
  return answers;
}

std::vector<Decoded> pillowDecode(const std::vector<std::string>& files, const std::string& workDir) {
  std::vector<std::string> commands;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Fields are split at tabs and commands at newlines, with no quoting, so a path must contain
    // neither.
    commands.push_back("decode\t" + files[i] + "\t" + rawName(workDir, "pillow-decoded-", i));
  }
  const auto answers = pillowBatch(commands, workDir, "pillow-decode.txt");
  std::vector<Decoded> results(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::istringstream answer(answers[i]);
    std::string word;
    int width = -1, height = -1;
    answer >> word;
    // A good answer reads like "ok 3 2 RGBA", the kind being a single word. Anything else is kept
    // whole as this file's error, and the other files go on.
    if (word != "ok" || !(answer >> width >> height >> results[i].nativeKind)) {
      results[i].error = answers[i];
      continue;
    }
    takeRaw(results[i], rawName(workDir, "pillow-decoded-", i), width, height);
  }
  return results;
}

std::vector<std::string> pillowEncode(const std::vector<WriteJob>& jobs, const std::string& workDir) {
  std::vector<std::string> commands;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const WriteJob& job = jobs[i];
    const std::string raw = rawName(workDir, "pillow-source-", i);
    // job.source is dereferenced here and below: it must point to an image that lives until the
    // call returns.
    writeBytes(raw, job.source->pixels);
    // Nine fields in fixed order. "-" stands for an empty image ID so that no field is blank, and
    // an origin other than Top is sent as "bottom".
    commands.push_back("encode\t" + raw + "\t" + std::to_string(job.source->width) + "\t" +
                       std::to_string(job.source->height) + "\t" + job.fixture.kind + "\t" + (job.fixture.rle ? "1" : "0") +
                       "\t" + (job.fixture.origin == Origin::Top ? "top" : "bottom") + "\t" +
                       (job.fixture.imageId.empty() ? "-" : job.fixture.imageId) + "\t" + job.output);
  }
  auto answers = pillowBatch(commands, workDir, "pillow-encode.txt");
  // Turns the driver's "ok" into the empty string, which means success from all three encoders;
  // other answers stay as the error text.
  for (auto& answer : answers) {
    if (answer == "ok") answer.clear();
  }
  return answers;
}

// ---------------------------------------------------------------- ImageMagick

bool imageMagickPresent() {
  // Asked once per test program, like pillowPython.
  static std::once_flag once;
  static bool present = false;
  std::call_once(once, [] {
    std::string output;
    // Some machines carry a `convert` that is not ImageMagick's: ask it.
    present = runCommand("convert -version", output) == 0 && output.find("ImageMagick") != std::string::npos;
  });
  return present;
}

std::vector<Decoded> imageMagickDecode(const std::vector<std::string>& files, const std::string& workDir) {
  std::vector<Decoded> results(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The raw file has no header, so the size has to come from the info: line. That is printed
    // after -auto-orient, so a picture turned on its side reports the width and height its pixels
    // were written with.
    const std::string raw = rawName(workDir, "magick-decoded-", i);
    std::string output;
    // -auto-orient: this ImageMagick keeps rows in stored order and only tags
    // the orientation; applying the tag gives the image as displayed.
    const int status = runCommand("convert " + shellQuote("tga:" + files[i]) + " -auto-orient -depth 8 -write " +
                               shellQuote("rgba:" + raw) + " -format '%w %h %r\\n' info:",
                           output);
    std::istringstream answer(lastLine(output));
    int width = -1, height = -1;
    if (status != 0 || !(answer >> width >> height)) {
      results[i].error = "convert status " + std::to_string(status) + ": " + output;
      continue;
    }
    // The %r text can be several words, so the rest of the line is taken; std::ws first skips the
    // space after the height.
    std::getline(answer >> std::ws, results[i].nativeKind);
    takeRaw(results[i], raw, width, height);
  }
  return results;
}

// An unknown kind gives an empty string, which imageMagickEncode reports as an error. TrueColor
// with RLE and a bottom origin gives "-type TrueColor -compress RLE -flip -orient BottomLeft".
std::string imageMagickOptions(const WriteVariant& fixture) {
  std::string options;
  if (fixture.kind == "Palette") options = "-type Palette";
  else if (fixture.kind == "Palette5") options = "-alpha off -type Palette -depth 5";
  else if (fixture.kind == "Grayscale") options = "-type Grayscale";
  else if (fixture.kind == "TrueColor") options = "-type TrueColor";
  else if (fixture.kind == "TrueColorAlpha") options = "-type TrueColorAlpha";
  else if (fixture.kind == "TrueColor5") options = "-alpha off -type TrueColor -depth 5";
  else if (fixture.kind == "TrueColorAlpha5") options = "-type TrueColorAlpha -depth 5";
  else return {};
  options += fixture.rle ? " -compress RLE" : " -compress None";
  // This ImageMagick writes its rows in memory order and sets the origin bit
  // from the orientation tag, so a bottom-left file needs the rows flipped first.
  if (fixture.origin == Origin::Top) options += " -orient TopLeft";
  else if (fixture.origin == Origin::Bottom) options += " -flip -orient BottomLeft";
  // Quoted because an image ID may hold spaces, while the options above are fixed words that go
  // into the command as they are.
  if (!fixture.imageId.empty()) options += " -set comment " + shellQuote(fixture.imageId);
  return options;
}

std::vector<std::string> imageMagickEncode(const std::vector<WriteJob>& jobs, const std::string& workDir) {
  std::vector<std::string> errors(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const WriteJob& job = jobs[i];
    const std::string options = imageMagickOptions(job.fixture);
    // One job failing does not stop the rest: its error is stored at its own index and the loop
    // moves on.
    if (options.empty()) {
      errors[i] = "no ImageMagick variant named " + job.fixture.kind;
      continue;
    }
    const std::string raw = rawName(workDir, "magick-source-", i);
    writeBytes(raw, job.source->pixels);
    std::string output;
    // -size and -depth come before the rgba: input because they tell convert how to read
    // headerless pixels; the variant's options follow it, as they act on the image once read.
    const int status = runCommand("convert -size " + std::to_string(job.source->width) + "x" +
                               std::to_string(job.source->height) + " -depth 8 " + shellQuote("rgba:" + raw) + " " +
                               options + " " + shellQuote("tga:" + job.output),
                           output);
    if (status != 0) errors[i] = "convert status " + std::to_string(status) + ": " + output;
  }
  return errors;
}

// ---------------------------------------------------------------- stb

std::vector<Decoded> stbDecode(const std::vector<std::string>& files, const std::string& workDir) {
  std::vector<Decoded> results(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string raw = rawName(workDir, "stb-decoded-", i);
    std::string output;
    const int status = runCommand(shellQuote(TGA_STB_ORACLE) + " decode " + shellQuote(files[i]) + " " + shellQuote(raw), output);
    std::istringstream answer(lastLine(output));
    int width = -1, height = -1;
    // Same answer as the Pillow driver's without the leading "ok": the exit status says whether it
    // worked, and the kind is one word.
    if (status != 0 || !(answer >> width >> height >> results[i].nativeKind)) {
      results[i].error = "stb oracle status " + std::to_string(status) + ": " + output;
      continue;
    }
    takeRaw(results[i], raw, width, height);
  }
  return results;
}

std::vector<std::string> stbEncode(const std::vector<WriteJob>& jobs, const std::string& workDir) {
  std::vector<std::string> errors(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const WriteJob& job = jobs[i];
    const std::string raw = rawName(workDir, "stb-source-", i);
    writeBytes(raw, job.source->pixels);
    std::string output;
    // The variant's origin and image ID are not passed on, so they make no difference to these
    // files. The kind goes in unquoted and must be a plain word.
    const int status = runCommand(shellQuote(TGA_STB_ORACLE) + " encode " + shellQuote(raw) + " " + std::to_string(job.source->width) +
                               " " + std::to_string(job.source->height) + " " + job.fixture.kind + " " +
                               (job.fixture.rle ? "1" : "0") + " " + shellQuote(job.output),
                           output);
    if (status != 0) errors[i] = "stb oracle status " + std::to_string(status) + ": " + output;
  }
  return errors;
}

}  // namespace

const char* oracleName(Oracle oracle) {
  switch (oracle) {
    case Oracle::Pillow: return "Pillow";
    case Oracle::ImageMagick: return "ImageMagick";
    case Oracle::Stb: return "stb";
  }
  return "?";
}

// Empty means the oracle can be used; otherwise the text is the reason a test can show for
// skipping.
std::string unavailableReason(Oracle oracle) {
#if defined(_WIN32)
  // Under Wine a test can start Windows programs only, and Pillow and ImageMagick
  // are the build machine's: of the three, only the stb oracle is built for Windows.
  if (oracle != Oracle::Stb) return std::string(oracleName(oracle)) + " runs on the build machine, out of reach of a Windows test";
#endif
  switch (oracle) {
    case Oracle::Pillow:
      return pillowPython().empty() ? "Pillow is not installed (Debian package python3-pil)" : "";
    case Oracle::ImageMagick:
      return imageMagickPresent() ? "" : "ImageMagick's convert is not installed (Debian package imagemagick)";
    case Oracle::Stb: {
      const std::string path = TGA_STB_ORACLE;
      // An empty path is a build without the oracle; a path with no file behind it, tested next,
      // is a program that has gone since.
      if (path.empty()) return "the stb oracle was not built: stb was missing at configure time (Debian package libstb-dev)";
      // With an error_code, exists returns false when the path cannot be examined, where the other
      // overload throws.
      std::error_code error;
      return std::filesystem::exists(path, error) ? "" : "the stb oracle program is missing: " + path;
    }
  }
  return "unknown oracle";
}

// Tells whether a missing reader should fail a test instead of skipping it. Just the exact text
// "true" counts; CI=1 does not.
bool oraclesRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Results are in the order of files, one for each, with failures recorded inside them.
// Availability is not checked here: ask unavailableReason first, since without Pillow the command
// would have no interpreter in it.
std::vector<Decoded> decodeAll(Oracle oracle, const std::vector<std::string>& files, const std::string& workDir) {
  switch (oracle) {
    case Oracle::Pillow: return pillowDecode(files, workDir);
    case Oracle::ImageMagick: return imageMagickDecode(files, workDir);
    case Oracle::Stb: return stbDecode(files, workDir);
  }
  return {};
}

// One string per job, in order, empty where the file was written. The raw sources go to workDir,
// the finished files to each job's output.
std::vector<std::string> encodeAll(Oracle oracle, const std::vector<WriteJob>& jobs, const std::string& workDir) {
  switch (oracle) {
    case Oracle::Pillow: return pillowEncode(jobs, workDir);
    case Oracle::ImageMagick: return imageMagickEncode(jobs, workDir);
    case Oracle::Stb: return stbEncode(jobs, workDir);
  }
  return {};
}

}  // namespace interop
