// tgatool as users run it: the real binary, started as a process, on small
// files written byte by byte. Each command's main path, the files it cannot
// read, the exit statuses, and what a failed conversion leaves behind.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "Commands.h"
#include "Png.h"
#include "Run.h"
#include "TestFiles.h"
#include "ToolFixtures.h"

#ifndef TGATOOL_PATH
#error TGATOOL_PATH names the built tgatool
#endif

namespace tooltest {
namespace {

namespace fs = std::filesystem;
using tgatool::Layout;
using tgatool::Rgba;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A macro, as GTEST_SKIP only leaves the function it is written in.
#define REQUIRE_PNG()                                                          \
  do {                                                                         \
    if (!tgatool::pngSupported()) GTEST_SKIP() << "built without libpng";      \
  } while (0)

class ToolTest : public ::testing::Test {
 protected:
  ToolTest() { fs::create_directories(logs()); }

  std::string logs() const { return dir.file("logs"); }
  RunResult run(const std::vector<std::string>& args) { return runProgram(TGATOOL_PATH, args, logs()); }
  std::string write(const std::string& name, const Bytes& bytes) { return dir.write(name, bytes); }
  std::string file(const std::string& name) const { return dir.file(name); }

  // The files in the scratch folder besides the logs: what a conversion left.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename() != "logs") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  tgatest::ScratchDir dir;
};

// A 24-bit image 5 x 3 with one color per row, in any layout.
Bytes smallTga(bool rle, bool topDown) {
  TgaFixture fixture;
  fixture.rle = rle;
  fixture.topDown = topDown;
  fixture.width = 5;
  fixture.height = 3;
  fixture.pixels = samplePixels(5, 3, 3, 11);
  return makeTga(fixture);
}

// ---------------- help, version, usage, module

TEST_F(ToolTest, HelpAndVersionNeedNoModuleAndExitZero) {
  const std::vector<std::vector<std::string>> asks = {
      {"--help"}, {"-h"}, {"help"}, {"help", "convert"}, {"info", "--help"}, {"check", "-h"}, {"convert", "--help"}};
  for (const auto& args : asks) {
    std::vector<std::string> withBadPlugin = args;
    withBadPlugin.insert(withBadPlugin.begin(), {"--plugin", "/no/such/module.so"});
    const RunResult result = run(withBadPlugin);
    EXPECT_EQ(result.exitCode, 0) << args.front() << "\n" << result.err;
    EXPECT_TRUE(has(result.out, "Usage: tgatool")) << result.out;
    EXPECT_EQ(result.err, "");
  }
  EXPECT_TRUE(has(run({"convert", "--help"}).out, "alpha is 0 everywhere is written opaque"));
  EXPECT_TRUE(has(run({"help"}).out, "Exit status"));
  const RunResult version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("tgatool ", 0), 0u) << version.out;
}

TEST_F(ToolTest, AWrongCommandLineExitsTwoAndSaysWhy) {
  const std::string tga = write("a.tga", smallTga(false, false));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{}, "Usage: tgatool"},
      {{"frobnicate", tga}, "unknown command 'frobnicate'"},
      {{"info"}, "info needs at least one file"},
      {{"info", "--rle", tga}, "unknown option --rle for info"},
      {{"check", "--json", tga}, "unknown option --json for check"},
      {{"convert", tga}, "convert wants an input and an output"},
      {{"convert", tga, file("b.bmp")}, "cannot tell the format"},
      {{"convert", tga, file("b.tga"), "--depth", "12"}, "--depth must be 8, 16, 24 or 32"},
      {{"convert", tga, file("b.png"), "--depth", "8"}, "apply to TGA output only"},
      {{"convert", tga, file("b.png"), "--rows", "3"}, "--rows wants FIRST:COUNT"},
      {{"convert", "--to", "bmp", tga}, "--to must be png or tga"},
      {{"convert", "--out-dir", logs(), tga, file("b.png")}, "--out-dir goes with --to"},
      {{"convert", tga, file("b.png"), "--rows"}, "--rows needs a value"},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.exitCode, 2) << c.message << "\n" << result.err;
    EXPECT_TRUE(has(result.err, c.message)) << "want \"" << c.message << "\" in:\n" << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"a.tga"}));
}

TEST_F(ToolTest, AModuleThatCannotBeLoadedExitsThree) {
  const std::string tga = write("a.tga", smallTga(false, false));
  const std::string notALibrary = write("fake.so", Bytes{'n', 'o', 't'});
  for (const std::string& plugin : {file("missing.so"), notALibrary}) {
    const RunResult result = run({"--plugin", plugin, "info", tga});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_TRUE(has(result.err, "cannot load the module " + plugin)) << result.err;
  }
}

