// SPDX-License-Identifier: MIT
// tgatool as users run it: the real binary, started as a process, on small
// files written byte by byte. Each command's main path, the files it cannot
// read, the exit statuses, and what a failed conversion leaves behind.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "InfoReport.h"
#include "Png.h"
#include "Run.h"
#include "TestFiles.h"
#include "ToolFixtures.h"
#include "ToolPath.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;
using tgahost::Layout;
using tgahost::Rgba;
// What every TGA file tgatool writes ends with: the 495-byte extension area and the 26-byte footer.
constexpr std::ptrdiff_t kTrailerBytes = 495 + 26;

// The date tgatool writes into a TGA file's extension area, fixed while it
// lives, so that two runs write the same bytes.
class FixedWritingDate {
 public:
  // The variable goes into the environment of the test's own process, where the tools started
  // afterwards pick it up. An object of this class must therefore exist before the first run whose
  // output is compared, which is why the tests that use it declare it ahead of any run.
  FixedWritingDate() { set("1700000000"); }
  // Removes the variable instead of putting an earlier value back. Two of these objects must not
  // overlap: the first one destroyed would take the fixed date away from the other.
  ~FixedWritingDate() { set(nullptr); }
  // A copy would unset the variable in its own destructor while the original still counts on it,
  // so copying is ruled out.
  FixedWritingDate(const FixedWritingDate&) = delete;
  FixedWritingDate& operator=(const FixedWritingDate&) = delete;

 private:
  // A null value asks for removal, any other for assignment. The last argument of setenv, 1,
  // replaces a value the environment already holds, so the tests do not depend on how the caller's
  // shell is set up.
  static void set(const char* value) {
#if defined(_WIN32)
    _putenv_s("SOURCE_DATE_EPOCH", value != nullptr ? value : "");
#else
    if (value != nullptr) setenv("SOURCE_DATE_EPOCH", value, 1);
    else unsetenv("SOURCE_DATE_EPOCH");
#endif
  }
};

// A macro, as GTEST_SKIP only leaves the function it is written in.
#define REQUIRE_PNG()                                                          \
  do {                                                                         \
    if (!tgahost::pngSupported()) GTEST_SKIP() << "built without libpng";      \
  } while (0)

// googletest builds a new fixture object for each test, so each one starts with its own scratch
// folder and its own logs. Tests write inputs through write(), start the tool through run() or
// runWith(), and then compare exit status, both output streams and the files left in the folder.
class ToolTest : public ::testing::Test {
 protected:
  // The member dir is fully constructed before this body runs, although it is declared at the end
  // of the class, so logs() already names a usable path here.
  ToolTest() {
    fs::create_directories(logs());
#if !defined(_WIN32)
    // The tool's temporary files (standard input, standard output) go to a
    // folder of this test's own, where a file left behind shows.
    fs::create_directories(temporaryFolder());
    // Set for the whole test process and inherited by each tool it starts. A test that wants
    // another folder has to override it in the command, as the shell pipeline with endless zeros
    // does with its own TMPDIR.
    setenv("TMPDIR", temporaryFolder().c_str(), 1);
#endif
  }
  // This body runs before dir is destroyed, so TMPDIR no longer names the scratch folder by the
  // time the fixture's members go.
  ~ToolTest() override {
#if !defined(_WIN32)
    unsetenv("TMPDIR");
#endif
  }

  // Placed below logs on purpose for the accounting: leftovers() skips the entry named logs, so
  // temporary files never mix with what a conversion left, and temporaryLeftovers() looks at them
  // separately.
  std::string temporaryFolder() const { return dir.file("logs/tmp"); }
  // The error_code form of the iterator turns a folder that does not exist into an empty list
  // instead of an exception. That matters on Windows, where the constructor does not create this
  // folder, and where tests common to all systems still compare the result with an empty list. The
  // names are not sorted, so compare them with nothing but an empty list.
  std::vector<std::string> temporaryLeftovers() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temporaryFolder(), error)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // The input travels as a pointer, not a copy: the string must stay alive until the call returns.
  // Null stands for a run without supplied input. Pass binaryOut as true when standard output
  // carries image bytes to be compared or decoded, and leave it false for text.
  RunResult runWith(const std::vector<std::string>& args, const std::string* input, bool binaryOut = false) {
    RunOptions options;
    options.input = input;
    options.binaryOut = binaryOut;
    return runProgram(TGATOOL_PATH, args, logs(), options);
  }

  std::string logs() const { return dir.file("logs"); }
  // The plain form, with default options. Tests that need standard input, binary output or both
  // streams on one pipe go through runWith() or build a RunOptions themselves.
  RunResult run(const std::vector<std::string>& args) { return runProgram(TGATOOL_PATH, args, logs()); }
  std::string write(const std::string& name, const Bytes& bytes) { return dir.write(name, bytes); }
  std::string file(const std::string& name) const { return dir.file(name); }

  // The files in the scratch folder besides the logs: what a conversion left.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      // Just the top level is listed. A folder the test made, such as out, would show up under its
      // own name, and the files in it have to be checked separately.
      if (entry.path().filename() != "logs") names.push_back(entry.path().filename().string());
    }
    // A directory iterator returns entries in no defined order, while the tests compare with
    // literal lists, so those lists must be written in sorted order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Initialized before the constructor body and destroyed after the destructor body, which both
  // rely on: the first creates folders in it, the second still runs while it exists.
  tgatest::ScratchDir dir;
};

// A 24-bit image 5 x 3 with one color per row, in any layout.
Bytes smallTga(bool rle, bool topDown) {
  TgaFixture fixture;
  fixture.rle = rle;
  fixture.topDown = topDown;
  fixture.width = 5;
  fixture.height = 3;
  // 5 x 3 pixels of 3 bytes make 45 bytes. The result is the same on each call with the same
  // arguments, so a test may call smallTga() again to get the expected bytes instead of keeping a
  // copy.
  fixture.pixels = samplePixels(5, 3, 3, 11);
  return makeTga(fixture);
}

// ---------------- help, version, usage, module

TEST_F(ToolTest, HelpAndVersionNeedNoModuleAndExitZero) {
  const std::vector<std::vector<std::string>> asks = {
      {"--help"}, {"-h"}, {"help"}, {"help", "convert"}, {"info", "--help"}, {"check", "-h"}, {"convert", "--help"}};
  for (const auto& args : asks) {
    std::vector<std::string> withBadPlugin = args;
    // The option goes in front of the command, giving for example --plugin /no/such/module.so info
    // --help. With a normal info command a path that cannot be loaded ends in status 3, so status
    // 0 here proves that help is answered before the module is needed.
    withBadPlugin.insert(withBadPlugin.begin(), {"--plugin", "/no/such/module.so"});
    const RunResult result = run(withBadPlugin);
    EXPECT_EQ(result.exitCode, 0) << args.front() << "\n" << result.err;
    EXPECT_TRUE(has(result.out, "Usage: tgatool")) << result.out;
    // Exact comparison, not a search: even a warning about the module that cannot be loaded would
    // fail the test.
    EXPECT_EQ(result.err, "");
  }
  EXPECT_TRUE(has(run({"convert", "--help"}).out, "alpha is 0 everywhere is written opaque"));
  EXPECT_TRUE(has(run({"help"}).out, "Exit status"));
  const RunResult version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind with start position 0 can match at the very beginning and nowhere else, so a result of 0
  // means the text starts with the prefix. The same idiom is used in later tests for messages and
  // info lines.
  EXPECT_EQ(version.out.rfind("tgatool ", 0), 0u) << version.out;
  // As GNU tools print it: program (package) version, then copyright and licence.
  EXPECT_EQ(version.out.rfind("tgatool (tgafilter) " TGATOOL_VERSION "\nCopyright (c) ", 0), 0u) << version.out;
  EXPECT_TRUE(has(version.out, "\nLicense MIT")) << version.out;
  EXPECT_EQ(run({"-V"}).out, version.out);
}

TEST_F(ToolTest, AWrongCommandLineExitsTwoAndSaysWhy) {
  // A valid image, so that a case can fail for its command line and not because its input is
  // unreadable.
  const std::string tga = write("a.tga", smallTga(false, false));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each message is a fragment that must appear on standard error. Cases that pass --out-dir name
  // the logs folder because it exists: a nonexistent folder would be a second reason to fail and
  // could hide the one being tested.
  const Case cases[] = {
      {{}, "Usage: tgatool"},
      {{"frobnicate", tga}, "unknown command 'frobnicate'"},
      {{"help", "bogus"}, "help takes one of: info, check, convert, thumbnail, help, all"},
      {{"info"}, "info needs at least one file"},
      {{"info", "--rle", tga}, "unknown option --rle for info"},
      {{"check", "--json", tga}, "unknown option --json for check"},
      {{"convert", tga}, "convert wants an input and an output"},
      {{"convert", tga, file("b.bmp")}, "cannot tell the format"},
      {{"convert", tga, file("b.tga"), "--depth", "12"}, "--depth must be 8, 16, 24 or 32"},
      {{"convert", tga, file("b.png"), "--depth", "8"}, "apply to TGA output only"},
      {{"convert", tga, file("b.png"), "--rows", "3"}, "--rows wants FIRST:COUNT"},
      {{"convert", "--to", "bmp", tga}, "--to must be png, tga, pam, ppm, pgm or pnm"},
      {{"convert", tga, file("b.pbm")}, "PBM files are read, not written"},
      {{"convert", "--out-dir", logs(), tga, file("b.png")}, "--out-dir goes with --to"},
      {{"convert", tga, file("b.png"), "--rows"}, "--rows needs a value"},
      {{"convert", tga, file("b.tga"), "--rle", "--no-rle"}, "--rle and --no-rle contradict each other"},
      {{"check", "-q", "-v", tga}, "--quiet and --verbose contradict each other"},
      {{"convert", tga, "-"}, "convert to standard output (-) needs --to png or --to tga"},
      {{"convert", "--to", "tga", "-j", "0", "--out-dir", logs(), tga}, "--jobs wants a number"},
      {{"convert", "--to", "tga", "--jobs", "many", "--out-dir", logs(), tga}, "--jobs wants a number"},
      {{"convert", "--to", "tga", "--out-dir", logs(), "-"}, "standard input has no name"},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.args);
    // Status 2 is kept for command lines the tool cannot accept; a file that cannot be processed
    // gives 1 and a module that cannot be loaded gives 3. Scripts tell these apart, so moving a
    // check from one group to another changes what they see.
    EXPECT_EQ(result.exitCode, 2) << c.message << "\n" << result.err;
    EXPECT_TRUE(has(result.err, c.message)) << "want \"" << c.message << "\" in:\n" << result.err;
    EXPECT_EQ(result.out, "");
  }
  // None of the rejected commands may have begun its work: b.tga, b.png and the other named
  // outputs must not exist, not even empty.
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"a.tga"}));
}

TEST_F(ToolTest, AModuleThatCannotBeLoadedExitsThree) {
  const std::string tga = write("a.tga", smallTga(false, false));
  // Three bytes under a library's name: the file can be opened but is no library. Together with
  // the path that does not exist this covers two ways for loading to fail.
  const std::string notALibrary = write("fake.so", Bytes{'n', 'o', 't'});
  for (const std::string& plugin : {file("missing.so"), notALibrary}) {
    const RunResult result = run({"--plugin", plugin, "info", tga});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    // The text is matched up to the path. What follows it is left unchecked.
    EXPECT_TRUE(has(result.err, "cannot load the module " + plugin)) << result.err;
  }
}

// ---------------- info

TEST_F(ToolTest, InfoPrintsOneLinePerFile) {
  const std::string rle = write("rle.tga", smallTga(true, false));
  // Two map entries of three bytes each give the six bytes of colorMap, and the 3 x 2 pixels are
  // one index byte each, 0 or 1. Those are the numbers that appear in the expected line as 2
  // entries of 24 bits from 0.
  TgaFixture mapped;
  mapped.kind = Kind::ColorMapped;
  mapped.depth = 8;
  mapped.topDown = true;
  mapped.width = 3;
  mapped.height = 2;
  mapped.pixels = {0, 1, 0, 1, 1, 0};
  mapped.colorMap = {0, 0, 0, 255, 255, 255};
  const std::string palette = write("palette.tga", makeTga(mapped));
  const RunResult result = run({"info", rle, palette});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The byte counts agree with rows padded to a multiple of four. The first image has rows of 5 x
  // 3 = 15 bytes, padded to 16, so three rows take 48. The second has rows of 3 bytes, padded to
  // 4, so two rows take 8. The whole output is compared, which also fixes the order of the lines
  // to that of the arguments.
  EXPECT_EQ(result.out, rle + ": 5 x 3, 24 bits, true color, alpha bits: 0, alpha used: unknown, origin: bottom-left, "
                            "Run Length, image ID: 0 bytes, 48 bytes in memory\n" + palette +
                            ": 3 x 2, 8 bits, color-mapped (2 entries of 24 bits from 0), alpha bits: 0, alpha used: "
                            "unknown, origin: top-left, uncompressed, image ID: 0 bytes, 8 bytes in memory\n");
}

TEST_F(ToolTest, InfoReportsEveryFileItCannotDescribeAndExitsOne) {
  const std::string good = write("good.tga", smallTga(false, true));
  // Ten bytes are fewer than the 18 of a TGA header, so there is no header to judge. This takes
  // the path of a file not recognized at all, unlike type5.tga below, which has a full header with
  // an unusable value.
  const std::string shortFile = write("short.tga", Bytes(10, 0));
  tgatest::TgaBuilder typeFive;
  typeFive.imageType(5).size(1, 1).depth(24);
  const std::string badHeader = write("type5.tga", typeFive.bytes());
  // One pixel of 15 bits, stored in two bytes. The header and the data agree with each other, so
  // the depth is the sole ground for refusal and gets a message of its own.
  tgatest::TgaBuilder fifteen;
  fifteen.imageType(2).size(1, 1).depth(15).withPixels({0, 0});
  const std::string depth15 = write("depth15.tga", fifteen.bytes());
  fs::create_directories(file("folder.tga"));
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {file("missing.tga"), "cannot open (no such file)"},
      {file("folder.tga"), "cannot open (is a folder)"},
      {shortFile, "not a TGA file the module reads"},
      {depth15, "15-bit pixels, which the module does not read"},
      {badHeader, "bad header"},
  };
  for (const Case& c : cases) {
    // The good file comes first in each run. Its line must still be printed and the status must
    // still be 1, which shows that one failure neither stops the other files nor is forgotten in
    // the exit status.
    const RunResult result = run({"info", good, c.path});
    EXPECT_EQ(result.exitCode, 1) << c.path;
    EXPECT_TRUE(has(result.out, good + ": 5 x 3")) << result.out;
    EXPECT_TRUE(has(result.err, "tgatool: " + c.path + ": " + c.message)) << result.err;
  }
}

