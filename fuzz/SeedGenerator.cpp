// SPDX-License-Identifier: MIT
// Writes the seed corpora of the fuzz targets: small TGA files of every image
// type built byte by byte with the test kit's TgaBuilder and RLE packets (not
// with the module's own writer), each followed by the request parameters its
// target reads.
//   tga_fuzz_seeds <corpus folder>   (fuzz/corpus in the repository)
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "TgaBuilder.h"

namespace fs = std::filesystem;
using tgafuzz::Fault;
using tgafuzz::LoadParams;
using tgafuzz::RouteParams;
using tgafuzz::SaveParams;
using tgatest::appendRaw;
using tgatest::appendRun;
using tgatest::patternBytes;
using tgatest::TgaBuilder;

namespace {

// Builds small TGA files in memory, appends packed request parameters and writes the results into
// one subfolder per fuzz target: info, load, memory, save and extension. The list from fixtures()
// feeds loadSeeds and memorySeeds, which pair each file with parameter sets, while saveSeeds and
// extensionSeeds make their own bytes. Every seed goes through emit, which writes under gRoot and
// counts in gWritten, so main must set gRoot before it calls the generators. Two seeds in one
// folder must not share a name, since the later would overwrite the earlier.
fs::path gRoot;
int gWritten = 0;

// A failed open leaves the stream in a failed state, so the one test after the write also covers a
// file that could not be opened. Binary mode keeps 0x0A bytes from turning into CR LF on Windows.
// A failure ends the whole program with status 1, and the seeds written before it stay on disk.
void emit(const char* target, const std::string& name, const tgatest::Bytes& bytes) {
  const fs::path dir = gRoot / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s/%s\n", target, name.c_str());
    std::exit(1);
  }
  ++gWritten;
}

// The name becomes the file name in the info, load and memory folders, with a suffix for the extra
// load variants, so it must be unique in the list.
struct Fixture {
  std::string name;
  TgaBuilder tga;
};

// entryBytes is the stored size of an entry, not its bit depth: a 15-bit entry takes 2 bytes, so 3
// of them make 6.
tgatest::Bytes colorMap(int entries, int entryBytes, std::uint32_t seed) {
  return patternBytes(static_cast<std::size_t>(entries * entryBytes), seed);
}

// RLE rows of `width` pixels of `bpp` bytes: runs and raw packets of 1 to 9
// pixels that cross rows, every other one a run.
tgatest::Bytes rlePixels(int width, int height, int bpp, std::uint32_t seed) {
  return tgatest::mixedPackets(width * height, bpp, seed, 9, 2);
}

