// SPDX-License-Identifier: MIT
// fltInfo through the loaded module, on files built byte by byte.
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ModuleUnderTest.h"
#include "Ordinals.h"
#include "TestFiles.h"
#include "TgaBuilder.h"
#include "kernel_services.h"
#include "oravik_test.h"

using tgatest::Bytes;
using tgatest::module;
using tgatest::resultName;
using tgatest::ScratchDir;
using tgatest::TgaBuilder;
namespace {

// Byte that fills a FileInfo before each query, so a field the module leaves alone can be told
// from one it writes. Bit 0x800 is clear in the repeated pattern 0xA7A7A7A7, which makes setting
// the 16-bit flag visible.
constexpr unsigned char kSentinel = 0xA7;

// Uses memset rather than member assignments so that padding gets the pattern too. The failure
// checks compare whole records with memcmp, and stray padding bytes would make equal records
// differ.
FileInfo sentinelInfo() {
  FileInfo info;
  std::memset(&info, kSentinel, sizeof info);
  return info;
}

// Values a successful query must produce. The two booleans cover the fields whose expected content
// depends on the sentinel, because the module writes them only in some cases.
struct Expected {
  int32_t format, width, height, bitsPerPixel, imageBytes, orientation, colorOrder;
  bool runLength;       // compressionName says "Run Length" (else it keeps the sentinel)
  bool sixteenBitFlag;  // flags gained 0x800
};

struct InfoCase {
  const char* name;
  TgaBuilder file;
  int32_t result;
  // An empty optional means more than "nothing to compare": the table test then requires the
  // FileInfo to be byte for byte what it was before the call.
  std::optional<Expected> fields;  // only for ResultSuccess
};

// The default 3 x 2 size makes row padding show: three 24-bit pixels take 9 bytes, which count as
// 12 in imageBytes.
TgaBuilder header(int type, int depth, int width = 3, int height = 2) {
  TgaBuilder b;
  b.imageType(type).depth(depth).size(width, height);
  return b;
}

struct Query {
  int32_t result;
  FileInfo info;
  int64_t positionAfter;
};

// Runs one query on a handle of its own, placed at startAt first so a test can imitate a host that
// has already moved it. A failed open is reported with EXPECT because ASSERT cannot be used in a
// function that returns a value, so the remaining calls still run.
Query query(const std::string& path, int64_t startAt = 0) {
  const int32_t handle = fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  EXPECT_GE(handle, 0) << path;
  fileSeek(handle, startAt, ORAVIK_SEEK_START);
  Query q{0, sentinelInfo(), 0};
  InfoRequest request{handle, &q.info};
  q.result = module().info(&request);
  // A seek by 0 from the current position reports where the module left the handle. It has to come
  // before fileClose.
  q.positionAfter = fileSeek(handle, 0, ORAVIK_SEEK_CURRENT);
  fileClose(handle);
  return q;
}

// With runLength set, the name must be null-terminated, since the string is built up to the first
// zero unit; what follows the terminator is not checked. Without it, every unit of the array must
// still hold the sentinel.
void expectRunLength(const FileInfo& info, bool runLength) {
  if (runLength) {
    const std::u16string name(info.compressionName);
    EXPECT_EQ(name, u"Run Length");
  } else {
    // Each char16_t covers two sentinel bytes: 0xA7 * 0x101 = 0xA7A7.
    for (char16_t c : info.compressionName) EXPECT_EQ(c, static_cast<char16_t>(kSentinel * 0x101));
  }
}

}  // namespace

