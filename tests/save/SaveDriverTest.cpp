// SPDX-License-Identifier: MIT
// fltSave through the loaded module, with a recording host: callback order
// and arguments, the file written, and every failure path.
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModuleUnderTest.h"
#include "Ordinals.h"
#include "RecordingHost.h"
#include "RlePackets.h"
#include "TestFiles.h"
#include "TgaBuilder.h"
#include "oravik_test.h"

using tgatest::Bytes;
using tgatest::kernelCalls;
using tgatest::readFile;
using tgatest::resultName;
using tgatest::SaveEvent;
using tgatest::SaveHost;
using tgatest::ScratchDir;
using tgatest::TgaBuilder;

namespace {

// The header (and at 8 bits the color map) a save must begin with, built by hand.
Bytes expectedStart(int width, int height, int bitsPerPixel, bool compressed, const PaletteSource& palette) {
  TgaBuilder b;
  b.size(width, height).depth(bitsPerPixel);
  if (bitsPerPixel == 8) {
    b.colorMapType(1).imageType(compressed ? 9 : 1).colorMapFields(0, 256, 24);
    for (const PaletteEntry& e : palette.entries) b.colorMap.insert(b.colorMap.end(), {e.blue, e.green, e.red});
  } else {
    b.imageType(compressed ? 10 : 2);
  }
  return b.bytes();
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Sets (or with null, clears) an environment variable for the files the kernel opens from now on.
void setVariable(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
#endif
}

// The begin / fetch / end pattern every save that got past begin must show:
// end last and once, with the file already closed.
void expectEndedCleanly(const SaveHost& host) {
  EXPECT_TRUE(host.problems.empty()) << ::testing::PrintToString(host.problems);
  ASSERT_FALSE(host.events.empty());
  EXPECT_EQ(host.events.front().kind, SaveEvent::Begin);
  EXPECT_EQ(host.count(SaveEvent::Begin), 1);
  EXPECT_EQ(host.count(SaveEvent::End), 1);
  EXPECT_EQ(host.events.back().kind, SaveEvent::End);
  EXPECT_EQ(host.events.back().openFiles, host.openFilesBefore) << "the file is closed before the end callback";
}

}  // namespace

// Rows are fetched so that the image's bottom row comes first: rising for a
// bottom-up bitmap, falling for anything else. The file is the header, then
// the fetched rows in that order, and it does not exist at begin. With the
// kernel's writes made straight through (ORAVIK_FILE_BUFFERING=none) the
// header is on disk before the first fetch; gathered, it is there by the close.
TEST(SaveDriver, FetchesBottomRowFirstAndWritesRowsInThatOrder) {
  struct Case {
    const char* name;
    int32_t orientation, height, bitsPerPixel;
    std::vector<int32_t> rows;
  };
  const Case cases[] = {
      {"top-down, 3 rows", OrientationTopDown, 3, 24, {2, 1, 0}},
      {"bottom-up, 3 rows", OrientationBottomUp, 3, 24, {0, 1, 2}},
      {"top-down at 8 bits", OrientationTopDown, 4, 8, {3, 2, 1, 0}},
      {"bottom-up at 16 bits", OrientationBottomUp, 2, 16, {0, 1}},
      {"orientation 0 counts as top-down", 0, 3, 32, {2, 1, 0}},
      {"orientation 7 counts as top-down", 7, 2, 24, {1, 0}},
      {"one row", OrientationBottomUp, 1, 24, {0}},
      {"no rows: header only", OrientationTopDown, 0, 24, {}},
      {"no rows at 8 bits: header and color map only", OrientationBottomUp, 0, 8, {}},
  };
  ScratchDir dir;
  for (const bool straight : {true, false}) {
    setVariable("ORAVIK_FILE_BUFFERING", straight ? "none" : nullptr);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (straight ? ", written straight through" : ", gathered"));
      SaveHost host(5, c.height, c.bitsPerPixel, c.orientation);
      const std::string path = dir.file(std::string(straight ? "straight" : "gathered") + std::to_string(&c - cases) + ".tga");
      const int32_t result = host.save(path, c.bitsPerPixel, FormatTga);
      EXPECT_EQ(result, ResultSuccess) << resultName(result);
      expectEndedCleanly(host);
      EXPECT_EQ(host.fetchedRows(), c.rows);
      const Bytes start = expectedStart(5, c.height, c.bitsPerPixel, false, host.palette);
      EXPECT_EQ(host.events.front().fileSize, -1) << "no file before begin returns";
      for (const auto& e : host.events) {
        if (straight && e.kind == SaveEvent::Fetch && e.row == c.rows.front()) {
          EXPECT_EQ(e.fileSize, static_cast<int64_t>(start.size())) << "the header is written before the first fetch";
        }
      }
      Bytes want = start;
      const Bytes rows = host.fetchedBytes();
      want.insert(want.end(), rows.begin(), rows.end());
      EXPECT_EQ(readFile(path), want);
    }
  }
  setVariable("ORAVIK_FILE_BUFFERING", nullptr);
}