// Positions in this list matter: loadSeeds and memorySeeds fetch [1] (type1-cmap16-first2) and
// [13] (type10-24-crossing) by index, and memorySeeds derives its parameters from the index. A
// fixture inserted in the middle changes those seeds; one added at the end does not.
std::vector<Fixture> fixtures() {
  std::vector<Fixture> f;
  auto add = [&f](std::string name, TgaBuilder tga) { f.push_back({std::move(name), std::move(tga)}); };

  // Uncompressed, 4 x 3 unless said otherwise.
  add("type1-cmap24-id5", TgaBuilder().imageType(1).colorMapType(1).colorMapFields(0, 4, 24).size(4, 3).depth(8)
                               .imageId(patternBytes(5, 2)).withColorMap(colorMap(4, 3, 3)).withPixels({0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2}));
  // The 6 entries are numbered from 2, so the map covers pixel values 2 to 7. The 12 pixel bytes
  // are pattern bytes, not hand-picked indices as in the fixture above.
  add("type1-cmap16-first2", TgaBuilder().imageType(1).colorMapType(1).colorMapFields(2, 6, 16).size(4, 3).depth(8)
                                  .withColorMap(colorMap(6, 2, 4)).withPixels(patternBytes(12, 5)));
  add("type1-cmap32-256", TgaBuilder().imageType(1).colorMapType(1).colorMapFields(0, 256, 32).size(4, 3).depth(8).topDown()
                               .withColorMap(colorMap(256, 4, 6)).withPixels(patternBytes(12, 7)));
  // The header's color map type says there is no map, yet the map fields describe 3 entries and
  // their 6 bytes are present.
  add("type1-cmap15-type0", TgaBuilder().imageType(1).colorMapType(0).colorMapFields(0, 3, 15).size(4, 3).depth(8)
                                 .withColorMap(colorMap(3, 2, 8)).withPixels(patternBytes(12, 9)));
  add("type2-16", TgaBuilder().imageType(2).size(4, 3).depth(16).withPixels(patternBytes(24, 10)));
  add("type2-24-topdown", TgaBuilder().imageType(2).size(4, 3).depth(24).topDown().withPixels(patternBytes(36, 11)));
  // The trailer has the 26 bytes of a TGA 2.0 footer but is filled with pattern bytes. Descriptor
  // 8 declares eight alpha bits.
  add("type2-32-footer", TgaBuilder().imageType(2).size(4, 3).depth(32).descriptor(8).withPixels(patternBytes(48, 12))
                              .withTrailer(patternBytes(26, 13)));
  // A true-color image needs no map, so a reader has to step over it: the pixels start at 18 + 3
  // (ID) + 9 (map) = 30.
  add("type2-24-skipped-cmap", TgaBuilder().imageType(2).colorMapType(1).colorMapFields(0, 3, 24).size(4, 3).depth(24)
                                    .imageId(patternBytes(3, 14)).withColorMap(colorMap(3, 3, 15)).withPixels(patternBytes(36, 16)));
  add("type2-8-gray", TgaBuilder().imageType(2).size(4, 3).depth(8).withPixels(patternBytes(12, 17)));
  add("type3-8", TgaBuilder().imageType(3).size(4, 3).depth(8).withPixels(patternBytes(12, 18)));
  add("type3-16-topdown", TgaBuilder().imageType(3).size(4, 3).depth(16).topDown().withPixels(patternBytes(24, 19)));
  add("type2-24-tall", TgaBuilder().imageType(2).size(3, 40).depth(24).withPixels(patternBytes(360, 20)));

  // RLE: packets that cross rows, runs of one, whole 128-pixel packets.
  add("type9-cmap24", TgaBuilder().imageType(9).colorMapType(1).colorMapFields(0, 8, 24).size(4, 3).depth(8)
                           .withColorMap(colorMap(8, 3, 21)).withPixels(rlePixels(4, 3, 1, 22)));
  add("type10-24-crossing", TgaBuilder().imageType(10).size(4, 3).depth(24).withPixels(rlePixels(4, 3, 3, 23)));
  add("type10-16-topdown", TgaBuilder().imageType(10).size(5, 4).depth(16).topDown().withPixels(rlePixels(5, 4, 2, 24)));
  add("type10-32-id", TgaBuilder().imageType(10).size(4, 3).depth(32).imageId(patternBytes(9, 25)).withPixels(rlePixels(4, 3, 4, 26)));
  add("type11-8", TgaBuilder().imageType(11).size(4, 3).depth(8).withPixels(rlePixels(4, 3, 1, 27)));
  {
    // The packets add up to 128 + 128 + 1 + 3 = 260 pixels, exactly 130 x 2. The first ends two
    // pixels short of the first row's end, so the second crosses into the next row. 128 is the
    // most one TGA packet can hold.
    tgatest::Bytes px;
    appendRun(px, 128, {1, 2, 3});
    appendRaw(px, 128, patternBytes(384, 28));
    appendRun(px, 1, {4, 5, 6});
    appendRaw(px, 3, patternBytes(9, 29));
    add("type10-24-full-packets", TgaBuilder().imageType(10).size(130, 2).depth(24).withPixels(px));
  }
  // Pixel data longer than the decoder's smallest window, so that packets
  // straddle a refill.
  add("type10-24-straddle", TgaBuilder().imageType(10).size(60, 24).depth(24).withPixels(rlePixels(60, 24, 3, 30)));
  add("type10-24-footer", TgaBuilder().imageType(10).size(4, 3).depth(24).withPixels(rlePixels(4, 3, 3, 31))
                               .withTrailer(patternBytes(26, 32)));

  // Hostile shapes.
  add("header-only", TgaBuilder().imageType(2).size(4, 3).depth(24));
  // The header claims 65535 x 65535 pixels of 3 bytes, about 12.9 billion bytes once decoded,
  // which does not fit in 32 bits, and no pixel data follows.
  add("type10-huge-claim", TgaBuilder().imageType(10).size(65535, 65535).depth(24));
  // 257 entries are one more than an 8-bit pixel can tell apart.
  add("type1-cmap-length-257", TgaBuilder().imageType(1).colorMapType(1).colorMapFields(0, 257, 16).size(2, 2).depth(8)
                                    .withColorMap(colorMap(257, 2, 33)).withPixels(patternBytes(4, 34)));
  // Header byte 0 is the length of the image ID. It claims 255 bytes while 20 follow the header,
  // so the file ends inside the ID.
  add("type2-id255-cut", TgaBuilder().imageType(2).size(2, 2).depth(24).headerByte(0, 255).withPixels(patternBytes(20, 35)));
  // 0x85 starts a run of 6 pixels (the low seven bits, 5, plus one), whose value needs 3 bytes
  // where the file has 2.
  add("type10-run-cut", TgaBuilder().imageType(10).size(4, 3).depth(24).withPixels({0x85, 1, 2}));
  return f;
}