// ---------------- info

TEST_F(ToolTest, InfoPrintsOneLinePerFile) {
  const std::string rle = write("rle.tga", smallTga(true, false));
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
  EXPECT_EQ(result.out, rle + ": 5 x 3, 24 bits, Run Length, bottom-up, direct color, 48 bytes in memory\n" + palette +
                            ": 3 x 2, 8 bits, uncompressed, top-down, color-mapped, 8 bytes in memory\n");
}

TEST_F(ToolTest, InfoReportsEveryFileItCannotDescribeAndExitsOne) {
  const std::string good = write("good.tga", smallTga(false, true));
  const std::string shortFile = write("short.tga", Bytes(10, 0));
  tgatest::TgaBuilder typeFive;
  typeFive.imageType(5).size(1, 1).depth(24);
  const std::string badHeader = write("type5.tga", typeFive.bytes());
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
      {depth15, "not a TGA file the module reads"},
      {badHeader, "bad header"},
  };
  for (const Case& c : cases) {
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
  EXPECT_EQ(result.err, "");
  // Paths are JSON strings: the backslashes of a Windows path come out doubled.
  EXPECT_EQ(result.out, "[\n  {\"file\": " + tgatool::jsonString(good) +
                            ", \"width\": 5, \"height\": 3, \"bitsPerPixel\": 24, \"compression\": \"Run Length\", "
                            "\"format\": 262, \"orientation\": \"top-down\", \"colorOrder\": 1, \"imageBytes\": 48},\n"
                            "  {\"file\": " + tgatool::jsonString(missing) +
                            ", \"error\": \"cannot open (no such file)\", \"result\": -10}\n]\n");
}

// ---------------- check

TEST_F(ToolTest, CheckLoadsEveryRowAndNamesWhatIsWrong) {
  const std::string raw = write("raw.tga", smallTga(false, false));
  const std::string rle = write("rle.tga", smallTga(true, true));
  Bytes cutRaw = smallTga(false, false);
  cutRaw.resize(cutRaw.size() - 4);
  Bytes cutRle = smallTga(true, false);
  cutRle.resize(cutRle.size() - 2);
  tgatest::TgaBuilder bigMap;
  bigMap.imageType(1).colorMapType(1).colorMapSpec(0, 300, 24).size(1, 1).depth(8).withColorMap(Bytes(900, 0));
  bigMap.withPixels({0});
  const std::string cutRawPath = write("cut-raw.tga", cutRaw);
  const std::string cutRlePath = write("cut-rle.tga", cutRle);
  const std::string badMap = write("map.tga", bigMap.bytes());
  const std::string missing = file("missing.tga");

  const RunResult good = run({"check", raw, rle});
  EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
  EXPECT_EQ(good.out, raw + ": OK\n" + rle + ": OK\n");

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

struct ToPngCase {
  const char* name;
  TgaFixture fixture;
  Layout png;
  std::vector<Rgba> pixels;  // top row first
};

std::vector<ToPngCase> toPngCases() {
  std::vector<ToPngCase> cases;
  TgaFixture fixture;
  fixture.width = 2;
  fixture.height = 2;

  fixture.kind = Kind::ColorMapped;
  fixture.depth = 8;
  fixture.colorMap = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  fixture.pixels = {0, 1, 2, 1};
  cases.push_back({"8-bit color-mapped", fixture, Layout::Index8,
                   {{30, 20, 10, 255}, {60, 50, 40, 255}, {90, 80, 70, 255}, {60, 50, 40, 255}}});
  // 32-bit entries: the fourth byte is alpha (read back from the PNG as RGBA), unless it is 0 in all.
  fixture.mapEntryBits = 32;
  fixture.colorMap = {10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0};
  cases.push_back({"8-bit color-mapped, 32-bit map", fixture, Layout::Rgba8,
                   {{30, 20, 10, 255}, {60, 50, 40, 128}, {90, 80, 70, 0}, {60, 50, 40, 128}}});
  fixture.colorMap = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0};
  cases.push_back({"8-bit color-mapped, 32-bit map, alpha 0 everywhere", fixture, Layout::Index8,
                   {{30, 20, 10, 255}, {60, 50, 40, 255}, {90, 80, 70, 255}, {60, 50, 40, 255}}});
  fixture.mapEntryBits = 24;
  fixture.kind = Kind::Gray;
  fixture.colorMap.clear();
  fixture.pixels = {0, 100, 200, 255};
  cases.push_back({"8-bit gray", fixture, Layout::Gray8,
                   {{0, 0, 0, 255}, {100, 100, 100, 255}, {200, 200, 200, 255}, {255, 255, 255, 255}}});
  fixture.kind = Kind::TrueColor;
  fixture.depth = 16;
  fixture.pixels = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x80, 0x10, 0x42};  // red, green, blue (bit 15 set), gray 16/31
  cases.push_back({"16-bit 5-5-5", fixture, Layout::Rgb8,
                   {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {132, 132, 132, 255}}});
  // The same depth and codes in a gray-scale file: a gray byte, then an alpha byte.
  fixture.kind = Kind::Gray;
  fixture.pixels = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x80, 0x10, 0xFF};
  cases.push_back({"16-bit gray+alpha", fixture, kGrayAlphaPng,
                   {{0, 0, 0, 124}, {224, 224, 224, 3}, {31, 31, 31, 128}, {16, 16, 16, 255}}});
  fixture.pixels = {0x00, 0xFF, 0x40, 0xFF, 0x80, 0xFF, 0xFF, 0xFF};
  cases.push_back({"16-bit gray, alpha 255 everywhere", fixture, Layout::Gray8,
                   {{0, 0, 0, 255}, {64, 64, 64, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}}});
  fixture.kind = Kind::TrueColor;
  fixture.depth = 24;
  fixture.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  cases.push_back({"24-bit", fixture, Layout::Rgb8, {{3, 2, 1, 255}, {6, 5, 4, 255}, {9, 8, 7, 255}, {12, 11, 10, 255}}});
  fixture.depth = 32;
  fixture.pixels = {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 10, 11, 12, 0};
  cases.push_back({"32-bit with alpha", fixture, Layout::Rgba8,
                   {{3, 2, 1, 0}, {6, 5, 4, 128}, {9, 8, 7, 255}, {12, 11, 10, 0}}});
  fixture.pixels = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  cases.push_back({"32-bit, alpha 0 everywhere", fixture, Layout::Rgb8,
                   {{3, 2, 1, 255}, {6, 5, 4, 255}, {9, 8, 7, 255}, {12, 11, 10, 255}}});
  return cases;
}

