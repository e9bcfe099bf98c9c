// SPDX-License-Identifier: MIT
// Writes to a regular file are gathered in the kernel's write block and
// reach the file in large pieces. Whatever the sizes, the bytes must land in
// the order written, every seek and read must see them, and a failure of
// gathered bytes must come back at the next write or the close, never be
// lost; the block is in the kernel's accounting.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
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

constexpr std::uint32_t kBlock = 1u << 20;  // the kernel's write block
constexpr int32_t kSeekEnd = 2;

int32_t openWriting(const std::string& path) {
  return fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE | ORAVIK_OPEN_CREATE, ORAVIK_PERMISSION_WRITE);
}

// Sets ORAVIK_FILE_BUFFERING for the files opened while it lives.
struct Buffering {
  explicit Buffering(const char* value) {
    if (value != nullptr) setVariable(value);
  }
  ~Buffering() { setVariable(nullptr); }
  static void setVariable(const char* value) {
#if defined(_WIN32)
    _putenv_s("ORAVIK_FILE_BUFFERING", value == nullptr ? "" : value);
#else
    if (value == nullptr) {
      ::unsetenv("ORAVIK_FILE_BUFFERING");
    } else {
      ::setenv("ORAVIK_FILE_BUFFERING", value, 1);
    }
#endif
  }
};

std::vector<OravikBlockInfo> writeBlocks() {
  std::vector<OravikBlockInfo> found;
  OravikBlockInfo info;
  for (int32_t i = 0; oravikLiveBlockInfo(i, &info) != 0; ++i) {
    if (std::string(info.sourceTag).find("write block") != std::string::npos) found.push_back(info);
  }
  return found;
}

// Tiny writes, rows, one byte short of the block, the block, past it, and
// several blocks at once, with seeks back over them and reads of what was
// just written, gathered and written straight through alike.
TEST(KernelGatheredWrites, BytesLandInOrderAndEverySeekAndReadSeesThem) {
  constexpr std::uint32_t kSizes[] = {1, 18, 1000, 12288, kBlock - 1, 7, kBlock, kBlock + 100, 3 * kBlock + 5, 4096, 3};
  for (const char* mode : {static_cast<const char*>(nullptr), "none"}) {
    SCOPED_TRACE(mode == nullptr ? "gathered" : "ORAVIK_FILE_BUFFERING=none");
    ScratchDir dir;
    const std::string path = dir.file("gathered.bin");
    Buffering buffering(mode);
    const int32_t file = openWriting(path);
    ASSERT_GE(file, 0);
    Bytes want;
    std::uint32_t seed = 1;
    for (const std::uint32_t size : kSizes) {
      const Bytes piece = patternBytes(size, seed++);
      ASSERT_EQ(fileWrite(file, piece.data(), size), static_cast<int32_t>(size)) << size;
      want.insert(want.end(), piece.begin(), piece.end());
      ASSERT_EQ(fileSeek(file, 0, ORAVIK_SEEK_CURRENT), static_cast<int64_t>(want.size())) << size;

      // Back over the piece: the read sees it, and a write in the middle of
      // the file replaces bytes there.
      const std::size_t start = want.size() - size;
      ASSERT_EQ(fileSeek(file, static_cast<int64_t>(start), ORAVIK_SEEK_START), static_cast<int64_t>(start));
      Bytes back(size);
      ASSERT_EQ(fileRead(file, back.data(), size), static_cast<int32_t>(size)) << size;
      ASSERT_EQ(back, piece) << size;
      const Bytes patch = patternBytes(std::min<std::uint32_t>(size, 5), 1000 + seed);
      ASSERT_EQ(fileSeek(file, static_cast<int64_t>(start), ORAVIK_SEEK_START), static_cast<int64_t>(start));
      ASSERT_EQ(fileWrite(file, patch.data(), static_cast<uint32_t>(patch.size())), static_cast<int32_t>(patch.size()));
      std::copy(patch.begin(), patch.end(), want.begin() + static_cast<std::ptrdiff_t>(start));
      ASSERT_EQ(fileSeek(file, 0, kSeekEnd), static_cast<int64_t>(want.size())) << size;
    }
    EXPECT_EQ(fileClose(file), 0);
    EXPECT_EQ(tgatest::readFile(path), want);
  }
}