// The info folder gets the bare file. Each load seed starts from a fresh copy of it, because
// appendTo adds the parameters to the end of the buffer it is given.
void loadSeeds() {
  for (const Fixture& fx : fixtures()) {
    const tgatest::Bytes file = fx.tga.bytes();
    emit("info", fx.name, file);

    // Header byte 2 is the image type: 1 to 3 are uncompressed, 9 to 11 are their run-length
    // forms.
    const bool compressed = fx.tga.header[2] > 8;
    LoadParams whole;  // every row through a 4096-byte window, to a 32-bit bitmap
    tgatest::Bytes seed = file;
    whole.appendTo(seed);
    emit("load", fx.name, seed);

    LoadParams small = whole;  // a window smaller than a row
    // 7 is no multiple of a 2-, 3- or 4-byte pixel, so a 7-byte window holds a broken pixel at
    // those depths.
    small.bufferSize = compressed ? -1 : 7;
    small.depthChoice = 2;  // an 8-bit bitmap
    small.widthMode = 1;
    // No fixture is 9 pixels wide, so this width differs from the image's own in every seed.
    small.width = 9;
    seed = file;
    small.appendTo(seed);
    emit("load", fx.name + "-small-window", seed);

    // Run-length fixtures get no range seed. In the two fixtures that are 2 rows high, first row
    // plus count comes to 3, more than the height.
    if (!compressed) {
      LoadParams range = whole;  // rows 1 and 2 only, counted from the top
      range.rangeMode = 1;
      range.firstRow = 1;
      range.rowCount = 2;
      seed = file;
      range.appendTo(seed);
      emit("load", fx.name + "-range", seed);
    }
  }
  const tgatest::Bytes sample = fixtures()[1].tga.bytes();
  LoadParams p;
  p.stopRow = 1;
  p.stopChoice = 1;  // the callback answers 2 at its second row
  tgatest::Bytes seed = sample;
  p.appendTo(seed);
  emit("load", "stop-at-second-row", seed);

  // Starting again from defaults keeps the settings of the seed before out of this one.
  p = LoadParams();
  p.fault.kind = Fault::AllocationOnce;
  p.fault.nth = 2;
  // Fixture 13 is a run-length image, unlike the color-mapped, uncompressed sample used for the
  // other special seeds.
  seed = fixtures()[13].tga.bytes();
  p.appendTo(seed);
  emit("load", "fault-decoder-window", seed);

  p = LoadParams();
  p.fault.kind = Fault::ShortRead;
  p.fault.nth = 3;
  p.fault.count = 5;
  seed = sample;
  p.appendTo(seed);
  emit("load", "fault-short-read", seed);

  p = LoadParams();
  p.rangeMode = 2;
  // INT_MIN is written as a difference because 2147483648 does not fit in an int, so -2147483648
  // would not be an int expression. Together with the largest count, first row plus count is -1.
  p.firstRow = -2147483647 - 1;
  p.rowCount = 2147483647;
  seed = sample;
  p.appendTo(seed);
  emit("load", "range-extremes", seed);
}

