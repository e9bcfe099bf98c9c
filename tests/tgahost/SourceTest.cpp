// SPDX-License-Identifier: MIT
// Reading TGA files through the module as tgatool does: bands of rows for
// uncompressed files, rows of RLE files streamed when asked in the order they
// decode, the whole selection in a scratch file only for RLE files that must
// be reordered, and no allocation for a header the file cannot back.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "Ordinals.h"
#include "Source.h"
#include "TestFiles.h"
#include "ToolFixtures.h"
#include "oravik_test.h"

#ifndef TGA_MODULE_PATH
#error TGA_MODULE_PATH names the built module
#endif

namespace tooltest {
namespace {

using tgahost::Status;
using tgahost::TgaSource;
const tgahost::Module& module() {
  static tgahost::Module* loaded = [] {
    auto* m = new tgahost::Module;
    std::string reason;
    if (!m->open(TGA_MODULE_PATH, reason)) {
      ADD_FAILURE() << reason;
      std::abort();
    }
    return m;
  }();
  return *loaded;
}

struct Layout {
  bool rle;
  bool topDown;
};

std::string describe(const Layout& l) {
  return std::string(l.rle ? "RLE" : "uncompressed") + (l.topDown ? " top-down" : " bottom-up");
}

const Layout kLayouts[] = {{false, false}, {false, true}, {true, false}, {true, true}};

class TgaSourceTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 5;
  static constexpr int kHeight = 11;

  std::string writeImage(const Layout& l) {
    TgaFixture fixture;
    fixture.depth = 24;
    fixture.rle = l.rle;
    fixture.topDown = l.topDown;
    fixture.width = kWidth;
    fixture.height = kHeight;
    fixture.pixels = pixels;
    return dir.write("image.tga", makeTga(fixture));
  }

  Bytes rowOf(int y) const {
    const auto begin = pixels.begin() + y * kWidth * 3;
    return Bytes(begin, begin + kWidth * 3);
  }

  tgatest::ScratchDir dir;
  Bytes pixels = samplePixels(kWidth, kHeight, 3, 7);
};

TEST_F(TgaSourceTest, RowsComeTopFirstInEveryLayoutAndBandSize) {
  for (const Layout& l : kLayouts) {
    for (const std::size_t bandBytes : {std::size_t{1}, std::size_t{kWidth * 3 * 4}, std::size_t{1} << 20}) {
      SCOPED_TRACE(describe(l) + ", band of " + std::to_string(bandBytes) + " bytes");
      const std::string path = writeImage(l);
      std::unique_ptr<TgaSource> source;
      ASSERT_TRUE(TgaSource::open(module(), path, source).ok());
      source->setBandBytes(bandBytes);
      ASSERT_TRUE(source->selectRows(2, 7).ok());
      std::vector<int> seen;
      Status status = source->forEachRow([&](int y, const std::uint8_t* row) {
        seen.push_back(y);
        EXPECT_EQ(Bytes(row, row + kWidth * 3), rowOf(y + 2)) << "row " << y;
        return Status();
      });
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    }
  }
}

TEST_F(TgaSourceTest, MemoryHeldIsABandForUncompressedFilesAndReorderedRleRowsGoToAScratchFile) {
  const std::size_t rowBytes = kWidth * 3;
  struct Case {
    Layout layout;
    std::size_t mostHeld;
    int spilled;
  };
  // Bands of 3 rows; top-down files stream; a bottom-up RLE file spills the
  // rows selected (all 11) and holds none of them.
  const Case cases[] = {{{false, false}, 3 * rowBytes, 0},
                        {{false, true}, 0, 0},
                        {{true, true}, 0, 0},
                        {{true, false}, 0, kHeight}};
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.layout));
    const tgatest::ScratchDir scratch;
    std::unique_ptr<TgaSource> source;
    ASSERT_TRUE(TgaSource::open(module(), writeImage(c.layout), source).ok());
    source->setBandBytes(3 * rowBytes);
    source->setScratchFolder(tgatest::utf8(scratch.path()));
    ASSERT_TRUE(source->forEachRow([](int, const std::uint8_t*) { return Status(); }).ok());
    EXPECT_EQ(source->peakHeldBytes(), c.mostHeld);
    EXPECT_EQ(source->spilledRows(), c.spilled);
#if !defined(_WIN32)
    // The scratch file has no name in the folder, even while it is in use.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
#endif
    source.reset();
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  }
}