TEST_F(ToolTest, InfoJsonHoldsTheSameFieldsAndTheFailures) {
  const std::string good = write("good.tga", smallTga(true, true));
  const std::string missing = file("missing.tga");
  const RunResult result = run({"info", "--json", good, missing});
  EXPECT_EQ(result.exitCode, 1);
  // A failure is on standard error too, as in every command.
  EXPECT_EQ(result.err, "tgatool: " + missing + ": cannot open (no such file)\n");
  // Paths are JSON strings: the backslashes of a Windows path come out doubled.
  EXPECT_EQ(result.out, "[\n  {\"file\":" + tgahost::jsonString(good) +
                            ",\"width\":5,\"height\":3,\"bitsPerPixel\":24,\"kind\":\"true-color\",\"pixel\":\"bgr888\","
                            "\"alphaBits\":0,\"alphaUsed\":\"unknown\",\"origin\":\"top-left\",\"orientation\":\"top-down\","
                            "\"compression\":\"Run Length\",\"colorOrder\":\"direct\",\"imageIdLength\":0,\"colorMap\":null,"
                            "\"imageBytes\":48,\"codes\":{\"format\":262,\"orientation\":1,\"colorOrder\":1,\"flags\":0},"
                            "\"imageId\":null,\"author\":null,\"comments\":null,\"dateTime\":null,\"jobName\":null,"
                            "\"jobTime\":null,\"software\":null,\"softwareVersion\":null,\"keyColor\":null,"
                            "\"pixelAspect\":null,\"gamma\":null,\"attributesType\":null,\"postageStamp\":null,"
                            "\"colorCorrectionTable\":false,\"scanLineTable\":false,\"developerTags\":null,"
                            "\"alpha\":{\"kind\":\"none\",\"reason\":\"no alpha channel\"}},\n"
                            "  {\"file\":" + tgahost::jsonString(missing) +
                            ",\"error\":\"cannot open (no such file)\",\"result\":-10}\n]\n");
}

// ---------------- check

TEST_F(ToolTest, CheckLoadsEveryRowAndNamesWhatIsWrong) {
  const std::string raw = write("raw.tga", smallTga(false, false));
  const std::string rle = write("rle.tga", smallTga(true, true));
  Bytes cutRaw = smallTga(false, false);
  // Four bytes off the end leave 41 of the 45 pixel bytes. The header still promises three full
  // rows, so the damage shows only when the last stored row is loaded, and a check that stopped at
  // the header would pass the file.
  cutRaw.resize(cutRaw.size() - 4);
  Bytes cutRle = smallTga(true, false);
  cutRle.resize(cutRle.size() - 2);
  // 300 entries of 3 bytes make the 900 bytes supplied, so the map is complete. It is refused for
  // its size, since an 8-bit index can reach 256 entries at most.
  tgatest::TgaBuilder bigMap;
  bigMap.imageType(1).colorMapType(1).colorMapFields(0, 300, 24).size(1, 1).depth(8).withColorMap(Bytes(900, 0));
  bigMap.withPixels({0});
  const std::string cutRawPath = write("cut-raw.tga", cutRaw);
  const std::string cutRlePath = write("cut-rle.tga", cutRle);
  const std::string badMap = write("map.tga", bigMap.bytes());
  const std::string missing = file("missing.tga");

  const RunResult good = run({"check", raw, rle});
  EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
  EXPECT_EQ(good.out, raw + ": OK\n" + rle + ": OK\n");

  // The good file is checked again beside four bad ones. Verdicts, failures included, go to
  // standard output, one line per file in the order given, and one failed file is enough for
  // status 1.
  const RunResult bad = run({"check", raw, cutRawPath, cutRlePath, badMap, missing});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out, raw + ": OK\n" + cutRawPath + ": FAILED: file ends early\n" + cutRlePath +
                         ": FAILED: file ends early\n" + badMap + ": FAILED: bad header (or an unusable color map)\n" +
                         missing + ": FAILED: cannot open (no such file)\n");
}

// ---------------- convert: TGA to PNG

// The system's PNG encoder on Windows has no 8-bit gray+alpha: such images are written as RGBA there.
#if defined(_WIN32)
constexpr Layout kGrayAlphaPng = Layout::Rgba8;
#else
constexpr Layout kGrayAlphaPng = Layout::GrayAlpha8;
#endif

// The pixels of the fixture are also given top row first. The test sets topDown both ways with the
// same fixture and expects the same result, so makeTga() is what arranges the rows in the file.
struct ToPngCase {
  const char* name;
  TgaFixture fixture;
  Layout png;
  std::vector<Rgba> pixels;  // top row first
};

// One fixture is changed step by step and copied into each case. Values not set again carry over
// from the case before, so the order of the blocks matters: moving or removing one can change the
// cases after it.
std::vector<ToPngCase> toPngCases() {
  std::vector<ToPngCase> cases;
  TgaFixture fixture;
  fixture.width = 2;
  fixture.height = 2;

  fixture.kind = Kind::ColorMapped;
  fixture.depth = 8;
  // Map entries are stored blue, green, red. Entry 0 is 10 20 30 in the file and comes out as red
  // 30, green 20, blue 10. The four indices 0 1 2 1 pick the colors expected below.
  fixture.colorMap = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  fixture.pixels = {0, 1, 2, 1};
  cases.push_back({"8-bit color-mapped", fixture, Layout::Index8,
                   {{30, 20, 10, 255}, {60, 50, 40, 255}, {90, 80, 70, 255}, {60, 50, 40, 255}}});
  // 32-bit entries: the fourth byte is alpha (read back from the PNG as RGBA), unless it is 0 in all.
  fixture.mapEntryBits = 32;
  // The fourth bytes are 255, 128 and 0. Since one of them is not 0, they count as alpha, and
  // entry 2 with its 0 becomes a fully transparent pixel instead of an opaque one.
  fixture.colorMap = {10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0};
  cases.push_back({"8-bit color-mapped, 32-bit map", fixture, Layout::Rgba8,
                   {{30, 20, 10, 255}, {60, 50, 40, 128}, {90, 80, 70, 0}, {60, 50, 40, 128}}});
  // The same colors with 0 in each fourth byte. Taken literally, the picture would be invisible,
  // so the alpha is ignored, the pixels come out opaque and the PNG is a plain palette.
  fixture.colorMap = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0};
  cases.push_back({"8-bit color-mapped, 32-bit map, alpha 0 everywhere", fixture, Layout::Index8,
                   {{30, 20, 10, 255}, {60, 50, 40, 255}, {90, 80, 70, 255}, {60, 50, 40, 255}}});
  // Back to 24 bits and, below, an empty map. Without these two resets the gray and true-color
  // cases would inherit the color map of the cases above.
  fixture.mapEntryBits = 24;
  fixture.kind = Kind::Gray;
  fixture.colorMap.clear();
  fixture.pixels = {0, 100, 200, 255};
  cases.push_back({"8-bit gray", fixture, Layout::Gray8,
                   {{0, 0, 0, 255}, {100, 100, 100, 255}, {200, 200, 200, 255}, {255, 255, 255, 255}}});
  fixture.kind = Kind::TrueColor;
  fixture.depth = 16;
  // Each pair of bytes is little-endian with five bits per channel. 00 7C is 0x7C00, red 31, which
  // scales to 255. 10 42 is 0x4210, 16 in each channel, and 16 of 31 scales to 132. The third
  // pixel, 0x801F, has the top bit set and the others do not, yet all four come out opaque.
  fixture.pixels = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x80, 0x10, 0x42};  // red, green, blue (bit 15 set), gray 16/31
  cases.push_back({"16-bit 5-5-5", fixture, Layout::Rgb8,
                   {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {132, 132, 132, 255}}});
  // The same depth and codes in a gray-scale file: a gray byte, then an alpha byte.
  fixture.kind = Kind::Gray;
  // The first six bytes repeat the 5-5-5 case, and here E0 03 means gray 224 with alpha 3 instead
  // of pure green. Depth alone cannot tell the two apart, so a reader that ignores the image type
  // fails one of the two cases.
  fixture.pixels = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x80, 0x10, 0xFF};
  cases.push_back({"16-bit gray+alpha", fixture, kGrayAlphaPng,
                   {{0, 0, 0, 124}, {224, 224, 224, 3}, {31, 31, 31, 128}, {16, 16, 16, 255}}});
  // Alpha is 255 in all four pixels and carries no information, so the PNG is expected without an
  // alpha channel.
  fixture.pixels = {0x00, 0xFF, 0x40, 0xFF, 0x80, 0xFF, 0xFF, 0xFF};
  cases.push_back({"16-bit gray, alpha 255 everywhere", fixture, Layout::Gray8,
                   {{0, 0, 0, 255}, {64, 64, 64, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}}});
  fixture.kind = Kind::TrueColor;
  fixture.depth = 24;
  fixture.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  cases.push_back({"24-bit", fixture, Layout::Rgb8, {{3, 2, 1, 255}, {6, 5, 4, 255}, {9, 8, 7, 255}, {12, 11, 10, 255}}});
  fixture.depth = 32;
  // Alpha values 0, 128, 255 and 0. One value other than 0 is enough for the channel to be taken
  // seriously, so the first and last pixel really are transparent.
  fixture.pixels = {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 10, 11, 12, 0};
  cases.push_back({"32-bit with alpha", fixture, Layout::Rgba8,
                   {{3, 2, 1, 0}, {6, 5, 4, 128}, {9, 8, 7, 255}, {12, 11, 10, 0}}});
  // The same colors with alpha 0 throughout: the channel is treated as unused, and the PNG is RGB
  // with opaque pixels.
  fixture.pixels = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  cases.push_back({"32-bit, alpha 0 everywhere", fixture, Layout::Rgb8,
                   {{3, 2, 1, 255}, {6, 5, 4, 255}, {9, 8, 7, 255}, {12, 11, 10, 255}}});
  return cases;
}

TEST_F(ToolTest, TgaToPngReadsThePixelCodesTheModuleReports) {
  REQUIRE_PNG();
  // Ten cases in four variants each make 40 conversions. Compression and row order are matters of
  // storage, so the expected layout and pixels are the same in all four.
  for (const ToPngCase& c : toPngCases()) {
    for (const bool rle : {false, true}) {
      for (const bool topDown : {false, true}) {
        TgaFixture fixture = c.fixture;
        fixture.rle = rle;
        fixture.topDown = topDown;
        SCOPED_TRACE(std::string(c.name) + (rle ? ", RLE" : "") + (topDown ? ", top-down" : ", bottom-up"));
        const std::string in = write("in.tga", makeTga(fixture));
        const std::string out = file("out.png");
        const RunResult result = run({"convert", in, out});
        // An ASSERT, because out.png is written again in each round: going on after a failed run
        // would decode the picture of the round before.
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const Decoded png = decodePng(out);
        EXPECT_EQ(png.layout, c.png);
        EXPECT_EQ(png.pixels, c.pixels);
      }
    }
  }
}

TEST_F(ToolTest, APaletteWithAlphaStaysAPaletteWithTransparency) {
  REQUIRE_PNG();
  TgaFixture fixture;
  fixture.kind = Kind::ColorMapped;
  fixture.depth = 8;
  fixture.width = 3;
  fixture.height = 1;
  fixture.mapEntryBits = 32;
  // Alpha 0, 255 and 200 for the three entries. The pixels use them in reverse, 2 1 0, so a mix-up
  // between entry order and pixel order would show.
  fixture.colorMap = {1, 2, 3, 0, 4, 5, 6, 255, 7, 8, 9, 200};
  fixture.pixels = {2, 1, 0};
  ASSERT_EQ(run({"convert", write("in.tga", makeTga(fixture)), file("out.png")}).exitCode, 0);
  const Bytes png = tgatest::readFile(file("out.png"));
  // 33 bytes are the 8 of the PNG signature and the 25 of the IHDR chunk: 4 of length, 4 of name,
  // 13 of data and 4 of checksum. The color type sits after signature, length, name, width, height
  // and bit depth, at 8 + 4 + 4 + 4 + 4 + 1 = 25. The file is read raw because decodePng() gives a
  // translucent palette back as RGBA.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png[25], 3) << "PNG color type";
  // tRNS holds the alpha of every entry up to the last one that is not opaque.
  const Bytes trns = {0, 0, 0, 3, 't', 'R', 'N', 'S', 0, 255, 200};
  // The sequence begins with the chunk's length, 3. The last entry, with alpha 200, is not opaque,
  // so no entry can be left off the end.
  EXPECT_NE(std::search(png.begin(), png.end(), trns.begin(), trns.end()), png.end());
  EXPECT_EQ(decodePng(file("out.png")).pixels, (std::vector<Rgba>{{9, 8, 7, 200}, {6, 5, 4, 255}, {3, 2, 1, 0}}));
}

TEST_F(ToolTest, RowsWritesJustThatBand) {
  REQUIRE_PNG();
  TgaFixture fixture;
  fixture.width = 4;
  fixture.height = 7;
  fixture.pixels = samplePixels(4, 7, 3, 5);
  for (const bool rle : {false, true}) {
    for (const bool topDown : {false, true}) {
      SCOPED_TRACE(std::string(rle ? "RLE" : "uncompressed") + (topDown ? ", top-down" : ", bottom-up"));
      fixture.rle = rle;
      fixture.topDown = topDown;
      const std::string in = write("in.tga", makeTga(fixture));
      ASSERT_EQ(run({"convert", in, file("all.png")}).exitCode, 0);
      // 2:3 means start at row 2 and take three rows: 2, 3 and 4, counted from the top from zero,
      // also in a file that stores its bottom row first.
      const RunResult result = run({"convert", in, file("band.png"), "--rows", "2:3"});
      ASSERT_EQ(result.exitCode, 0) << result.err;
      const Decoded all = decodePng(file("all.png"));
      const Decoded band = decodePng(file("band.png"));
      EXPECT_EQ(band.height, 3);
      // Rows are four pixels wide, so the band is pixels 8 to 19 of the full picture. Comparing
      // with a full conversion of the same file tests the selection apart from the pixel decoding.
      EXPECT_EQ(band.pixels, std::vector<Rgba>(all.pixels.begin() + 2 * 4, all.pixels.begin() + 5 * 4));
    }
  }
  // 5:3 would need rows 5, 6 and 7 of an image that ends at row 6. The option is well formed, so
  // this is not a usage error with status 2: the range can be judged only once the file's height
  // is known, and the status is 1.
  const RunResult outside = run({"convert", write("in.tga", makeTga(fixture)), file("x.png"), "--rows", "5:3"});
  EXPECT_EQ(outside.exitCode, 1);
  EXPECT_TRUE(has(outside.err, "rows 5:3 are not inside the image (rows 0 to 6)")) << outside.err;
}

// ---------------- round trips

struct RoundTrip {
  const char* name;
  Kind kind;
  int depth;
  int savedDepth;       // of the TGA made from the PNG
  int mapEntryBits = 24;  // color-mapped files
};

