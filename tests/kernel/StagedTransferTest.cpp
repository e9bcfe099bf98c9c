// SPDX-License-Identifier: MIT
// Writes whose buffer sits 1 to 31 bytes short of the file offset's place in
// a page go through the kernel's staging block. Wherever the buffer sits, the
// bytes must land as they would with plain I/O (and read back so into any
// place), the position must follow them, a file that takes fewer bytes must
// give the count that it took, and the block is in the kernel's accounting.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "TestFiles.h"
#include "kernel_services.h"
#include "oravik_test.h"

namespace {

using tgatest::Bytes;
using tgatest::ScratchDir;
using tgatest::patternBytes;

// A page-aligned buffer, so that each test picks the page offsets it uses.
struct PageBuffer {
  explicit PageBuffer(std::size_t size) : storage(size + 8192) {
    const auto at = reinterpret_cast<std::uintptr_t>(storage.data());
    page = storage.data() + ((4096 - at % 4096) % 4096);
  }
  std::vector<std::uint8_t> storage;
  std::uint8_t* page;
};

constexpr std::uint32_t kHeader = 18;  // rows start 18 bytes into the file, as an uncompressed TGA's do

// Sizes below the staging threshold, rows, a read-ahead block and more than one staging block.
constexpr std::uint32_t kSizes[] = {1000, 1024, 1500, 12288, 65536, 65536 + 100, 140000};
// Page offsets of the buffer: in step with the file, 1 to 31 bytes short of it, and well clear.
constexpr std::uint32_t kOffsets[] = {0, 1, 2, 17, 18, 19, 30, 31, 32, 48, 49, 50, 64, 2048, 4095};

TEST(KernelStagedTransfers, BytesLandAsWithPlainIoWhereverTheBufferSits) {
  ScratchDir dir;
  const std::string path = dir.file("staged.bin");
  PageBuffer buffer(140000 + 70000 + 4096);  // the largest read, from the last offset
  Bytes want = patternBytes(kHeader, 1);

  const int32_t out = fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE | ORAVIK_OPEN_CREATE, ORAVIK_PERMISSION_WRITE);
  ASSERT_GE(out, 0);
  ASSERT_EQ(fileWrite(out, want.data(), kHeader), static_cast<int32_t>(kHeader));
  std::uint32_t seed = 2;
  for (const std::uint32_t offset : kOffsets) {
    for (const std::uint32_t size : kSizes) {
      const Bytes piece = patternBytes(size, seed++);
      std::copy(piece.begin(), piece.end(), buffer.page + offset);
      ASSERT_EQ(fileWrite(out, buffer.page + offset, size), static_cast<int32_t>(size)) << size << " bytes from +" << offset;
      want.insert(want.end(), piece.begin(), piece.end());
      ASSERT_EQ(fileSeek(out, 0, ORAVIK_SEEK_CURRENT), static_cast<int64_t>(want.size())) << size << " bytes from +" << offset;
    }
  }
  EXPECT_EQ(fileClose(out), 0);
  ASSERT_EQ(tgatest::readFile(path), want);

  // Read back in the same pieces into other page offsets, with the file's
  // end in the middle of the last read.
  const int32_t in = fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  ASSERT_GE(in, 0);
  ASSERT_EQ(fileSeek(in, kHeader, ORAVIK_SEEK_START), static_cast<int64_t>(kHeader));
  std::size_t at = kHeader;
  std::size_t turn = 0;
  while (at < want.size()) {
    const std::uint32_t offset = kOffsets[(turn * 7) % std::size(kOffsets)];
    const std::uint32_t size = kSizes[turn % std::size(kSizes)] + (turn % 3 == 0 ? 70000 : 0);
    ++turn;
    const std::size_t expected = std::min<std::size_t>(size, want.size() - at);
    ASSERT_EQ(fileRead(in, buffer.page + offset, size), static_cast<int32_t>(expected)) << size << " bytes at " << at << " into +" << offset;
    ASSERT_TRUE(std::equal(buffer.page + offset, buffer.page + offset + expected, want.begin() + static_cast<std::ptrdiff_t>(at)))
        << size << " bytes at " << at << " into +" << offset;
    at += expected;
  }
  EXPECT_EQ(fileRead(in, buffer.page + 1, 65536), 0);
  EXPECT_EQ(fileClose(in), 0);
}

