// SPDX-License-Identifier: MIT
// Files through the built module, as a host on either system uses it: names
// outside ASCII reach the file system as the same characters, and the bytes
// that text mode would translate (CR, LF, 0x1A) survive a save and a load.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModuleUnderTest.h"
#include "RecordingHost.h"
#include "TestFiles.h"
#include "oravik_test.h"

using tgatest::Bytes;
using tgatest::LoadHost;
using tgatest::readFile;
using tgatest::resultName;
using tgatest::SaveHost;
using tgatest::ScratchDir;
using tgatest::utf8;

namespace fs = std::filesystem;

namespace {

// As UTF-8 bytes, as the file system reports them through the wide-character API on Windows.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(utf8(entry.path().filename()));
  return names;
}

// The rows as the module saves them: the bottom row first.
std::vector<Bytes> fileOrder(const SaveHost& host) {
  return std::vector<Bytes>(host.rows.rbegin(), host.rows.rend());
}

int32_t infoFormat(const std::string& path) {
  const int32_t handle = fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  if (handle < 0) return -1;
  FileInfo info{};
  InfoRequest request{handle, &info};
  const int32_t result = tgatest::module().info(&request);
  fileClose(handle);
  return result == ResultSuccess ? info.format : -2;
}

}  // namespace

TEST(ModuleFiles, NamesOutsideAsciiSaveAndLoad) {
  ScratchDir dir;
  // Latin-1, Greek, CJK and a character beyond the BMP (a surrogate pair in UTF-16):
  // no ANSI code page holds them all.
  const std::u8string name = u8"bild-\u00e4\u00df-\u03a9-\u65e5\u672c-\U0001F600.tga";
  const fs::path path = dir.path() / fs::path(name);
  for (int32_t format : {FormatTga, FormatTgaRle}) {
    SCOPED_TRACE(format == FormatTga ? "uncompressed" : "RLE");
    SaveHost host(5, 3, 24, OrientationTopDown);
    const int32_t saved = host.save(utf8(path), 24, format);
    ASSERT_EQ(saved, ResultSuccess) << resultName(saved);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{utf8(fs::path(name))}) << "one file, under exactly that name";

    EXPECT_EQ(infoFormat(utf8(path)), format);
    LoadHost loader(24);
    loader.rowBytes = 15;
    const int32_t loaded = loader.load(utf8(path));
    ASSERT_EQ(loaded, ResultSuccess) << resultName(loaded);
    EXPECT_EQ(loader.rows, fileOrder(host));
    EXPECT_TRUE(loader.problems.empty()) << ::testing::PrintToString(loader.problems);
  }
  // A name that differs in one character beyond ASCII is another file.
  LoadHost missing(24);
  EXPECT_EQ(missing.load(utf8(dir.path() / fs::path(u8"bild-\u00e4\u00df-\u03a9-\u65e5\u672c-\U0001F601.tga"))),
            ResultOpenFailed);
  EXPECT_EQ(oravikOpenFiles(), 0);
}

// Width 13 and height 10 put CR and LF into the header too; every pixel byte is
// one of CR, LF, 0x1A and 0, in the pairs that text mode rewrites.
TEST(ModuleFiles, CarriageReturnsAndLineFeedsSurviveASaveAndALoad) {
  constexpr int32_t kWidth = 13;
  constexpr int32_t kHeight = 10;
  const std::uint8_t tricky[] = {0x0D, 0x0A, 0x0A, 0x1A, 0x0D, 0x0D, 0x0A, 0x00, 0x1A, 0x0A, 0x0D};
  ScratchDir dir;
  for (int32_t format : {FormatTga, FormatTgaRle}) {
    SCOPED_TRACE(format == FormatTga ? "uncompressed" : "RLE");
    SaveHost host(kWidth, kHeight, 24, OrientationTopDown);
    std::size_t k = 0;
    for (Bytes& row : host.rows) {
      for (std::uint8_t& byte : row) byte = tricky[k++ % sizeof tricky];
    }
    const fs::path path = dir.path() / (format == FormatTga ? "crlf.tga" : "crlf-rle.tga");
    const int32_t saved = host.save(utf8(path), 24, format);
    ASSERT_EQ(saved, ResultSuccess) << resultName(saved);

    const Bytes file = readFile(path);
    ASSERT_GE(file.size(), 18u);
    EXPECT_EQ(file[12], 0x0D);
    EXPECT_EQ(file[14], 0x0A);
    if (format == FormatTga) {
      // Exactly the header and the rows: not one byte added or taken away.
      Bytes want(file.begin(), file.begin() + 18);
      for (const Bytes& row : fileOrder(host)) want.insert(want.end(), row.begin(), row.end());
      EXPECT_EQ(file, want);
    }

    LoadHost loader(24);
    loader.rowBytes = kWidth * 3;
    const int32_t loaded = loader.load(utf8(path));
    ASSERT_EQ(loaded, ResultSuccess) << resultName(loaded);
    EXPECT_EQ(infoFormat(utf8(path)), format);
    EXPECT_EQ(loader.rows, fileOrder(host));
  }
  EXPECT_EQ(oravikOpenFiles(), 0);
}