TEST_F(ToolTest, TgaToPngToTgaToPngKeepsEveryPixel) {
  REQUIRE_PNG();
  // Gray and alpha of a 16-bit gray-scale file, and a palette with alpha, need
  // 32 bits once they are a PNG.
  const RoundTrip trips[] = {{"8-bit color-mapped", Kind::ColorMapped, 8, 8},
                             {"8-bit color-mapped, 32-bit map", Kind::ColorMapped, 8, 32, 32},
                             {"8-bit gray", Kind::Gray, 8, 8},
                             {"16-bit", Kind::TrueColor, 16, 16},
                             {"16-bit gray+alpha", Kind::Gray, 16, 32},
                             {"24-bit", Kind::TrueColor, 24, 24},
                             {"32-bit", Kind::TrueColor, 32, 32}};
  for (const RoundTrip& trip : trips) {
    for (const bool rle : {false, true}) {
      SCOPED_TRACE(std::string(trip.name) + (rle ? ", RLE" : ", uncompressed"));
      TgaFixture fixture;
      fixture.kind = trip.kind;
      fixture.depth = trip.depth;
      fixture.rle = rle;
      // Of the trips, the 24-bit one alone starts from a top-down file; the others start
      // bottom-up.
      fixture.topDown = trip.depth == 24;
      // 37 pixels make rows of 37, 74, 111 or 148 bytes at the four depths. Three of these are not
      // multiples of four, so a mistake about padding at the end of rows would shift pixels.
      fixture.width = 37;
      fixture.height = 9;
      // 40 palette entries, so that indices stay inside the color map.
      fixture.pixels = samplePixels(37, 9, (trip.depth + 7) / 8, 3, trip.kind == Kind::ColorMapped ? 40 : 256);
      fixture.mapEntryBits = trip.mapEntryBits;
      // 40 entries of 24 bits take 120 bytes, of 32 bits 160. The number must match the limit of
      // 40 given to samplePixels() above, or an index could point past the map.
      if (trip.kind == Kind::ColorMapped) fixture.colorMap = tgatest::patternBytes(40 * trip.mapEntryBits / 8, 9);
      const std::string first = write("first.tga", makeTga(fixture));
      const std::vector<std::string> depth = {"--depth", std::to_string(trip.savedDepth), rle ? "--rle" : "--no-rle"};
      // The depth is passed explicitly, so this trip tests that the pixels survive at that depth.
      // Which depth the tool picks by itself is the subject of the next test.
      std::vector<std::string> back = {"convert", file("a.png"), file("second.tga")};
      back.insert(back.end(), depth.begin(), depth.end());

      // The chain is first.tga, a.png, second.tga, b.png. Each step asserts, since a failed one
      // would leave the file of an earlier round for the next step to read.
      ASSERT_EQ(run({"convert", first, file("a.png")}).exitCode, 0);
      const RunResult saved = run(back);
      ASSERT_EQ(saved.exitCode, 0) << saved.err;
      ASSERT_EQ(run({"convert", file("second.tga"), file("b.png")}).exitCode, 0);

      const Bytes header = tgatest::readFile(file("second.tga"));
      ASSERT_GE(header.size(), 18u);
      EXPECT_EQ(header[16], trip.savedDepth);
      // Image types 9, 10 and 11 are the run-length forms of 1, 2 and 3, so a type above 8 means
      // compressed, whatever the kind of image.
      EXPECT_EQ(header[2] > 8, rle);
      const Decoded a = decodePng(file("a.png"));
      const Decoded b = decodePng(file("b.png"));
      // A 32-bit TGA of grays or of palette colors comes back as RGBA: other type, the same pixels.
      if (trip.savedDepth == trip.depth) {
        EXPECT_EQ(a.layout, b.layout);
      }
      // 37 x 9 is 333 pixels. Without this check two empty decodings would compare as equal and
      // the test would pass on nothing.
      ASSERT_EQ(a.pixels.size(), 37u * 9u);
      EXPECT_EQ(a.pixels, b.pixels);
    }
  }
}

// ---------------- convert: PNG to TGA

TEST_F(ToolTest, PngToTgaChoosesTheDepthThatLosesNothing) {
  REQUIRE_PNG();
  // Opaque colors, so the cases that pass just this palette need no alpha. The case with tRNS adds
  // alpha 255 and 0 for the first two entries, which makes blue transparent and raises the output
  // to 32 bits.
  const std::vector<Rgba> palette = {{255, 0, 0, 255}, {0, 0, 255, 255}, {9, 9, 9, 255}};
  struct Case {
    const char* name;
    PngFixture png;
    int type;   // TGA image type written
    int depth;  // and depth
  };
  // The packed rows read from the high bit down. 0x24 at 2 bits is 00 10 01, indices 0, 2, 1, and
  // 0xA0 at 1 bit is 1 0 1. Gray images become type 1 at 8 bits, a color map of grays. A tRNS key
  // makes one color transparent, here gray 128 or the color 4 5 6, and that needs an alpha
  // channel, hence 32 bits.
  const Case cases[] = {
      {"palette", {3, 8, 3, 1, {0, 1, 2}, palette, {}}, 1, 8},
      {"palette, 2 bits", {3, 2, 3, 1, {0x24}, palette, {}}, 1, 8},
      {"palette with tRNS", {3, 8, 3, 1, {0, 1, 2}, palette, {255, 0}}, 2, 32},
      {"gray", {0, 8, 3, 1, {0, 128, 255}, {}, {}}, 1, 8},
      {"gray, 16 bits", {0, 16, 3, 1, {0, 0, 0x80, 0x80, 0xFF, 0xFF}, {}, {}}, 1, 8},
      {"gray, 1 bit", {0, 1, 3, 1, {0xA0}, {}, {}}, 1, 8},
      {"gray+alpha", {4, 8, 3, 1, {0, 0, 128, 64, 255, 255}, {}, {}}, 2, 32},
      {"RGB", {2, 8, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {}}, 2, 24},
      {"RGB, 16 bits", {2, 16, 1, 1, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, {}, {}}, 2, 24},
      {"RGBA", {6, 8, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {}, {}}, 2, 32},
      {"gray+alpha, 16 bits", {4, 16, 2, 1, {0x80, 0x00, 0x40, 0x00, 0xFF, 0xFF, 0x12, 0x34}, {}, {}}, 2, 32},
      {"RGBA, 16 bits", {6, 16, 1, 1, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x80, 0x00}, {}, {}}, 2, 32},
      {"gray with a tRNS key", {0, 8, 3, 1, {0, 128, 255}, {}, {0, 128}}, 2, 32},
      {"RGB with a tRNS key", {2, 8, 2, 1, {1, 2, 3, 4, 5, 6}, {}, {0, 4, 0, 5, 0, 6}}, 2, 32},
      {"RGB, interlaced", {2, 8, 9, 9, samplePixels(9, 9, 3, 8), {}, {}, true}, 2, 24},
      {"palette, interlaced", {3, 8, 9, 9, samplePixels(9, 9, 1, 8, 3), palette, {}, true}, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = file("in.png");
    writePng(in, c.png);
    // No --depth and no --rle: the type and depth in the header are the tool's own choice. Type 1
    // is color-mapped and 2 is true color, both uncompressed.
    const RunResult result = run({"convert", in, file("out.tga")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Bytes tga = tgatest::readFile(file("out.tga"));
    ASSERT_GE(tga.size(), 18u);
    EXPECT_EQ(tga[2], c.type);
    EXPECT_EQ(tga[16], c.depth);
    // And the pixels are those of the PNG, as libpng reads it.
    ASSERT_EQ(run({"convert", file("out.tga"), file("back.png")}).exitCode, 0);
    // Type and depth alone would not show a wrong palette or a lost alpha. Converting back and
    // comparing decoded pixels does, with the input decoded by the same function.
    EXPECT_EQ(decodePng(file("back.png")).pixels, decodePng(in).pixels);
  }
}

TEST_F(ToolTest, PngToTgaWritesTheBytesTheFormatStores) {
  REQUIRE_PNG();
  // Two rows: the file holds the bottom one first, each pixel blue-green-red.
  PngFixture png{2, 8, 1, 2, {10, 20, 30, 40, 50, 60}, {}, {}};
  writePng(file("in.png"), png);
  ASSERT_EQ(run({"convert", file("in.png"), file("out.tga")}).exitCode, 0);
  const Bytes tga = tgatest::readFile(file("out.tga"));
  ASSERT_EQ(tga.size(), 18u + 6u + kTrailerBytes);
  // The top row is 10 20 30 and the bottom one 40 50 60. Stored bottom row first and blue first,
  // that is 60 50 40 and then 30 20 10. The fixed trailer is cut off before comparing, and the
  // size check above makes sure that exactly six bytes remain.
  EXPECT_EQ(Bytes(tga.begin() + 18, tga.end() - kTrailerBytes), (Bytes{60, 50, 40, 30, 20, 10}));

  // 16 bits: each channel keeps its top five bits, little-endian 5-5-5.
  PngFixture color{2, 8, 1, 1, {255, 128, 7}, {}, {}};
  writePng(file("color.png"), color);
  ASSERT_EQ(run({"convert", file("color.png"), file("color.tga"), "--depth", "16"}).exitCode, 0);
  const Bytes packed = tgatest::readFile(file("color.tga"));
  ASSERT_EQ(packed.size(), 18u + 2u + kTrailerBytes);
  // 255, 128 and 7 lose their low three bits and become 31, 16 and 0. 31 shifted by 10 is 0x7C00
  // and 16 shifted by 5 is 0x0200, together 0x7E00, written low byte first as 00 7E.
  EXPECT_EQ(Bytes(packed.begin() + 18, packed.end() - kTrailerBytes), (Bytes{0x00, 0x7E}));
}

TEST_F(ToolTest, DepthEightRefusesMoreThan256ColorsInsteadOfQuantizing) {
  REQUIRE_PNG();
  auto image = [](int colors) {
    PngFixture png{2, 8, colors, 1, {}, {}, {}};
    for (int i = 0; i < colors; ++i) {
      // The index is spread over red and green so that no color repeats. Index 256 gives 0, 1, 7,
      // which differs from the 0, 0, 7 of index 0. Red alone would wrap there, and the image of
      // 257 would hold just 256 colors.
      png.rows.insert(png.rows.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7});
    }
    return png;
  };
  writePng(file("256.png"), image(256));
  // Exactly 256 colors is the largest number that must still fit, and all of them have to come
  // back unchanged. One color more is refused below, so the two runs pin the limit from both
  // sides.
  const RunResult fits = run({"convert", file("256.png"), file("256.tga"), "--depth", "8"});
  ASSERT_EQ(fits.exitCode, 0) << fits.err;
  ASSERT_EQ(run({"convert", file("256.tga"), file("256-back.png")}).exitCode, 0);
  EXPECT_EQ(decodePng(file("256-back.png")).pixels, decodePng(file("256.png")).pixels);

  writePng(file("257.png"), image(257));
  const RunResult refused = run({"convert", file("257.png"), file("257.tga"), "--depth", "8"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(has(refused.err, "an 8-bit file holds at most 256 colors")) << refused.err;
  EXPECT_TRUE(has(refused.err, "; choose --depth 16, 24 or 32")) << refused.err;  // the tool's own hint
  // The refusal must come without an output file, since a partial one could be taken for a
  // finished conversion.
  EXPECT_FALSE(fs::exists(file("257.tga")));
}

// ---------------- convert: failures leave nothing that looks complete

TEST_F(ToolTest, AFailedConversionLeavesNoOutputAndKeepsAnOldOne) {
  REQUIRE_PNG();
  Bytes cut = smallTga(false, false);
  // Five bytes off the end leave the header whole and the pixels short, so the conversion fails
  // after it has begun. That is the moment when a half-written output could stay behind.
  cut.resize(cut.size() - 5);
  const std::string in = write("cut.tga", cut);
  for (const char* name : {"out.png", "out.tga"}) {
    SCOPED_TRACE(name);
    const RunResult result = run({"convert", in, file(name)});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(has(result.err, in + ": file ends early")) << result.err;
    EXPECT_EQ(leftovers(), (std::vector<std::string>{"cut.tga"}));
  }
  // An output that exists already is replaced only by a complete one.
  const std::string old = write("old.png", Bytes{'o', 'l', 'd'});
  // The failing run has to come first. Its result, the old bytes still in place, can be seen only
  // before the successful run below replaces them.
  EXPECT_EQ(run({"convert", in, old}).exitCode, 1);
  EXPECT_EQ(tgatest::readFile(old), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(run({"convert", write("good.tga", smallTga(true, false)), old}).exitCode, 0);
  // Width 5 belongs to smallTga(), so the old text really was replaced by the new picture.
  EXPECT_EQ(decodePng(old).width, 5);
}

TEST_F(ToolTest, InputsThatCannotBeReadAreNamed) {
  REQUIRE_PNG();
  // Written only to obtain valid PNG bytes to cut in half, and removed again below, so that the
  // final list of files holds nothing but the two damaged inputs.
  writePng(file("whole.png"), PngFixture{2, 8, 40, 40, samplePixels(40, 40, 3, 2), {}, {}});
  Bytes cut = tgatest::readFile(file("whole.png"));
  cut.resize(cut.size() / 2);
  const std::string cutPng = write("cut.png", cut);
  const std::string notPng = write("text.png", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  fs::remove(file("whole.png"));
  struct Case {
    std::string in;
    std::string out;
    std::string message;
  };
  const Case cases[] = {
      {file("missing.tga"), file("out.png"), file("missing.tga") + ": cannot open (no such file)"},
      {file("missing.png"), file("out.tga"), file("missing.png") + ": cannot open (no such file)"},
      {notPng, file("out.tga"), notPng + ": not a PNG file"},
      {cutPng, file("out.tga"), cutPng + ": file ends early"},
  };
  for (const Case& c : cases) {
    const RunResult result = run({"convert", c.in, c.out});
    EXPECT_EQ(result.exitCode, 1) << c.in;
    // The whole of standard error is compared: one line, with the program's name, the path and the
    // reason. A second message from a library or from a later step would fail the test.
    EXPECT_EQ(result.err, "tgatool: " + c.message + "\n");
  }
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"cut.png", "text.png"}));
}

TEST_F(ToolTest, OutputsThatCannotBeCreatedAreNamed) {
  REQUIRE_PNG();
  const std::string in = write("in.tga", smallTga(false, false));
  // The tool is not expected to create parent folders. The message names the output path, not the
  // input, and gives the folder as the reason.
  for (const char* name : {"no/such/folder/out.png", "no/such/folder/out.tga"}) {
    const RunResult result = run({"convert", in, file(name)});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(has(result.err, file(name) + ": cannot create (no such folder)")) << result.err;
  }
}

TEST_F(ToolTest, ImpossibleHeadersAreRefusedWithoutAHugeAllocation) {
  REQUIRE_PNG();
  // The header asks for 65535 x 65535 pixels of 4 bytes, about 17 GB. The data is a single run
  // packet of 128 pixels. A packet covers at most 128 pixels, so a real file would need over 33
  // million of them. That can be worked out from the file's length before any memory is reserved.
  tgatest::TgaBuilder rle;
  rle.imageType(10).size(65535, 65535).depth(32);
  Bytes packets;
  tgatest::appendRun(packets, 128, {1, 2, 3, 4});
  rle.withPixels(packets);
  const std::string tga = write("huge.tga", rle.bytes());
  for (const char* name : {"huge.png", "huge-copy.tga"}) {
    const RunResult result = run({"convert", tga, file(name)});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(has(result.err, "the header claims 65535 x 65535 pixels, but the file is too short")) << result.err;
  }
  // A PNG header claiming far more than its compressed data can hold.
  auto chunk = [](Bytes& out, const char* type, const Bytes& data) {
    // PNG lengths and checksums are stored high byte first, so the shift runs from 24 down to 0.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(data.size() >> shift));
    // Marks the spot after the length, because a chunk's checksum covers its name and data but not
    // its length.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = start; i < out.size(); ++i) {
      crc ^= out[i];
      // The CRC-32 of PNG, bit by bit. 0 minus the low bit is all ones when that bit is set and 0
      // otherwise, so the constant is applied or left out without a branch.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(crc >> shift));
  };
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // 65535 x 65535 pixels, 8 bits per channel, color type 6. The checksums are computed properly so
  // that a reader gets past them, and the refusal comes from the claimed size set against 16 bytes
  // of compressed data.
  chunk(png, "IHDR", {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 8, 6, 0, 0, 0});
  chunk(png, "IDAT", Bytes(16, 0));
  chunk(png, "IEND", {});
  const RunResult result = run({"convert", write("huge.png", png), file("from-png.tga")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(has(result.err, "more than the file can hold")) << result.err;
}

// ---------------- several inputs

TEST_F(ToolTest, SeveralInputsConvertIntoAFolderAndReportEachFailure) {
  REQUIRE_PNG();
  const std::string a = write("a.tga", smallTga(false, false));
  const std::string b = write("b.tga", smallTga(true, true));
  // 30 bytes are enough for a header of 18, so this is refused as a bad header and not as
  // something too short to be a TGA file.
  const std::string bad = write("bad.tga", Bytes(30, 0xEE));
  fs::create_directories(file("out"));
  // The bad file stands between the two good ones: b must still be converted after the failure,
  // and the status must still report it.
  const RunResult result = run({"convert", "--to", "png", "--out-dir", file("out"), a, bad, b});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(has(result.err, bad + ": bad header")) << result.err;
  EXPECT_FALSE(has(result.err, "\r")) << "no progress line when standard error is a file";
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(file("out"))) made.push_back(entry.path().filename().string());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"a.png", "b.png"}));

  // Beside the inputs: TGA to TGA would replace each input, and is refused.
  const RunResult beside = run({"convert", "--to", "tga", "--rle", a});
  EXPECT_EQ(beside.exitCode, 1);
  EXPECT_TRUE(has(beside.err, "the output would replace the input")) << beside.err;
  // The output folder has to exist already: a folder that is not there is an error and not
  // something to create.
  const RunResult missingFolder = run({"convert", "--to", "tga", "--out-dir", file("nowhere"), a});
  EXPECT_EQ(missingFolder.exitCode, 1);
  EXPECT_TRUE(has(missingFolder.err, "no such folder")) << missingFolder.err;
}