TEST(InfoQuery, HeaderTable) {
  // The flags field as the sentinel leaves it. The module has to add its bit to what is there, so
  // a 16-bit image gives 0xA7A7AFA7 and other images leave the value unchanged.
  const uint32_t sentinelFlags = 0xA7A7A7A7u;
  // imageBytes is the row size rounded up to a multiple of 4, times the height: 5 pixels at 16
  // bits are 10 bytes, rounded to 12, and 3 rows make 36. The largest image would need 262140 *
  // 65535 bytes, far above an int32, so 2147483647 is expected; 262140 * 8191 = 2147188740 still
  // fits and must come back exact. Orientation follows descriptor bit 0x20 alone: 0x10 stays
  // bottom-up, while 0x28, 0x30, 0x38 and 0xE0 all contain it and are top-down.
  const InfoCase cases[] = {
      {"true color 3x2x24", header(2, 24), ResultSuccess, Expected{FormatTga, 3, 2, 24, 24, OrientationBottomUp, 1, false, false}},
      {"true color 5x3x16 gains the 16-bit flag", header(2, 16, 5, 3), ResultSuccess,
       Expected{FormatTga, 5, 3, 16, 36, OrientationBottomUp, 1, false, true}},
      {"gray 1x1x8", header(3, 8, 1, 1), ResultSuccess, Expected{FormatTga, 1, 1, 8, 4, OrientationBottomUp, 1, false, false}},
      {"width 0", header(2, 32, 0, 9), ResultSuccess, Expected{FormatTga, 0, 9, 32, 0, OrientationBottomUp, 1, false, false}},
      {"largest image saturates imageBytes", header(10, 32, 65535, 65535), ResultSuccess,
       Expected{FormatTgaRle, 65535, 65535, 32, 2147483647, OrientationBottomUp, 1, true, false}},
      {"just fits an int32", header(2, 32, 65535, 8191), ResultSuccess,
       Expected{FormatTga, 65535, 8191, 32, 65535 * 4 * 8191, OrientationBottomUp, 1, false, false}},
      {"RLE color-mapped without the map type byte", header(9, 8).colorMapFields(0, 256, 24), ResultSuccess,
       Expected{FormatTgaRle, 3, 2, 8, 8, OrientationBottomUp, 0, true, false}},
      {"gray with a color map: palette order", header(3, 8).colorMapType(1).colorMapFields(0, 256, 24), ResultSuccess,
       Expected{FormatTga, 3, 2, 8, 8, OrientationBottomUp, 0, false, false}},
      {"gray with map fields but map type 0", header(3, 8).colorMapFields(0, 256, 24), ResultSuccess,
       Expected{FormatTga, 3, 2, 8, 8, OrientationBottomUp, 1, false, false}},
      {"24-bit with a color map: direct order", header(2, 24).colorMapType(1).colorMapFields(0, 4, 24), ResultSuccess,
       Expected{FormatTga, 3, 2, 24, 24, OrientationBottomUp, 1, false, false}},
      {"RLE gray 16-bit", header(11, 16), ResultSuccess, Expected{FormatTgaRle, 3, 2, 16, 16, OrientationBottomUp, 1, true, true}},
      {"descriptor 0x20: top-down", header(2, 24).descriptor(0x20), ResultSuccess,
       Expected{FormatTga, 3, 2, 24, 24, OrientationTopDown, 1, false, false}},
      {"descriptor 0x28: top-down, attribute bits ignored", header(2, 24).descriptor(0x28), ResultSuccess,
       Expected{FormatTga, 3, 2, 24, 24, OrientationTopDown, 1, false, false}},
      {"descriptor 0x10: bottom-right origin, bottom row first", header(2, 24).descriptor(0x10), ResultSuccess,
       Expected{FormatTga, 3, 2, 24, 24, OrientationBottomUp, 1, false, false}},
      {"descriptor 0x30: top-right origin, top row first", header(2, 24).descriptor(0x30), ResultSuccess,
       Expected{FormatTga, 3, 2, 24, 24, OrientationTopDown, 1, false, false}},
      {"descriptor 0x38 on RLE: top-down, attribute bits ignored", header(10, 32).descriptor(0x38), ResultSuccess,
       Expected{FormatTgaRle, 3, 2, 32, 24, OrientationTopDown, 1, true, false}},
      {"descriptor 0xE0: only bits 4 and 5 count", header(2, 24).descriptor(0xE0), ResultSuccess,
       Expected{FormatTga, 3, 2, 24, 24, OrientationTopDown, 1, false, false}},

      {"color map type 2 on true color", header(2, 24).colorMapType(2), ResultBadFormat, std::nullopt},
      {"color map type 2 on color-mapped", header(1, 8).colorMapType(2).colorMapFields(0, 2, 24), ResultBadFormat, std::nullopt},
      {"color map type 255 on RLE", header(10, 24).colorMapType(255), ResultBadFormat, std::nullopt},
      {"image type 0", header(0, 24), ResultBadFormat, std::nullopt},
      {"image type 4", header(4, 24), ResultBadFormat, std::nullopt},
      {"image type 8", header(8, 24), ResultBadFormat, std::nullopt},
      {"image type 12", header(12, 24), ResultBadFormat, std::nullopt},
      {"image type 255", header(255, 24), ResultBadFormat, std::nullopt},
      {"color-mapped at 16 bits", header(1, 16).colorMapType(1).colorMapFields(0, 2, 24), ResultBadFormat, std::nullopt},
      {"color-mapped without any map", header(1, 8), ResultBadFormat, std::nullopt},
      {"RLE color-mapped without any map", header(9, 8), ResultBadFormat, std::nullopt},
      {"true color at 15 bits passes validation, not the query", header(2, 15), ResultNotRecognized, std::nullopt},
      {"depth 0", header(2, 0), ResultNotRecognized, std::nullopt},
      {"depth 33", header(10, 33), ResultNotRecognized, std::nullopt},
      {"depth 255", header(3, 255), ResultNotRecognized, std::nullopt},
  };

  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Query q = query(dir.write("case.tga", c.file.bytes()));
    EXPECT_EQ(q.result, c.result) << "have " << resultName(q.result) << ", want " << resultName(c.result);
    // Rejected files end here, so neither the single fields nor the final file position is checked
    // for them.
    if (!c.fields) {
      const FileInfo untouched = sentinelInfo();
      EXPECT_EQ(std::memcmp(&q.info, &untouched, sizeof untouched), 0) << "a failed query wrote FileInfo";
      continue;
    }
    const Expected& e = *c.fields;
    EXPECT_EQ(q.info.format, e.format);
    EXPECT_EQ(q.info.width, e.width);
    EXPECT_EQ(q.info.height, e.height);
    EXPECT_EQ(q.info.bitsPerPixel, e.bitsPerPixel);
    EXPECT_EQ(q.info.imageBytes, e.imageBytes);
    EXPECT_EQ(q.info.orientation, e.orientation);
    EXPECT_EQ(q.info.colorOrder, e.colorOrder);
    // Comparing the whole value, not just the one bit, also catches a query that clears or
    // overwrites the host's other flags.
    EXPECT_EQ(q.info.flags, e.sixteenBitFlag ? (sentinelFlags | InfoFlagSixteenBit) : sentinelFlags);
    expectRunLength(q.info, e.runLength);
    EXPECT_EQ(q.positionAfter, 18) << "the query reads the 18 header bytes and nothing else";
  }
}

