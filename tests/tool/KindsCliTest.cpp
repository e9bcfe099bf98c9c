// SPDX-License-Identifier: MIT
// tgatool over the shared fixture table (tests/data/kinds.py): every kind of
// TGA file converts to a PNG whose pixels (decoded by libpng) are the
// table's, and the same file given on standard input converts to the same
// bytes, checks and describes the same way: a stream loses nothing a file keeps
// (the extension area and footer at its end included).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kinds.h"
#include "Png.h"
#include "Run.h"
#include "TestFiles.h"
#include "ToolFixtures.h"
#include "ToolPath.h"

namespace tooltest {
namespace {

std::vector<std::uint8_t> rgbaOf(const Decoded& decoded) {
  std::vector<std::uint8_t> out;
  for (const tgahost::Rgba& p : decoded.pixels) out.insert(out.end(), {p.r, p.g, p.b, p.a});
  return out;
}

// The JSON of `info --json` without the file's name, which differs by route.
nlohmann::json withoutName(const std::string& text) {
  nlohmann::json info = nlohmann::json::parse(text);
  if (info.is_array() && info.size() == 1) info = info[0];
  info.erase("file");
  return info;
}

TEST(ToolKinds, EveryKindConvertsToThePixelsOfTheTableFromAFileAndFromAPipe) {
  if (!tgahost::pngSupported()) GTEST_SKIP() << "built without libpng";
  tgatest::ScratchDir dir;
  for (const tgatest::KindFile& kind : tgatest::loadKinds()) {
    SCOPED_TRACE(kind.name);
    const std::string input = dir.write(kind.name + ".tga", kind.tga);
    const std::string fromFile = dir.file(kind.name + "-file.png");
    const std::string fromPipe = dir.file(kind.name + "-pipe.png");
    RunResult run = runProgram(TGATOOL_PATH, {"convert", input, fromFile}, dir.path().string());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Decoded decoded = decodePng(fromFile);
    ASSERT_EQ(decoded.width, kind.width());
    ASSERT_EQ(decoded.height, kind.height());
    EXPECT_EQ(rgbaOf(decoded), kind.rgba);

    const std::string bytes(kind.tga.begin(), kind.tga.end());
    RunOptions piped;
    piped.input = &bytes;
    run = runProgram(TGATOOL_PATH, {"convert", "-", fromPipe}, dir.path().string(), piped);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(tgatest::readFile(fromPipe), tgatest::readFile(fromFile));

    // check reads every row the same way from both.
    const RunResult fileCheck = runProgram(TGATOOL_PATH, {"check", input}, dir.path().string());
    const RunResult pipeCheck = runProgram(TGATOOL_PATH, {"check", "-"}, dir.path().string(), piped);
    EXPECT_EQ(fileCheck.exitCode, 0) << fileCheck.out << fileCheck.err;
    EXPECT_EQ(pipeCheck.exitCode, 0) << pipeCheck.out << pipeCheck.err;
    EXPECT_EQ(pipeCheck.out, "standard input: OK\n");

    const RunResult fileInfo = runProgram(TGATOOL_PATH, {"info", "--json", "--long", input}, dir.path().string());
    const RunResult pipeInfo = runProgram(TGATOOL_PATH, {"info", "--json", "--long", "-"}, dir.path().string(), piped);
    ASSERT_EQ(fileInfo.exitCode, 0) << fileInfo.err;
    ASSERT_EQ(pipeInfo.exitCode, 0) << pipeInfo.err;
    EXPECT_EQ(withoutName(pipeInfo.out), withoutName(fileInfo.out));
  }
}

}  // namespace
}  // namespace tooltest