TEST_F(ToolTest, SeveralInputsNeverReplaceAnInputOrAnEarlierOutput) {
  REQUIRE_PNG();
  fs::create_directories(file("x"));
  fs::create_directories(file("y"));
  fs::create_directories(file("out"));
  // The same file name in two folders. With one output folder both would become out/a.png, so one
  // of them cannot be written.
  const std::string first = write("x/a.tga", smallTga(false, false));
  const std::string second = write("y/a.tga", smallTga(true, true));
  const RunResult clash = run({"convert", "--to", "png", "--out-dir", file("out"), first, second});
  EXPECT_EQ(clash.exitCode, 1);
  // Built with fs::path and not by hand, as the tool joins folder and name with the system's
  // separator and the message is compared exactly.
  const std::string output = (fs::path(file("out")) / "a.png").string();
  // The first input wins: it is converted and its output stays. The second is refused by name, and
  // the summary counts one of each.
  EXPECT_EQ(clash.err,
            "tgatool: " + second + ": its output " + output + " is also the output of " + first +
                "; convert them apart\ntgatool: 1 converted, 1 failed\n");
  EXPECT_TRUE(fs::exists(file("out/a.png")));

  // The first output would be the second input, which is not yet read.
  writePng(file("b.png"), PngFixture{2, 8, 1, 1, {1, 2, 3}, {}, {}});
  const std::string later = write("out/b.tga", smallTga(false, true));
  const RunResult replacing = run({"convert", "--to", "tga", "--out-dir", file("out"), file("b.png"), later});
  EXPECT_EQ(replacing.exitCode, 1);
  const std::string replaced = (fs::path(file("out")) / "b.tga").string();
  EXPECT_TRUE(has(replacing.err, file("b.png") + ": its output " + replaced + " would replace the input " + later))
      << replacing.err;
  // The input that was in danger still has its bytes. A fresh call to smallTga() gives the same
  // content as the one written above.
  EXPECT_EQ(tgatest::readFile(later), smallTga(false, true));
}

#if !defined(_WIN32)
TEST_F(ToolTest, SeveralInputsShowProgressOnATerminalAndClearIt) {
  REQUIRE_PNG();
  const std::string a = write("a.tga", smallTga(false, false));
  const std::string bad = write("bad.tga", Bytes(30, 0xEE));
  const std::string b = write("b.tga", smallTga(true, true));
  fs::create_directories(file("out"));
  // One job at a time, because the exact sequence of lines is compared. With several jobs the
  // order of start and finish would vary from run to run.
  const RunResult result =
      runWithTerminalStderr(TGATOOL_PATH, {"convert", "-j", "1", "--to", "png", "--out-dir", file("out"), a, bad, b}, logs());
  // The helper reports -1 when no terminal can be had. That says nothing about the tool, so the
  // test is skipped.
  if (result.exitCode == -1) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  // Each line is drawn over the last and wiped before a message and at the end.
  auto wipe = [](const std::string& text) { return "\r" + std::string(text.size(), ' ') + "\r"; };
  const std::string first = "[1/3] " + a;
  const std::string second = "[2/3] " + bad;
  const std::string third = "[3/3] " + b;
  // The stream in order: draw the first line and wipe it, draw the second, wipe it, print the
  // message about the bad file, draw the third, wipe it, print the summary. Wiping before the
  // message matters, as the longer progress text would otherwise show through behind it.
  EXPECT_EQ(result.err, "\r" + first + wipe(first) + "\r" + second + wipe(second) + "tgatool: " + bad +
                            ": bad header (or an unusable color map)\n" + "\r" + third + wipe(third) +
                            "tgatool: 2 converted, 1 failed\n");
  EXPECT_TRUE(fs::exists(file("out/a.png")));
  EXPECT_TRUE(fs::exists(file("out/b.png")));

  // One input: no progress line, even on a terminal.
  const RunResult single = runWithTerminalStderr(TGATOOL_PATH, {"convert", a, file("single.png")}, logs());
  EXPECT_EQ(single.exitCode, 0);
  EXPECT_EQ(single.err, "");
}
#endif

// ---------------- convert: TGA to TGA

TEST_F(ToolTest, TgaToTgaKeepsDepthAndCompressionUnlessAsked) {
  const std::string in = write("in.tga", smallTga(true, false));
  ASSERT_EQ(run({"convert", in, file("same.tga")}).exitCode, 0);
  // This run overrides both defaults at once. The header must change from type 10 at 24 bits to
  // type 2 at 32 bits, while the plain run above keeps both values.
  ASSERT_EQ(run({"convert", in, file("raw.tga"), "--no-rle", "--depth", "32"}).exitCode, 0);
  const Bytes same = tgatest::readFile(file("same.tga"));
  const Bytes raw = tgatest::readFile(file("raw.tga"));
  EXPECT_EQ(same[2], 10);
  EXPECT_EQ(same[16], 24);
  EXPECT_EQ(raw[2], 2);
  EXPECT_EQ(raw[16], 32);
  const RunResult check = run({"check", file("same.tga"), file("raw.tga")});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  // A 16-bit gray-scale file is saved at 32 bits by default, so that gray and alpha stay.
  TgaFixture grayAlpha;
  grayAlpha.kind = Kind::Gray;
  grayAlpha.depth = 16;
  grayAlpha.width = 2;
  grayAlpha.height = 1;
  grayAlpha.pixels = {10, 20, 30, 40};
  ASSERT_EQ(run({"convert", write("ga.tga", makeTga(grayAlpha)), file("ga32.tga")}).exitCode, 0);
  const Bytes ga32 = tgatest::readFile(file("ga32.tga"));
  // 18 bytes of header, two pixels of 4 bytes, and the fixed trailer.
  ASSERT_EQ(ga32.size(), 18u + 8u + kTrailerBytes);
  EXPECT_EQ(ga32[16], 32);
  EXPECT_EQ(ga32[17], 8) << "the alpha is declared";
  // The input pairs are gray 10 with alpha 20 and gray 30 with alpha 40. Each gray is repeated for
  // blue, green and red, and the alpha follows as the fourth byte.
  EXPECT_EQ(Bytes(ga32.begin() + 18, ga32.begin() + 26), (Bytes{10, 10, 10, 20, 30, 30, 30, 40}));
  // These two files are removed so that the closing list shows just the outputs of the other
  // conversions, and any temporary file the tool had left.
  fs::remove(file("ga.tga"));
  fs::remove(file("ga32.tga"));
  // In place, named explicitly: the input is read in full before it is replaced.
  ASSERT_EQ(run({"convert", file("raw.tga"), file("raw.tga"), "--depth", "24"}).exitCode, 0);
  EXPECT_EQ(tgatest::readFile(file("raw.tga"))[16], 24);
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"in.tga", "raw.tga", "same.tga"}));
}


// ---------------- streams: standard input and output, pipes, FIFOs, devices

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(ToolTest, StreamsAreReadOnceAndNeverCalledABadHeader) {
  const FixedWritingDate date;  // the outputs are compared byte for byte
  const Bytes tga = smallTga(true, false);
  const std::string good = write("good.tga", tga);
  ASSERT_EQ(run({"convert", good, file("reference.tga")}).exitCode, 0);
  // Made from the named file once. Later cases must give the same bytes through standard input,
  // standard output or both, so the route cannot influence the result.
  const Bytes reference = tgatest::readFile(file("reference.tga"));
  const std::string tgaText = text(tga);
  const std::string empty;
  // 29 bytes: the signature, the head of the IHDR chunk and its 13 bytes of data, ending before
  // the checksum. It is enough to recognize a PNG and too little to read one.
  const std::string png = text(Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                     0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Points at strings declared above in this test. They must outlive the table, and null marks
    // the cases that read from a named path.
    const std::string* input;
    int exitCode;
    std::string out;  // exact; for a conversion to standard output, the reference file
    std::string err;  // a part of it
  };
  std::vector<Case> cases = {
      {"check -", {"check", "-"}, &tgaText, 0, "standard input: OK\n", ""},
      {"info -", {"info", "-"}, &tgaText, 0,
       "standard input: 5 x 3, 24 bits, true color, alpha bits: 0, alpha used: unknown, origin: bottom-left, Run "
       "Length, image ID: 0 bytes, 48 bytes in memory\n",
       ""},
      {"an empty stream", {"check", "-"}, &empty, 1, "standard input: FAILED: standard input is empty\n", ""},
      {"an empty stream to info", {"info", "-"}, &empty, 1, "", "tgatool: standard input is empty\n"},
      {"a PNG on standard input, to check", {"check", "-"}, &png, 1,
       "standard input: FAILED: this is a PNG file, not TGA\n", ""},
      // info reads PNG: this one is cut short in its header chunk.
      {"a PNG on standard input", {"info", "-"}, &png, 1, "", "standard input: file ends early"},
      {"TGA from standard input to a file", {"convert", "-", file("from-stdin.tga")}, &tgaText, 0, "", ""},
      {"TGA from a file to standard output", {"convert", good, "-", "--to", "tga"}, nullptr, 0, text(reference), ""},
      {"TGA through standard input and output", {"convert", "-", "-", "--to", "tga"}, &tgaText, 0, text(reference), ""},
#if !defined(_WIN32)
      {"a pipe named /dev/stdin", {"info", "--json", "/dev/stdin"}, &tgaText, 0, "", ""},
      // Refused at the first 18 bytes, so an endless source ends at once.
      {"/dev/zero", {"check", "/dev/zero"}, nullptr, 1, "/dev/zero: FAILED: bad header (or an unusable color map)\n", ""},
#endif
  };
  // The test for an image on standard output looks at the command before the third argument. That
  // order is needed, because check and info cases have just two arguments here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Image bytes on standard output are compared as written; text as the tool says it.
    const bool binary = c.args[0] == "convert" && c.args[2] == "-";
    const RunResult result = runWith(c.args, c.input, binary);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // The name is turned into a std::string so that the text is compared; two plain pointers would
    // be compared by address. This case prints a long JSON report, of which only the start is
    // checked.
    if (c.name != std::string("a pipe named /dev/stdin")) {
      EXPECT_EQ(result.out, c.out);
    } else {
      EXPECT_TRUE(has(result.out, "\"file\":\"/dev/stdin\",\"width\":5,\"height\":3")) << result.out;
    }
    EXPECT_TRUE(has(result.err, c.err)) << result.err;
    // Checked after each case, the failing ones included, so a temporary copy of the stream that
    // was not removed is blamed on the case that made it.
    EXPECT_EQ(temporaryLeftovers(), std::vector<std::string>{});
  }
  EXPECT_EQ(tgatest::readFile(file("from-stdin.tga")), reference);
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"from-stdin.tga", "good.tga", "reference.tga"}));
}

TEST_F(ToolTest, APngOnStandardInputConvertsToTga) {
  const FixedWritingDate date;  // the outputs are compared byte for byte
  REQUIRE_PNG();
  writePng(file("in.png"), PngFixture{2, 8, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}, {}});
  const std::string png = text(tgatest::readFile(file("in.png")));
  // Both ends are streams, so the tool has neither an input name nor an output name to go by: the
  // input is known by its first bytes, the output by --to.
  const RunResult piped = runWith({"convert", "-", "-", "--to", "tga"}, &png, true);
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  ASSERT_EQ(run({"convert", file("in.png"), file("direct.tga")}).exitCode, 0);
  EXPECT_EQ(piped.out, text(tgatest::readFile(file("direct.tga"))));
  // The TGA just produced is fed straight back in as the input of the next run, which closes the
  // circle from PNG to TGA to PNG without a named file in between.
  const RunResult toPng = runWith({"convert", "-", "-", "--to", "png"}, &piped.out, true);
  ASSERT_EQ(toPng.exitCode, 0) << toPng.err;
  tgatest::writeFile(file("back.png"), Bytes(toPng.out.begin(), toPng.out.end()));
  EXPECT_EQ(decodePng(file("back.png")).pixels, decodePng(file("in.png")).pixels);
  EXPECT_EQ(temporaryLeftovers(), std::vector<std::string>{});
}

