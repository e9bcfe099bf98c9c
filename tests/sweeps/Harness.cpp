// SPDX-License-Identifier: MIT
#include "Harness.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "RecordingHost.h"
#include "oravik_test.h"

namespace tgasweep {

using tgatest::appendRaw;
using tgatest::appendRun;
using tgatest::patternBytes;
using tgatest::TgaBuilder;

namespace {

// Packets for a 4 x 3 image that cross both row boundaries: a run of 3, a raw
// packet of 3 (into row 1), a run of 5 (into row 2) and a raw packet of 1.
Bytes crossingPackets(int pixelBytes, std::uint32_t seed) {
  // The counts add up to 3 + 3 + 5 + 1 = 12 pixels, exactly 4 x 3. A change that leaves the
  // packets short of 12 makes makeFixture throw when it walks them.
  const auto n = static_cast<std::size_t>(pixelBytes);
  Bytes out;
  appendRun(out, 3, patternBytes(n, seed).data(), n);
  appendRaw(out, 3, patternBytes(3 * n, seed + 2));
  appendRun(out, 5, patternBytes(n, seed + 1).data(), n);
  appendRaw(out, 1, patternBytes(n, seed + 3));
  return out;
}

}  // namespace

// The expected rows and offsets come from the builder's header fields and pixel bytes, never from
// the module, so a sweep compares two independent readings of the same file.
LoadFixture makeFixture(std::string name, const TgaBuilder& tga) {
  LoadFixture f;
  f.name = std::move(name);
  f.file = tga.bytes();
  const auto& h = tga.header;
  f.width = h[12] | (h[13] << 8);
  f.height = h[14] | (h[15] << 8);
  const int depth = h[16];
  // Rounds a depth up to whole bytes: 16 bits give (16 + 7) / 8 = 2 and 24 bits give 3.
  f.pixelBytes = (depth + 7) / 8;
  f.compressed = h[2] > 8;
  f.idEnd = 18 + tga.id.size();
  f.pixelStart = tga.pixelOffset();
  const int length = h[5] | (h[6] << 8);
  // Types 1 and 9 count as mapped by their length alone, whatever the color map type byte says;
  // other types need that byte to be 1. The depth then decides whether the map is read: three
  // entries in a 16-bit image give false, two in an 8-bit gray image give true.
  const bool hasColorMap = h[1] == 1 || ((h[2] == 1 || h[2] == 9) && length != 0);
  f.colorMapRead = hasColorMap && length > 0 && depth <= 8;

  const std::size_t rowBytes = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.pixelBytes);
  // One reader serves all rows, because a packet may start in one row and end in the next. A new
  // reader per row would lose the rest of that packet.
  tgatest::RleReader packets;
  for (int r = 0; r < f.height; ++r) {
    Bytes row;
    if (f.compressed) {
      for (int x = 0; x < f.width; ++x) {
        if (!packets.next(tga.pixels.data(), tga.pixels.size(), static_cast<std::size_t>(f.pixelBytes), row)) {
          throw std::logic_error("fixture packets end early: " + f.name);
        }
      }
      // With 1-byte pixels, crossingPackets makes row 0 need 4 bytes: the run's 2, then the raw
      // packet's header and first pixel. Row 1 needs 8, which takes in the whole run of 5, and row
      // 2 needs 10.
      f.rowNeeds.push_back(f.pixelStart + packets.pos);
    } else {
      const std::size_t at = static_cast<std::size_t>(r) * rowBytes;
      row.assign(tga.pixels.begin() + static_cast<std::ptrdiff_t>(at),
                 tga.pixels.begin() + static_cast<std::ptrdiff_t>(at + rowBytes));
      f.rowNeeds.push_back(f.pixelStart + at + rowBytes);
    }
    f.rows.push_back(std::move(row));
  }
  return f;
}

