// SPDX-License-Identifier: MIT
// The RLE packet encoder on its own, over the real kernel library: packed
// bytes, call pattern and failures.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Ordinals.h"
#include "RleEncoder.h"
#include "RlePackets.h"
#include "TestFiles.h"
#include "TgaBuilder.h"
#include "kernel_services.h"
#include "oravik_test.h"

using tgatest::decodeRow;
using tgatest::packByRule;
using tgatest::Bytes;
using tgatest::readFile;
using tgatest::resultName;
using tgatest::ScratchDir;
namespace {

struct Encoded {
  std::int32_t result;
  Bytes file;  // what reached the file
};

// Encodes one row into a fresh file. The output buffer is exactly the
// documented worst case, so an encoder that writes more trips AddressSanitizer.
Encoded encode(const Bytes& row, int bitsPerPixel) {
  ScratchDir dir;
  const std::string path = dir.file("row.rle");
  const int32_t file = fileOpen(path.c_str(), ORAVIK_OPEN_READ_WRITE | ORAVIK_OPEN_CREATE, ORAVIK_PERMISSION_WRITE);
  EXPECT_GE(file, 0);
  const auto rowBytes = static_cast<std::uint32_t>(row.size());
  std::vector<std::uint8_t> output(tga::packedRowLimit(rowBytes, bitsPerPixel));
  const std::int32_t result = tga::encodeRleRow(file, row.data(), rowBytes, bitsPerPixel, output.data());
  fileClose(file);
  return {result, readFile(path)};
}

Bytes letters(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes repeat(std::size_t count, std::uint8_t value) { return Bytes(count, value); }
// count one-byte pixels, no two adjacent equal: 1, 2, ..., 250, 1, 2, ...
Bytes distinct(std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i % 250 + 1);
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}
Bytes raw(const Bytes& pixels, std::size_t from, std::size_t to) {  // one raw packet of one-byte pixels [from, to)
  return cat({Bytes{static_cast<std::uint8_t>(to - from - 1)}, slice(pixels, from, to)});
}

// The raw packets of more than one pixel in a packed row.
int64_t rawPackets(const Bytes& packed, std::size_t pixelBytes) {
  int64_t count = 0;
  for (std::size_t pos = 0; pos < packed.size();) {
    const std::uint8_t header = packed[pos++];
    if ((header & 0x80) != 0) {
      pos += pixelBytes;
    } else {
      if (header != 0) ++count;
      pos += ((header & 0x7Fu) + 1) * pixelBytes;
    }
  }
  return count;
}

struct EncodeCase {
  const char* name;
  int bitsPerPixel;
  Bytes row;
  Bytes packed;
};

}  // namespace