#if !defined(_WIN32)
// An image on standard input followed by 200 MB of zeros: the tool reads up to the image's end (a TGA
// file's header, a PNG file's IEND chunk, a raw netpbm header's raster), converts as from the file,
// and the writer of the zeros is cut off by the closed pipe, long before its end.
TEST_F(ToolTest, AnImageOnStandardInputFollowedByEndlessBytesIsReadOnlyToItsEnd) {
  REQUIRE_PNG();
  const Bytes ppm = {'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 10, 20, 30};
  write("in.ppm", ppm);
  // A complete TGA by hand: type 2, width 1, height 1, 24 bits, top-left origin, then blue 30,
  // green 20, red 10. It is the same pixel as in the PPM, so all three inputs can share the checks
  // below.
  write("in.tga", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0x20, 30, 20, 10});
  ASSERT_EQ(run({"convert", file("in.ppm"), file("in.png")}).exitCode, 0);
  for (const char* name : {"in.tga", "in.png", "in.ppm"}) {
    SCOPED_TRACE(name);
    // Removes the picture of the previous round. Otherwise a run that wrote nothing could pass on
    // the old file. Removing a file that does not exist is no error.
    std::filesystem::remove(file("piped.png"));
    std::filesystem::create_directories(file("tmp"));
    // The shell gets the tool as $0, the input as $1, the temporary folder as $2 and the output as
    // $3. The pipeline's status is that of its last command, the tool. The echo runs only if head
    // could write all its zeros; when the tool has closed the pipe, head fails and the words are
    // never printed.
    const RunResult result = runProgram(
        "/bin/sh",
        {"-c", "{ cat \"$1\"; head -c 200000000 /dev/zero && echo 'all sent' >&2; } | TMPDIR=\"$2\" \"$0\" convert - \"$3\"",
         TGATOOL_PATH, file(name), file("tmp"), file("piped.png")},
        logs());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(has(result.err, "all sent")) << "the stream was read to its end";
    const Decoded piped = decodePng(file("piped.png"));
    ASSERT_EQ(piped.pixels.size(), 1u);
    EXPECT_EQ(piped.pixels[0].r, 10);
    EXPECT_EQ(piped.pixels[0].g, 20);
    EXPECT_EQ(piped.pixels[0].b, 30);
    // The same file converted by name, as the reference for the piped result.
    ASSERT_EQ(run({"convert", file(name), file("direct.png")}).exitCode, 0);
    EXPECT_EQ(piped.pixels, decodePng(file("direct.png")).pixels);
    EXPECT_TRUE(std::filesystem::is_empty(file("tmp")));
    std::filesystem::remove(file("direct.png"));
  }
  for (const char* name : {"in.tga", "in.png", "in.ppm", "piped.png"}) std::filesystem::remove(file(name));
  std::filesystem::remove(file("tmp"));
}
#endif

// Standard input is one more route to the same reader: every kind, both
// compressions and every origin, whole or cut short, convert from "-" exactly
// as from the file itself, and fail alike, naming standard input instead.
TEST_F(ToolTest, StandardInputConvertsAndFailsAsTheFileItselfDoes) {
  // A local type that hides the fixtures' Kind inside this test. It holds raw header values: the
  // image type before compression, the pixel depth and the number of alpha bits.
  struct Kind {
    int type;
    int bits;
    int alphaBits;
  };
  const Kind kinds[] = {{2, 24, 0}, {2, 32, 8}, {2, 16, 0}, {3, 8, 0}, {1, 8, 0}};
  int made = 0;
  for (const Kind& kind : kinds) {
    for (bool rle : {false, true}) {
      // The descriptor's origin bits: 0x10 stands for right and 0x20 for top, so the four values
      // are the four corners.
      for (int origin : {0x00, 0x10, 0x20, 0x30}) {
        const int bytesPerPixel = kind.bits / 8;
        Bytes stored;
        for (int i = 0; i < 4 * 3; ++i) {
          for (int b = 0; b < bytesPerPixel; ++b) {
            // i / 2 gives neighbors the same value, so packing finds runs of equal pixels. For the
            // color-mapped kind, modulo 3 keeps the index inside the three-entry map. For the
            // others the largest value is 37 x 5 + 11 x 3 = 218, which still fits in a byte.
            stored.push_back(static_cast<std::uint8_t>(kind.type == 1 ? (i / 2) % 3 : 37 * (i / 2) + 11 * b));
          }
        }
        tgatest::TgaBuilder builder;
        // Adding 8 turns types 1, 2 and 3 into their run-length forms 9, 10 and 11. The origin and
        // the alpha bits share one descriptor byte and use different bits of it.
        builder.imageType(kind.type + (rle ? 8 : 0)).size(4, 3).depth(kind.bits).descriptor(origin | kind.alphaBits);
        if (kind.type == 1) builder.colorMapType(1).colorMapFields(0, 3, 24).withColorMap({0, 0, 255, 0, 255, 0, 255, 0, 0});
        builder.withPixels(rle ? tgatest::packRle(stored, static_cast<std::size_t>(bytesPerPixel)) : stored);
        const Bytes whole = builder.bytes();
        // The complete file, the file less its last byte, and just two bytes of pixel data. With 5
        // kinds, 2 compressions and 4 origins that makes 120 files, each converted once by name
        // and once through standard input.
        for (std::size_t size : {whole.size(), whole.size() - 1, builder.pixelOffset() + 2}) {
          const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
          const std::string name = "in" + std::to_string(made++) + ".tga";
          SCOPED_TRACE(name + " (type " + std::to_string(builder.header[2]) + ", descriptor " +
                       std::to_string(builder.header[17]) + ", " + std::to_string(size) + " bytes)");
          tgatest::writeFile(file(name), bytes);
          const RunResult direct = run({"convert", file(name), "-", "--to", "pam"});
          const std::string input = text(bytes);
          const RunResult piped = runWith({"convert", "-", "-", "--to", "pam"}, &input, true);
          EXPECT_EQ(piped.exitCode, direct.exitCode) << piped.err << " | " << direct.err;
          EXPECT_EQ(piped.out, direct.out);
          std::string said = direct.err;
          const std::size_t at = said.find(file(name));
          // The two runs name their input differently. Once the path in the direct message is
          // replaced, the texts must be identical, so a separate wording for streams would fail
          // here. On success there is no path to replace, and find() returns npos.
          if (at != std::string::npos) said.replace(at, file(name).size(), "standard input");
          EXPECT_EQ(piped.err, said);
          // Success is demanded of the whole file. For the cut ones it is enough that both routes
          // agree on status, output and message.
          if (size == whole.size()) {
            EXPECT_EQ(direct.exitCode, 0) << direct.err;
          }
        }
      }
    }
  }
  EXPECT_EQ(temporaryLeftovers(), std::vector<std::string>{});
}

TEST_F(ToolTest, AStreamIsCopiedNoFurtherThanItsHeaderAllows) {
  // 5 x 3 pixels of 3 bytes, then more than the 64 MiB its header can account
  // for after the pixels (an extension area, a developer area): the tool stops
  // reading there, so the writer cannot have put all of it into the pipe.
  Bytes bytes = smallTga(false, true);
  const std::size_t image = bytes.size();
  // 72 MiB of filler, 8 more than the limit named above. The excess has to be larger than what a
  // pipe can buffer, or the writer could finish even though the tool had stopped reading.
  bytes.resize(image + (std::size_t{72} << 20), 0x5A);
  const std::string input = text(bytes);
  const RunResult result = runWith({"check", "-"}, &input);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "standard input: OK\n");
  // Counts what the writer got rid of. The status alone would not show whether the tool had read
  // on to the end.
  EXPECT_LT(result.inputWritten, bytes.size());
}

#if !defined(_WIN32)
TEST_F(ToolTest, AFifoIsOpenedOnceAndLeavesNothingBehind) {
  const FixedWritingDate date;  // the outputs are compared byte for byte
  const Bytes tga = smallTga(false, false);
  ASSERT_EQ(run({"convert", write("plain.tga", tga), file("reference.tga")}).exitCode, 0);
  const std::string fifo = file("fifo.tga");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The writer opens once and writes once: a second open by the tool would wait for ever.
  std::thread writer([&] {
    std::FILE* out = std::fopen(fifo.c_str(), "wb");
    if (out == nullptr) return;
    std::fwrite(tga.data(), 1, tga.size(), out);
    std::fclose(out);
  });
  // The writer runs in a thread because opening a FIFO for writing blocks until someone opens it
  // for reading, and here that is the tool started on this line.
  const RunResult result = run({"convert", fifo, file("out.tga")});
  writer.join();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(tgatest::readFile(file("out.tga")), tgatest::readFile(file("reference.tga")));
  // The FIFO itself must still be there: the tool reads from it but does not remove it.
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"fifo.tga", "out.tga", "plain.tga", "reference.tga"}));
  EXPECT_EQ(temporaryLeftovers(), std::vector<std::string>{});
}
#endif

// ---------------- thumbnail