TEST_F(ToolTest, TgaToPngReadsThePixelCodesTheModuleReports) {
  REQUIRE_PNG();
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
  fixture.colorMap = {1, 2, 3, 0, 4, 5, 6, 255, 7, 8, 9, 200};
  fixture.pixels = {2, 1, 0};
  ASSERT_EQ(run({"convert", write("in.tga", makeTga(fixture)), file("out.png")}).exitCode, 0);
  const Bytes png = tgatest::readFile(file("out.png"));
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png[25], 3) << "PNG color type";
  // tRNS holds the alpha of every entry up to the last one that is not opaque.
  const Bytes trns = {0, 0, 0, 3, 't', 'R', 'N', 'S', 0, 255, 200};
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
      const RunResult result = run({"convert", in, file("band.png"), "--rows", "2:3"});
      ASSERT_EQ(result.exitCode, 0) << result.err;
      const Decoded all = decodePng(file("all.png"));
      const Decoded band = decodePng(file("band.png"));
      EXPECT_EQ(band.height, 3);
      EXPECT_EQ(band.pixels, std::vector<Rgba>(all.pixels.begin() + 2 * 4, all.pixels.begin() + 5 * 4));
    }
  }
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
      fixture.topDown = trip.depth == 24;
      fixture.width = 37;
      fixture.height = 9;
      // 40 palette entries, so that indices stay inside the color map.
      fixture.pixels = samplePixels(37, 9, (trip.depth + 7) / 8, 3, trip.kind == Kind::ColorMapped ? 40 : 256);
      fixture.mapEntryBits = trip.mapEntryBits;
      if (trip.kind == Kind::ColorMapped) fixture.colorMap = tgatest::patternBytes(40 * trip.mapEntryBits / 8, 9);
      const std::string first = write("first.tga", makeTga(fixture));
      const std::vector<std::string> depth = {"--depth", std::to_string(trip.savedDepth), rle ? "--rle" : "--no-rle"};
      std::vector<std::string> back = {"convert", file("a.png"), file("second.tga")};
      back.insert(back.end(), depth.begin(), depth.end());

      ASSERT_EQ(run({"convert", first, file("a.png")}).exitCode, 0);
      const RunResult saved = run(back);
      ASSERT_EQ(saved.exitCode, 0) << saved.err;
      ASSERT_EQ(run({"convert", file("second.tga"), file("b.png")}).exitCode, 0);

      const Bytes header = tgatest::readFile(file("second.tga"));
      ASSERT_GE(header.size(), 18u);
      EXPECT_EQ(header[16], trip.savedDepth);
      EXPECT_EQ(header[2] > 8, rle);
      const Decoded a = decodePng(file("a.png"));
      const Decoded b = decodePng(file("b.png"));
      // A 32-bit TGA of grays or of palette colors comes back as RGBA: other type, the same pixels.
      if (trip.savedDepth == trip.depth) {
        EXPECT_EQ(a.layout, b.layout);
      }
      ASSERT_EQ(a.pixels.size(), 37u * 9u);
      EXPECT_EQ(a.pixels, b.pixels);
    }
  }
}