TEST_F(TgaSourceTest, RowsAskedBottomFirstAreServedFromBandsThatEndAtThem) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(describe(l));
    std::unique_ptr<TgaSource> source;
    ASSERT_TRUE(TgaSource::open(module(), writeImage(l), source).ok());
    source->setBandBytes(4 * kWidth * 3);
    oravikCountCalls(1);
    oravikResetCallCounts();
    for (int y = kHeight - 1; y >= 0; --y) {
      const std::uint8_t* row = nullptr;
      ASSERT_TRUE(source->row(y, row).ok());
      EXPECT_EQ(Bytes(row, row + kWidth * 3), rowOf(y)) << "row " << y;
    }
    const std::int64_t opens = oravikCallCount(ordinal::fileOpen);
    oravikCountCalls(0);
    // Uncompressed: 11 rows in bands of 4 ending at rows 10, 6 and 2; RLE: one load of them all.
    EXPECT_EQ(opens, l.rle ? 1 : 3);
  }
}

// A bottom-up RLE file decodes bottom row first, the order a save asks for
// rows in: asked so, the rows stream from a load on a thread of its own and
// no scratch file is made; asked in any other order, the scratch file serves
// them as before. Either way every row is the image's.
TEST_F(TgaSourceTest, RleRowsAskedInTheOrderTheyDecodeStreamWithoutAScratchFile) {
  struct Case {
    const char* name;
    int first, count;
    std::vector<int> asked;  // selection rows, in the order asked
    bool streams;
  };
  const Case cases[] = {
      {"every row, bottom first", 0, kHeight, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, true},
      {"a selection, bottom first", 2, 7, {6, 5, 4, 3, 2, 1, 0}, true},
      {"one row", 4, 1, {0}, true},
      {"top first", 0, kHeight, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false},
      {"bottom first, then a row skipped", 0, kHeight, {10, 9, 7, 6, 5}, false},
      {"bottom first, then a row again", 0, kHeight, {10, 9, 9, 8}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tgatest::ScratchDir scratch;
    std::unique_ptr<TgaSource> source;
    ASSERT_TRUE(TgaSource::open(module(), writeImage({true, false}), source).ok());
    source->setScratchFolder(tgatest::utf8(scratch.path()));
    ASSERT_TRUE(source->selectRows(c.first, c.count).ok());
    for (const int y : c.asked) {
      const std::uint8_t* row = nullptr;
      const Status status = source->row(y, row);
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_EQ(Bytes(row, row + kWidth * 3), rowOf(c.first + y)) << "row " << y;
    }
    EXPECT_EQ(source->streaming(), c.streams);
    EXPECT_EQ(source->spilledRows(), c.streams ? 0 : c.count);
    source.reset();
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
    EXPECT_EQ(oravikOpenFiles(), 0);
  }
}

// A failure on either side of a stream stops both: a load that fails hands
// over the rows before it and then its failure; a consumer that stops early
// (a save that failed) ends the load, which was waiting for room, and leaves
// no file open and no block behind.
TEST_F(TgaSourceTest, AStreamStopsCleanlyWhenEitherSideFails) {
  constexpr int kTall = 300;  // more rows than the stream holds
  TgaFixture fixture;
  fixture.depth = 24;
  fixture.rle = true;
  fixture.width = kWidth;
  fixture.height = kTall;
  fixture.pixels = samplePixels(kWidth, kTall, 3, 11);
  const Bytes file = makeTga(fixture);
  const int32_t blocks = oravikLiveBlocks();
  const auto rowAt = [&](int y) {
    const auto begin = fixture.pixels.begin() + y * kWidth * 3;
    return Bytes(begin, begin + kWidth * 3);
  };

  // The consumer stops after two rows.
  {
    std::unique_ptr<TgaSource> source;
    ASSERT_TRUE(TgaSource::open(module(), dir.write("tall.tga", file), source).ok());
    for (int y = kTall - 1; y >= kTall - 2; --y) {
      const std::uint8_t* row = nullptr;
      ASSERT_TRUE(source->row(y, row).ok());
      EXPECT_EQ(Bytes(row, row + kWidth * 3), rowAt(y));
    }
    EXPECT_TRUE(source->streaming());
  }
  EXPECT_EQ(oravikOpenFiles(), 0);
  EXPECT_EQ(oravikLiveBlocks(), blocks);

  // The load fails: the file is cut in the middle of its packets.
  std::unique_ptr<TgaSource> source;
  ASSERT_TRUE(TgaSource::open(module(), dir.write("cut.tga", Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2))), source).ok());
  int y = kTall - 1;
  Status status;
  for (; y >= 0; --y) {
    const std::uint8_t* row = nullptr;
    status = source->row(y, row);
    if (!status.ok()) break;
    EXPECT_EQ(Bytes(row, row + kWidth * 3), rowAt(y)) << "row " << y;
  }
  ASSERT_FALSE(status.ok());
  EXPECT_GT(y, 0) << "the rows of the missing half cannot have come";
  EXPECT_LT(y, kTall - 100) << "the rows of the first half came";
  EXPECT_NE(status.message().find("cut.tga"), std::string::npos) << status.message();
  const std::uint8_t* row = nullptr;
  EXPECT_FALSE(source->row(y - 1, row).ok()) << "no row after the failure";
  source.reset();
  EXPECT_EQ(oravikOpenFiles(), 0);
  EXPECT_EQ(oravikLiveBlocks(), blocks);
}

