// SPDX-License-Identifier: MIT
// One table of open flags and permissions that every kernel back end must
// honour alike: built for POSIX and for Windows, so that the two cannot drift
// apart. Which flags open what, which handles read or write, and when an
// existing file keeps or loses its old content.
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "oravik_test.h"

using tgatest::Bytes;
using tgatest::readFile;
using tgatest::ScratchDir;

namespace fs = std::filesystem;

namespace {

const Bytes kOld{'O', 'L', 'D', '-', 'C', 'O', 'N', 'T', 'E', 'N', 'T'};

Bytes text(const char* chars) { return Bytes(chars, chars + std::char_traits<char>::length(chars)); }

struct FlagCase {
  const char* what;
  int32_t flags;
  bool exists;         // the file is there, holding kOld, before the open
  bool opens;
  int32_t writeResult; // of writing "ab" right after the open
  int32_t readResult;  // of reading 64 bytes from the start after that
  const char* after;   // the file's content afterwards; null: no file
};

}  // namespace

TEST(KernelOpenFlags, SameMappingOnEveryBackEnd) {
  // 0x0001 write only, 0x0002 read and write, 0x0008 append, 0x0100 create,
  // 0x0200 truncate, 0x0400 exclusive, 0x4000/0x8000 text/binary (no effect: always binary).
  const FlagCase cases[] = {
      {"read only", 0x0000, true, true, -1, 11, "OLD-CONTENT"},
      {"read only, missing", 0x0000, false, false, 0, 0, nullptr},
      {"write only keeps the rest", 0x0001, true, true, 2, -1, "abD-CONTENT"},
      {"read-write keeps the rest", 0x0002, true, true, 2, 11, "abD-CONTENT"},
      {"read-write, missing, no create", 0x0002, false, false, 0, 0, nullptr},
      {"append writes at the end", 0x000A, true, true, 2, 13, "OLD-CONTENTab"},
      {"create for reading keeps the old content", 0x0100, true, true, -1, 11, "OLD-CONTENT"},
      {"create for reading, missing: an empty file", 0x0100, false, true, -1, 0, ""},
      {"create write only discards", 0x0101, true, true, 2, -1, "ab"},
      {"create read-write discards (save)", 0x0102, true, true, 2, 2, "ab"},
      {"create read-write, missing", 0x0102, false, true, 2, 2, "ab"},
      {"truncate without create", 0x0202, true, true, 2, 2, "ab"},
      {"truncate, missing, no create", 0x0202, false, false, 0, 0, nullptr},
      {"exclusive create, missing", 0x0502, false, true, 2, 2, "ab"},
      {"exclusive create, existing: refused", 0x0502, true, false, 0, 0, "OLD-CONTENT"},
      {"text bit ignored", 0x4102, true, true, 2, 2, "ab"},
      {"binary bit ignored", 0x8102, true, true, 2, 2, "ab"},
  };
  ScratchDir dir;
  int serial = 0;
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("flags" + std::to_string(serial++) + ".bin");
    if (c.exists) tgatest::writeFile(path, kOld);

    const int32_t handle = fileOpen(path.c_str(), c.flags, ORAVIK_PERMISSION_READ | ORAVIK_PERMISSION_WRITE);
    EXPECT_EQ(handle >= 0, c.opens) << "handle " << handle;
    if (handle >= 0) {
      EXPECT_EQ(fileWrite(handle, "ab", 2), c.writeResult);
      EXPECT_EQ(fileSeek(handle, 0, ORAVIK_SEEK_START), 0);
      Bytes back(64, 0);
      EXPECT_EQ(fileRead(handle, back.data(), 64), c.readResult);
      EXPECT_EQ(fileClose(handle), 0);
    }
    EXPECT_EQ(oravikOpenFiles(), 0);
    ASSERT_EQ(fs::exists(path), c.after != nullptr);
    if (c.after != nullptr) {
      EXPECT_EQ(readFile(path), text(c.after));
    }
  }
}

// The permission decides whether a file that the open creates may be written
// later; the handle that created it may write either way.
TEST(KernelOpenFlags, PermissionDecidesWhetherANewFileIsWritable) {
  const struct {
    const char* what;
    int32_t permission;
    bool writable;
  } cases[] = {
      {"write (save)", ORAVIK_PERMISSION_WRITE, true},
      {"read only", ORAVIK_PERMISSION_READ, false},
      {"read and write", ORAVIK_PERMISSION_READ | ORAVIK_PERMISSION_WRITE, true},
  };
  ScratchDir dir;
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir.path() / ("perm" + std::to_string(serial++) + ".bin");
    const int32_t out = fileOpen(path.string().c_str(), ORAVIK_OPEN_READ_WRITE | ORAVIK_OPEN_CREATE, c.permission);
    ASSERT_GE(out, 0);
    EXPECT_EQ(fileWrite(out, "ab", 2), 2);
    EXPECT_EQ(fileClose(out), 0);
    // The mode, not a second open, which would succeed for root (and under Wine run as root) anyway.
    const fs::perms perms = fs::status(path).permissions();
    EXPECT_NE(perms & fs::perms::owner_read, fs::perms::none) << "new files are always readable";
    EXPECT_EQ((perms & fs::perms::owner_write) != fs::perms::none, c.writable);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);  // so that the folder can go
  }
}