// Each fixture once more with the routes' parameters after the load's: the
// stream's pieces, the callbacks' read limit and the save's format vary from
// one fixture to the next, some through the smaller window.
void memorySeeds() {
  // The lengths of these tables go with the divisors below: 8 limits with i % 8 and 5 rows of cuts
  // with i % 5. A table that grows needs its divisor changed, or the new entries are not used.
  const std::uint8_t limits[] = {0, 1, 3, 7, 18, 100, 0, 255};
  const std::uint16_t cuts[][4] = {{0, 0, 0, 0}, {1, 17, 0, 5}, {18, 3, 60, 1}, {7, 7, 7, 7}, {4096, 2, 0, 300}};
  int i = 0;
  // The divisors 8 and 5 share no factor, so a pair of limit and cuts returns only after 40
  // fixtures. Fixture 13, for example, gets the default load, 5 pieces, cuts 7, 7, 7, 7, read
  // limit 100 and options 1.
  for (const Fixture& fx : fixtures()) {
    LoadParams load;
    if (i % 3 == 2) {
      load.bufferSize = fx.tga.header[2] > 8 ? -1 : 5;
      load.depthChoice = 2;
    }
    RouteParams route;
    route.pieces = static_cast<std::uint8_t>(i % 8);
    for (int k = 0; k < 4; ++k) route.cuts[k] = cuts[i % 5][k];
    route.readLimit = limits[i % 8];
    route.options = static_cast<std::uint8_t>(i % 4);
    tgatest::Bytes seed = fx.tga.bytes();
    // The load's parameters go in before the route's, so the route's are the last bytes of the
    // seed.
    load.appendTo(seed);
    route.appendTo(seed);
    emit("memory", fx.name, seed);
    ++i;
  }
  // A short read and an allocation failure, which every route must meet alike.
  LoadParams load;
  load.fault.kind = Fault::ShortRead;
  load.fault.nth = 2;
  load.fault.count = 3;
  RouteParams route;
  route.pieces = 3;
  route.cuts[0] = 10;
  route.readLimit = 2;
  tgatest::Bytes seed = fixtures()[1].tga.bytes();
  load.appendTo(seed);
  route.appendTo(seed);
  emit("memory", "fault-short-read", seed);
  // load and route are reused here: the fault count of 3 and the route's pieces, cut and read
  // limit carry over from the seed before.
  load.fault.kind = Fault::AllocationOnce;
  load.fault.nth = 2;
  seed = fixtures()[13].tga.bytes();
  load.appendTo(seed);
  route.appendTo(seed);
  emit("memory", "fault-decoder-window", seed);
}