// The file system refuses bytes that the service calls had accepted (the
// kernel's second write switch): the failure comes back at the next
// fileWrite, which with every later one returns -1, or at the close, and the
// file holds exactly the bytes the system took.
TEST(KernelGatheredWrites, AFailureOfGatheredBytesComesBackAtTheNextWriteOrTheClose) {
  enum Step { Write, SeekToStart, Read };
  struct Op {
    Step step;
    std::uint32_t size;
    std::int32_t want;  // what a write returns
  };
  struct Case {
    const char* name;
    std::int64_t systemTakes;
    std::vector<Op> ops;
    std::int32_t closeGives;
  };
  const Case cases[] = {
      {"everything fits in the block; the file takes 6 bytes short", 10012, {{Write, 18, 18}, {Write, 5000, 5000}, {Write, 5000, 5000}}, -1},
      {"everything fits and the file takes it all", 10018, {{Write, 18, 18}, {Write, 5000, 5000}, {Write, 5000, 5000}}, 0},
      {"the full block fails: the write that finds it full and every later one fail", 1000,
       {{Write, 18, 18}, {Write, kBlock - 18, static_cast<int32_t>(kBlock - 18)}, {Write, 100, -1}, {Write, 100, -1}}, -1},
      {"a seek writes the gathered bytes first; its failure waits for the next write", 100,
       {{Write, 18, 18}, {Write, 500, 500}, {SeekToStart, 0, 0}, {Write, 10, -1}}, -1},
      {"a read writes the gathered bytes first; its failure waits for the close", 100,
       {{Write, 18, 18}, {Write, 500, 500}, {SeekToStart, 0, 0}, {Read, 50, 0}}, -1},
      {"a write too large to gather gives the count the file took, at once", 5000,
       {{Write, kBlock + 10, 5000}}, 0},
      {"nothing reaches the file", 0, {{Write, 18, 18}}, -1},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("failed.bin");
    const int32_t file = openWriting(path);
    ASSERT_GE(file, 0);
    oravikLimitSystemWrites(c.systemTakes);
    Bytes written;
    std::uint32_t seed = 1;
    for (const Op& op : c.ops) {
      if (op.step == Write) {
        const Bytes piece = patternBytes(op.size, seed++);
        EXPECT_EQ(fileWrite(file, piece.data(), op.size), op.want) << "write of " << op.size;
        written.insert(written.end(), piece.begin(), piece.end());
      } else if (op.step == SeekToStart) {
        EXPECT_EQ(fileSeek(file, 0, ORAVIK_SEEK_START), 0);
      } else {
        Bytes back(op.size);
        EXPECT_EQ(fileRead(file, back.data(), op.size), static_cast<int32_t>(op.size));
        EXPECT_TRUE(std::equal(back.begin(), back.end(), written.begin())) << "the read saw the bytes the file took";
      }
    }
    EXPECT_EQ(fileClose(file), c.closeGives);
    EXPECT_EQ(oravikFaultTriggered() != 0, static_cast<std::int64_t>(written.size()) > c.systemTakes);
    oravikResetFaults();
    const std::size_t took = std::min<std::size_t>(written.size(), static_cast<std::size_t>(c.systemTakes));
    EXPECT_EQ(tgatest::readFile(path), Bytes(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(took)));
    EXPECT_EQ(oravikOpenFiles(), 0);
    EXPECT_TRUE(writeBlocks().empty()) << "the block is given back at close, failed or not";
  }
}

// The block is the kernel's: in the live blocks under its own tag once a file
// open for writing has gathered bytes, never for a file open for reading,
// and gone at close. With ORAVIK_FILE_BUFFERING=none there is none, and each
// write is in the file when the call returns.
TEST(KernelGatheredWrites, TheWriteBlockIsInTheAccountingWhileTheFileIsOpen) {
  ScratchDir dir;
  const std::string path = dir.write("a.bin", patternBytes(100, 1));
  const int32_t blocks = oravikLiveBlocks();
  const uint64_t bytes = oravikLiveBytes();
  const int32_t reading = fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  ASSERT_GE(reading, 0);
  const int32_t writing = fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE, ORAVIK_PERMISSION_WRITE);
  ASSERT_GE(writing, 0);
  EXPECT_EQ(oravikLiveBlocks(), blocks) << "no block before the first write";
  const Bytes row = patternBytes(3000, 2);
  ASSERT_EQ(fileWrite(writing, row.data(), 3000), 3000);
  const std::vector<OravikBlockInfo> found = writeBlocks();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].bytes, kBlock);
  EXPECT_EQ(oravikLiveBlocks(), blocks + 1);
  EXPECT_EQ(oravikLiveBytes(), bytes + kBlock);
  EXPECT_EQ(tgatest::readFile(path), patternBytes(100, 1)) << "the row waits in the block";
  EXPECT_EQ(fileClose(reading), 0);
  EXPECT_EQ(fileClose(writing), 0);
  EXPECT_EQ(oravikLiveBlocks(), blocks);
  EXPECT_EQ(oravikLiveBytes(), bytes);
  EXPECT_EQ(tgatest::readFile(path), row);

  Buffering buffering("none");
  const int32_t plain = fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE, ORAVIK_PERMISSION_WRITE);
  ASSERT_GE(plain, 0);
  const Bytes other = patternBytes(3000, 3);
  ASSERT_EQ(fileWrite(plain, other.data(), 3000), 3000);
  EXPECT_EQ(oravikLiveBlocks(), blocks);
  EXPECT_EQ(tgatest::readFile(path), other) << "written straight through";
  EXPECT_EQ(fileClose(plain), 0);
}