std::vector<LoadFixture> loadFixtures() {
  std::vector<LoadFixture> f;
  const Bytes id = patternBytes(5, 90);
  // Each fixture, and where asked the same again with an image ID before the rest.
  auto add = [&f, &id](const std::string& name, const TgaBuilder& tga, bool alsoWithId = false) {
    f.push_back(makeFixture(name, tga));
    // The ID goes into a copy of the builder, so the caller's one stays without an ID and can
    // serve as the base of a later fixture. The 5 ID bytes move idEnd from 18 to 23.
    if (alsoWithId) f.push_back(makeFixture(name + "-id", TgaBuilder(tga).imageId(id)));
  };

  // The map has 4 entries of 3 bytes, hence 12 pattern bytes, and the indices stay within 0 to 3.
  auto type1 = TgaBuilder().imageType(1).colorMapType(1).colorMapFields(0, 4, 24).size(4, 3).depth(8)
                   .withColorMap(patternBytes(12, 1)).withPixels({0, 1, 2, 3, 3, 2, 1, 0, 2, 2, 1, 1});
  add("type1-cmap24", type1, true);

  auto type2 = TgaBuilder().imageType(2).size(4, 3).depth(24).withPixels(patternBytes(36, 2));
  add("type2-24", type2, true);
  add("type2-16-skipped-cmap", TgaBuilder().imageType(2).colorMapType(1).colorMapFields(0, 3, 24).size(4, 3).depth(16)
                                   .withColorMap(patternBytes(9, 3)).withPixels(patternBytes(24, 4)));
  add("type2-32-topdown", TgaBuilder().imageType(2).size(4, 3).depth(32).topDown().withPixels(patternBytes(48, 5)));

  auto type3 = TgaBuilder().imageType(3).size(4, 3).depth(8).withPixels(patternBytes(12, 6));
  add("type3-8", type3, true);
  add("type3-8-cmap16", TgaBuilder(type3).colorMapType(1).colorMapFields(0, 2, 16).withColorMap(patternBytes(4, 7)));

  auto type9 = TgaBuilder().imageType(9).colorMapType(1).colorMapFields(1, 3, 16).size(4, 3).depth(8)
                   .withColorMap(patternBytes(6, 8)).withPixels(crossingPackets(1, 9));
  add("type9-cmap16", type9, true);

  auto type10 = TgaBuilder().imageType(10).size(4, 3).depth(24).withPixels(crossingPackets(3, 10));
  add("type10-24", type10, true);
  add("type10-32-skipped-cmap", TgaBuilder().imageType(10).colorMapType(1).colorMapFields(0, 2, 32).size(4, 3).depth(32)
                                    .withColorMap(patternBytes(8, 11)).withPixels(crossingPackets(4, 12)));
  // The 26 trailing bytes belong to no row, so rowNeeds ends before them and a file cut inside
  // them still holds every row.
  add("type10-16-footer", TgaBuilder().imageType(10).size(4, 3).depth(16).topDown().withPixels(crossingPackets(2, 13))
                              .withTrailer(patternBytes(26, 14)));

  auto type11 = TgaBuilder().imageType(11).size(4, 3).depth(8).withPixels(crossingPackets(1, 15));
  add("type11-8", type11, true);
  // A gray image may carry a color map; at 8 bits it is read, then the ramp replaces it.
  add("type11-8-cmap24", TgaBuilder(type11).colorMapType(1).colorMapFields(0, 3, 24).withColorMap(patternBytes(9, 17)));

  // The packet pixel count must equal the image: 60 x 40 = 2400.
  add("type10-24-long",
      TgaBuilder().imageType(10).size(60, 40).depth(24).withPixels(tgatest::mixedPackets(2400, 3, 16, 23, 3)));
  return f;
}

namespace {

std::string joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const auto& p : problems) out += (out.empty() ? "" : "; ") + p;
  return out;
}

}  // namespace

LoadOutcome load(const std::string& path, std::size_t rowBytes, const LoadOptions& options) {
  // Each load gets a new host, so rows, flags and problems from an earlier call cannot leak into
  // this outcome.
  tgatest::LoadHost host;
  host.bitmap = BitmapDescriptor{};
  host.bitmap.width = options.bitmapWidth;
  host.bitmap.bitsPerPixel = options.bitmapDepth;
  host.rowBytes = rowBytes;
  host.stopAtCall = options.stopAt;
  host.stopWith = options.stopValue;
  LoadOutcome out;
  out.result = host.load(path, options.bufferSize, options.firstRow, options.rowCount);
  out.rows = std::move(host.rows);
  out.flags = std::move(host.flags);
  out.indices = std::move(host.indices);
  out.bitmap = host.bitmap;
  out.problems = joined(host.problems);
  return out;
}

// The shape follows (y + seed) % 3, so any three consecutive rows take each shape once. With seed
// 1, rows 0, 1 and 2 are all different, one color, and pairs.
Bytes SaveJob::sourceRow(std::int32_t y) const {
  // Three row shapes: A A B C C..., A B C D E..., and one color throughout.
  const int e = depth / 8;
  Bytes row;
  for (int x = 0; x < width; ++x) {
    int letter = 0;
    switch ((y + static_cast<int>(seed)) % 3) {
      case 0: {
        constexpr int kShape[5] = {0, 0, 1, 2, 2};
        letter = kShape[x % 5] + (x / 5) * 3;
        break;
      }
      case 1: letter = x; break;
      default: letter = 0; break;
    }
    for (int b = 0; b < e; ++b) {
      // The sum is cut to 8 bits. Letter 1 in row 2 with seed 1 gives 37 + 22 + 1 = 60 for its
      // first byte and 65 for the second.
      row.push_back(static_cast<std::uint8_t>(letter * 37 + y * 11 + static_cast<int>(seed) + b * 5));
    }
  }
  return row;
}

