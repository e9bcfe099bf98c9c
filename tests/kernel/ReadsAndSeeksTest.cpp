// SPDX-License-Identifier: MIT
// Reads of every size mixed with seeks and writes: the bytes handed out, the
// counts, the positions seeks report and the place a write lands are those
// of the file itself.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "kernel_services.h"
#include "oravik_test.h"

namespace {

using tgatest::Bytes;
using tgatest::ScratchDir;
using tgatest::patternBytes;

int32_t openRead(const std::string& path) { return fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ); }

// A model of the file: position and contents, checked after every call.
struct Model {
  const Bytes& bytes;
  std::int64_t position = 0;
  std::int32_t read(std::uint8_t* out, std::uint32_t count) {
    const std::int64_t left = static_cast<std::int64_t>(bytes.size()) - position;
    const auto n = static_cast<std::int32_t>(left < count ? (left > 0 ? left : 0) : count);
    for (std::int32_t i = 0; i < n; ++i) out[i] = bytes[static_cast<std::size_t>(position + i)];
    position += n;
    return n;
  }
};

TEST(KernelReadsAndSeeks, ReadsAndSeeksOfEverySizeGiveTheFileAsItIs) {
  ScratchDir dir;
  // Not a multiple of the block or of a page: the last fills come up short.
  const Bytes contents = patternBytes(300000 + 123, 7);
  const std::string path = dir.write("mixed.bin", contents);
  const int32_t file = openRead(path);
  ASSERT_GE(file, 0);
  Model model{contents};

  // Small, mid-sized and large reads, in an order that mixes them with seeks
  // either way and past the end.
  const std::uint32_t sizes[] = {18, 8192, 1, 8192, 1023, 1024, 5000, 65536, 65535, 70000, 8192, 3, 4096, 60000};
  std::uint32_t x = 99;
  std::vector<std::uint8_t> got(80000), want(80000);
  for (int step = 0; step < 600; ++step) {
    x = x * 1664525u + 1013904223u;
    const std::uint32_t choice = x >> 28;
    if (choice < 11) {
      const std::uint32_t size = sizes[(x >> 8) % std::size(sizes)];
      const std::int32_t n = fileRead(file, got.data(), size);
      const std::int32_t m = model.read(want.data(), size);
      ASSERT_EQ(n, m) << "step " << step << ": read of " << size << " at " << model.position - m;
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, want.begin())) << "step " << step << ": other bytes";
    } else if (choice < 13) {
      const std::int64_t to = static_cast<std::int64_t>((x >> 4) % (contents.size() + 1000));
      ASSERT_EQ(fileSeek(file, to, ORAVIK_SEEK_START), to) << "step " << step;
      model.position = to;
    } else {
      // Back or forward from here; 0 asks where the file stands.
      const std::int64_t by = choice == 15 ? 0 : static_cast<std::int64_t>((x >> 8) % 20000) - 10000;
      if (model.position + by < 0) continue;
      ASSERT_EQ(fileSeek(file, by, ORAVIK_SEEK_CURRENT), model.position + by) << "step " << step;
      model.position += by;
    }
  }
  EXPECT_EQ(fileClose(file), 0);
}

TEST(KernelReadsAndSeeks, AWriteAfterReadsLandsWhereTheReadsEnded) {
  ScratchDir dir;
  Bytes contents = patternBytes(200000, 3);
  const std::string path = dir.write("rw.bin", contents);
  const int32_t file = fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE, ORAVIK_PERMISSION_WRITE);
  ASSERT_GE(file, 0);
  std::vector<std::uint8_t> got(8192);
  ASSERT_EQ(fileRead(file, got.data(), 5000), 5000);
  const Bytes patch = patternBytes(3000, 11);
  ASSERT_EQ(fileWrite(file, patch.data(), 3000), 3000);
  EXPECT_EQ(fileSeek(file, 0, ORAVIK_SEEK_CURRENT), 8000);
  ASSERT_EQ(fileRead(file, got.data(), 4000), 4000);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4000, contents.begin() + 8000)) << "the bytes after the patch";
  EXPECT_EQ(fileClose(file), 0);

  std::copy(patch.begin(), patch.end(), contents.begin() + 5000);
  EXPECT_EQ(tgatest::readFile(path), contents);
}