// The worked examples, byte for byte, and the limits around them.
TEST(RleEncoder, PacksRowsByteForByte) {
  const Bytes d128 = distinct(128), d130 = distinct(130), d300 = distinct(300);
  const Bytes p = {1, 2, 3, 4}, q = {5, 6, 7, 8};
  const EncodeCase cases[] = {
      {"A A A B", 8, letters("AAAB"), {0x82, 'A', 0x00, 'B'}},
      {"A B C", 8, letters("ABC"), {0x01, 'A', 'B', 0x00, 'C'}},
      {"A B C D", 8, letters("ABCD"), {0x02, 'A', 'B', 'C', 0x00, 'D'}},
      {"A B B C", 8, letters("ABBC"), {0x00, 'A', 0x81, 'B', 0x00, 'C'}},
      {"A B B B", 8, letters("ABBB"), {0x00, 'A', 0x82, 'B'}},
      {"A A B A", 8, letters("AABA"), {0x81, 'A', 0x00, 'B', 0x00, 'A'}},
      {"A A B C C", 8, letters("AABCC"), {0x81, 'A', 0x00, 'B', 0x81, 'C'}},
      {"A B C C C D E", 8, letters("ABCCCDE"), {0x01, 'A', 'B', 0x82, 'C', 0x00, 'D', 0x00, 'E'}},
      {"A A B B", 8, letters("AABB"), {0x81, 'A', 0x81, 'B'}},
      {"A B", 8, letters("AB"), {0x00, 'A', 0x00, 'B'}},
      {"A", 8, letters("A"), {0x00, 'A'}},
      {"128 x A", 8, repeat(128, 'A'), {0xFF, 'A'}},
      {"129 x A", 8, repeat(129, 'A'), {0xFF, 'A', 0x80, 'A'}},
      {"256 x A", 8, repeat(256, 'A'), {0xFF, 'A', 0xFF, 'A'}},
      {"257 x A", 8, repeat(257, 'A'), {0xFF, 'A', 0xFF, 'A', 0x80, 'A'}},
      {"300 x A", 8, repeat(300, 'A'), {0xFF, 'A', 0xFF, 'A', 0xAB, 'A'}},
      {"128 distinct", 8, d128, cat({raw(d128, 0, 127), raw(d128, 127, 128)})},
      {"130 distinct", 8, d130, cat({raw(d130, 0, 128), raw(d130, 128, 129), raw(d130, 129, 130)})},
      {"300 distinct", 8, d300,
       cat({raw(d300, 0, 128), raw(d300, 128, 256), raw(d300, 256, 299), raw(d300, 299, 300)})},
      {"P P Q Q at 32 bits", 32, cat({p, p, q, q}), {0x81, 1, 2, 3, 4, 0x81, 5, 6, 7, 8}},
      {"7 bytes at 24 bits: two pixels, the seventh byte dropped", 24, {1, 2, 3, 4, 5, 6, 7},
       {0x00, 1, 2, 3, 0x00, 4, 5, 6}},
      {"a run of one 16-bit pixel value, bytes compared as a whole", 16, {9, 1, 9, 2, 9, 2},
       {0x00, 9, 1, 0x81, 9, 2}},
      {"two different 24-bit pixels: the worst case, 2 x (e + 1)", 24, {1, 2, 3, 1, 2, 4},
       {0x00, 1, 2, 3, 0x00, 1, 2, 4}},
      {"an empty row", 24, {}, {}},
      {"less than one pixel", 32, {1, 2, 3}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded e = encode(c.row, c.bitsPerPixel);
    EXPECT_EQ(e.result, ResultSuccess) << resultName(e.result);
    EXPECT_EQ(e.file, c.packed);
  }
}

// Rows of every depth and many lengths, with runs and raw stretches of all
// sizes: the bytes are those of the packing rule, they stay within the
// worst case, and decoding them ends exactly at the row's last pixel.
TEST(RleEncoder, FollowsThePackingRuleOnVariedRows) {
  std::uint32_t seed = 7;
  for (int bitsPerPixel : {8, 16, 24, 32}) {
    const std::size_t e = static_cast<std::size_t>(bitsPerPixel / 8);
    for (std::size_t pixels : {2u, 3u, 5u, 17u, 127u, 128u, 129u, 130u, 255u, 256u, 257u, 400u}) {
      for (int shape = 0; shape < 4; ++shape) {
        // Few distinct values make runs; shape picks how long they tend to be.
        const Bytes noise = tgatest::patternBytes(pixels, ++seed);
        Bytes row;
        std::uint8_t value = 0;
        for (std::size_t i = 0; i < pixels; ++i) {
          const unsigned change = shape == 0 ? 1u : shape == 1 ? 2u : shape == 2 ? 8u : 64u;
          if (noise[i] % change == 0) value = static_cast<std::uint8_t>(noise[i] % 3);
          for (std::size_t b = 0; b < e; ++b) row.push_back(b + 1 == e ? value : static_cast<std::uint8_t>(0x10 + b));
        }
        SCOPED_TRACE(testing::Message() << bitsPerPixel << " bits, " << pixels << " pixels, shape " << shape);
        const Encoded encoded = encode(row, bitsPerPixel);
        ASSERT_EQ(encoded.result, ResultSuccess);
        EXPECT_EQ(encoded.file, packByRule(row, e));
        EXPECT_LE(encoded.file.size(), pixels * (e + 1));
        std::size_t pos = 0;
        std::string why;
        const auto decoded = decodeRow(encoded.file, pos, pixels, e, &why);
        ASSERT_TRUE(decoded.has_value()) << why;
        EXPECT_EQ(*decoded, row);
        EXPECT_EQ(pos, encoded.file.size()) << "bytes left after the row's last pixel";
      }
    }
  }
}

// Three small allocations in a fixed order, one write per row (also an
// empty one), everything released. Pixels are compared in place, and the
// pixels of each raw packet of more than one move in one memCopy.
TEST(RleEncoder, CallPattern) {
  struct Case {
    int bitsPerPixel;
    std::uint32_t rowBytes;
  };
  for (const Case c : {Case{8, 9}, Case{16, 10}, Case{24, 15}, Case{32, 400}, Case{24, 7}, Case{24, 0}, Case{8, 1}}) {
    SCOPED_TRACE(testing::Message() << c.bitsPerPixel << " bits, " << c.rowBytes << " bytes");
    const std::uint32_t e = static_cast<std::uint32_t>(c.bitsPerPixel / 8);
    const std::uint32_t n = c.rowBytes / e;
    const Bytes row = tgatest::patternBytes(c.rowBytes, c.rowBytes);
    oravikCountCalls(1);
    oravikResetCallCounts();
    const Encoded encoded = encode(row, c.bitsPerPixel);
    const int64_t allocs = oravikCallCount(ordinal::memAlloc), frees = oravikCallCount(ordinal::memFree);
    const int64_t compares = oravikCallCount(ordinal::memCompare), writes = oravikCallCount(ordinal::fileWrite);
    const int64_t copies = oravikCallCount(ordinal::memCopy);
    oravikCountCalls(0);
    ASSERT_EQ(encoded.result, ResultSuccess);
    EXPECT_EQ(allocs, 3);
    EXPECT_EQ(frees, 3);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(compares, 0);
    EXPECT_EQ(copies, rawPackets(encoded.file, e));
    EXPECT_EQ(encoded.file, packByRule(slice(row, 0, n * e), e));
    const std::uint64_t want[] = {e, e, c.rowBytes};
    for (int i = 0; i < 3; ++i) {
      std::uint64_t bytes = 0;
      int32_t ok = 0;
      ASSERT_EQ(oravikAllocationLog(i, &bytes, &ok), 1);
      EXPECT_EQ(bytes, want[i]) << "allocation " << i << ": previous pixel, current pixel, staging";
    }
  }
}

// A buffer that cannot be had: nothing written, nothing held. A short write
// of the packed row: ResultWriteFailed, nothing held. The shared test main
// checks that no block stays live.
TEST(RleEncoder, Failures) {
  const Bytes row = letters("AABCDDDE");
  for (int nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(testing::Message() << "allocation " << nth << " fails");
    oravikFailAllocation(nth, OravikFailOnce);
    const Encoded e = encode(row, 8);
    EXPECT_TRUE(oravikFaultTriggered());
    oravikResetFaults();
    EXPECT_EQ(e.result, ResultNoMemory) << resultName(e.result);
    EXPECT_TRUE(e.file.empty());
  }
  for (int accepted : {0, 1, 8}) {
    SCOPED_TRACE(testing::Message() << "the write takes " << accepted << " bytes");
    oravikShortenWrite(1, accepted, OravikFailOnce);
    const Encoded e = encode(row, 8);
    oravikResetFaults();
    EXPECT_EQ(e.result, ResultWriteFailed) << resultName(e.result);
  }
}

namespace {

// The packing rule as a plain reference: one pass with a previous pixel, a
// run count and the raw pixels staged until the run after them ends.
Bytes referencePack(const Bytes& row, std::size_t pixelBytes) {
  const std::size_t pixels = row.size() / pixelBytes;
  Bytes out;
  auto pixel = [&](std::size_t i) { return Bytes(row.begin() + static_cast<std::ptrdiff_t>(i * pixelBytes), row.begin() + static_cast<std::ptrdiff_t>((i + 1) * pixelBytes)); };
  auto putRaw = [&](const std::vector<Bytes>& staged) {
    for (std::size_t done = 0; done < staged.size(); done += 128) {
      const std::size_t count = std::min<std::size_t>(128, staged.size() - done);
      out.push_back(static_cast<std::uint8_t>(count - 1));
      for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), staged[done + i].begin(), staged[done + i].end());
    }
  };
  auto putRun = [&](const Bytes& value, std::size_t count) {
    for (std::size_t done = 0; done < count; done += 128) {
      out.push_back(static_cast<std::uint8_t>(0x80 | (std::min<std::size_t>(128, count - done) - 1)));
      out.insert(out.end(), value.begin(), value.end());
    }
  };
  if (pixels == 0) return out;
  std::vector<Bytes> staged;
  Bytes previous = pixel(0);
  std::size_t run = 0;
  for (std::size_t i = 1; i < pixels; ++i) {
    const Bytes current = pixel(i);
    if (current == previous) {
      ++run;
      continue;
    }
    if (run > 0) {
      putRaw(staged);
      putRun(previous, run + 1);
      staged.clear();
      run = 0;
    } else {
      staged.push_back(previous);
    }
    previous = current;
  }
  putRaw(staged);
  if (run > 0) {
    putRun(previous, run + 1);
  } else {
    putRaw({previous});
  }
  return out;
}

}  // namespace

