// SPDX-License-Identifier: MIT
// tgatool.exe with file names beyond ASCII: its arguments arrive through the
// wide-character command line, and its output goes through a temporary name
// and a rename, each of which would lose such a name in the ANSI code page.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Run.h"
#include "TestFiles.h"
#include "TgaBuilder.h"

#ifndef TGATOOL_PATH
#error TGATOOL_PATH names the built tgatool
#endif

using tgatest::Bytes;
using tgatest::readFile;
using tgatest::ScratchDir;
using tgatest::utf8;
using tooltest::RunResult;
using tooltest::runProgram;

namespace fs = std::filesystem;

namespace {

std::vector<std::wstring> namesIn(const fs::path& folder) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().wstring());
  std::sort(names.begin(), names.end());
  return names;
}

// A 3 x 2 uncompressed 24-bit image.
Bytes smallTga() {
  tgatest::TgaBuilder image;
  image.imageType(2).size(3, 2).depth(24).withPixels(tgatest::patternBytes(18, 5));
  return image.bytes();
}

}  // namespace

TEST(Win32Tool, NamesBeyondAsciiOnTheCommandLine) {
  ScratchDir dir;
  const fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  const std::wstring inName = L"eing\u00e4nge-\u03a9-\u65e5\u672c-\U0001F600.tga";
  const std::wstring outName = L"ausg\u00e4nge-\u00df.tga";
  const fs::path in = dir.path() / inName;
  const fs::path out = dir.path() / outName;
  {
    std::ofstream file(in, std::ios::binary);
    const Bytes bytes = smallTga();
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  auto run = [&](const std::vector<std::string>& args) { return runProgram(TGATOOL_PATH, args, utf8(logs)); };

  const RunResult info = run({"info", utf8(in)});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("3 x 2, 24 bits"), std::string::npos) << info.out;

  const RunResult convert = run({"convert", utf8(in), utf8(out), "--rle"});
  EXPECT_EQ(convert.exitCode, 0) << convert.err;
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::wstring>{outName, inName, L"logs"}))
      << "the output under its own name, and no temporary file left";
  const Bytes written = readFile(out);
  ASSERT_GE(written.size(), 18u);
  EXPECT_EQ(written[2], 10) << "run-length encoded";

  const RunResult check = run({"check", utf8(out)});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

  // A name one character away is another file, reported as missing.
  const RunResult missing = run({"info", utf8(dir.path() / L"eing\u00e4nge-\u03a9-\u65e5\u672c-\U0001F601.tga")});
  EXPECT_EQ(missing.exitCode, 1);
}

// Outputs that differ only in case are one file to Windows: a batch whose
// inputs would make them refuses the second, as it refuses two outputs of
// one name, rather than let one overwrite the other.
TEST(Win32Tool, BatchOutputsThatDifferOnlyInCaseCollide) {
  ScratchDir dir;
  const fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  auto writeBytes = [](const fs::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  const std::string pamText = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\x01\x02\x03";
  const Bytes pam(pamText.begin(), pamText.end());
  struct Case {
    std::wstring first, second;
    std::wstring output;  // the one output made, under the first input's name
  };
  const Case cases[] = {
      {L"photo.tga", L"PHOTO.pam", L"photo.png"},
      {L"\u00c4pfel.tga", L"\u00e4PFEL.pam", L"\u00c4pfel.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(fs::path(c.first)));
    const fs::path work = dir.path() / L"work";
    fs::remove_all(work);
    fs::create_directories(work);
    writeBytes(work / c.first, smallTga());
    writeBytes(work / c.second, pam);
    const RunResult result = runProgram(TGATOOL_PATH, {"convert", "--to", "png", "-j", "1", utf8(work / c.first),
                                                       utf8(work / c.second)}, utf8(logs));
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("is also the output of " + utf8(work / c.first)), std::string::npos) << result.err;
    std::vector<std::wstring> expected{c.first, c.second, c.output};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(work), expected);
  }
}