#if !defined(_WIN32)
std::atomic<long> stopTakenOn{0};  // the thread that ran the handler, 0 before
extern "C" void noteStop(int) { stopTakenOn.store(static_cast<long>(::syscall(SYS_gettid))); }

// The stream's load thread never takes a stop signal. A host that holds the
// stops off while it commits its output, and then ends the stream (joining
// the load thread), would otherwise have its handler run on that thread and
// wait for the hold that waits for the thread: the stop is left pending for
// the host's own thread, and taken there once the host lets it in.
TEST_F(TgaSourceTest, AStopSentWhileAStreamLoadsWaitsForTheHostsThread) {
  constexpr int kTall = 300;  // more rows than the stream holds: the load waits for room
  TgaFixture fixture;
  fixture.depth = 24;
  fixture.rle = true;
  fixture.width = kWidth;
  fixture.height = kTall;
  fixture.pixels = samplePixels(kWidth, kTall, 3, 11);
  const std::string path = dir.write("tall.tga", makeTga(fixture));

  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = noteStop;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &action, &previous), 0);
  stopTakenOn.store(0);
  sigset_t term;
  sigset_t saved;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  {
    std::unique_ptr<TgaSource> source;
    ASSERT_TRUE(TgaSource::open(module(), path, source).ok());
    const std::uint8_t* row = nullptr;
    ASSERT_TRUE(source->row(kTall - 1, row).ok());
    ASSERT_TRUE(source->streaming());
    // Held off here once the load runs, as a host's hold for its commit is.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &saved), 0);
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    // Every later row comes from the load thread after the signal was sent.
    for (int y = kTall - 2; y >= 0; --y) ASSERT_TRUE(source->row(y, row).ok()) << "row " << y;
    source.reset();
  }
  EXPECT_EQ(stopTakenOn.load(), 0) << "the stop was taken on the load thread";
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGTERM), 1);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_EQ(stopTakenOn.load(), static_cast<long>(::syscall(SYS_gettid))) << "taken on the host's thread";
  sigaction(SIGTERM, &previous, nullptr);
}
#endif

TEST_F(TgaSourceTest, AnRleHeaderTheFileCannotHoldIsRefusedBeforeAllocating) {
  tgatest::TgaBuilder builder;
  builder.imageType(10).size(65535, 65535).depth(32);
  Bytes packets;
  tgatest::appendRun(packets, 128, {1, 2, 3, 4});
  builder.withPixels(packets);
  const std::string path = dir.write("huge.tga", builder.bytes());
  std::unique_ptr<TgaSource> source;
  ASSERT_TRUE(TgaSource::open(module(), path, source).ok());
  const Status status = source->forEachRow([](int, const std::uint8_t*) { return Status(); });
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.what().find("too short"), std::string::npos) << status.message();
  EXPECT_EQ(source->peakHeldBytes(), 0u);
}

TEST_F(TgaSourceTest, EightBitFilesBringTheirPaletteOrTheGrayRamp) {
  TgaFixture mapped;
  mapped.kind = Kind::ColorMapped;
  mapped.depth = 8;
  mapped.width = 2;
  mapped.height = 1;
  mapped.pixels = {0, 2};
  mapped.colorMap = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // three entries, blue-green-red
  std::unique_ptr<TgaSource> source;
  ASSERT_TRUE(TgaSource::open(module(), dir.write("mapped.tga", makeTga(mapped)), source).ok());
  EXPECT_EQ(source->layout(), tgahost::Layout::Index8);
  EXPECT_EQ(source->palette().count, 3);
  EXPECT_EQ(source->palette().colors[2], (tgahost::Rgba{9, 8, 7, 255}));

  TgaFixture gray = mapped;
  gray.kind = Kind::Gray;
  gray.colorMap.clear();
  ASSERT_TRUE(TgaSource::open(module(), dir.write("gray.tga", makeTga(gray)), source).ok());
  EXPECT_EQ(source->layout(), tgahost::Layout::Gray8);
}

}  // namespace
}  // namespace tooltest
