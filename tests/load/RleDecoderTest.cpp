// SPDX-License-Identifier: MIT
// The RLE packet decoder over real files: window sizes and fallbacks, every
// packet kind, packets across rows and across refills, truncated streams.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoadSupport.h"
#include "Ordinals.h"
#include "RleDecoder.h"
#include "TestFiles.h"
#include "TgaBuilder.h"
#include "oravik_test.h"

using loadtest::KernelFile;
using loadtest::RleStream;
using loadtest::splitRows;
using tgatest::Bytes;
using tgatest::patternBytes;
using tgatest::resultName;
using tgatest::ScratchDir;
namespace {

constexpr uint8_t kGuard = 0xCC;

std::vector<uint64_t> allocationsAsked() {
  std::vector<uint64_t> sizes;
  uint64_t bytes = 0;
  int32_t ok = 0;
  for (int32_t i = 0; oravikAllocationLog(i, &bytes, &ok) != 0; ++i) sizes.push_back(bytes);
  return sizes;
}

struct Decoder {
  Decoder(const std::string& path, uint32_t requested, int32_t pixelSize)
      : file(path), ready(tga::initRleDecoder(state, requested, pixelSize)) {}
  ~Decoder() {
    if (ready == 0) tga::releaseRleDecoder(state);
  }
  int32_t decode(uint8_t* destination, uint32_t pixels) {
    return tga::decodeRlePixels(state, file.handle(), destination, pixels);
  }
  KernelFile file;
  tga::RleDecoder state{};
  int32_t ready;
};

// Rows decoded in full, and the result of the call that stopped (0 when all went through).
struct Decoded {
  std::vector<Bytes> rows;
  int32_t stopped = 0;
};

Decoded decodeRows(const std::string& path, int pixelSize, uint32_t width, size_t rowCount,
                   uint32_t requested = 2048) {
  Decoder decoder(path, requested, pixelSize);
  EXPECT_EQ(decoder.ready, 0);
  Decoded out;
  const size_t rowBytes = width * static_cast<size_t>(pixelSize);
  for (size_t r = 0; r < rowCount; ++r) {
    Bytes row(rowBytes + 8, kGuard);
    const int32_t result = decoder.decode(row.data(), width);
    EXPECT_EQ(Bytes(row.end() - 8, row.end()), Bytes(8, kGuard)) << "row " << r << ": wrote past the row";
    if (result != 0) {
      out.stopped = result;
      break;
    }
    out.rows.emplace_back(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(rowBytes));
  }
  return out;
}

}  // namespace

TEST(RleDecoder, WindowSizeIsClamped) {
  ScratchDir dir;
  const std::string path = dir.write("s", {0x80, 1});
  struct Case {
    uint32_t requested, capacity;
  };
  const Case cases[] = {{0, 2048},       {100, 2048},     {2047, 2048},    {2048, 2048},
                        {5000, 5000},    {8192, 8192},    {8193, 8193},    {20000, 20000},
                        {65535, 65535},  {65536, 65536},  {65537, 65536},  {0xFFFFFFFFu, 65536}};  // -1 counts as huge
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "requested " << c.requested);
    oravikResetCallCounts();
    oravikCountCalls(1);
    Decoder d(path, c.requested, 3);
    oravikCountCalls(0);
    ASSERT_EQ(d.ready, 0);
    EXPECT_EQ(d.state.capacity, c.capacity);
    EXPECT_EQ(d.state.windowLength, c.capacity);
    EXPECT_EQ(d.state.readPosition, c.capacity + 1);  // empty: the first byte taken refills
    EXPECT_EQ(d.state.remaining, 0u);
    EXPECT_EQ(d.state.runFlag, 0);
    EXPECT_EQ(allocationsAsked(), std::vector<uint64_t>{c.capacity});
  }
}

TEST(RleDecoder, ShortOfMemoryTheWindowIsHalved) {
  ScratchDir dir;
  const std::string path = dir.write("s", {0x80, 1});
  for (auto [requested, capacity] : {std::pair<uint32_t, uint32_t>{8192, 4096}, {100, 1024}}) {
    oravikResetCallCounts();
    oravikCountCalls(1);
    oravikFailAllocation(1, OravikFailOnce);
    Decoder d(path, requested, 1);
    oravikCountCalls(0);
    ASSERT_EQ(d.ready, 0);
    EXPECT_EQ(d.state.capacity, capacity);
    EXPECT_EQ(allocationsAsked(), (std::vector<uint64_t>{capacity * 2, capacity}));
    uint8_t pixel = 0;
    EXPECT_EQ(d.decode(&pixel, 1), 0);
    EXPECT_EQ(pixel, 1);
  }
}