#if !defined(_WIN32)
// A file size limit makes write() take only the bytes below it: each staged
// piece is written when the call is made, so the count is what the file took.
TEST(KernelStagedTransfers, AFileThatTakesFewerBytesGivesTheCountItTook) {
  ScratchDir dir;
  struct Case {
    std::uint32_t limit;  // bytes the file may hold
    std::uint32_t size;   // one write after the header
    std::int32_t want;
  };
  const Case cases[] = {
      {kHeader + 5000, 12288, 5000},       // within the first staged piece
      {kHeader + 100000, 140000, 100000},  // within the second
      {kHeader + 65536, 140000, 65536},    // at the end of the first: the second piece takes nothing
      {kHeader, 12288, -1},                // nothing at all
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("limit" + std::to_string(c.limit) + ".bin");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.limit, c.limit};
      PageBuffer buffer(c.size);
      const Bytes bytes = patternBytes(c.size, c.limit);
      std::copy(bytes.begin(), bytes.end(), buffer.page);  // page offset 0 against file offset 18: staged
      const int32_t file = fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE | ORAVIK_OPEN_CREATE, ORAVIK_PERMISSION_WRITE);
      if (file < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
      if (fileWrite(file, bytes.data(), kHeader) != static_cast<int32_t>(kHeader)) _exit(11);
      if (fileWrite(file, buffer.page, c.size) != c.want) _exit(12);
      if (fileClose(file) != 0) _exit(13);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "limit " << c.limit << ", write of " << c.size;
    const Bytes bytes = patternBytes(c.size, c.limit);
    Bytes want(bytes.begin(), bytes.begin() + kHeader);
    if (c.want > 0) want.insert(want.end(), bytes.begin(), bytes.begin() + c.want);
    EXPECT_EQ(tgatest::readFile(path), want) << "limit " << c.limit;
  }
}

// The block is the kernel's: in the live blocks under its own tag while a
// file is open for writing, never for a file open for reading, and gone at
// close. ORAVIK_FILE_BUFFERING without "staging" opens files without it.
TEST(KernelStagedTransfers, TheStagingBlockIsInTheAccountingWhileTheFileIsOpen) {
  ScratchDir dir;
  const std::string path = dir.write("a.bin", patternBytes(100, 1));
  const auto stagingBlocks = [] {
    std::vector<OravikBlockInfo> found;
    OravikBlockInfo info;
    for (int32_t i = 0; oravikLiveBlockInfo(i, &info) != 0; ++i) {
      if (std::string(info.sourceTag).find("staging") != std::string::npos) found.push_back(info);
    }
    return found;
  };
  const int32_t blocks = oravikLiveBlocks();
  const uint64_t bytes = oravikLiveBytes();
  const int32_t reading = fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  ASSERT_GE(reading, 0);
  EXPECT_EQ(oravikLiveBlocks(), blocks);
  const int32_t writing = fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE, ORAVIK_PERMISSION_WRITE);
  ASSERT_GE(writing, 0);
  const std::vector<OravikBlockInfo> found = stagingBlocks();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].bytes, 65536u + 4096u);
  EXPECT_EQ(oravikLiveBlocks(), blocks + 1);
  EXPECT_EQ(oravikLiveBytes(), bytes + 65536u + 4096u);
  EXPECT_EQ(fileClose(reading), 0);
  EXPECT_EQ(fileClose(writing), 0);
  EXPECT_EQ(oravikLiveBlocks(), blocks);
  EXPECT_EQ(oravikLiveBytes(), bytes);

  ::setenv("ORAVIK_FILE_BUFFERING", "none", 1);
  const int32_t plain = fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE, ORAVIK_PERMISSION_WRITE);
  ::unsetenv("ORAVIK_FILE_BUFFERING");
  ASSERT_GE(plain, 0);
  EXPECT_EQ(oravikLiveBlocks(), blocks);
  PageBuffer buffer(12288);
  ASSERT_EQ(fileWrite(plain, buffer.page, 18), 18);
  ASSERT_EQ(fileWrite(plain, buffer.page, 12288), 12288);
  EXPECT_EQ(fileSeek(plain, 0, ORAVIK_SEEK_CURRENT), 18 + 12288);
  EXPECT_EQ(fileClose(plain), 0);
}
#endif

}  // namespace