// ---------------- convert: PNG to TGA

TEST_F(ToolTest, PngToTgaChoosesTheDepthThatLosesNothing) {
  REQUIRE_PNG();
  const std::vector<Rgba> palette = {{255, 0, 0, 255}, {0, 0, 255, 255}, {9, 9, 9, 255}};
  struct Case {
    const char* name;
    PngFixture png;
    int type;   // TGA image type written
    int depth;  // and depth
  };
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
    const RunResult result = run({"convert", in, file("out.tga")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Bytes tga = tgatest::readFile(file("out.tga"));
    ASSERT_GE(tga.size(), 18u);
    EXPECT_EQ(tga[2], c.type);
    EXPECT_EQ(tga[16], c.depth);
    // And the pixels are those of the PNG, as libpng reads it.
    ASSERT_EQ(run({"convert", file("out.tga"), file("back.png")}).exitCode, 0);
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
  EXPECT_EQ(Bytes(tga.begin() + 18, tga.end()), (Bytes{60, 50, 40, 30, 20, 10}));

  // 16 bits: each channel keeps its top five bits, little-endian 5-5-5.
  PngFixture color{2, 8, 1, 1, {255, 128, 7}, {}, {}};
  writePng(file("color.png"), color);
  ASSERT_EQ(run({"convert", file("color.png"), file("color.tga"), "--depth", "16"}).exitCode, 0);
  const Bytes packed = tgatest::readFile(file("color.tga"));
  EXPECT_EQ(Bytes(packed.begin() + 18, packed.end()), (Bytes{0x00, 0x7E}));
}

TEST_F(ToolTest, DepthEightRefusesMoreThan256ColorsInsteadOfQuantizing) {
  REQUIRE_PNG();
  auto image = [](int colors) {
    PngFixture png{2, 8, colors, 1, {}, {}, {}};
    for (int i = 0; i < colors; ++i) {
      png.rows.insert(png.rows.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7});
    }
    return png;
  };
  writePng(file("256.png"), image(256));
  const RunResult fits = run({"convert", file("256.png"), file("256.tga"), "--depth", "8"});
  ASSERT_EQ(fits.exitCode, 0) << fits.err;
  ASSERT_EQ(run({"convert", file("256.tga"), file("256-back.png")}).exitCode, 0);
  EXPECT_EQ(decodePng(file("256-back.png")).pixels, decodePng(file("256.png")).pixels);

  writePng(file("257.png"), image(257));
  const RunResult refused = run({"convert", file("257.png"), file("257.tga"), "--depth", "8"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(has(refused.err, "an 8-bit file holds at most 256 colors")) << refused.err;
  EXPECT_FALSE(fs::exists(file("257.tga")));
}

// ---------------- convert: failures leave nothing that looks complete

TEST_F(ToolTest, AFailedConversionLeavesNoOutputAndKeepsAnOldOne) {
  REQUIRE_PNG();
  Bytes cut = smallTga(false, false);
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
  EXPECT_EQ(run({"convert", in, old}).exitCode, 1);
  EXPECT_EQ(tgatest::readFile(old), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(run({"convert", write("good.tga", smallTga(true, false)), old}).exitCode, 0);
  EXPECT_EQ(decodePng(old).width, 5);
}

TEST_F(ToolTest, InputsThatCannotBeReadAreNamed) {
  REQUIRE_PNG();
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
    EXPECT_EQ(result.err, "tgatool: " + c.message + "\n");
  }
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"cut.png", "text.png"}));
}