TEST(RleDecoder, NoWindowOfAtLeast128BytesIsOutOfMemory) {
  ScratchDir dir;
  const std::string path = dir.write("s", {0x80, 1});
  oravikResetCallCounts();
  oravikCountCalls(1);
  oravikFailAllocation(1, OravikFailForever);
  const int32_t before = oravikLiveBlocks();
  {
    Decoder d(path, 8192, 1);
    EXPECT_EQ(d.ready, ResultNoMemory) << resultName(d.ready);
    EXPECT_EQ(d.state.window, nullptr);
  }
  oravikCountCalls(0);
  EXPECT_EQ(oravikLiveBlocks(), before);
  EXPECT_EQ(allocationsAsked(), (std::vector<uint64_t>{8192, 4096, 2048, 1024, 512, 256, 128, 64}));
}

TEST(RleDecoder, ReleaseFreesTheWindowOnce) {
  ScratchDir dir;
  const std::string path = dir.write("s", {0x80, 1});
  KernelFile file(path);
  tga::RleDecoder decoder{};
  ASSERT_EQ(tga::initRleDecoder(decoder, 2048, 1), 0);
  oravikResetCallCounts();
  oravikCountCalls(1);
  tga::releaseRleDecoder(decoder);
  tga::releaseRleDecoder(decoder);
  oravikCountCalls(0);
  EXPECT_EQ(oravikCallCount(ordinal::memFree), 1);
  EXPECT_EQ(decoder.runFlag, -1);
}