// Only FormatTgaRle compresses; every other format code saves uncompressed.
TEST(SaveDriver, OnlyTheRleFormatCompresses) {
  ScratchDir dir;
  for (int32_t format : {int32_t{FormatTgaRle}, int32_t{FormatTga}, 0, 1, 261, 263, -262}) {
    SCOPED_TRACE(format);
    SaveHost host(4, 2, 24, OrientationBottomUp);
    const std::string path = dir.file("format.tga");
    ASSERT_EQ(host.save(path, 24, format), ResultSuccess);
    const Bytes file = readFile(path);
    ASSERT_GE(file.size(), 18u);
    EXPECT_EQ(file[2], format == FormatTgaRle ? 10 : 2);
    if (format != FormatTgaRle) {
      EXPECT_EQ(file.size(), 18u + 2 * 12);
    }
  }
}

// The flags copy: the request's flags plus SaveFlagAbove8Bits above 8 bits;
// what begin leaves in it reaches the request and every fetch; what end
// leaves does not.
TEST(SaveDriver, FlagsCopy) {
  struct Case {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t requestFlags;
    std::optional<uint32_t> beginSets, endSets;
    int32_t beginResult;
    uint32_t beginSees, requestAfter;
  };
  const Case cases[] = {
      {"24 bits, flags 0", 24, 0, {}, {}, 1, 0x1000, 0x1000},
      {"8 bits, flags 0", 8, 0, {}, {}, 1, 0, 0},
      {"16 bits keeps other bits", 16, 0x5, {}, {}, 1, 0x1005, 0x1005},
      {"32 bits with the flag already set", 32, 0x1000, {}, {}, 1, 0x1000, 0x1000},
      {"8 bits keeps a set 0x1000", 8, 0x1001, {}, {}, 1, 0x1001, 0x1001},
      {"begin changes the copy", 24, 0, 0x42u, {}, 1, 0x1000, 0x42},
      {"end's changes stay inside", 24, 0x8, {}, 0x99u, 1, 0x1008, 0x1008},
      {"begin refuses and changes the copy", 16, 0, 0x77u, {}, 0, 0x1000, 0x77},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveHost host(3, 2, c.bitsPerPixel);
    host.beginSetsFlags = c.beginSets;
    host.endSetsFlags = c.endSets;
    host.beginResult = c.beginResult;
    const int32_t result = host.save(dir.file("flags.tga"), c.bitsPerPixel, FormatTgaRle, c.requestFlags);
    EXPECT_EQ(result, c.beginResult < 1 ? c.beginResult : ResultSuccess) << resultName(result);
    expectEndedCleanly(host);
    EXPECT_EQ(host.events.front().flags, c.beginSees);
    EXPECT_EQ(host.events.front().bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(host.request.flags, c.requestAfter);
    for (const auto& e : host.events) {
      if (e.kind != SaveEvent::Begin) {
        EXPECT_EQ(e.flags, c.requestAfter) << "fetch and end get the copy as begin left it";
      }
    }
  }
}

// A begin result of 1 or more goes on (and is not returned); below 1 ends
// the save with that result before any file exists.
TEST(SaveDriver, BeginResult) {
  ScratchDir dir;
  for (int32_t begin : {1, 2, 1000, 0, -1, -3, INT32_MIN}) {
    SCOPED_TRACE(begin);
    SaveHost host(3, 2, 8);
    host.beginResult = begin;
    const std::string path = dir.file("begin.tga");
    std::filesystem::remove(path);
    const int32_t result = host.save(path, 8, FormatTga);
    expectEndedCleanly(host);
    if (begin >= 1) {
      EXPECT_EQ(result, ResultSuccess) << resultName(result);
      EXPECT_EQ(host.sequence(), "B F F E");
      EXPECT_TRUE(exists(path));
    } else {
      EXPECT_EQ(result, begin) << resultName(result);
      EXPECT_EQ(host.sequence(), "B E");
      EXPECT_FALSE(exists(path)) << "no file is created";
    }
  }
}

// A fetch result other than exactly 1 stops the save with that result; the
// rows before it stay in the file.
TEST(SaveDriver, FetchFailureStopsTheSave) {
  struct Case {
    int fetchNumber;
    int32_t fetchResult;
    bool compressed;
  };
  ScratchDir dir;
  for (const Case c : {Case{2, -3, false}, Case{2, -3, true}, Case{1, 0, false}, Case{3, 2, true}, Case{1, -27, true}}) {
    SCOPED_TRACE(testing::Message() << "fetch " << c.fetchNumber << " returns " << c.fetchResult
                                    << (c.compressed ? ", RLE" : ""));
    SaveHost host(4, 3, 24, OrientationBottomUp);
    host.failFetchNumber = c.fetchNumber;
    host.failFetchResult = c.fetchResult;
    const std::string path = dir.file("fetch.tga");
    const int32_t result = host.save(path, 24, c.compressed ? FormatTgaRle : FormatTga);
    EXPECT_EQ(result, c.fetchResult) << resultName(result);
    expectEndedCleanly(host);
    EXPECT_EQ(host.count(SaveEvent::Fetch), c.fetchNumber);
    if (!c.compressed) {
      const Bytes file = readFile(path);
      EXPECT_EQ(file.size(), 18u + 12u * static_cast<std::size_t>(c.fetchNumber - 1)) << "earlier rows are kept";
    }
  }
}

// A depth other than 8, 16, 24 or 32 is refused before anything happens.
TEST(SaveDriver, UnsupportedDepthCallsNothing) {
  ScratchDir dir;
  for (int32_t depth : {0, 1, 4, 15, 17, 33, 64, -8, INT32_MIN}) {
    SCOPED_TRACE(depth);
    SaveHost host(3, 2, 24);
    const std::string path = dir.file("depth.tga");
    oravikCountCalls(1);
    oravikResetCallCounts();
    const int32_t result = host.save(path, depth, FormatTga);
    const int64_t calls = kernelCalls();
    oravikCountCalls(0);
    EXPECT_EQ(result, ResultBadBitsPerPixel) << resultName(result);
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(exists(path));
  }
}

// A negative source height would never meet the row loop's end: the save is
// refused before any callback and before the file is created.
TEST(SaveDriver, NegativeSourceHeightIsRefused) {
  ScratchDir dir;
  for (int32_t orientation : {OrientationTopDown, OrientationBottomUp}) {
    for (int32_t height : {-1, -2, INT32_MIN}) {
      SCOPED_TRACE(testing::Message() << "height " << height << ", orientation " << orientation);
      SaveHost host(3, 2, 24, orientation);
      host.source.height = height;
      const std::string path = dir.file("negative.tga");
      const int32_t result = host.save(path, 24, FormatTgaRle);
      EXPECT_EQ(result, ResultBadFormat) << resultName(result);
      EXPECT_TRUE(host.events.empty());
      EXPECT_FALSE(exists(path));
    }
  }
}

// The header holds 16-bit sizes: output sizes outside 0..65535 stop the save
// before the file is created, with the end callback called once.
TEST(SaveDriver, OutputSizeBeyondTheHeaderIsRefused) {
  struct Case {
    int32_t width, height;
  };
  ScratchDir dir;
  for (const Case c : {Case{65536, 1}, Case{-1, 1}, Case{INT32_MAX, 1}, Case{INT32_MIN, 1}, Case{3, 65536},
                       Case{3, -1}, Case{0x10000 + 3, 0x10000 + 2}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    SaveHost host(3, 2, 8);
    host.output.width = c.width;
    host.output.height = c.height;
    const std::string path = dir.file("size.tga");
    const int32_t result = host.save(path, 8, FormatTga);
    EXPECT_EQ(result, ResultBadFormat) << resultName(result);
    expectEndedCleanly(host);
    EXPECT_EQ(host.sequence(), "B E");
    EXPECT_FALSE(exists(path));
  }
}

// The largest sizes the header holds are still saved.
TEST(SaveDriver, LargestHeaderSizesAreSaved) {
  ScratchDir dir;
  {
    SaveHost host(65535, 1, 8);
    const std::string path = dir.file("wide.tga");
    ASSERT_EQ(host.save(path, 8, FormatTgaRle), ResultSuccess);
    const Bytes file = readFile(path);
    EXPECT_EQ(file[12], 0xFF);
    EXPECT_EQ(file[13], 0xFF);
    std::size_t pos = 786;
    const auto row = tgatest::decodeRow(file, pos, 65535, 1);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(*row, host.rows[0]);
  }
  {
    // 65535 rows, each fetched and written: the header's height is the rows the file holds.
    SaveHost host(2, 65535, 24);
    const std::string path = dir.file("tall.tga");
    ASSERT_EQ(host.save(path, 24, FormatTga), ResultSuccess);
    const Bytes file = readFile(path);
    EXPECT_EQ(file[14], 0xFF);
    EXPECT_EQ(file[15], 0xFF);
    EXPECT_EQ(file.size(), 18u + 6u * 65535u);
    EXPECT_EQ(host.count(SaveEvent::Fetch), 65535);
  }
}

// An output depth that gives a negative row size, or one no single write
// can take, describes no row that could be written.
TEST(SaveDriver, OutputDepthWithoutAWritableRowIsRefused) {
  ScratchDir dir;
  for (int32_t depth : {-8, -1000, INT32_MIN, 1 << 20, INT32_MAX}) {
    SCOPED_TRACE(depth);
    SaveHost host(65535, 2, 24);
    host.output.bitsPerPixel = depth;
    const std::string path = dir.file("rowsize.tga");
    const int32_t result = host.save(path, 24, FormatTga);
    EXPECT_EQ(result, ResultBadFormat) << resultName(result);
    expectEndedCleanly(host);
    EXPECT_EQ(host.sequence(), "B E");
    EXPECT_FALSE(exists(path));
  }
}

// The packed-row buffer: source width + file row size, which is the worst
// case when the widths agree (20 bytes for a 24-bit row of width 5), and
// never less than the worst case of the row actually packed when the begin
// callback supplies wider rows. (Deeper rows are refused: see
// OutputDescriptorMustDescribeTheFile.) The encoder's three buffers
// follow it, per row.
TEST(SaveDriver, PackedRowBufferHoldsTheWorstCase) {
  struct Case {
    const char* name;
    int32_t sourceWidth, requestBits, outputWidth, outputBits;
    uint64_t packedBytes;
  };
  const Case cases[] = {
      {"24 bits, width 5", 5, 24, 5, 24, 20},
      {"8 bits, width 7", 7, 8, 7, 8, 14},
      {"32 bits, width 3", 3, 32, 3, 32, 15},
      {"wider output rows", 5, 24, 50, 24, 200},
      {"narrower output rows keep the larger figure", 50, 16, 5, 16, 60},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveHost host(c.sourceWidth, 2, c.requestBits, OrientationBottomUp);
    host.setOutput(c.outputWidth, 2, c.outputBits);
    // No two adjacent pixels equal: the packed row reaches its worst case.
    const uint32_t e = static_cast<uint32_t>(c.requestBits / 8);
    for (auto& row : host.rows) {
      for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>((i / e) % 2 == 0 ? 0x11 : 0x22);
    }
    const std::string path = dir.file("packed.tga");
    oravikCountCalls(1);
    oravikResetCallCounts();
    const int32_t result = host.save(path, c.requestBits, FormatTgaRle);
    const int64_t allocations = oravikCallCount(ordinal::memAlloc);
    std::vector<uint64_t> sizes;
    for (int i = 0; i < allocations; ++i) {
      uint64_t bytes = 0;
      int32_t ok = 0;
      ASSERT_EQ(oravikAllocationLog(i, &bytes, &ok), 1);
      sizes.push_back(bytes);
    }
    oravikCountCalls(0);
    ASSERT_EQ(result, ResultSuccess) << resultName(result);
    expectEndedCleanly(host);
    const uint64_t rowBytes = host.rowBytes();
    const std::vector<uint64_t> perRow = {c.packedBytes, e, e, rowBytes};
    std::vector<uint64_t> want = perRow;
    want.insert(want.end(), perRow.begin(), perRow.end());
    EXPECT_EQ(sizes, want) << "per row: packed row, previous pixel, current pixel, staging";

    const Bytes file = readFile(path);
    std::size_t pos = c.requestBits == 8 ? 786 : 18;
    for (int32_t row : host.fetchedRows()) {
      std::string why;
      const auto decoded = tgatest::decodeRow(file, pos, rowBytes / e, e, &why);
      ASSERT_TRUE(decoded.has_value()) << why;
      const Bytes& source = host.rows[static_cast<std::size_t>(row)];
      EXPECT_EQ(*decoded, Bytes(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(rowBytes / e * e)));
    }
    EXPECT_EQ(pos, file.size());
  }
}

// A descriptor that would call for a packed-row buffer beyond 32 bits (rows
// of 2^31 bytes) disagrees with the request's depth: the save stops before
// the file exists, and no size reaches the kernel, wrapped or not.
TEST(SaveDriver, PackedRowBufferBeyond32BitsIsRefused) {
  ScratchDir dir;
  SaveHost host(INT32_MAX, 2, 32, OrientationBottomUp);
  host.output.width = 65535;
  host.output.bitsPerPixel = 262152;  // rows of 2147516415 bytes, never read: the save stops first
  oravikCountCalls(1);
  oravikResetCallCounts();
  const std::string path = dir.file("huge.tga");
  const int32_t result = host.save(path, 32, FormatTgaRle);
  const int64_t allocations = oravikCallCount(ordinal::memAlloc);
  oravikCountCalls(0);
  EXPECT_EQ(result, ResultBadFormat) << resultName(result);
  expectEndedCleanly(host);
  EXPECT_EQ(host.sequence(), "B E");
  EXPECT_EQ(allocations, 0) << "no size reaches the kernel";
  EXPECT_FALSE(exists(path));
}

// The header is written from the output descriptor and the rows are counted
// by the source bitmap: a descriptor whose depth is not the request's, or
// whose height is not the source's, would give a file that does not read
// back. Refused after begin and before the file is created or touched, with
// the end callback once.
TEST(SaveDriver, OutputDescriptorMustDescribeTheFile) {
  struct Case {
    const char* name;
    int32_t requestBits, outputBits, sourceHeight, outputHeight;
  };
  const Case cases[] = {
      {"24 bits asked, output of 32", 24, 32, 4, 4},
      {"32 bits asked, output of 24", 32, 24, 4, 4},
      {"16 bits asked, output of 15", 16, 15, 4, 4},
      {"24 bits asked, output of 0", 24, 0, 4, 4},
      {"8 bits asked, output of 32 (deeper rows)", 8, 32, 4, 4},
      {"output of 10 rows for a source of 4", 24, 24, 4, 10},
      {"output of 3 rows for a source of 4", 16, 16, 4, 3},
      {"output of 0 rows for a source of 4", 8, 8, 4, 0},
      {"output of 1 row for a source of none", 32, 32, 0, 1},
  };
  ScratchDir dir;
  const Bytes before(300, 0x5A);
  for (const auto& c : cases) {
    for (int32_t format : {int32_t{FormatTga}, int32_t{FormatTgaRle}}) {
      SCOPED_TRACE(testing::Message() << c.name << (format == FormatTgaRle ? ", RLE" : ""));
      for (bool existing : {false, true}) {
        SaveHost host(5, c.sourceHeight, c.requestBits);
        host.setOutput(5, c.outputHeight, c.outputBits);
        const std::string path = dir.file("mismatch.tga");
        std::filesystem::remove(path);
        if (existing) dir.write("mismatch.tga", before);
        const int32_t result = host.save(path, c.requestBits, format);
        EXPECT_EQ(result, ResultBadFormat) << resultName(result);
        expectEndedCleanly(host);
        EXPECT_EQ(host.sequence(), "B E");
        if (existing) EXPECT_EQ(readFile(path), before) << "the file there is left as it was";
        else EXPECT_FALSE(exists(path)) << "no file is created";
      }
    }
  }
}

// A begin callback that succeeds but leaves the output descriptor, the row
// buffer or (at 8 bits, where the color map is written from it) the palette
// source null gets ResultNullArgument, before the file is created or
// touched; the end callback is still called once. Above 8 bits the palette
// source is never read, so a null one saves.
TEST(SaveDriver, NullPointersFromBeginAreRefused) {
  struct Case {
    const char* name;
    bool output, row, palette;
    int32_t bitsPerPixel;
    int32_t result;
  };
  const Case cases[] = {
      {"no output descriptor", false, true, true, 24, ResultNullArgument},
      {"no row buffer", true, false, true, 24, ResultNullArgument},
      {"no row buffer at 8 bits", true, false, true, 8, ResultNullArgument},
      {"no palette source at 8 bits", true, true, false, 8, ResultNullArgument},
      {"nothing at all", false, false, false, 8, ResultNullArgument},
      {"no palette source at 24 bits", true, true, false, 24, ResultSuccess},
      {"no palette source at 32 bits", true, true, false, 32, ResultSuccess},
  };
  ScratchDir dir;
  const Bytes before(100, 0xA5);
  for (const auto& c : cases) {
    for (int32_t format : {int32_t{FormatTga}, int32_t{FormatTgaRle}}) {
      SCOPED_TRACE(testing::Message() << c.name << (format == FormatTgaRle ? ", RLE" : ""));
      const std::string path = dir.write("careless.tga", before);
      SaveHost host(4, 3, c.bitsPerPixel, OrientationBottomUp);
      host.giveOutput = c.output;
      host.giveRowBuffer = c.row;
      host.givePalette = c.palette;
      const int32_t files = oravikOpenFiles();
      const int32_t result = host.save(path, c.bitsPerPixel, format);
      EXPECT_EQ(result, c.result) << resultName(result);
      EXPECT_TRUE(host.problems.empty()) << host.problems.front();
      EXPECT_EQ(host.count(SaveEvent::Begin), 1);
      EXPECT_EQ(host.count(SaveEvent::End), 1);
      EXPECT_EQ(oravikOpenFiles(), files);
      if (c.result == ResultSuccess) {
        EXPECT_EQ(host.count(SaveEvent::Fetch), 3);
        EXPECT_NE(readFile(path), before);
      } else {
        EXPECT_EQ(host.count(SaveEvent::Fetch), 0);
        EXPECT_EQ(readFile(path), before) << "the file there is left as it was";
      }
    }
  }
}

// Call pattern of whole saves: an uncompressed save allocates nothing; an
// RLE save allocates and releases four blocks per row; one write per row
// after the header's one or two.
TEST(SaveDriver, KernelCallsPerRow) {
  struct Case {
    int32_t bitsPerPixel;
    bool compressed;
  };
  ScratchDir dir;
  for (const Case c : {Case{8, false}, Case{24, false}, Case{8, true}, Case{32, true}}) {
    SCOPED_TRACE(testing::Message() << c.bitsPerPixel << (c.compressed ? " bits, RLE" : " bits"));
    SaveHost host(9, 5, c.bitsPerPixel);
    oravikCountCalls(1);
    oravikResetCallCounts();
    const int32_t result = host.save(dir.file("calls.tga"), c.bitsPerPixel, c.compressed ? FormatTgaRle : FormatTga);
    const int64_t allocs = oravikCallCount(ordinal::memAlloc), frees = oravikCallCount(ordinal::memFree);
    const int64_t writes = oravikCallCount(ordinal::fileWrite);
    oravikCountCalls(0);
    ASSERT_EQ(result, ResultSuccess);
    EXPECT_EQ(allocs, c.compressed ? 4 * 5 : 0);
    EXPECT_EQ(frees, allocs);
    EXPECT_EQ(writes, (c.bitsPerPixel == 8 ? 2 : 1) + 5);
  }
}

// The file cannot be created: ResultCreateFailed, the end callback once, no fetch.
TEST(SaveDriver, CreateFailure) {
  ScratchDir dir;
  {
    SaveHost host(3, 2, 24);
    oravikFailNextOpen();
    const int32_t result = host.save(dir.file("refused.tga"), 24, FormatTga);
    EXPECT_EQ(result, ResultCreateFailed) << resultName(result);
    expectEndedCleanly(host);
    EXPECT_EQ(host.sequence(), "B E");
  }
  {
    SaveHost host(3, 2, 24);
    const int32_t result = host.save(dir.file("no such folder/file.tga"), 24, FormatTgaRle);
    EXPECT_EQ(result, ResultCreateFailed) << resultName(result);
    expectEndedCleanly(host);
    EXPECT_EQ(host.sequence(), "B E");
  }
}

// A write that falls short, of the header, the color map or a row, ends the
// save with ResultWriteFailed, the file closed and the end callback once.
TEST(SaveDriver, ShortWritesFail) {
  struct Case {
    const char* name;
    int32_t bitsPerPixel;
    bool compressed;
    int shortenNth;  // the nth write takes `accepted` bytes; 0: use the budget
    int accepted;
    int64_t budget;  // bytes the file system takes in all
    int fetches;     // fetches before the failure shows
  };
  // 4 x 3 pixels: rows of 12 bytes at 24 bits, 4 at 8 bits.
  const Case cases[] = {
      {"header: 10 bytes", 24, false, 1, 10, -1, 0},
      {"header: nothing, RLE", 32, true, 1, 0, -1, 0},
      {"color map: part", 8, false, 2, 100, -1, 0},
      {"color map: budget ends inside", 8, true, 0, 0, 18 + 500, 0},
      {"first row, uncompressed", 24, false, 2, 11, -1, 1},
      {"second row, uncompressed", 24, false, 3, 0, -1, 2},
      {"third row, uncompressed at 8 bits", 8, false, 5, 3, -1, 3},
      {"first row, RLE", 24, true, 2, 1, -1, 1},
      {"second row, RLE at 8 bits", 8, true, 4, 0, -1, 2},
      {"budget ends inside the second row", 16, false, 0, 0, 18 + 8 + 3, 2},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveHost host(4, 3, c.bitsPerPixel, OrientationBottomUp);
    if (c.shortenNth > 0) oravikShortenWrite(c.shortenNth, c.accepted, OravikFailOnce);
    if (c.budget >= 0) oravikLimitWrites(c.budget);
    const int32_t result = host.save(dir.file("short.tga"), c.bitsPerPixel, c.compressed ? FormatTgaRle : FormatTga);
    EXPECT_TRUE(oravikFaultTriggered());
    oravikResetFaults();
    EXPECT_EQ(result, ResultWriteFailed) << resultName(result);
    expectEndedCleanly(host);
    EXPECT_EQ(host.count(SaveEvent::Fetch), c.fetches);
  }
}

// A close the kernel reports as failed (a file system that refuses bytes only
// when the file is closed) fails a save whose writes all went through, with
// ResultWriteFailed after the file is closed and before the end callback; a
// save that had already failed keeps its own result. A load's close is not
// examined: what it read was read.
TEST(SaveDriver, FailedCloseFailsTheSave) {
  struct Case {
    const char* name;
    int32_t bitsPerPixel;
    bool compressed;
    int failFetch;  // the nth fetch fails with -99; 0: none does
    int32_t result;
  };
  const Case cases[] = {
      {"24 bits", 24, false, 0, ResultWriteFailed},
      {"8 bits, RLE", 8, true, 0, ResultWriteFailed},
      {"32 bits, RLE", 32, true, 0, ResultWriteFailed},
      {"a fetch that failed first keeps its result", 24, false, 2, -99},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveHost host(4, 3, c.bitsPerPixel, OrientationBottomUp);
    host.failFetchNumber = c.failFetch;
    host.failFetchResult = -99;
    oravikFailNextClose();
    const int32_t result = host.save(dir.file("close.tga"), c.bitsPerPixel, c.compressed ? FormatTgaRle : FormatTga);
    EXPECT_TRUE(oravikFaultTriggered());
    oravikResetFaults();
    EXPECT_EQ(result, c.result) << resultName(result);
    expectEndedCleanly(host);
    EXPECT_EQ(host.count(SaveEvent::Fetch), c.failFetch == 0 ? 3 : c.failFetch);
  }
  SaveHost host(4, 3, 24, OrientationBottomUp);
  const std::string path = dir.file("read.tga");
  ASSERT_EQ(host.save(path, 24, FormatTga), ResultSuccess);
  tgatest::LoadHost reader(24);
  oravikFailNextClose();
  const int32_t loaded = reader.load(path);
  EXPECT_TRUE(oravikFaultTriggered());
  oravikResetFaults();
  EXPECT_EQ(loaded, ResultSuccess) << resultName(loaded);
  EXPECT_EQ(reader.delivered(), 3);
}

// Any buffer of an RLE save that cannot be had ends it with ResultNoMemory.
TEST(SaveDriver, AllocationFailures) {
  struct Case {
    const char* name;
    int nth;
    int fetches;
  };
  const Case cases[] = {
      {"packed row, first row", 1, 1},   {"previous pixel", 2, 1},
      {"current pixel", 3, 1},           {"staging", 4, 1},
      {"packed row, second row", 5, 2},  {"staging, third row", 12, 3},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveHost host(6, 3, 16);
    oravikFailAllocation(c.nth, OravikFailOnce);
    const int32_t result = host.save(dir.file("memory.tga"), 16, FormatTgaRle);
    EXPECT_TRUE(oravikFaultTriggered());
    oravikResetFaults();
    EXPECT_EQ(result, ResultNoMemory) << resultName(result);
    expectEndedCleanly(host);
    EXPECT_EQ(host.count(SaveEvent::Fetch), c.fetches);
  }
}

// Saving over a longer file leaves none of its old bytes behind.
TEST(SaveDriver, OverwritesALongerFile) {
  ScratchDir dir;
  const std::string path = dir.write("old.tga", Bytes(5000, 0xEE));
  SaveHost host(3, 2, 24, OrientationBottomUp);
  ASSERT_EQ(host.save(path, 24, FormatTga), ResultSuccess);
  Bytes want = expectedStart(3, 2, 24, false, host.palette);
  const Bytes rows = host.fetchedBytes();
  want.insert(want.end(), rows.begin(), rows.end());
  EXPECT_EQ(readFile(path), want);
}