#if !defined(_WIN32)
// The real thing: a file-size limit makes write() stop at the limit, and the
// gathered bytes past it are reported lost, by the close when every call had
// fit in the block, by the next write when a full block failed.
TEST(KernelGatheredWrites, AFileSizeLimitIsReportedAndTheFileStopsAtIt) {
  struct Case {
    std::uint32_t limit;
    std::vector<std::uint32_t> writes;
    std::vector<std::int32_t> want;
    std::int32_t closeGives;
  };
  const Case cases[] = {
      {18 + 5000 - 6, {18, 5000}, {18, 5000}, -1},                          // six bytes short, found at the close
      {18 + 5000, {18, 5000}, {18, 5000}, 0},                              // exactly the limit
      {100000, {18, kBlock - 18, 4000, 4000}, {18, kBlock - 18, -1, -1}, -1},  // the full block fails
      {0, {18}, {18}, -1},                                                  // nothing at all
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("limit" + std::to_string(c.limit) + ".bin");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.limit, c.limit};
      const int32_t file = openWriting(path);
      if (file < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
      for (std::size_t i = 0; i < c.writes.size(); ++i) {
        const Bytes piece = patternBytes(c.writes[i], static_cast<std::uint32_t>(i + 1));
        if (fileWrite(file, piece.data(), c.writes[i]) != c.want[i]) _exit(20 + static_cast<int>(i));
      }
      _exit(fileClose(file) == c.closeGives ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "limit " << c.limit;
    Bytes want;
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      const Bytes piece = patternBytes(c.writes[i], static_cast<std::uint32_t>(i + 1));
      want.insert(want.end(), piece.begin(), piece.end());
    }
    want.resize(std::min<std::size_t>(want.size(), c.limit));
    EXPECT_EQ(tgatest::readFile(path), want) << "limit " << c.limit;
  }
}

// A process that exits with a file still open gets its gathered bytes
// written, as it would without gathering; a child that exits after fork()
// writes none of the bytes its parent had gathered.
TEST(KernelGatheredWrites, ExitWritesWhatThisProcessGatheredAndNoMore) {
  ScratchDir dir;
  const std::string leftOpen = dir.file("left-open.bin");
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const Bytes piece = patternBytes(700, 1);
    const int32_t file = openWriting(leftOpen);
    std::exit(file >= 0 && fileWrite(file, piece.data(), 700) == 700 ? 0 : 10);
  }
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(tgatest::readFile(leftOpen), patternBytes(700, 1));

  const std::string shared = dir.file("shared.bin");
  const int32_t file = openWriting(shared);
  ASSERT_GE(file, 0);
  const Bytes first = patternBytes(300, 2), second = patternBytes(200, 3);
  ASSERT_EQ(fileWrite(file, first.data(), 300), 300);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::exit(0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(fileWrite(file, second.data(), 200), 200);
  EXPECT_EQ(fileClose(file), 0);
  Bytes want = first;
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(tgatest::readFile(shared), want);
}

// Only regular files gather: bytes written to a pipe are there for its reader
// when the call returns.
TEST(KernelGatheredWrites, APipeGetsEveryWriteAtOnce) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string name = "/proc/self/fd/" + std::to_string(ends[1]);
  if (access(name.c_str(), F_OK) != 0) {
    close(ends[0]);
    close(ends[1]);
    GTEST_SKIP() << "no /proc/self/fd here";
  }
  const int32_t file = fileOpen(name.c_str(), 1, ORAVIK_PERMISSION_WRITE);
  ASSERT_GE(file, 0);
  const Bytes piece = patternBytes(100, 4);
  ASSERT_EQ(fileWrite(file, piece.data(), 100), 100);
  ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  Bytes got(200);
  EXPECT_EQ(read(ends[0], got.data(), got.size()), 100);
  got.resize(100);
  EXPECT_EQ(got, piece);
  EXPECT_EQ(fileClose(file), 0);
  close(ends[0]);
  close(ends[1]);
}
#endif

}  // namespace