// The encoder against the reference over many random rows: stretches of 1
// to 300 pixels, each one value repeated or noise over few values (so that
// short runs also form by chance), at every depth, with a stray byte after
// the last whole pixel now and then. Same bytes, and they decode back.
TEST(RleEncoder, PacksRandomRowsAsAPlainReference) {
  std::mt19937 random(1224);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int bitsPerPixel : {8, 16, 24, 32}) {
    const std::size_t pixelBytes = static_cast<std::size_t>(bitsPerPixel / 8);
    for (int trial = 0; trial < 150; ++trial) {
      const std::size_t pixels = 1 + below(trial < 100 ? 300 : 5000);
      Bytes row;
      while (row.size() < pixels * pixelBytes) {
        const std::size_t length = std::min(1 + below(300), pixels - row.size() / pixelBytes);
        Bytes value(pixelBytes);
        for (auto& byte : value) byte = static_cast<std::uint8_t>(below(3));
        const bool repeated = below(2) != 0;
        for (std::size_t i = 0; i < length; ++i) {
          for (std::size_t b = 0; b < pixelBytes; ++b) row.push_back(repeated ? value[b] : static_cast<std::uint8_t>(below(3)));
        }
      }
      const Bytes whole = row;
      if (pixelBytes > 1 && below(4) == 0) row.push_back(0xEE);
      SCOPED_TRACE(testing::Message() << bitsPerPixel << " bits, trial " << trial << ", " << pixels << " pixels");
      const Encoded encoded = encode(row, bitsPerPixel);
      ASSERT_EQ(encoded.result, ResultSuccess) << resultName(encoded.result);
      ASSERT_EQ(encoded.file, referencePack(whole, pixelBytes));
      std::size_t pos = 0;
      const auto decoded = decodeRow(encoded.file, pos, pixels, pixelBytes);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(*decoded, whole);
    }
  }
}