// Fewer than 18 bytes: not recognised, nothing written, whatever the bytes say.
TEST(InfoQuery, ShortFilesAreNotRecognized) {
  ScratchDir dir;
  const Bytes full = header(2, 24).bytes();
  // Each prefix comes from a header that is accepted at its full 18 bytes, so the missing bytes
  // are the only reason for rejection. Size 0 covers the empty file.
  for (std::size_t size = 0; size < 18; ++size) {
    SCOPED_TRACE(size);
    const Query q = query(dir.write("short.tga", Bytes(full.begin(), full.begin() + static_cast<long>(size))));
    EXPECT_EQ(q.result, ResultNotRecognized);
    const FileInfo untouched = sentinelInfo();
    EXPECT_EQ(std::memcmp(&q.info, &untouched, sizeof untouched), 0);
  }
}

// The header is always read from offset 0, wherever the host left its handle,
// and the query never reads past it (no check that the pixels are there).
TEST(InfoQuery, RewindsTheHostHandle) {
  ScratchDir dir;
  TgaBuilder file = header(2, 24, 640, 480);
  // The 40-byte image ID puts data behind the header, so a query that read on from offset 18 or 40
  // would meet 'x' bytes instead of the size fields.
  file.imageId(Bytes(40, 'x'));
  const std::string path = dir.write("rewind.tga", file.bytes());
  // The start positions cover the header's beginning, its inside, its last byte, the first byte
  // after it and points further on. All must give the same size and end at 18.
  for (int64_t start : {0, 1, 17, 18, 40, 1000}) {
    SCOPED_TRACE(start);
    const Query q = query(path, start);
    EXPECT_EQ(q.result, ResultSuccess);
    EXPECT_EQ(q.info.width, 640);
    EXPECT_EQ(q.info.height, 480);
    EXPECT_EQ(q.positionAfter, 18);
  }
}

// The query reads, and does not close, the host's handle; it allocates nothing.
TEST(InfoQuery, LeavesTheHandleOpenAndAllocatesNothing) {
  ScratchDir dir;
  const std::string path = dir.write("open.tga", header(2, 24).bytes());
  // Opened here instead of through query(), which closes its handle before returning and would
  // hide whether the module had closed it.
  const int32_t handle = fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  ASSERT_GE(handle, 0);
  // Counting starts after the test's own fileOpen and stops before its fileClose, so those two
  // calls cannot disturb the zero counts expected below.
  oravikCountCalls(1);
  oravikResetCallCounts();
  FileInfo info = sentinelInfo();
  InfoRequest request{handle, &info};
  EXPECT_EQ(module().info(&request), ResultSuccess);
  // The second query starts with the handle at 18, where the first one left it, so it succeeds
  // only if the module rewinds by itself.
  EXPECT_EQ(module().info(&request), ResultSuccess);
  EXPECT_EQ(oravikCallCount(ordinal::memAlloc), 0) << "memAlloc";
  EXPECT_EQ(oravikCallCount(ordinal::fileClose), 0) << "fileClose";
  EXPECT_EQ(oravikCallCount(ordinal::fileOpen), 0) << "fileOpen";
  EXPECT_EQ(oravikCallCount(ordinal::fileRead), 2) << "fileRead: one 18-byte read per query";
  oravikCountCalls(0);
  // Checked while the test still holds its handle, so exactly one file must be open; a handle
  // leaked by an earlier step would raise the number.
  EXPECT_EQ(oravikOpenFiles(), 1);
  EXPECT_EQ(fileClose(handle), 0);
}