TEST_F(ToolTest, OutputsThatCannotBeCreatedAreNamed) {
  REQUIRE_PNG();
  const std::string in = write("in.tga", smallTga(false, false));
  for (const char* name : {"no/such/folder/out.png", "no/such/folder/out.tga"}) {
    const RunResult result = run({"convert", in, file(name)});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(has(result.err, file(name) + ": cannot create (no such folder)")) << result.err;
  }
}

TEST_F(ToolTest, ImpossibleHeadersAreRefusedWithoutAHugeAllocation) {
  REQUIRE_PNG();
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
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(data.size() >> shift));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = start; i < out.size(); ++i) {
      crc ^= out[i];
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(crc >> shift));
  };
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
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
  const std::string bad = write("bad.tga", Bytes(30, 0xEE));
  fs::create_directories(file("out"));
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
  const RunResult missingFolder = run({"convert", "--to", "tga", "--out-dir", file("nowhere"), a});
  EXPECT_EQ(missingFolder.exitCode, 1);
  EXPECT_TRUE(has(missingFolder.err, "no such folder")) << missingFolder.err;
}

TEST_F(ToolTest, SeveralInputsNeverReplaceAnInputOrAnEarlierOutput) {
  REQUIRE_PNG();
  fs::create_directories(file("x"));
  fs::create_directories(file("y"));
  fs::create_directories(file("out"));
  const std::string first = write("x/a.tga", smallTga(false, false));
  const std::string second = write("y/a.tga", smallTga(true, true));
  const RunResult clash = run({"convert", "--to", "png", "--out-dir", file("out"), first, second});
  EXPECT_EQ(clash.exitCode, 1);
  const std::string output = (fs::path(file("out")) / "a.png").string();
  EXPECT_EQ(clash.err,
            "tgatool: " + second + ": its output " + output + " is also the output of " + first + "; convert them apart\n");
  EXPECT_TRUE(fs::exists(file("out/a.png")));

  // The first output would be the second input, which is not yet read.
  writePng(file("b.png"), PngFixture{2, 8, 1, 1, {1, 2, 3}, {}, {}});
  const std::string later = write("out/b.tga", smallTga(false, true));
  const RunResult replacing = run({"convert", "--to", "tga", "--out-dir", file("out"), file("b.png"), later});
  EXPECT_EQ(replacing.exitCode, 1);
  const std::string replaced = (fs::path(file("out")) / "b.tga").string();
  EXPECT_TRUE(has(replacing.err, file("b.png") + ": its output " + replaced + " would replace the input " + later))
      << replacing.err;
  EXPECT_EQ(tgatest::readFile(later), smallTga(false, true));
}

#if !defined(_WIN32)
TEST_F(ToolTest, SeveralInputsShowProgressOnATerminalAndClearIt) {
  REQUIRE_PNG();
  const std::string a = write("a.tga", smallTga(false, false));
  const std::string bad = write("bad.tga", Bytes(30, 0xEE));
  const std::string b = write("b.tga", smallTga(true, true));
  fs::create_directories(file("out"));
  const RunResult result =
      runWithTerminalStderr(TGATOOL_PATH, {"convert", "--to", "png", "--out-dir", file("out"), a, bad, b}, logs());
  if (result.exitCode == -1) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  // Each line is drawn over the last and wiped before a message and at the end.
  auto wipe = [](const std::string& text) { return "\r" + std::string(text.size(), ' ') + "\r"; };
  const std::string first = "[1/3] " + a;
  const std::string second = "[2/3] " + bad;
  const std::string third = "[3/3] " + b;
  EXPECT_EQ(result.err, "\r" + first + wipe(first) + "\r" + second + wipe(second) + "tgatool: " + bad +
                            ": bad header (or an unusable color map)\n" + "\r" + third + wipe(third));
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
  ASSERT_EQ(ga32.size(), 18u + 8u);
  EXPECT_EQ(ga32[16], 32);
  EXPECT_EQ(Bytes(ga32.begin() + 18, ga32.end()), (Bytes{10, 10, 10, 20, 30, 30, 30, 40}));
  fs::remove(file("ga.tga"));
  fs::remove(file("ga32.tga"));
  // In place, named explicitly: the input is read in full before it is replaced.
  ASSERT_EQ(run({"convert", file("raw.tga"), file("raw.tga"), "--depth", "24"}).exitCode, 0);
  EXPECT_EQ(tgatest::readFile(file("raw.tga"))[16], 24);
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"in.tga", "raw.tga", "same.tga"}));
}

}  // namespace
}  // namespace tooltest