std::vector<Bytes> SaveJob::fileRows() const {
  std::vector<Bytes> rows;
  // The file's first row is the bottom one. A top-down source of height 3 therefore hands over row
  // 2 for k = 0, while a bottom-up source hands over row 0.
  for (int k = 0; k < height; ++k) rows.push_back(sourceRow(topDownSource ? height - 1 - k : k));
  return rows;
}

PaletteSource SaveJob::palette() const {
  PaletteSource p{};
  for (int i = 0; i < 256; ++i) {
    // Each channel follows its own formula, so swapped channels show up: entry 2 with seed 1 is 2,
    // 253, 7, 0x77.
    p.entries[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                    static_cast<std::uint8_t>(i * 3 + static_cast<int>(seed)), 0x77};
  }
  return p;
}

std::vector<SaveJob> saveJobs() {
  std::vector<SaveJob> jobs;
  std::uint32_t seed = 1;
  for (const std::int32_t depth : {8, 16, 24, 32}) {
    for (const bool rle : {false, true}) {
      for (const bool topDown : {false, true}) {
        SaveJob job;
        job.name = std::to_string(depth) + (rle ? "-rle" : "-raw") + (topDown ? "-topdown" : "-bottomup");
        job.depth = depth;
        job.rle = rle;
        job.topDownSource = topDown;
        // Seeds run from 1 to 16 over the 4 x 2 x 2 jobs, so each job has its own pixel values.
        job.seed = seed++;
        jobs.push_back(job);
      }
    }
  }
  return jobs;
}

SaveOutcome save(const std::string& path, const SaveJob& job, int stopAtFetch, std::int32_t stopValue) {
  tgatest::SaveHost host(job.width, job.height, job.depth, job.topDownSource ? OrientationTopDown : OrientationBottomUp);
  host.palette = job.palette();
  host.beginResult = ResultSuccess;
  host.endResult = ResultSuccess;
  host.fill = [&job](std::int32_t row, std::uint8_t* buffer, std::size_t) {
    const Bytes bytes = job.sourceRow(row);
    std::memcpy(buffer, bytes.data(), bytes.size());
  };
  // stopAtFetch counts from 0 and the host from 1. The default -1 becomes 0, which stands for no
  // failing fetch.
  host.failFetchNumber = stopAtFetch + 1;
  host.failFetchResult = stopValue;
  SaveOutcome out;
  out.result = host.save(path, job.depth, job.rle ? FormatTgaRle : FormatTga);
  out.beginCalls = host.count(tgatest::SaveEvent::Begin);
  out.fetchCalls = host.count(tgatest::SaveEvent::Fetch);
  out.endCalls = host.count(tgatest::SaveEvent::End);
  for (const auto& e : host.events) {
    // Without an End event the field keeps its -1, which differs from a count of 0 open files.
    if (e.kind == tgatest::SaveEvent::End) out.openFilesAtEnd = e.openFiles;
  }
  out.fetched = host.fetchedRows();
  out.problems = joined(host.problems);
  return out;
}

std::vector<std::size_t> writeEnds(const Bytes& file, const SaveJob& job) {
  // A raw 24-bit job of 5 x 3 gives 18, 33, 48, 63. At 8 bits the map of 256 x 3 = 768 bytes comes
  // first: 18, 786, 791, 796, 801.
  std::vector<std::size_t> ends{18};
  std::size_t pos = 18;
  if (job.depth == 8) ends.push_back(pos += 768);
  for (int r = 0; r < job.height; ++r) {
    if (job.rle) {
      Bytes ignored;
      const auto pixels = static_cast<std::size_t>(job.width), pixelBytes = static_cast<std::size_t>(job.depth / 8);
      // RLE rows vary in length, so decoding exactly one row of pixels is what moves pos to the
      // row's end. Each row must decode by itself, or this throws.
      if (!tgatest::decodeRle(file, pos, pixels, pixelBytes, ignored, true)) throw std::logic_error("saved row does not decode");
    } else {
      pos += job.rowBytes();
    }
    ends.push_back(pos);
  }
  return ends;
}

std::string failName(int k, bool forever) {
  std::ostringstream s;
  s << "call " << k << (forever ? ", forever" : ", once");
  return s.str();
}

}  // namespace tgasweep