// The loops give 4 x 2 x 2 = 16 seeds, and each name spells out its three choices, which keeps the
// names apart. The variants after them change a default SaveParams one case at a time.
void saveSeeds() {
  const char* depthNames[] = {"8", "16", "24", "32"};
  for (std::uint8_t d = 0; d < 4; ++d) {
    for (std::uint8_t format = 0; format < 2; ++format) {
      for (std::uint8_t orient = 0; orient < 2; ++orient) {
        SaveParams p;
        p.depthChoice = d;
        p.formatChoice = format;
        p.orientationChoice = orient;
        // A row of 130 pixels is longer than the 128 that one run-length packet can hold, so it
        // cannot go into a single packet.
        p.width = static_cast<std::uint16_t>(d == 1 ? 130 : 5);
        p.height = 3;
        // Adding the orientation gives the two orientations of a depth different pixel modes:
        // depth choice 2 has mode 2 bottom-up and mode 0 top-down.
        p.pixelMode = static_cast<std::uint8_t>((d + orient) % 3);
        p.paletteSeed = static_cast<std::uint8_t>(d * 50 + 1);
        // The pattern bytes come first and the parameters last. The four seeds of one depth share
        // the same 64 bytes.
        tgatest::Bytes seed = patternBytes(64, 40u + d);
        p.appendTo(seed);
        emit("save", std::string("depth") + depthNames[d] + (format == 0 ? "-rle" : "-raw") + (orient == 0 ? "-bottomup" : "-topdown"), seed);
      }
    }
  }
  auto variant = [](const char* name, auto change) {
    SaveParams p;
    change(p);
    tgatest::Bytes seed = patternBytes(48, 50);
    p.appendTo(seed);
    emit("save", name, seed);
  };
  variant("wider-output-rle", [](SaveParams& p) { p.shape = 2; p.outWidthDelta = 7; p.pixelMode = 0; });
  variant("negative-height", [](SaveParams& p) { p.shape = 1; });
  variant("output-width-65536", [](SaveParams& p) { p.shape = 16; p.outDepthChoice = 1; });
  variant("begin-answers-0", [](SaveParams& p) { p.beginChoice = 3; });
  variant("begin-answers-2", [](SaveParams& p) { p.beginChoice = 1; });
  variant("fetch-stops-second", [](SaveParams& p) { p.stopRow = 1; p.stopChoice = 2; });
  variant("depth-4", [](SaveParams& p) { p.depthChoice = 0x35; });
  variant("width-300-one-color", [](SaveParams& p) { p.width = 300; p.pixelMode = 2; });
  variant("short-row-write", [](SaveParams& p) { p.fault.kind = Fault::ShortWrite; p.fault.nth = 2; p.fault.count = 3; });
  variant("encoder-allocation", [](SaveParams& p) { p.fault.kind = Fault::AllocationOnce; p.fault.nth = 2; });
  variant("height-zero", [](SaveParams& p) { p.height = 0; p.depthChoice = 0; });
}

