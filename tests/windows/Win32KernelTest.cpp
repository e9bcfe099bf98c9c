// SPDX-License-Identifier: MIT
// The Win32 back end of the kernel library: UTF-8 names reach the file system
// as the same characters, files are binary whatever the flags say, the
// permission decides whether a new file is writable, and offsets are 64-bit.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "oravik_test.h"

using tgatest::Bytes;
using tgatest::readFile;
using tgatest::ScratchDir;
using tgatest::utf8;

namespace fs = std::filesystem;

// The record layouts are pinned for 32 and 64 bits (plugin/AbiLayout.cpp); this
// leg is the one that holds the module to its 32-bit offsets.
static_assert(sizeof(void*) == 4, "the Windows leg builds the 32-bit DLLs");

namespace {

std::vector<std::wstring> namesIn(const fs::path& folder) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().wstring());
  return names;
}

Bytes readThroughKernel(const std::string& path, int32_t flags) {
  const int32_t in = fileOpen(path.c_str(), flags, ORAVIK_PERMISSION_READ);
  if (in < 0) return {};
  Bytes back(64, 0);
  const int32_t got = fileRead(in, back.data(), static_cast<uint32_t>(back.size()));
  fileClose(in);
  back.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return back;
}

}  // namespace

TEST(Win32Files, Utf8NamesReachTheFileSystemUnchanged) {
  ScratchDir dir;
  // Latin-1, Greek, CJK, and one character beyond the BMP (a surrogate pair in UTF-16),
  // none of which survives a trip through the ANSI code page.
  const std::wstring name = L"bild-\u00e4\u00df-\u03a9-\u65e5\u672c-\U0001F600.tga";
  const std::string path = utf8(dir.path() / name);
  const Bytes data{1, 2, 3};

  const int32_t out = fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE | ORAVIK_OPEN_CREATE, ORAVIK_PERMISSION_WRITE);
  ASSERT_GE(out, 0);
  EXPECT_EQ(fileWrite(out, data.data(), 3), 3);
  EXPECT_EQ(fileClose(out), 0);

  EXPECT_EQ(namesIn(dir.path()), std::vector<std::wstring>{name}) << "the wide-character API sees the same name";
  EXPECT_EQ(readThroughKernel(path, ORAVIK_OPEN_READ_ONLY), data);
}

// A malformed name is refused, never "repaired" into the name of some other file.
TEST(Win32Files, MalformedUtf8NamesAreRefused) {
  ScratchDir dir;
  const struct {
    const char* what;
    const char* bytes;
  } cases[] = {
      {"truncated sequence", "a\xC3"},
      {"bad continuation byte", "a\xC3("},
      {"byte that never occurs", "a\xFF"},
      {"overlong slash", "a\xC0\xAF"},
      {"encoded surrogate", "a\xED\xA0\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = utf8(dir.path()) + "\\" + c.bytes + ".tga";
    const int32_t handle = fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE | ORAVIK_OPEN_CREATE, ORAVIK_PERMISSION_WRITE);
    EXPECT_EQ(handle, -1);
    if (handle >= 0) fileClose(handle);
  }
  EXPECT_TRUE(namesIn(dir.path()).empty());
  EXPECT_EQ(oravikOpenFiles(), 0);
}

// Text mode would write LF as CR LF and end a read at the first 0x1A; pixel data
// holds both, so no flag a caller passes may switch it on.
TEST(Win32Files, BinaryWhateverTheFlagsSay) {
  ScratchDir dir;
  const Bytes tricky{0x0A, 0x0D, 0x0A, 0x1A, 0x00, 0x0D, 0x41, 0x1A, 0x0A};
  const struct {
    const char* what;
    int32_t writeFlags;
    int32_t readFlags;
  } cases[] = {
      {"no mode bit", 0x0102, 0x0000},
      {"text bit 0x4000", 0x4102, 0x4000},
      {"binary bit 0x8000", 0x8102, 0x8000},
      {"write only with create", 0x0101, 0x0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file(std::string("case") + std::to_string(&c - cases) + ".bin");
    const int32_t out = fileOpen(path.c_str(), c.writeFlags, ORAVIK_PERMISSION_WRITE);
    ASSERT_GE(out, 0);
    EXPECT_EQ(fileWrite(out, tricky.data(), static_cast<uint32_t>(tricky.size())), static_cast<int32_t>(tricky.size()));
    fileClose(out);
    EXPECT_EQ(readFile(path), tricky) << "bytes on disk";
    EXPECT_EQ(readThroughKernel(path, c.readFlags), tricky) << "bytes read back";
  }
}

// As on POSIX: a file created without the write permission is read-only.
TEST(Win32Files, PermissionDecidesWhetherANewFileIsWritable) {
  ScratchDir dir;
  const struct {
    const char* what;
    int32_t permission;
    bool readOnly;
  } cases[] = {
      {"writable (save)", ORAVIK_PERMISSION_WRITE, false},
      {"readable only", ORAVIK_PERMISSION_READ, true},
      {"both", ORAVIK_PERMISSION_READ | ORAVIK_PERMISSION_WRITE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir.path() / ("perm" + std::to_string(&c - cases) + ".bin");
    const int32_t out = fileOpen(utf8(path).c_str(), ORAVIK_OPEN_READ_WRITE | ORAVIK_OPEN_CREATE, c.permission);
    ASSERT_GE(out, 0);
    const uint8_t one = 7;
    EXPECT_EQ(fileWrite(out, &one, 1), 1) << "the handle that created the file may write to it";
    fileClose(out);
    const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    // The attribute, not a second open: Wine run as root would still open the file for writing.
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly);
    SetFileAttributesW(path.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);  // so that the folder can go
  }
}

// A 32-bit seek would wrap 5 000 000 000 to 705 032 704.
TEST(Win32Files, SeekOffsetsAreSixtyFourBit) {
  ScratchDir dir;
  const std::string path = dir.write("small.bin", Bytes(16, 0x11));
  const int32_t in = fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  ASSERT_GE(in, 0);
  EXPECT_EQ(fileSeek(in, 5000000000LL, ORAVIK_SEEK_START), 5000000000LL);
  EXPECT_EQ(fileSeek(in, -4999999990LL, ORAVIK_SEEK_CURRENT), 10);
  uint8_t value = 0;
  EXPECT_EQ(fileRead(in, &value, 1), 1);
  EXPECT_EQ(value, 0x11);
  fileClose(in);
}