// 2 x 1 pixels of 24 bits whose extension area points at a 2 x 1 stamp of
// blue-green-red 9 8 7 | 6 5 4 (the image's own pixels differ).
Bytes tgaWithStamp() {
  tgatest::TgaBuilder b;
  b.imageType(2).depth(24).size(2, 1).descriptor(0x20).withPixels({1, 2, 3, 4, 5, 6});
  Bytes file = b.bytes();
  // The area begins right after the image, at 18 + 6 = 24. The stamp follows the area, so stampAt
  // below is 24 + 495 = 519.
  const std::uint32_t areaAt = static_cast<std::uint32_t>(file.size());
  Bytes area(495, 0);
  // The area starts with its own size as two bytes, low one first: 495 is 0x1EF, so EF and then
  // 01.
  area[0] = 495 & 0xFF;
  area[1] = 495 >> 8;
  const std::uint32_t stampAt = areaAt + 495;
  // Bytes 486 to 489 of the extension area hold the stamp's position, counted from the start of
  // the file and stored low byte first.
  for (int i = 0; i < 4; ++i) area[486 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(stampAt >> (8 * i));
  file.insert(file.end(), area.begin(), area.end());
  // One byte each for width and height, then the pixels in the depth of the main image, here two
  // of three bytes.
  const Bytes stamp = {2, 1, 9, 8, 7, 6, 5, 4};
  file.insert(file.end(), stamp.begin(), stamp.end());
  // The first four bytes take the extension area's position, filled in below. The other four stay
  // 0, which says that there is no developer area.
  Bytes footer(8, 0);
  for (int i = 0; i < 4; ++i) footer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(areaAt >> (8 * i));
  const char signature[] = "TRUEVISION-XFILE.";
  // sizeof counts the closing zero byte, which belongs to the signature. 18 bytes here and the 8
  // above make the 26 bytes of the footer.
  footer.insert(footer.end(), signature, signature + sizeof signature);
  file.insert(file.end(), footer.begin(), footer.end());
  return file;
}

// The stamp is written in the format the output's name says, read back here
// byte by byte (TGA, PAM) or through libpng; standard output gets a PNG;
// a name of no format the tool writes is refused with the reason.
TEST_F(ToolTest, ThumbnailWritesTheFormatItsOutputNames) {
  REQUIRE_PNG();
  const std::string tga = write("stamped.tga", tgaWithStamp());
  // The stamp's 9 8 7 and 6 5 4 with blue and red exchanged. The image's own first pixel would
  // give 3 2 1, so converting the main picture by mistake cannot pass.
  const std::vector<Rgba> expected = {{7, 8, 9, 255}, {4, 5, 6, 255}};

  RunResult result = run({"thumbnail", tga, file("th.png")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(decodePng(file("th.png")).pixels, expected);

  result = run({"thumbnail", tga, file("th.tga")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const Bytes written = tgatest::readFile(file("th.tga"));
  ASSERT_GE(written.size(), 18u + 6u);
  EXPECT_EQ(written[2], 2) << "uncompressed true color";
  // The shift binds more tightly than the bitwise or, so this joins the low byte with the high
  // byte moved up by eight.
  EXPECT_EQ(written[12] | written[13] << 8, 2);
  EXPECT_EQ(written[14] | written[15] << 8, 1);
  EXPECT_EQ(written[16], 24);
  // Byte 0 of the header is the length of the image ID, which lies between header and pixels.
  // Reading it keeps the test right whether or not the tool writes an ID.
  const std::size_t pixelsAt = 18u + written[0];
  EXPECT_EQ(Bytes(written.begin() + static_cast<std::ptrdiff_t>(pixelsAt),
                  written.begin() + static_cast<std::ptrdiff_t>(pixelsAt) + 6),
            (Bytes{9, 8, 7, 6, 5, 4}));

  result = run({"thumbnail", tga, file("th.pam")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string pam = readText(file("th.pam"));
  const std::string header = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  // PAM stores red first, so the stamp reads 7 8 9 and 4 5 6. The header ends with a single
  // newline, after which the raw bytes begin.
  EXPECT_EQ(pam, header + std::string("\x07\x08\x09\x04\x05\x06", 6));

  result = runWith({"thumbnail", tga, "-"}, nullptr, true);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_FALSE(fs::exists("-")) << "standard output, not a file named -";
  const std::string fromStdout = write("stdout.png", Bytes(result.out.begin(), result.out.end()));
  EXPECT_EQ(decodePng(fromStdout).pixels, expected);
  EXPECT_TRUE(temporaryLeftovers().empty());

  // The same file on standard input: its end (the extension area that points
  // at the stamp, and the footer) is read as from the file.
  const Bytes stamped = tgaWithStamp();
  const std::string piped(stamped.begin(), stamped.end());
  result = runWith({"thumbnail", "-", file("th-piped.png")}, &piped);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(decodePng(file("th-piped.png")).pixels, expected);

  result = run({"thumbnail", tga, file("th.bmp")});
  // A name in an unknown format ends in status 1 here, whereas convert treats the same mistake as
  // a wrong command line with status 2.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(has(result.err, file("th.bmp") + ": unknown format")) << result.err;
  EXPECT_FALSE(fs::exists(file("th.bmp")));
}

// ---------------- messages that say what happened

// Inputs are read by what their first bytes are: a PNG named .tga is read as
// the PNG it is, with a word about its name. Formats no reader takes are
// named by their signature; check reads TGA only.
TEST_F(ToolTest, OtherFormatsAreNamedByTheirSignature) {
  // Like the samples below, this holds at least 18 bytes, enough for a TGA header. A refusal
  // therefore has to come from the signature and not from the length.
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1};
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x2C};
  Bytes bmp = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::string cutPng = write("cut.tga", png);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"info", write("jpeg.tga", jpeg)}, "tgatool: " + file("jpeg.tga") + ": this is a JPEG file, not TGA\n"},
      {{"info", write("gif.tga", gif)}, "tgatool: " + file("gif.tga") + ": this is a GIF file, not TGA\n"},
      {{"info", write("bmp.tga", bmp)}, "tgatool: " + file("bmp.tga") + ": this is a BMP file, not TGA\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const RunResult result = run(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.err);
  }
  const RunResult check = run({"check", cutPng});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_EQ(check.out, cutPng + ": FAILED: this is a PNG file, not TGA\n");
  // A condition instead of REQUIRE_PNG, so that the signature checks above also run in a build
  // without libpng.
  if (tgahost::pngSupported()) {
    const RunResult misnamed = run({"convert", write("jpeg.png", jpeg), file("out.tga")});
    EXPECT_EQ(misnamed.err, "tgatool: " + file("jpeg.png") + ": this is a JPEG file, not PNG\n");
    EXPECT_FALSE(fs::exists(file("out.tga")));

    // A whole PNG under a TGA name: described and converted as a PNG, with a word on stderr.
    PngFixture fixture;
    fixture.colorType = 2;
    fixture.width = 2;
    fixture.height = 1;
    fixture.rows = {10, 20, 30, 40, 50, 60};
    const std::string photo = file("photo.tga");
    writePng(photo, fixture);
    const RunResult info = run({"info", photo});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.err, "tgatool: " + photo + ": this is a PNG file\n");
    EXPECT_EQ(info.out, photo + ": 2 x 1, PNG, RGB, 8 bits a channel, alpha: no, color type 2 (RGB), interlace: none\n");
    // With -q the remark about the name disappears. It is information and not an error, as the
    // status of 0 above confirms.
    const RunResult quiet = run({"info", "-q", photo});
    EXPECT_EQ(quiet.err, "");
    const RunResult converted = run({"convert", photo, file("out.tga")});
    EXPECT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(converted.err, "tgatool: " + photo + ": this is a PNG file\n");
    EXPECT_TRUE(has(run({"info", file("out.tga")}).out, ": 2 x 1, 24 bits, true color, "));
    // The very file that info and convert accept is still refused by check, which takes TGA alone.
    EXPECT_EQ(run({"check", photo}).out, photo + ": FAILED: this is a PNG file, not TGA\n");
  }
}

// Bytes of no format at all: too short for a TGA header, the module does not
// recognise them, and a name that promised another format is told as that
// format's refusal; bytes long enough for a header are the TGA reader's to
// refuse, whatever the name. Standard input has no name to promise anything.
TEST_F(ToolTest, BytesOfNoFormatAreRefusedAsTheNameOrTheContentSays) {
  // 11 bytes, below the 18 of a TGA header, while the longer sentence has 43. The two lengths lead
  // to different answers, as the table shows: long.png gets the bad header message in spite of its
  // name.
  const Bytes shortText = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  const std::string longBytes = "the quick brown fox jumps over the lazy dog";
  const Bytes longText(longBytes.begin(), longBytes.end());
  const std::string shortInput = text(shortText);
  const std::string notTga = "not a TGA file the module reads";
  const std::string badHeader = "bad header (or an unusable color map)";
  struct Case {
    std::vector<std::string> args;
    const std::string* input;  // standard input, or none
    std::string out;
    std::string err;
  };
  const std::string png = write("text.png", shortText);
  const std::string tga = write("text.tga", shortText);
  const std::string ppm = write("text.ppm", shortText);
  const std::string longPng = write("long.png", longText);
  // text.png gets two different answers. info and convert read several formats, so there the name
  // counts as a promise and the file is not a PNG. check and thumbnail start from a TGA, so for
  // them it is not a TGA file.
  const std::vector<Case> cases = {
      {{"info", png}, nullptr, "", "tgatool: " + png + ": not a PNG file\n"},
      {{"info", ppm}, nullptr, "", "tgatool: " + ppm + ": not a PPM file\n"},
      {{"info", tga}, nullptr, "", "tgatool: " + tga + ": " + notTga + "\n"},
      {{"convert", png, file("out.tga")}, nullptr, "", "tgatool: " + png + ": not a PNG file\n"},
      {{"convert", tga, file("out.png")}, nullptr, "", "tgatool: " + tga + ": " + notTga + "\n"},
      {{"check", png}, nullptr, png + ": FAILED: " + notTga + "\n", ""},
      {{"thumbnail", png, file("stamp.png")}, nullptr, "", "tgatool: " + png + ": " + notTga + "\n"},
      {{"info", longPng}, nullptr, "", "tgatool: " + longPng + ": " + badHeader + "\n"},
      {{"info", "-"}, &shortInput, "", "tgatool: standard input: " + notTga + "\n"},
      {{"check", "-"}, &shortInput, "standard input: FAILED: " + notTga + "\n", ""},
      {{"convert", "-", file("out.tga")}, &shortInput, "", "tgatool: standard input: " + notTga + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult result = c.input != nullptr ? runWith(c.args, c.input, false) : run(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_FALSE(fs::exists(file("out.tga")));
  EXPECT_FALSE(fs::exists(file("out.png")));
  EXPECT_FALSE(fs::exists(file("stamp.png")));
}

// ---------------- conventional switches

TEST_F(ToolTest, QuietVerboseSummaryAndTheEndOfOptions) {
  const std::string good = write("good.tga", smallTga(false, false));
  const std::string bad = write("bad.tga", Bytes(30, 0xEE));
  fs::create_directories(file("out"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::vector<std::string> errParts;  // in this order; empty: no standard error at all
  };
  const std::string failure = "bad header (or an unusable color map)";
  const std::vector<Case> cases = {
      {"check, a summary", {"check", good, bad}, 1, good + ": OK\n" + bad + ": FAILED: " + failure + "\n",
       {"tgatool: 1 OK, 1 failed\n"}},
      {"check -q: the failures only", {"check", "-q", good, bad}, 1, bad + ": FAILED: " + failure + "\n", {}},
      {"--quiet before the command", {"--quiet", "check", good}, 0, "", {}},
      {"check -v: timings", {"check", good, "--verbose"}, 0, good + ": OK\n", {"tgatool: checked " + good + ": 3 rows in ", " ms\n"}},
      {"info -q", {"info", "-q", good}, 0, "", {}},
      {"convert, a summary", {"convert", "-j", "1", "--to", "tga", "--out-dir", file("out"), good, bad}, 1, "",
       {"tgatool: " + bad + ": " + failure + "\n", "tgatool: 1 converted, 1 failed\n"}},
      {"convert -q", {"convert", "-q", "--to", "tga", "--out-dir", file("out"), good, bad}, 1, "",
       {"tgatool: " + bad + ": " + failure + "\n"}},
      {"convert -v", {"convert", "-v", "--to", "tga", "--out-dir", file("out"), good}, 0, "",
       {"tgatool: converted " + good + " to ", "out", " ms\n", "tgatool: 1 converted, 0 failed\n"}},
      // After --, an argument that looks like an option is a file.
      {"--", {"check", "--", "--json"}, 1, "--json: FAILED: cannot open (no such file)\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, c.out);
    if (c.errParts.empty()) {
      EXPECT_EQ(result.err, "");
    }
    // The search for each part starts where the one before was found, which is how the order is
    // tested while changing text in between, such as the milliseconds, is left alone.
    std::size_t at = 0;
    for (const std::string& part : c.errParts) {
      at = result.err.find(part, at);
      EXPECT_NE(at, std::string::npos) << "want \"" << part << "\" in order in:\n" << result.err;
      // Stops at the first part that is not found. A search starting from npos would fail for the
      // rest too and bury the useful message under others.
      if (at == std::string::npos) break;
    }
  }
  // -n: an output that exists stays as it was, and the file is skipped, not failed.
  const std::string old = write("old.tga", Bytes{'o', 'l', 'd'});
  const RunResult kept = run({"convert", "-n", good, old});
  // Status 0: keeping the existing output is what -n asks for, so a skip does not count as a
  // failure.
  EXPECT_EQ(kept.exitCode, 0);
  EXPECT_EQ(kept.err, "tgatool: skipped " + good + ": " + old + " exists\n");
  EXPECT_EQ(tgatest::readFile(old), (Bytes{'o', 'l', 'd'}));
}

// -n as cp -n has it: an output that exists is skipped (and said so, but
// with -q), counted apart in the summary; the module never sees the input,
// so a damaged one that would fail is skipped too. A re-run over finished
// outputs succeeds.
TEST_F(ToolTest, NoClobberSkipsOutputsThatExist) {
  const std::string a = write("a.tga", smallTga(false, false));
  const std::string b = write("b.tga", smallTga(true, false));
  const std::string bad = write("bad.tga", Bytes(30, 0xEE));
  const std::string worse = write("worse.tga", Bytes(30, 0xEE));
  fs::create_directories(file("out"));
  const Bytes old{'o', 'l', 'd'};
  // Two outputs exist beforehand, one for a good input and one for a damaged one. They hold text
  // and no picture, so any write to them would be noticed.
  tgatest::writeFile(file("out/a.png"), old);
  tgatest::writeFile(file("out/bad.png"), old);
  const std::string failure = "bad header (or an unusable color map)";
  // A batch's output names, as the tool makes them (the system's separator).
  auto out = [&](const char* name) { return (fs::path(file("out")) / name).string(); };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const std::vector<std::string> batch = {"convert", "-n", "-j", "1", "--to", "png", "--out-dir", file("out")};
  // Takes the common arguments by value, so appending inputs changes a copy and batch itself can
  // be reused for the next case.
  auto with = [&](std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
  };
  // The cases depend on their order. The third converts b and leaves its output in the folder, so
  // the fourth, with the same command, finds it and skips it: the counts go from 1, 2, 1 to 0, 3,
  // 1. The last one drops the failing file, and skips alone end in status 0. One job at a time
  // keeps the messages in input order.
  const Case cases[] = {
      {"one file", {"convert", "-n", bad, file("out/bad.png")}, 0,
       "tgatool: skipped " + bad + ": " + file("out/bad.png") + " exists\n"},
      {"one file, quiet", {"convert", "-q", "-n", bad, file("out/bad.png")}, 0, ""},
      {"a batch: skipped, converted, failed", with(batch, {a, b, bad, worse}), 1,
       "tgatool: skipped " + a + ": " + out("a.png") + " exists\n" + "tgatool: skipped " + bad + ": " +
           out("bad.png") + " exists\n" + "tgatool: " + worse + ": " + failure + "\n" +
           "tgatool: 1 converted, 2 skipped, 1 failed\n"},
      {"the same again: nothing left to do but the failure", with(batch, {a, b, bad, worse}), 1,
       "tgatool: skipped " + a + ": " + out("a.png") + " exists\n" + "tgatool: skipped " + b + ": " +
           out("b.png") + " exists\n" + "tgatool: skipped " + bad + ": " + out("bad.png") +
           " exists\n" + "tgatool: " + worse + ": " + failure + "\n" +
           "tgatool: 0 converted, 3 skipped, 1 failed\n"},
      {"every output there", with(batch, {a, b, bad}), 0,
       "tgatool: skipped " + a + ": " + out("a.png") + " exists\n" + "tgatool: skipped " + b + ": " +
           out("b.png") + " exists\n" + "tgatool: skipped " + bad + ": " + out("bad.png") +
           " exists\n" + "tgatool: 0 converted, 3 skipped, 0 failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.err, c.err);
    // Checked after each case, so the first one that touches an old output is the one reported.
    EXPECT_EQ(tgatest::readFile(file("out/a.png")), old);
    EXPECT_EQ(tgatest::readFile(file("out/bad.png")), old);
  }
  // b was converted once, by the first batch, and then left alone.
  EXPECT_EQ(decodePng(file("out/b.png")).width, 5);
#if !defined(_WIN32)
  // A link to nothing is a name that exists: skipped, and not written through.
  fs::create_symlink(file("nowhere.png"), file("out/link.png"));
  const RunResult link = run({"convert", "-n", a, file("out/link.png")});
  EXPECT_EQ(link.exitCode, 0) << link.err;
  EXPECT_TRUE(has(link.err, "skipped " + a)) << link.err;
  // The place the link points to is still empty, so nothing was written through it.
  EXPECT_FALSE(fs::exists(file("nowhere.png")));
#endif
}

// A UTF-8 name as a path: on Windows a narrow string would be read in the
// ANSI code page, where these names do not exist.
fs::path utf8Path(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

// A name as a JSON string holds it: only the backslashes of a Windows path need escaping here.
std::string jsonEscaped(const std::string& name) {
  std::string out;
  for (const char c : name) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// The samples the repository ships are what their names say.
TEST_F(ToolTest, TheSamplesAreWhatTheirNamesSay) {
  struct Case {
    const char* name;
    const char* facts;
  };
  const Case cases[] = {
      {"gray-8bit-rle.tga", ": 64 x 8, 8 bits, gray, "},
      {"palette-8bit.tga", ", 8 bits, color-mapped "},
      {"gradient-16bit.tga", ", 16 bits, true color 5-5-5, "},
      {"gradient-rle.tga", ", 24 bits, true color, "},
      {"badge-32bit-rle.tga", ", 32 bits, true color, "},
  };
  for (const Case& c : cases) {
    const std::string sample = std::string(TGA_SOURCE_DIR) + "/samples/" + c.name;
    const RunResult result = run({"info", sample});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(has(result.out, c.facts)) << result.out;
    // Works both ways: a name with -rle must be reported as run-length and a name without it must
    // not. A sample saved with the wrong compression fails either way.
    EXPECT_EQ(has(result.out, "Run Length"), has(c.name, "-rle")) << result.out;
  }
}

// Standard output and standard error on one pipe (2>&1 | cat), as a log or a
// terminal sees them: each file's line where it happened, the summary last,
// also with several conversions at once.
TEST_F(ToolTest, OutputOnOnePipeStaysInOrder) {
  const std::string a = write("a.tga", smallTga(false, false));
  const std::string bad = write("bad.tga", Bytes(30, 0xEE));
  const std::string b = write("b.tga", smallTga(true, true));
  fs::create_directories(file("out"));
  const std::string failure = "bad header (or an unusable color map)";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> parts;  // in this order
    std::string last;                // what the output ends with
  };
  // Three inputs here and six from the loop below make nine: eight convert and one fails, as the
  // expected summary says.
  std::vector<std::string> batch = {"convert", "--to", "png", "--out-dir", file("out"), "-j", "3", a, bad, b};
  for (int i = 0; i < 6; ++i) batch.push_back(write("more" + std::to_string(i) + ".tga", smallTga(i % 2 == 0, false)));
  // For check and info the parts follow the order of the inputs. With three conversions at once no
  // such order is promised, so the batch names just the failure message and requires the summary
  // to be last.
  const Case cases[] = {
      {"check", {"check", a, bad, b},
       {a + ": OK\n", bad + ": FAILED: " + failure + "\n", b + ": OK\n"}, "tgatool: 2 OK, 1 failed\n"},
      {"info", {"info", a, bad, b}, {a + ": 5 x 3", "tgatool: " + bad + ": " + failure + "\n", b + ": 5 x 3"}, "\n"},
      {"info --json: the message, then its object",
       {"info", "--json", a, bad, b},
       {"[\n  {\"file\":\"" + jsonEscaped(a), "tgatool: " + bad + ": " + failure + "\n",
        "  {\"file\":\"" + jsonEscaped(bad) + "\",\"error\"", "{\"file\":\"" + jsonEscaped(b)},
       "}\n]\n"},
      {"convert -j 3: the summary after every message", batch, {"tgatool: " + bad + ": " + failure + "\n"},
       "\ntgatool: 8 converted, 1 failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.oneStream = true;
    const RunResult result = runProgram(TGATOOL_PATH, c.args, logs(), options);
    EXPECT_EQ(result.exitCode, 1);
    std::size_t at = 0;
    for (const std::string& part : c.parts) {
      at = result.out.find(part, at);
      ASSERT_NE(at, std::string::npos) << "want \"" << part << "\" in order in:\n" << result.out;
    }
    // Needed for the next line: if the output were shorter than the expected ending, the unsigned
    // subtraction would wrap round and substr would throw.
    ASSERT_GE(result.out.size(), c.last.size());
    EXPECT_EQ(result.out.substr(result.out.size() - c.last.size()), c.last) << result.out;
    // A summary comes once, at the very end.
    if (has(c.last, "failed")) {
      // The words searched for, with their leading space and newline, are 8 characters long.
      // find() returns the first place they occur, and that being 8 from the end proves there is
      // no earlier summary. The verdicts write FAILED in capitals and do not match.
      EXPECT_EQ(result.out.find(" failed\n"), result.out.size() - 8) << result.out;
    }
  }
}

// Names beyond ASCII, with a space, through every command: on Windows they
// come in through the wide command line and go out to the files and the
// messages as UTF-8, on POSIX as the bytes they are.
TEST_F(ToolTest, NamesBeyondAsciiReachTheFilesAndTheMessagesIntact) {
  const FixedWritingDate date;  // the outputs are compared byte for byte
  const std::string in = tgatest::utf8(dir.path() / utf8Path("caf\xC3\xA9 \xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC.tga"));
  const std::string out = tgatest::utf8(dir.path() / utf8Path("r\xC3\xA9sum\xC3\xA9.tga"));
  const std::string folder = tgatest::utf8(dir.path() / utf8Path("dossier \xC3\xA9"));
  const std::string missing = tgatest::utf8(dir.path() / utf8Path("manquant \xC3\xA9.tga"));
  const Bytes tga = smallTga(true, false);
  {
    std::ofstream file(utf8Path(in), std::ios::binary);
    // The block closes the file before the tool reads it; otherwise bytes could still be waiting
    // in the stream's buffer.
    file.write(reinterpret_cast<const char*>(tga.data()), static_cast<std::streamsize>(tga.size()));
  }
  fs::create_directories(utf8Path(folder));
  ASSERT_EQ(run({"convert", write("plain.tga", tga), file("reference.tga")}).exitCode, 0);
  const Bytes reference = tgatest::readFile(file("reference.tga"));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // a part of it
    std::string err;  // a part of it
  };
  // Two cases write the same output, the plain conversion and the one with -v. The bytes are
  // compared once after the loop, so they must be right after the second write as well.
  const std::vector<Case> cases = {
      {"check", {"check", in, missing}, 1, in + ": OK\n" + missing + ": FAILED: cannot open (no such file)\n", ""},
      {"info", {"info", in}, 0, in + ": 5 x 3, 24 bits", ""},
      {"info --json", {"info", "--json", in}, 0, "\"file\":\"" + jsonEscaped(in) + "\"", ""},
      {"a missing file", {"info", missing}, 1, "", "tgatool: " + missing + ": cannot open (no such file)\n"},
      {"convert IN OUT", {"convert", in, out}, 0, "", ""},
      {"convert --to --out-dir", {"convert", "-j", "2", "--to", "tga", "--out-dir", folder, in, missing}, 1, "",
       "tgatool: " + missing + ": cannot open (no such file)\n"},
      {"convert -v names both", {"convert", "-v", in, out}, 0, "", "tgatool: converted " + in + " to " + out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_TRUE(has(result.out, c.out)) << result.out;
    EXPECT_TRUE(has(result.err, c.err)) << result.err;
  }
  EXPECT_EQ(tgatest::readFile(utf8Path(out)), reference);
  // The batch builds its own output name from the input's. The accents, the spaces and the
  // characters of other scripts must come through that step unchanged, too.
  const fs::path batchOutput = utf8Path(folder) / utf8Path("caf\xC3\xA9 \xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC.tga");
  ASSERT_TRUE(fs::exists(batchOutput));
  EXPECT_EQ(tgatest::readFile(batchOutput), reference);
}

#if !defined(_WIN32)
TEST_F(ToolTest, ControlCharactersInNamesAreEscapedInPlainOutput) {
  // Without escaping, this name would print a line of its own saying "x.tga: OK".
  const std::string evil = file("bad\nx.tga: OK\n\x1b[1A");
  tgatest::writeFile(evil, Bytes(30, 0xEE));
  // What a reader should see: backslash and n for the line break, backslash and x1b for the escape
  // character. The whole output is compared with it below, so an unescaped control character
  // anywhere in the line would fail.
  const std::string shown = file("bad\\nx.tga: OK\\n\\x1b[1A");
  const RunResult check = run({"check", evil});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_EQ(check.out, shown + ": FAILED: bad header (or an unusable color map)\n");
  const RunResult info = run({"info", evil});
  EXPECT_EQ(info.err, "tgatool: " + shown + ": bad header (or an unusable color map)\n");
  // JSON escapes them its own way.
  const RunResult json = run({"info", "--json", evil});
  // JSON has no x escape, so the same character becomes u001b there, while the line break is
  // written alike in both forms.
  EXPECT_TRUE(has(json.out, "bad\\nx.tga: OK\\n\\u001b[1A")) << json.out;
}

TEST_F(ToolTest, OneLargeConversionShowsRowsDoneOnATerminal) {
  TgaFixture tall;
  // One pixel wide and 2000 rows high: a small file that still has many rows to count.
  tall.width = 1;
  tall.height = 2000;
  tall.pixels = samplePixels(1, 2000, 3, 4);
  const std::string in = write("tall.tga", makeTga(tall));
  const RunResult result = runWithTerminalStderr(TGATOOL_PATH, {"convert", in, file("out.tga")}, logs());
  if (result.exitCode == -1) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(result.exitCode, 0);
  const std::string last = in + ": 2000 of 2000 rows";
  EXPECT_TRUE(has(result.err, "\r" + in + ": ")) << result.err.substr(0, 200);
  // The last count, then wiped: the terminal is left as it was.
  const std::string wipe = "\r" + std::string(last.size(), ' ') + "\r";
  // Guards the subtraction below against wrapping round when the output is shorter than expected.
  EXPECT_GE(result.err.size(), last.size() + wipe.size());
  EXPECT_EQ(result.err.substr(result.err.size() - last.size() - wipe.size()), last + wipe);
  // Not a line a row: a few a second, and the last.
  EXPECT_LT(std::count(result.err.begin(), result.err.end(), '\r'), 3 * 20);
}
#endif

// ---------------- batches in parallel

TEST_F(ToolTest, ABatchInParallelWritesWhatOneAtATimeWrites) {
  const FixedWritingDate date;  // the outputs are compared byte for byte
  std::vector<std::string> inputs;
  for (int i = 0; i < 12; ++i) {
    TgaFixture fixture;
    // Depth repeats every three files, compression every two and row order every four, so the
    // twelve files cover all twelve combinations. Width and height vary as well, to keep the
    // outputs different from one another.
    fixture.depth = i % 3 == 0 ? 16 : i % 3 == 1 ? 24 : 32;
    fixture.rle = i % 2 == 0;
    fixture.topDown = i % 4 < 2;
    fixture.width = 7 + i;
    fixture.height = 5 + i % 5;
    fixture.pixels = samplePixels(fixture.width, fixture.height, fixture.depth / 8, static_cast<std::uint32_t>(i));
    Bytes bytes = makeTga(fixture);
    // File 5 has 32 bits, no compression and 12 x 5 pixels. Three of its 240 pixel bytes are cut
    // off, so it fails while its neighbors are being converted.
    if (i == 5) bytes.resize(bytes.size() - 3);  // one that fails
    inputs.push_back(write("in" + std::to_string(i) + ".tga", bytes));
  }
  const std::vector<std::string> formats = tgahost::pngSupported() ? std::vector<std::string>{"tga", "png"}
                                                                     : std::vector<std::string>{"tga"};
  for (const std::string& format : formats) {
    SCOPED_TRACE(format);
    std::vector<RunResult> results;
    for (const char* jobs : {"1", "4"}) {
      // Each number of jobs writes into a folder of its own, so the second run can neither replace
      // nor be compared with its own files by accident.
      const std::string out = file(format + "-j" + jobs);
      fs::create_directories(out);
      std::vector<std::string> args = {"convert", "-j", jobs, "--to", format, "--out-dir", out};
      args.insert(args.end(), inputs.begin(), inputs.end());
      results.push_back(run(args));
    }
    EXPECT_EQ(results[0].exitCode, 1);
    EXPECT_EQ(results[1].exitCode, results[0].exitCode);
    // The same lines, in whatever order.
    auto lines = [](const std::string& text) {
      std::vector<std::string> all;
      std::size_t start = 0;
      for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        all.push_back(text.substr(start, end - start));
        start = end + 1;
      }
      // With four jobs the messages arrive in the order the work finishes. Sorting both lists
      // leaves the content as the one thing compared.
      std::sort(all.begin(), all.end());
      return all;
    };
    EXPECT_EQ(lines(results[1].err), lines(results[0].err));
    EXPECT_TRUE(has(results[0].err, "11 converted, 1 failed")) << results[0].err;
    for (int i = 0; i < 12; ++i) {
      const std::string name = "in" + std::to_string(i) + "." + format;
      const fs::path serial = fs::path(file(format + "-j1")) / name;
      const fs::path parallel = fs::path(file(format + "-j4")) / name;
      // The failed file must be absent from both folders and the other eleven present in both.
      // Bytes are compared only for those that exist.
      EXPECT_EQ(fs::exists(serial), i != 5) << name;
      EXPECT_EQ(fs::exists(parallel), i != 5) << name;
      if (i != 5) {
        EXPECT_EQ(tgatest::readFile(parallel), tgatest::readFile(serial)) << name;
      }
    }
  }
}

// ---------------- info: what users ask about a file

// ---------------- netpbm in and out, against netpbm's own programs

#if !defined(_WIN32)
// A program of the build machine's netpbm (Debian package netpbm), or "".
std::string netpbmProgram(const std::string& name) {
  // Fixed folders are tried in this order and PATH is not consulted. An empty result tells
  // REQUIRE_NETPBM to skip the test.
  for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string path = std::string(folder) + "/" + name;
    if (fs::exists(path)) return path;
  }
  return std::string();
}

#define REQUIRE_NETPBM()                                                                       \
  do {                                                                                         \
    REQUIRE_PNG();                                                                             \
    for (const char* program : {"pngtopam", "pamtopng", "tgatoppm", "pamfile", "pamdepth"}) {  \
      if (netpbmProgram(program).empty()) GTEST_SKIP() << program << " not found (netpbm)";    \
    }                                                                                          \
  } while (0)

// What tgatool writes is what netpbm's own converters write from the same
// PNG or TGA, byte for byte; what netpbm writes, tgatool reads back to the
// pixels it came from.
TEST_F(ToolTest, NetpbmOutputsAreWhatNetpbmsProgramsWrite) {
  REQUIRE_NETPBM();
  PngFixture rgba;
  rgba.colorType = 6;
  rgba.width = 3;
  rgba.height = 2;
  rgba.rows = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 8, 7, 255, 1, 2, 3, 64, 250, 251, 252, 255};
  writePng(file("rgba.png"), rgba);
  PngFixture gray;
  gray.colorType = 0;
  gray.width = 4;
  gray.height = 1;
  gray.rows = {0, 85, 170, 255};
  writePng(file("gray.png"), gray);
  PngFixture rgb;
  rgb.colorType = 2;
  rgb.width = 2;
  rgb.height = 2;
  rgb.rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  writePng(file("rgb.png"), rgb);
  // In spite of its name this is the 24-bit run-length image with no color map, the input of the
  // last case in the table.
  write("mapped.tga", smallTga(true, false));
  // Returns standard output and drops the exit status. A program that failed shows up as an empty
  // result, which the loop below rejects before comparing.
  auto netpbm = [&](const std::string& program, const std::vector<std::string>& args) {
    RunOptions options;
    options.binaryOut = true;
    return runProgram(netpbmProgram(program), args, logs(), options).out;
  };
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    std::string oracle;  // what netpbm makes of the same input
  };
  // The reference outputs are produced while the table is built, before the tool has run once.
  // Input names are passed to both sides, so both start from the same bytes.
  const Case cases[] = {
      {"PNG with alpha to PAM RGB_ALPHA", file("rgba.png"), file("rgba.pam"),
       netpbm("pngtopam", {"-alphapam", file("rgba.png")})},
      {"gray PNG to PGM", file("gray.png"), file("gray.pgm"), netpbm("pngtopam", {file("gray.png")})},
      {"gray PNG to .pnm: PGM", file("gray.png"), file("gray.pnm"), netpbm("pngtopam", {file("gray.png")})},
      {"RGB PNG to PPM", file("rgb.png"), file("rgb.ppm"), netpbm("pngtopam", {file("rgb.png")})},
      {"RGB PNG to .pnm: PPM", file("rgb.png"), file("rgb.pnm"), netpbm("pngtopam", {file("rgb.png")})},
      {"RLE TGA to PPM", file("mapped.tga"), file("mapped.ppm"), netpbm("tgatoppm", {file("mapped.tga")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.oracle.empty());
    const RunResult result = run({"convert", c.input, c.output});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(text(tgatest::readFile(c.output)), c.oracle);
  }
  // PPM has no alpha: it goes, with a word, and the colors are netpbm's.
  const RunResult dropped = run({"convert", file("rgba.png"), file("rgba.ppm")});
  EXPECT_EQ(dropped.exitCode, 0);
  EXPECT_EQ(dropped.err, "tgatool: " + file("rgba.ppm") + ": a PPM file has no alpha; the alpha of " +
                             file("rgba.png") + " is dropped (a .pam output keeps it)\n");
  // Called without -alphapam, pngtopam writes the colors alone, which is what a PPM should hold
  // after its alpha is dropped.
  EXPECT_EQ(text(tgatest::readFile(file("rgba.ppm"))), netpbm("pngtopam", {file("rgba.png")}));
  // A PGM holds gray only.
  const RunResult color = run({"convert", file("rgb.png"), file("rgb.pgm")});
  EXPECT_EQ(color.exitCode, 1);
  EXPECT_TRUE(has(color.err, "a PGM file holds gray only")) << color.err;
  EXPECT_FALSE(fs::exists(file("rgb.pgm")));
  // A stream that pamfile reads.
  const std::string tga = write("stream.tga", smallTga(false, true));
  const RunResult streamed = run({"convert", tga, "-", "--to", "pam"});
  const std::string pam = file("stream.pam");
  {
    std::ofstream out(pam, std::ios::binary);
    // The block closes the file, so that pamfile finds all of it.
    out << streamed.out;
  }
  EXPECT_EQ(netpbm("pamfile", {pam}), pam + ":\tPAM, 5 by 3 by 3 maxval 255\n    Tuple type: RGB\n");
}

// netpbm's files, raw and plain, 8 and 16 bits, read to the pixels they hold:
// the PNG tgatool makes of each is the one pamtopng makes (as pixels).
TEST_F(ToolTest, NetpbmInputsReadAsNetpbmReadsThem) {
  REQUIRE_NETPBM();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string plainPbm = "P1\n# a comment\n5 2\n1 0 1 0 1\n0 1 0 1 0\n";
  // Rows of a raw PBM are padded to whole bytes: 10 pixels take two. Bytes that may be 0 are added
  // as single characters or with an explicit length, because a plain string literal would end at
  // the first zero. The samples of the 16-bit file are two bytes each, high byte first, so a pixel
  // takes six.
  const Case cases[] = {
      {"raw PBM", std::string("P4\n10 2\n") + '\xA5' + '\xC0' + '\x0F' + '\x00'},
      {"plain PBM, a comment", plainPbm},
      {"plain PGM, maxval 15", "P2\n3 1\n15\n0 7 15\n"},
      {"raw PGM", std::string("P5 2 1 255 ") + '\x10' + '\xF0'},
      {"plain PPM", "P3\n2 1\n255\n1 2 3 250 251 252\n"},
      {"raw PPM of 16 bits", std::string("P6\n1 2\n65535\n") + std::string("\x12\x34\xFF\xFF\x00\x80", 6) +
                                 std::string("\x80\x00\x00\x7F\xFF\x00", 6)},
      {"PAM gray + alpha", std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") +
                               std::string("\x40\x80\xC0\xFF", 4)},
      {"PAM RGB_ALPHA", std::string("P7\nWIDTH 1\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n") +
                            std::string("\x01\x02\x03\x04\xFA\xFB\xFC\xFD", 8)},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The neutral extension .pnm is used for each kind, PAM included, so the tool has to go by the
    // first bytes. The number in the name is the position in the table.
    const std::string input = file("in" + std::to_string(index) + ".pnm");
    const std::string ours = file("ours" + std::to_string(index) + ".png");
    const std::string theirs = file("theirs" + std::to_string(index) + ".png");
    ++index;
    {
      std::ofstream out(input, std::ios::binary);
      out << c.bytes;
    }
    const RunResult result = run({"convert", input, ours});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    RunOptions options;
    options.binaryOut = true;
    // pamtopng writes to standard output, so its result is captured as binary and saved to a file
    // for the decoder.
    const RunResult oracle = runProgram(netpbmProgram("pamtopng"), {input}, logs(), options);
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
    {
      std::ofstream out(theirs, std::ios::binary);
      out << oracle.out;
    }
    const Decoded a = decodePng(ours);
    const Decoded b = decodePng(theirs);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    // Decoded pixels are compared and not files, as two programs may compress the same picture
    // differently.
    EXPECT_EQ(a.pixels, b.pixels);
  }
  // What info says of one, and of the others by their kind.
  const std::string pam = file("in6.pnm");
  EXPECT_EQ(run({"info", pam}).out, pam + ": 2 x 1, PAM, gray + alpha, 8 bits a channel, alpha: yes\n");
  // Position 5 in the table is the 16-bit PPM, and position 6, used above, is the gray and alpha
  // PAM. Inserting a case before them would shift these names.
  const std::string wide = file("in5.pnm");
  EXPECT_EQ(run({"info", wide}).out, wide + ": 1 x 2, PPM, RGB, 16 bits a channel, alpha: no\n");
}
#endif

// Netpbm headers that lie: refused with a reason, exit 1, no huge
// allocation, nothing left behind.
TEST_F(ToolTest, DamagedNetpbmHeadersAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
    bool header;  // refused at the header, so info refuses it too
  };
  // The last case is a sound PAM header that info accepts. Its width of 70000 is above the 65535
  // that a TGA's two-byte field can hold, so only the conversion refuses it. In the case above
  // maxval, the second sample is C8, 200 against a limit of 100.
  const Case cases[] = {
      {"no size", "P6\n", "file ends early (in the header)", true},
      {"a width of letters", "P6\nwide 2\n255\n", "bad header: no width", true},
      {"too wide", "P5\n99999999 1\n255\n", "bad header: width above 1048576", true},
      {"maxval 0", "P5\n1 1\n0\n\x01", "bad header: maxval 0", true},
      {"maxval above 65535", "P5\n1 1\n70000\n\x01", "bad header: maxval above 65535", true},
      {"PAM of depth 5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n12345", "a PAM of depth 5", true},
      {"PAM type and depth disagree", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n123",
       "tuple type RGB_ALPHA at depth 3", true},
      {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", "file ends early (in the header)", true},
      {"rows cut short", "P6\n4 4\n255\n\x01\x02\x03", "file ends early", false},
      {"a sample above maxval", "P5\n2 1\n100\n\x05\xC8", "a sample above maxval 100", false},
      {"plain PBM pixel of 2", "P1\n2 1\n1 2\n", "not 0 or 1", false},
      {"wider than a TGA holds", "P7\nWIDTH 70000\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n",
       "70000 x 1 pixels is more than the output holds", false},
  };
  fs::create_directories(file("out"));
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = file("bad" + std::to_string(index++) + ".pnm");
    {
      std::ofstream out(input, std::ios::binary);
      out << c.bytes;
    }
    const RunResult result = run({"convert", input, file("out/x.tga")});
    EXPECT_EQ(result.exitCode, 1);
    // The message must start with the program and the input's path. The reason is then searched
    // for separately in the rest.
    EXPECT_EQ(result.err.rfind("tgatool: " + input + ": ", 0), 0u) << result.err;
    EXPECT_TRUE(has(result.err, c.why)) << result.err;
    const RunResult info = run({"info", input});
    // info reads the header and not the raster. Damage that lies in the pixels therefore does not
    // trouble it, and such cases expect status 0.
    EXPECT_EQ(info.exitCode, c.header ? 1 : 0) << info.err;
    if (c.header) {
      EXPECT_TRUE(has(info.err, c.why)) << info.err;
    }
  }
  // All cases aim at the same output name, so one look at the end shows that none of them left a
  // file, partial or temporary.
  EXPECT_EQ(namesIn(file("out")), std::vector<std::string>{});
}

TEST_F(ToolTest, InfoTellsKindAlphaAndOriginFromTheHeader) {
  struct Case {
    const char* name;
    TgaFixture fixture;
    int descriptor;  // bits 0-3 alpha, 4-5 origin; -1: as the fixture writes it
    std::string line;   // a part of the line
    std::string scanned;  // "alpha used: ..." after --scan
    int attributesType = -1;  // with an extension area holding it; -1: none
  };
  std::vector<Case> cases;
  // One fixture is changed from case to case and copied each time, so values not set again come
  // from the case above.
  TgaFixture f;
  f.width = 2;
  f.height = 1;
  f.kind = Kind::Gray;
  f.depth = 8;
  f.pixels = {10, 200};
  cases.push_back({"8-bit gray", f, -1, "2 x 1, 8 bits, gray, alpha bits: 0", "alpha used: no"});
  f.depth = 16;
  f.pixels = {10, 255, 20, 128};
  cases.push_back({"16-bit gray + alpha", f, 0x08, "16 bits, gray + alpha, alpha bits: 8", "alpha used: yes"});
  f.pixels = {10, 255, 20, 255};
  cases.push_back({"16-bit gray, alpha opaque", f, 0x08, "16 bits, gray + alpha", "alpha used: no"});
  f.kind = Kind::TrueColor;
  // Both pixels have the top bit clear, so their one-bit alpha is 0 throughout and counts as
  // unused. The descriptor 0x31 is 0x20 for top, 0x10 for right and 1 alpha bit.
  f.pixels = {0x00, 0x7C, 0xE0, 0x03};
  cases.push_back({"16-bit 5-5-5, top-right", f, 0x31, "16 bits, true color 5-5-5, alpha bits: 1, alpha used: "
                   "unknown, origin: top-right", "alpha used: no"});
  // The alpha bit clear (transparent) in one pixel, set in the other.
  f.pixels = {0x00, 0x7C, 0xE0, 0x83};
  // The second pixel is now 0x83E0 with its top bit set, the first still 0x7C00. The two alphas
  // differ, so the scan has to report them as used.
  cases.push_back({"16-bit 5-5-5, one pixel transparent", f, 0x01, "alpha bits: 1", "alpha used: yes"});
  f.depth = 32;
  // Alpha 0 in both pixels. The header alone leaves the question open, hence unknown in the plain
  // line; the scan finds nothing but 0 and answers no.
  f.pixels = {1, 2, 3, 0, 4, 5, 6, 0};
  cases.push_back({"32-bit, alpha 0 everywhere, bottom-right", f, 0x18, "32 bits, true color, alpha bits: 8, alpha "
                   "used: unknown, origin: bottom-right", "alpha used: no"});
  f.pixels = {1, 2, 3, 0, 4, 5, 6, 255};
  cases.push_back({"32-bit with alpha", f, 0x08, "origin: bottom-left", "alpha used: yes"});
  // Attributes type 2: the fourth byte is not alpha, whatever it holds.
  cases.push_back({"32-bit, attributes type 2", f, 0x08, "origin: bottom-left", "alpha used: no", 2});
  f.kind = Kind::ColorMapped;
  f.depth = 8;
  f.mapEntryBits = 32;
  f.colorMap = {1, 2, 3, 255, 4, 5, 6, 100};
  f.pixels = {0, 1};
  cases.push_back({"color-mapped, 32-bit map", f, 0x20, "8 bits, color-mapped (2 entries of 32 bits from 0)",
                   "alpha used: yes"});
  // Both pixels use entry 0, which is opaque. Entry 1 with its alpha of 100 is never drawn, so the
  // answer is no: the scan follows the pixels and does not stop at the map.
  f.pixels = {0, 0};
  cases.push_back({"color-mapped, the translucent entry unused", f, 0x20, "origin: top-left", "alpha used: no"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = makeTga(c.fixture);
    // Replaces the descriptor after the file is built. The pixel bytes stay where they are, so
    // this changes what the header declares and nothing else.
    if (c.descriptor >= 0) bytes[17] = static_cast<std::uint8_t>(c.descriptor);
    if (c.attributesType >= 0) {
      // Builds the end of the file by hand: an extension area with the attributes type in its last
      // byte, then the area's position, low byte first, four zero bytes for no developer area, and
      // the signature with its closing zero.
      const std::size_t areaAt = bytes.size();
      Bytes area(495, 0);
      area[0] = 495 & 0xFF;
      area[1] = 495 >> 8;
      area[494] = static_cast<std::uint8_t>(c.attributesType);
      bytes.insert(bytes.end(), area.begin(), area.end());
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(areaAt >> (8 * i)));
      bytes.insert(bytes.end(), 4, 0);
      const char signature[] = "TRUEVISION-XFILE.";
      bytes.insert(bytes.end(), signature, signature + sizeof signature);
    }
    const std::string path = write("in.tga", bytes);
    const RunResult plain = run({"info", path});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out.rfind(path + ": 2 x 1, ", 0), 0u) << plain.out;
    EXPECT_TRUE(has(plain.out, c.line)) << plain.out;
    // The same file is asked about twice. The plain line is drawn from the header, while --scan
    // reads the pixels to settle whether alpha is used.
    const RunResult scanned = run({"info", "--scan", path});
    EXPECT_TRUE(has(scanned.out, c.scanned)) << scanned.out;
  }
  // An image ID is counted.
  tgatest::TgaBuilder withId;
  withId.imageType(2).size(1, 1).depth(24).imageId({'h', 'i', '!'}).withPixels({1, 2, 3});
  EXPECT_TRUE(has(run({"info", write("id.tga", withId.bytes())}).out, "image ID: 3 bytes")) << "image ID";
}

// Debian's interpreter first, as the interop tests look for Pillow: a
// python3 earlier on PATH may lack the module.
std::string pythonWith(const char* module) {
  // Returns the first candidate that can import the module, or an empty string if none can. The
  // import is really tried, since an interpreter being installed says nothing about its modules.
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    const std::string command = std::string(candidate) + " -c \"import " + module + "\"";
#if defined(_WIN32)
    (void)command;
    return {};
#else
    if (std::system((command + " 2>/dev/null").c_str()) == 0) return candidate;
#endif
  }
  return {};
}

TEST_F(ToolTest, InfoJsonFollowsItsSchema) {
  const std::string python = pythonWith("jsonschema");
  if (python.empty()) GTEST_SKIP() << "python3-jsonschema is not installed";
  TgaFixture mapped;
  mapped.kind = Kind::ColorMapped;
  mapped.depth = 8;
  mapped.width = 2;
  mapped.height = 1;
  mapped.colorMap = {0, 0, 0, 255, 255, 255};
  mapped.pixels = {0, 1};
  TgaFixture gray;
  gray.kind = Kind::Gray;
  gray.depth = 16;
  gray.width = 1;
  gray.height = 1;
  gray.pixels = {1, 2};
  // Later lines refer to entries by position: 1 is the color-mapped file, 5 the gray one and 6 the
  // PNG, so new files belong at the end. The name with the byte FF is not valid UTF-8, and the
  // report must be valid JSON all the same. gray.pam holds a PGM with a maxval of 9.
  std::vector<std::string> files = {write("rle.tga", smallTga(true, true)), write("mapped.tga", makeTga(mapped)),
                                    write("gray.tga", makeTga(gray)), file("missing.tga"),
                                    write("bad\xFF.tga", smallTga(false, false)),
                                    write("gray.pam", Bytes{'P', '5', ' ', '1', ' ', '1', ' ', '9', ' ', 4})};
  if (tgahost::pngSupported()) {
    PngFixture png;
    png.colorType = 3;
    png.width = 1;
    png.height = 1;
    png.rows = {0};
    png.palette = {{1, 2, 3, 255}};
    // Alpha 7 for the single palette entry. This is why the report below gives four channels and
    // alpha true for a file whose color type is 3.
    png.transparency = {7};
    png.interlaced = true;
    writePng(file("palette.png"), png);
    files.push_back(file("palette.png"));
  }
  const std::string schema = std::string(TGA_SOURCE_DIR) + "/docs/info.schema.json";
  for (const bool scan : {false, true}) {
    std::vector<std::string> args = {"info", "--json"};
    if (scan) args.push_back("--scan");
    args.insert(args.end(), files.begin(), files.end());
    const RunResult result = run(args);
    // The status is 1 because of missing.tga, which is in the list on purpose: the schema has to
    // accept the entry of a failed file as well.
    EXPECT_EQ(result.exitCode, 1);
    const std::string json = file(scan ? "scanned.json" : "plain.json");
    tgatest::writeFile(json, Bytes(result.out.begin(), result.out.end()));
    // Python opens the report strictly as UTF-8, so a raw FF from the file name would already fail
    // there, before the schema is looked at. The paths stand in single quotes in the shell command
    // and so must not contain one.
    const std::string check = python +
                              " -c \"import json, sys, jsonschema; "
                              "jsonschema.validate(json.load(open(sys.argv[1], encoding='utf-8')), "
                              "json.load(open(sys.argv[2])))\" '" + json + "' '" + schema + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << result.out;
  }
  // The map of this file has 24-bit entries and so no alpha to find. With --scan the field is a
  // plain true or false in place of the text unknown.
  EXPECT_TRUE(has(run({"info", "--json", "--scan", files[1]}).out, "\"alphaUsed\":false"));
  // PNG and netpbm files by their own headers (the .pam name over a PGM gets a word on stderr).
  EXPECT_TRUE(has(run({"info", "--json", files[5]}).out,
                  "{\"file\":" + tgahost::jsonString(files[5]) +
                      ",\"format\":\"pgm\",\"width\":1,\"height\":1,\"channels\":1,\"bitDepth\":8,\"alpha\":false}"));
  // The same condition as above, where the PNG was added: without libpng there is no entry 6 to
  // look at.
  if (tgahost::pngSupported()) {
    EXPECT_TRUE(has(run({"info", "--json", files[6]}).out,
                    ",\"format\":\"png\",\"width\":1,\"height\":1,\"channels\":4,\"bitDepth\":8,\"alpha\":true,"
                    "\"colorType\":3,\"interlace\":\"adam7\"}"));
  }
}

}  // namespace
}  // namespace tooltest