TEST(RleDecoder, PacketTable) {
  struct Case {
    const char* name;
    RleStream stream;
    uint32_t width;
  };
  const Bytes values3 = patternBytes(9, 1);
  const Bytes raw128 = patternBytes(128, 2);
  const Case cases[] = {
      {"0x82: one 3-byte value three times", RleStream(3).run(3, {1, 2, 3}), 3},
      {"0x02: three values copied", RleStream(3).raw(values3), 3},
      {"0x80: a run of one", RleStream(3).run(1, {7, 8, 9}), 1},
      {"0x7F: a raw packet of 128", RleStream(1).raw(raw128), 128},
      {"0xFF: a run of 128", RleStream(1).run(128, {0x5E}), 128},
      {"run of 10 over rows of 4, then the next header", RleStream(2).run(10, {1, 2}).raw({3, 4, 5, 6}), 4},
      {"raw packet over rows of 4", RleStream(4).raw(patternBytes(24, 3)).run(2, {9, 9, 9, 9}), 4},
      {"run across several rows of one pixel", RleStream(1).run(5, {0x42}).raw({1, 2, 3}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.write("s", c.stream.bytes);
    const size_t rowBytes = c.width * static_cast<size_t>(c.stream.pixelSize);
    const std::vector<Bytes> want = splitRows(c.stream.pixels, rowBytes);
    const Decoded got = decodeRows(path, c.stream.pixelSize, c.width, want.size());
    EXPECT_EQ(got.stopped, 0) << resultName(got.stopped);
    EXPECT_EQ(got.rows, want);
  }
  // The header bytes themselves: the stream is written by hand, not by a helper that could share a mistake.
  EXPECT_EQ(RleStream(3).run(3, {1, 2, 3}).bytes, (Bytes{0x82, 1, 2, 3}));
  EXPECT_EQ(RleStream(1).raw(raw128).bytes[0], 0x7F);
  EXPECT_EQ(RleStream(1).run(128, {0}).bytes[0], 0xFF);
}

TEST(RleDecoder, PacketsAndPixelValuesStraddlingARefill) {
  // For every pixel size, the packets under test start 1, 2, ... bytes before
  // the end of the 2048-byte window and again before the next one: a header
  // byte last in the window, a run value split by the refill, raw values
  // split by it, and runs longer than a packet crossing rows.
  for (int p = 1; p <= 4; ++p) {
    for (size_t shift = 1; shift <= static_cast<size_t>(p) + 3; ++shift) {
      SCOPED_TRACE(testing::Message() << "pixel size " << p << ", packets start " << shift << " bytes before the edge");
      RleStream s(p);
      const Bytes v1 = patternBytes(static_cast<size_t>(p), 11);
      const Bytes v2 = patternBytes(static_cast<size_t>(p), 12);
      for (size_t edge : {2048u, 4096u}) {
        s.fillTo(edge - shift, static_cast<uint32_t>(edge));
        s.run(3, v1).raw(patternBytes(5 * static_cast<size_t>(p), 13)).run(128, v2).run(72, v1).raw(v2);
      }
      const uint32_t width = 7;
      const size_t short_ = width - s.pixelCount() % width;
      s.run(static_cast<int>(short_), v2);  // whole rows
      ScratchDir dir;
      const std::string path = dir.write("s", s.bytes);
      const std::vector<Bytes> want = splitRows(s.pixels, width * static_cast<size_t>(p));
      oravikResetCallCounts();
      oravikCountCalls(1);
      const Decoded got = decodeRows(path, p, width, want.size());
      oravikCountCalls(0);
      ASSERT_EQ(got.stopped, 0) << resultName(got.stopped);
      ASSERT_EQ(got.rows.size(), want.size());
      for (size_t r = 0; r < want.size(); ++r) ASSERT_EQ(got.rows[r], want[r]) << "row " << r;
      EXPECT_LE(oravikCallCount(ordinal::fileRead), static_cast<int64_t>(s.bytes.size() / 2048 + 1));
    }
  }
}

TEST(RleDecoder, LongMixedStreamsDecodeAlikeThroughEveryWindowSize) {
  for (int p = 1; p <= 4; ++p) {
    const uint32_t width = 37;
    const Bytes pixels = loadtest::pixelsWithRuns(width * 300, p, static_cast<uint32_t>(p));
    const Bytes stream = tgatest::packRle(pixels, p);
    ScratchDir dir;
    const std::string path = dir.write("s", stream);
    const std::vector<Bytes> want = splitRows(pixels, width * static_cast<size_t>(p));
    for (uint32_t window : {2048u, 2049u, 3001u, 4095u, 8192u}) {
      SCOPED_TRACE(testing::Message() << "pixel size " << p << ", window " << window);
      const Decoded got = decodeRows(path, p, width, want.size(), window);
      ASSERT_EQ(got.stopped, 0) << resultName(got.stopped);
      ASSERT_EQ(got.rows.size(), want.size());
      for (size_t r = 0; r < want.size(); ++r) ASSERT_EQ(got.rows[r], want[r]) << "row " << r;
    }
  }
}

TEST(RleDecoder, ReadsAWholeWindowBeforeDecodingAnything) {
  ScratchDir dir;
  RleStream s(1);
  s.fillTo(5000);
  const std::string path = dir.write("s", s.bytes);
  Decoder d(path, 3000, 1);
  uint8_t pixel = 0;
  ASSERT_EQ(d.decode(&pixel, 1), 0);
  EXPECT_EQ(d.file.position(), 3000);  // reads capacity bytes ahead, never byte by byte

  Decoder shortFile(dir.write("t", {0x80, 5}), 2048, 1);
  ASSERT_EQ(shortFile.decode(&pixel, 1), 0);
  EXPECT_EQ(pixel, 5);
  EXPECT_EQ(shortFile.file.position(), 2);
}

// A run's pixels are stored in place, and so is packet data of up to 16
// bytes (a raw packet of a few pixels, the part of one on either side of a
// window edge); a longer stretch of a raw packet is one memCopy.
TEST(RleDecoder, OneCopyPerLongRawStretchAndNoneForRunsOrShortData) {
  ScratchDir dir;
  RleStream s(3);
  // All in one window: a run, raw packets of 15, 3, 18 and 6 bytes.
  s.run(5, {1, 2, 3}).raw(patternBytes(15)).raw({7, 8, 9}).raw(patternBytes(18, 2)).raw(patternBytes(6, 3));
  s.fillTo(2048 - 2);
  const size_t firstEdge = s.pixelCount();
  s.raw(patternBytes(3 * 6, 4));  // header and one byte before the edge, the other 17 after it
  s.fillTo(2 * 2048 - 2);
  const size_t secondEdge = s.pixelCount();
  s.raw(patternBytes(3 * 5, 5));  // one byte before the next edge, 14 after it
  const std::string path = dir.write("s", s.bytes);
  Decoder d(path, 2048, 3);
  constexpr uint32_t kFirst = 5 + 5 + 1 + 6 + 2;
  Bytes out(3 * kFirst);
  oravikResetCallCounts();
  oravikCountCalls(1);
  ASSERT_EQ(d.decode(out.data(), kFirst), 0);
  EXPECT_EQ(oravikCallCount(ordinal::memCopy), 1) << "the 18 bytes only";
  EXPECT_EQ(out, Bytes(s.pixels.begin(), s.pixels.begin() + 3 * kFirst));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 15), (Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(oravikCallCount(ordinal::fileRead), 1);

  struct Edge {
    size_t start, pixels;
    Bytes bytes;
    int64_t copies;
  };
  const Edge edges[] = {{firstEdge, 6, patternBytes(18, 4), 1}, {secondEdge, 5, patternBytes(15, 5), 0}};
  size_t at = kFirst;
  for (const Edge& e : edges) {
    SCOPED_TRACE(testing::Message() << "raw packet of " << e.pixels << " pixels across a window edge");
    Bytes skip(3 * (e.start - at));
    ASSERT_EQ(d.decode(skip.data(), static_cast<uint32_t>(e.start - at)), 0);
    oravikResetCallCounts();
    Bytes edge(3 * e.pixels);
    ASSERT_EQ(d.decode(edge.data(), static_cast<uint32_t>(e.pixels)), 0);
    EXPECT_EQ(oravikCallCount(ordinal::memCopy), e.copies);
    EXPECT_EQ(oravikCallCount(ordinal::fileRead), 1);
    EXPECT_EQ(edge, e.bytes);
    at = e.start + e.pixels;
  }
  oravikCountCalls(0);
}

TEST(RleDecoder, TruncatedStreamsAreReadFailures) {
  // Each stream ends before the rows are complete. The rows before the cut
  // come out whole; the row it falls in is reported, never filled from bytes
  // the file did not bring.
  RleStream stale(1);
  stale.fillTo(2048);
  stale.raw(patternBytes(40, 3));
  Bytes staleBytes(stale.bytes.begin(), stale.bytes.begin() + 2048 + 3);  // cut 3 bytes into the second window
  struct Case {
    const char* name;
    Bytes stream;
    int pixelSize;
    uint32_t width;
    size_t rows;
    size_t whole;  // rows that decode before the failure
  };
  const Case cases[] = {
      {"empty stream", {}, 1, 4, 2, 0},
      {"inside raw values", {0x03, 1, 2}, 1, 4, 1, 0},
      {"after a run header", {0x83}, 3, 4, 1, 0},
      {"inside a run value", {0x83, 1, 2}, 3, 4, 1, 0},
      {"at a packet boundary, row short", {0x81, 1}, 1, 4, 1, 0},
      {"after one whole row", {0x83, 1, 0x01, 2, 3}, 1, 4, 3, 1},
      {"run across rows, then nothing", {0x85, 9}, 1, 4, 3, 1},
      {"a few bytes into the second window", staleBytes, 1, 8, 2048 / 8 + 10, (stale.pixelCount() - 40 + 2) / 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const Decoded got = decodeRows(dir.write("s", c.stream), c.pixelSize, c.width, c.rows);
    EXPECT_EQ(got.stopped, ResultReadFailed) << resultName(got.stopped);
    EXPECT_EQ(got.rows.size(), c.whole);
  }
}

TEST(RleDecoder, CompleteStreamsEndingOnAWindowEdgeAreNotTruncated) {
  // The stream's last byte is the last byte of a window fill, so the next
  // refill finds the end of the file. A run still under way needs no byte
  // and must finish; a stream whose rows end there must simply stop.
  for (int p : {1, 3}) {
    SCOPED_TRACE(testing::Message() << "pixel size " << p);
    const Bytes v = patternBytes(static_cast<size_t>(p), 21);
    RleStream runLast(p);
    runLast.fillTo(2048 - 1 - static_cast<size_t>(p)).run(8, v);
    RleStream rawLast(p);
    rawLast.fillTo(2048);
    for (const RleStream* s : {&runLast, &rawLast}) {
      ScratchDir dir;
      Decoder d(dir.write("s", s->bytes), 2048, p);
      const uint32_t total = static_cast<uint32_t>(s->pixelCount());
      Bytes out(total * static_cast<size_t>(p));
      // The last call starts with the window used up and the run half done.
      ASSERT_EQ(d.decode(out.data(), total - 4), 0);
      ASSERT_EQ(d.decode(out.data() + (total - 4) * static_cast<size_t>(p), 4), 0);
      EXPECT_EQ(out, s->pixels);
    }
  }
  // A trailer after the last needed packet is not decoded: it may hold anything.
  ScratchDir dir;
  Bytes stream = {0x83, 7};
  stream.insert(stream.end(), 30, 0xFF);
  const Decoded got = decodeRows(dir.write("s", stream), 1, 2, 2);
  EXPECT_EQ(got.stopped, 0);
  EXPECT_EQ(got.rows, (std::vector<Bytes>{{7, 7}, {7, 7}}));
}

namespace {

// A plain reference for the differential test below: pixels made of
// stretches of 1 to 300 pixels, each one value repeated or noise, and a
// packet stream for them chosen at random among the valid ones (runs cut
// anywhere, also into runs of one; raw packets over equal pixels too;
// packets crossing rows freely).
struct Reference {
  Bytes pixels;
  Bytes stream;
};

Reference referenceStream(std::mt19937& random, size_t pixelCount, size_t pixelBytes) {
  Reference ref;
  auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  while (ref.pixels.size() < pixelCount * pixelBytes) {
    const size_t length = std::min(1 + below(300), pixelCount - ref.pixels.size() / pixelBytes);
    Bytes value(pixelBytes);
    for (auto& byte : value) byte = static_cast<uint8_t>(below(4));  // few values: neighbours often equal
    const bool repeated = below(3) != 0;
    for (size_t i = 0; i < length; ++i) {
      for (size_t b = 0; b < pixelBytes; ++b) ref.pixels.push_back(repeated ? value[b] : static_cast<uint8_t>(below(256)));
    }
  }
  auto pixel = [&](size_t i) { return ref.pixels.begin() + static_cast<std::ptrdiff_t>(i * pixelBytes); };
  size_t at = 0;
  while (at < pixelCount) {
    size_t same = 1;
    while (at + same < pixelCount && same < 128 && std::equal(pixel(at), pixel(at) + static_cast<std::ptrdiff_t>(pixelBytes), pixel(at + same))) ++same;
    if (same > 1 || below(4) == 0) {
      const size_t count = same > 1 && below(4) != 0 ? same : 1 + below(same);
      ref.stream.push_back(static_cast<uint8_t>(0x80 | (count - 1)));
      ref.stream.insert(ref.stream.end(), pixel(at), pixel(at) + static_cast<std::ptrdiff_t>(pixelBytes));
      at += count;
    } else {
      const size_t count = 1 + below(std::min<size_t>(128, pixelCount - at));
      ref.stream.push_back(static_cast<uint8_t>(count - 1));
      ref.stream.insert(ref.stream.end(), pixel(at), pixel(at + count));
      at += count;
    }
  }
  return ref;
}

}  // namespace

// The decoder against the reference: random images at every pixel size,
// rows of random widths, through windows from the smallest (128 bytes, when
// the larger ones cannot be had) to the largest, on either side of the
// powers of two, give the reference's bytes.
TEST(RleDecoder, DecodesRandomStreamsAsAPlainReferenceAtEveryWindowSize) {
  std::mt19937 random(20261224);
  for (size_t pixelBytes = 1; pixelBytes <= 4; ++pixelBytes) {
    for (int image = 0; image < 3; ++image) {
      const uint32_t width = 1 + static_cast<uint32_t>(random() % 700);
      const size_t rows = 40000 / width + 1;  // streams beyond the largest window
      const Reference ref = referenceStream(random, width * rows, pixelBytes);
      ScratchDir dir;
      const std::string path = dir.write("s", ref.stream);
      const std::vector<Bytes> want = splitRows(ref.pixels, width * pixelBytes);
      // Windows below 2048 bytes come only from the halving when allocations
      // fail: a request of window x 2^k, k failures.
      for (uint32_t window : {128u, 129u, 256u, 512u, 1000u, 1024u, 2048u, 3001u, 4096u, 5000u, 8191u, 8192u, 8193u,
                              16384u, 65535u, 65536u}) {
        SCOPED_TRACE(testing::Message() << "pixel size " << pixelBytes << ", width " << width << ", window " << window);
        int failures = 0;
        uint32_t requested = window;
        for (; requested < 2048; requested *= 2) ++failures;
        if (failures > 0) oravikFailAllocations(1, failures);
        Decoder d(path, requested, static_cast<int32_t>(pixelBytes));
        oravikResetFaults();
        ASSERT_EQ(d.ready, 0);
        ASSERT_EQ(d.state.capacity, window);
        for (size_t r = 0; r < want.size(); ++r) {
          Bytes row(want[r].size() + 8, kGuard);
          ASSERT_EQ(d.decode(row.data(), width), 0) << "row " << r;
          ASSERT_EQ(Bytes(row.begin(), row.end() - 8), want[r]) << "row " << r;
          ASSERT_EQ(Bytes(row.end() - 8, row.end()), Bytes(8, kGuard)) << "row " << r << ": wrote past the row";
        }
      }
    }
  }
}
