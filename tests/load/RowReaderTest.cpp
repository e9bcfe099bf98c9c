// SPDX-License-Identifier: MIT
// The buffered row reader over real files: windows smaller and larger than a
// row, the end of the file, and how often it reads and copies.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kernel.h"
#include "LoadSupport.h"
#include "Ordinals.h"
#include "RowReader.h"
#include "TestFiles.h"
#include "TgaBuilder.h"
#include "oravik_test.h"

using loadtest::KernelFile;
using tgatest::Bytes;
using tgatest::patternBytes;
using tgatest::ScratchDir;
namespace {

// A window over a file, as the load driver sets it up.
struct Reader {
  explicit Reader(const std::string& path, int32_t windowSize)
      : file(path), window(tga::allocate(static_cast<uint32_t>(windowSize), 1)), length(windowSize),
        readPosition(windowSize + 1) {}
  uint32_t read(uint8_t* destination, uint32_t wanted) {
    return tga::readRowBytes(file.handle(), destination, wanted, window.bytes(), length, readPosition);
  }
  KernelFile file;
  tga::Block window;
  int32_t length;
  int32_t readPosition;
};

struct Counts {
  int64_t reads, copies;
};
Counts countsSince() { return {oravikCallCount(ordinal::fileRead), oravikCallCount(ordinal::memCopy)}; }

}  // namespace

TEST(RowReader, WindowLargerThanARowCarriesOverBetweenRows) {
  ScratchDir dir;
  const Bytes data = patternBytes(9000);
  Reader reader(dir.write("rows", data), 4096);
  oravikResetCallCounts();
  oravikCountCalls(1);
  Bytes row(3000);
  struct Step {
    int64_t reads, copies;
    int32_t positionAfter;
  };
  // Row 1 refills once and copies once; row 2 takes the last 1096 bytes,
  // refills and copies 1904 more; row 3 starts at 1904 and takes the last
  // 808 bytes of the file from a third refill.
  const Step steps[] = {{1, 1, 3000}, {1, 2, 1904}, {1, 2, 808}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    oravikResetCallCounts();
    ASSERT_EQ(reader.read(row.data(), 3000), 3000u);
    EXPECT_EQ(Bytes(data.begin() + static_cast<std::ptrdiff_t>(3000 * i),
                    data.begin() + static_cast<std::ptrdiff_t>(3000 * (i + 1))),
              row);
    const Counts c = countsSince();
    EXPECT_EQ(c.reads, steps[i].reads);
    EXPECT_EQ(c.copies, steps[i].copies);
    EXPECT_EQ(reader.readPosition, steps[i].positionAfter);
  }
  oravikCountCalls(0);
}

TEST(RowReader, EveryWindowSizeDeliversTheFileInOrder) {
  // Windows of 1 byte, smaller than a row, a row exactly, larger, and larger
  // than the whole file: the rows are the file's bytes, and the file is read
  // once per window-full, never more often.
  ScratchDir dir;
  const Bytes data = patternBytes(3000 * 3 + 500, 2);
  const std::string path = dir.write("rows", data);
  for (int32_t windowSize : {1, 7, 1000, 2999, 3000, 3001, 4096, 20000}) {
    SCOPED_TRACE(testing::Message() << "window " << windowSize);
    Reader reader(path, windowSize);
    oravikResetCallCounts();
    oravikCountCalls(1);
    Bytes got;
    Bytes row(3000);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(reader.read(row.data(), 3000), 3000u);
      got.insert(got.end(), row.begin(), row.end());
    }
    const int64_t reads = oravikCallCount(ordinal::fileRead);
    // The file ends 500 bytes into the fourth row; the next call finds nothing
    // and must not hand out old window bytes.
    EXPECT_EQ(reader.read(row.data(), 3000), 500u);
    got.insert(got.end(), row.begin(), row.begin() + 500);
    EXPECT_EQ(reader.read(row.data(), 3000), 0u);
    EXPECT_EQ(reader.read(row.data(), 3000), 0u);
    oravikCountCalls(0);
    EXPECT_EQ(got, data);
    EXPECT_EQ(reads, (9000 + windowSize - 1) / windowSize);
  }
}

TEST(RowReader, WindowSmallerThanARowRefillsThreeTimesPerRow) {
  ScratchDir dir;
  Reader reader(dir.write("rows", patternBytes(6000)), 1000);
  Bytes row(3000);
  oravikResetCallCounts();
  oravikCountCalls(1);
  ASSERT_EQ(reader.read(row.data(), 3000), 3000u);
  EXPECT_EQ(oravikCallCount(ordinal::fileRead), 3);
  EXPECT_EQ(oravikCallCount(ordinal::memCopy), 3);
  oravikCountCalls(0);
}

TEST(RowReader, AShortReadInsideTheFileShrinksTheWindowWithoutLosingBytes) {
  ScratchDir dir;
  const Bytes data = patternBytes(1024 + 100 + 39 * 100, 9);
  Reader reader(dir.write("rows", data), 1024);
  oravikShortenRead(2, 100, OravikFailOnce);  // the second refill brings only 100 bytes
  Bytes got(data.size());
  uint32_t delivered = 0;
  for (int i = 0; i < 20 && delivered < data.size(); ++i) {
    delivered += reader.read(got.data() + delivered, std::min<uint32_t>(512, static_cast<uint32_t>(data.size()) - delivered));
  }
  EXPECT_TRUE(oravikFaultTriggered());
  EXPECT_EQ(delivered, data.size());
  EXPECT_EQ(got, data);
  EXPECT_EQ(reader.length, 100);  // later refills ask for no more than the short one brought
}

TEST(RowReader, NothingWantedOrNothingToHold) {
  ScratchDir dir;
  const std::string path = dir.write("rows", patternBytes(100));
  Bytes row(10, 0xCC);
  {
    Reader reader(path, 64);
    oravikResetCallCounts();
    oravikCountCalls(1);
    EXPECT_EQ(reader.read(row.data(), 0), 0u);  // a request for 0 bytes touches nothing
    EXPECT_EQ(oravikCallCount(ordinal::fileRead), 0);
    oravikCountCalls(0);
    EXPECT_EQ(reader.readPosition, 65);
  }
  {
    Reader reader(path, 0);  // a window of 0 bytes asks for 0, gets 0
    EXPECT_EQ(reader.read(row.data(), 10), 0u);
    EXPECT_EQ(row, Bytes(10, 0xCC));
  }
  {
    Reader reader(path, 64);
    oravikLimitReads(0);  // a read that fails or finds nothing ends the row
    EXPECT_EQ(reader.read(row.data(), 10), 0u);
    oravikLimitReads(-1);
    EXPECT_EQ(reader.read(row.data(), 10), 10u);  // and the next call tries again
  }
}