// A 2 x 2 24-bit file (its data ends at 30) with a developer directory, an
// extension area pointing at a stamp and both tables, and the footer; then
// variants of its end. The tail: data end, bytes per pixel, height.
void extensionSeeds() {
  using tgafuzz::putU16;
  using tgafuzz::putU32;
  using tgafuzz::putU8;
  // Takes its seed by value, so the caller's buffer stays as it was. The tail is 5 bytes long: 2 +
  // 1 + 2.
  auto tailOf = [](tgatest::Bytes seed, std::uint32_t dataEnd) {
    putU16(seed, dataEnd);
    putU8(seed, 3);
    putU16(seed, 2);
    return seed;
  };
  // Two offsets of 4 bytes, 17 characters and a zero byte make the 26 bytes of a TGA 2.0 footer.
  // It must be the last thing appended before the tail.
  auto footer = [](tgatest::Bytes& out, std::uint32_t area, std::uint32_t developer) {
    putU32(out, area);
    putU32(out, developer);
    for (const char* c = "TRUEVISION-XFILE."; *c; ++c) out.push_back(static_cast<std::uint8_t>(*c));
    out.push_back(0);
  };
  TgaBuilder image;
  image.imageType(2).depth(24).size(2, 2).withPixels(patternBytes(12, 60));
  const tgatest::Bytes base = image.bytes();

  // Builds the 495 bytes of an extension area at fixed positions. The size is only what the first
  // field claims, so a variant can state one that differs from the bytes present. Whatever is not
  // set stays zero, which also ends the text fields.
  auto area = [](std::uint32_t size, std::uint32_t table, std::uint32_t stamp, std::uint32_t lines) {
    tgatest::Bytes a(495, 0);
    a[0] = static_cast<std::uint8_t>(size & 0xFF);
    a[1] = static_cast<std::uint8_t>(size >> 8);
    // 0xE9 is outside ASCII and is not valid UTF-8 on its own, so the name tests how such text is
    // handled.
    const std::string author = "Author \xE9";
    std::copy(author.begin(), author.end(), a.begin() + 2);
    const std::string comment = "a comment";
    std::copy(comment.begin(), comment.end(), a.begin() + 43);
    // Six 16-bit values, low byte first: month, day, year, hour, minute, second.
    const std::uint8_t date[] = {12, 0, 26, 0, 0xEA, 0x07, 5, 0, 12, 0, 31, 0};
    std::copy(std::begin(date), std::end(date), a.begin() + 367);
    const std::string software = "Painter";
    std::copy(software.begin(), software.end(), a.begin() + 426);
    // 0x019A is 410, version 4.10 with the letter b. The pairs after it are fractions: aspect
    // ratio 4/3 and gamma 22/10, or 2.2.
    a[467] = 0x9A;
    a[468] = 0x01;
    a[469] = 'b';
    a[474] = 4;
    a[476] = 3;
    a[478] = 22;
    a[480] = 10;
    // Writes the three offsets low byte first: 545 is 0x221, so bytes 482 to 485 become 0x21,
    // 0x02, 0, 0.
    for (int i = 0; i < 4; ++i) {
      a[482 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(table >> (8 * i));
      a[486 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(stamp >> (8 * i));
      a[490 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(lines >> (8 * i));
    }
    a[494] = 3;
    return a;
  };

  // Full: directory at 30 (1 tag), area at 42, stamp at 537, table at 545, lines at 2593.
  tgatest::Bytes full = base;
  // The directory takes 2 bytes for the count and 10 for its tag (2 + 4 + 4), which puts the area
  // at 30 + 12 = 42.
  putU16(full, 1);
  putU16(full, 7);
  putU32(full, 0);
  putU32(full, 0);
  const tgatest::Bytes a = area(495, 545, 537, 2593);
  full.insert(full.end(), a.begin(), a.end());
  // A 2 x 1 stamp: width, height, then 6 bytes for two 24-bit pixels.
  const tgatest::Bytes stamp = {2, 1, 1, 2, 3, 4, 5, 6};
  full.insert(full.end(), stamp.begin(), stamp.end());
  // 2048 bytes are 256 table entries of four 16-bit values; 8 bytes are one 4-byte offset for each
  // of the 2 rows. The offsets passed to area() depend on these sizes.
  full.resize(full.size() + 2048 + 8, 0x33);
  footer(full, 42, 30);
  emit("extension", "full", tailOf(full, 30));

  tgatest::Bytes bare = base;
  footer(bare, 0, 0);
  emit("extension", "footer-without-area", tailOf(bare, 30));

  tgatest::Bytes shortArea = base;
  tgatest::Bytes s = area(494, 0, 0, 0);
  // area() makes 495 bytes whatever size it is told, so the last one, the attributes type, is
  // dropped to match the stated 494.
  s.pop_back();
  shortArea.insert(shortArea.end(), s.begin(), s.end());
  footer(shortArea, 30, 0);
  emit("extension", "area-of-494", tailOf(shortArea, 30));

  tgatest::Bytes odd = base;
  // All 495 bytes are present although the size says 300. The table offset is 16 below 2^32, so
  // adding the table's length wraps in 32 bits; the stamp offset lies inside the area itself,
  // which starts at 30.
  const tgatest::Bytes o = area(300, 0xFFFFFFF0u, 31, 0x7FFFFFFF);
  odd.insert(odd.end(), o.begin(), o.end());
  footer(odd, 30, 0xFFFFFF00u);
  emit("extension", "odd-size-and-offsets", tailOf(odd, 30));

  tgatest::Bytes over = base;
  // The data ends at 30, but the table is said to start at 20, among the pixels, and the stamp at
  // 10, inside the 18-byte header. The footer's developer offset, 4, is in the header too.
  const tgatest::Bytes v = area(495, 20, 10, 0);
  over.insert(over.end(), v.begin(), v.end());
  footer(over, 30, 4);
  emit("extension", "parts-over-the-pixels", tailOf(over, 30));
}

}  // namespace

// Exit status 2 means wrong usage and 0 that every seed was written; emit exits with 1 on a failed
// write.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  gRoot = argv[1];
  loadSeeds();
  memorySeeds();
  saveSeeds();
  extensionSeeds();
  std::printf("wrote %d seeds under %s\n", gWritten, gRoot.string().c_str());
  return 0;
}