TEST(KernelReadsAndSeeks, AReopenedHandleReadsTheNewFileNotWhatWasHeldBack) {
  ScratchDir dir;
  const Bytes first = patternBytes(100000, 1), second = patternBytes(100000, 2);
  const std::string a = dir.write("a.bin", first), b = dir.write("b.bin", second);
  std::vector<std::uint8_t> got(8192);

  const int32_t one = openRead(a);
  ASSERT_GE(one, 0);
  ASSERT_EQ(fileRead(one, got.data(), 2000), 2000);
  EXPECT_EQ(fileClose(one), 0);
  const int32_t two = openRead(b);  // most likely the same descriptor number
  ASSERT_GE(two, 0);
  ASSERT_EQ(fileRead(two, got.data(), 8192), 8192);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), second.begin()));
  EXPECT_EQ(fileClose(two), 0);
}

TEST(KernelReadsAndSeeks, ShortReadsAtTheEndAndAfterIt) {
  ScratchDir dir;
  const Bytes contents = patternBytes(10000, 5);
  const std::string path = dir.write("short.bin", contents);
  const int32_t file = openRead(path);
  ASSERT_GE(file, 0);
  std::vector<std::uint8_t> got(8192);
  EXPECT_EQ(fileRead(file, got.data(), 8192), 8192);
  EXPECT_EQ(fileRead(file, got.data(), 8192), 10000 - 8192);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + (10000 - 8192), contents.begin() + 8192));
  EXPECT_EQ(fileRead(file, got.data(), 8192), 0);
  EXPECT_EQ(fileRead(file, got.data(), 0), 0);
  EXPECT_EQ(fileSeek(file, -1, ORAVIK_SEEK_CURRENT), 9999);
  EXPECT_EQ(fileRead(file, got.data(), 2048), 1);
  EXPECT_EQ(got[0], contents[9999]);
  EXPECT_EQ(fileClose(file), 0);
}

// A seek that fails leaves the position where it was: the next read goes on
// from there.
TEST(KernelReadsAndSeeks, AFailedSeekLeavesThePositionAsItWas) {
  ScratchDir dir;
  const Bytes contents = patternBytes(100000, 9);
  const std::string path = dir.write("seek.bin", contents);
  const int32_t file = openRead(path);
  ASSERT_GE(file, 0);
  std::vector<std::uint8_t> got(8192);
  ASSERT_EQ(fileRead(file, got.data(), 8192), 8192);
  EXPECT_EQ(fileSeek(file, -100000, ORAVIK_SEEK_CURRENT), -1);
  ASSERT_EQ(fileRead(file, got.data(), 8192), 8192);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), contents.begin() + 8192)) << "bytes were skipped";
  EXPECT_EQ(fileSeek(file, 0, ORAVIK_SEEK_CURRENT), 16384);
  EXPECT_EQ(fileClose(file), 0);
}

}  // namespace

// A read that met the end of the file sees what is written past it later
// (here by a second handle, closed so that its bytes reach the file), without
// a seek in between: the end is where the file stands now, not where it stood.
TEST(KernelReadsAndSeeks, AReadAtTheEndSeesBytesWrittenSince) {
  ScratchDir dir;
  const std::string path = dir.write("grows.bin", Bytes{1, 2, 3});
  const int32_t reader = openRead(path);
  ASSERT_GE(reader, 0);
  std::uint8_t got[8] = {};
  EXPECT_EQ(fileRead(reader, got, 8), 3);
  EXPECT_EQ(fileRead(reader, got, 8), 0);
  const int32_t writer = fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE, ORAVIK_PERMISSION_WRITE);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(fileSeek(writer, 3, ORAVIK_SEEK_START), 3);
  ASSERT_EQ(fileWrite(writer, "\x04\x05", 2), 2);
  ASSERT_EQ(fileClose(writer), 0);
  EXPECT_EQ(fileRead(reader, got, 8), 2);
  EXPECT_EQ(got[0], 4);
  EXPECT_EQ(got[1], 5);
  EXPECT_EQ(fileClose(reader), 0);
}
