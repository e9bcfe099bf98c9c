// SPDX-License-Identifier: MIT
// One input, four routes to the module: a real file, a memory buffer, a
// stream that received the bytes in pieces of sizes taken from the input, and
// a callback-backed file whose reads may come back short. fltInfo and fltLoad
// (with the bitmap, range, stopping callback and kernel fault the input asks
// for) must give the same result, the same FileInfo and bitmap fields and the
// same rows on every route, and each route must give back every handle and
// block it took. A load that succeeded on a small image is saved once to a
// real file and once to a memory sink: the two files must be byte for byte
// the same.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "RecordingHost.h"
#include "oravik.h"
#include "oravik_test.h"

using namespace tgafuzz;

namespace {

// Each input passes through one loop in LLVMFuzzerTestOneInput, once per route in this order. A
// pass sets up the route's file, fills an Outcome through runInfo and runLoad, releases the file,
// and compares the Outcome with the one from RealFile. RealFile therefore has to stay first, as
// the later passes need its result. Accounts snapshots around the steps tie a leaked handle or
// block to the call that kept it. After the loop, compareSaves writes the real file's rows out
// twice and compares the bytes. A mismatch or leak aborts at once.
enum Route { RealFile, Buffer, Stream, Callbacks, kRoutes };
// Indexed by Route, so the names must stay in the order of the enum.
const char* const kRouteNames[kRoutes] = {"real file", "memory buffer", "memory stream", "callback file"};

// Rows are kept whole only up to this many bytes; beyond, only their hashes.
constexpr std::size_t kKeptRowBytes = 1u << 20;
// Images saved on both routes: at most this many bytes of rows.
constexpr std::size_t kSavedBytes = 1u << 16;

// For mismatches against the baseline: have comes from the given route, want from the real file.
[[noreturn]] void differ(Route route, const char* what, long long have, long long want) {
  std::fprintf(stderr, "tgafuzz: %s route: %s: have %lld, the real file gives %lld\n", kRouteNames[route], what, have,
               want);
  std::fflush(stderr);
  std::abort();
}

// For failures that have no baseline value. It takes a string, not a Route, because the memory
// sink is not in the enum and runInfo passes the path it could not open.
[[noreturn]] void broke(const char* route, const char* what) {
  std::fprintf(stderr, "tgafuzz: %s route: %s\n", route, what);
  std::fflush(stderr);
  std::abort();
}

std::uint64_t hashRow(const std::uint8_t* row, std::size_t bytes) {
  std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
  for (std::size_t i = 0; i < bytes; ++i) h = (h ^ row[i]) * 0x100000001B3ull;
  // Mixing in the length sets apart rows whose bytes happen to reach the same state. For an empty
  // row the loop does not run and row is not read.
  return h ^ bytes;
}

// The kernel's counts, taken before a route and checked after it.
struct Accounts {
  // The counts are taken when the object is constructed, so where an Accounts is declared decides
  // what it measures. Moving a declaration past an allocation hides that allocation from the
  // check.
  std::int32_t blocks = oravikLiveBlocks();
  std::int32_t files = oravikOpenFiles();
  // Checks handles alone, for steps that may rightly leave more blocks behind, such as a save into
  // a sink that keeps the bytes.
  void requireFiles(const char* route, const char* after) const {
    if (oravikOpenFiles() != files) {
      std::fprintf(stderr, "tgafuzz: %s route: after %s %d files are open, %d before\n", route, after,
                   oravikOpenFiles(), files);
      std::fflush(stderr);
      std::abort();
    }
  }
  void requireSame(const char* route, const char* after) const {
    requireFiles(route, after);
    if (oravikLiveBlocks() != blocks) {
      std::fprintf(stderr, "tgafuzz: %s route: after %s %d blocks are live, %d before\n", route, after,
                   oravikLiveBlocks(), blocks);
      std::fflush(stderr);
      std::abort();
    }
  }
};

// A callback-backed file's reads: positional over the input's bytes, at most
// `limit` bytes a call when limit is not 0.
struct CallbackBytes {
  // Borrowed from the fuzzer's input, which stays alive for the whole run.
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint32_t limit = 0;
  bool wentAstray = false;  // a read at a negative offset

  // Keeps no position, so the caller's offset alone decides what is returned. The count may be
  // smaller than asked, and a caller that needs more has to ask again.
  static std::int64_t ORAVIK_CALL read(void* user, std::int64_t offset, void* buffer, std::uint32_t count) {
    auto& self = *static_cast<CallbackBytes*>(user);
    if (offset < 0) {
      // Recorded as well as refused: the module may absorb a failed read, and the flag lets the
      // main loop still report it.
      self.wentAstray = true;
      return -1;
    }
    // The cast is valid because negative offsets have left already. The test also keeps the
    // subtraction below from wrapping.
    if (static_cast<std::uint64_t>(offset) >= self.size) return 0;
    // With 100 bytes, offset 90, count 18 and limit 4, this gives 10 and the next line cuts it to
    // 4.
    std::uint64_t n = std::min<std::uint64_t>(count, self.size - static_cast<std::uint64_t>(offset));
    if (self.limit != 0) n = std::min<std::uint64_t>(n, self.limit);
    std::memcpy(buffer, self.data + offset, static_cast<std::size_t>(n));
    return static_cast<std::int64_t>(n);
  }
};

// What one route gave.
struct Outcome {
  std::int32_t infoResult = 0;
  FileInfo info{};
  std::int64_t infoPosition = 0;
  std::int32_t loadResult = 0;
  BitmapDescriptor bitmap{};
  std::vector<std::uint64_t> rowHashes;
  std::vector<std::int32_t> flags;
  std::vector<std::int32_t> indices;
  std::vector<Bytes> rows;  // real file only, when small
  std::vector<std::string> problems;
};

// A memory file made for a route, released at the end of it.
struct MemoryFile {
  OravikMemoryFile* file = nullptr;
  ~MemoryFile() { oravikMemoryFileRelease(file); }
};

void runInfo(const char* path, std::size_t size, Outcome& out) {
  const std::int32_t handle = fileOpen(path, ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  if (handle < 0) broke(path, "cannot open the file for fltInfo");
  // Somewhere other than the start: the query must rewind.
  fileSeek(handle, static_cast<std::int64_t>(size / 2), ORAVIK_SEEK_START);
  // A recognisable filler in place of zeros: if one route writes a field that another leaves
  // alone, compare sees the difference.
  std::memset(&out.info, 0x5C, sizeof out.info);
  InfoRequest request{handle, &out.info};
  out.infoResult = fltInfo(&request);
  // Read before the handle is closed. compare requires the same position on every route, so a file
  // object that seeks differently is noticed.
  out.infoPosition = fileSeek(handle, 0, ORAVIK_SEEK_CURRENT);
  fileClose(handle);
}

// Each call uses a fresh host and the same parameters, so differences between Outcomes come from
// the route. rowBytes is how much of each delivered row gets hashed, and keep asks the host for
// full copies too.
void runLoad(const char* path, const LoadParams& params, std::int32_t bufferSize, std::size_t rowBytes, bool keep,
             Outcome& out) {
  tgatest::LoadHost host;
  host.entry = fltLoad;
  BitmapDescriptor& bitmap = host.bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  bitmap.width = params.bitmapWidth();
  bitmap.bitsPerPixel = params.bitmapDepth();
  // These values are not ones a load would report, so a field that is left untouched on one route
  // only will stand out in compare.
  bitmap.orientation = 77;
  bitmap.colorOrder = 77;
  bitmap.colorCount = -5;
  bitmap.paletteCount = -6;
  host.rowBytes = rowBytes;
  host.keepRows = keep;
  // 0xFF means the callback never stops, which the host expresses as -1.
  host.stopAtCall = params.stopRow == 0xFF ? -1 : params.stopRow;
  host.stopWith = params.stopValue();
  // Every delivered row is hashed, whether or not its bytes are kept, so large images are compared
  // in full without storing them four times.
  host.onRow = [&](const std::uint8_t* row) { out.rowHashes.push_back(hashRow(row, rowBytes)); };
  std::int32_t firstRow = 0;
  std::int32_t rowCount = 0;
  params.range(firstRow, rowCount);
  // Armed only now, so that the query and the creation of the memory file run without faults.
  params.fault.arm();
  out.loadResult = host.load(path, bufferSize, firstRow, rowCount);
  // Reset straight after the load. AllocationForever would otherwise go on failing the allocations
  // of the next route.
  oravikResetFaults();
  out.bitmap = bitmap;
  // This pointer belongs to the host of this call, which is gone on return, so the Outcome must
  // not carry it away.
  out.bitmap.hostData = nullptr;
  out.flags = std::move(host.flags);
  out.indices = std::move(host.indices);
  out.rows = std::move(host.rows);
  out.problems = std::move(host.problems);
}

// Stops at the first difference, going from the query to the load result, the bitmap and then the
// rows. An early report therefore names the first thing that went wrong rather than its
// consequences.
void compare(Route route, const Outcome& have, const Outcome& want) {
  if (!have.problems.empty()) broke(kRouteNames[route], have.problems.front().c_str());
  if (have.infoResult != want.infoResult) differ(route, "fltInfo result", have.infoResult, want.infoResult);
  const FileInfo& a = have.info;
  const FileInfo& b = want.info;
  // The values and the names in the next table are matched by position. A field added to one must
  // be added at the same place in the other.
  const std::int32_t fields[][2] = {{a.format, b.format},         {a.width, b.width},
                                    {a.height, b.height},         {a.bitsPerPixel, b.bitsPerPixel},
                                    {a.imageBytes, b.imageBytes}, {a.orientation, b.orientation},
                                    {a.colorOrder, b.colorOrder}, {static_cast<std::int32_t>(a.flags), static_cast<std::int32_t>(b.flags)}};
  const char* const fieldNames[] = {"FileInfo format",     "FileInfo width",       "FileInfo height",
                                    "FileInfo bitsPerPixel", "FileInfo imageBytes", "FileInfo orientation",
                                    "FileInfo colorOrder", "FileInfo flags"};
  for (std::size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    if (fields[i][0] != fields[i][1]) differ(route, fieldNames[i], fields[i][0], fields[i][1]);
  }
  // Compares the whole array, including what follows the text. The report shows only the first
  // unit, so both numbers may be equal when the difference lies further on.
  if (std::memcmp(a.compressionName, b.compressionName, sizeof a.compressionName) != 0) {
    differ(route, "FileInfo compressionName (first unit)", a.compressionName[0], b.compressionName[0]);
  }
  if (have.infoPosition != want.infoPosition) differ(route, "position after fltInfo", have.infoPosition, want.infoPosition);

  if (have.loadResult != want.loadResult) differ(route, "fltLoad result", have.loadResult, want.loadResult);
  const BitmapDescriptor& x = have.bitmap;
  const BitmapDescriptor& y = want.bitmap;
  const std::int32_t bitmapFields[][2] = {{x.width, y.width},           {x.height, y.height},
                                          {x.bitsPerPixel, y.bitsPerPixel}, {x.colorCount, y.colorCount},
                                          {x.orientation, y.orientation}, {x.colorOrder, y.colorOrder},
                                          {x.paletteCount, y.paletteCount}};
  const char* const bitmapNames[] = {"bitmap width",       "bitmap height",      "bitmap bitsPerPixel", "bitmap colorCount",
                                     "bitmap orientation", "bitmap colorOrder",  "bitmap paletteCount"};
  for (std::size_t i = 0; i < sizeof bitmapFields / sizeof bitmapFields[0]; ++i) {
    if (bitmapFields[i][0] != bitmapFields[i][1]) differ(route, bitmapNames[i], bitmapFields[i][0], bitmapFields[i][1]);
  }
  // All 256 entries count, even those beyond colorCount. runLoad zeroed them, so entries no route
  // writes compare equal. The report gives the index of the entry as both numbers.
  for (int i = 0; i < 256; ++i) {
    if (std::memcmp(&x.palette[i], &y.palette[i], sizeof x.palette[i]) != 0) differ(route, "palette entry", i, i);
  }
  // The sizes have to agree before the loop, which indexes both sides by have's length. It also
  // relies on the host recording one flag and one index for each row.
  if (have.rowHashes.size() != want.rowHashes.size()) {
    differ(route, "rows delivered", static_cast<long long>(have.rowHashes.size()), static_cast<long long>(want.rowHashes.size()));
  }
  for (std::size_t k = 0; k < have.rowHashes.size(); ++k) {
    if (have.rowHashes[k] != want.rowHashes[k]) differ(route, "bytes of the delivered row", static_cast<long long>(k), static_cast<long long>(k));
    if (have.flags[k] != want.flags[k]) differ(route, "flags of a delivered row", have.flags[k], want.flags[k]);
    if (have.indices[k] != want.indices[k]) differ(route, "index of a delivered row", have.indices[k], want.indices[k]);
  }
}

// Saves the real route's rows into `target`; the host's callbacks must have seen nothing amiss.
std::int32_t saveRows(const char* route, const std::string& target, const Outcome& real, const Layout& layout, bool rle) {
  // The height is the number of rows loaded, not the one in the header. A load of 3 rows out of
  // 100 is saved as an image 3 rows high.
  const auto height = static_cast<std::int32_t>(real.rows.size());
  // Uses the depth of the file rather than that of the destination bitmap, since the kept rows
  // hold the file's own pixel bytes.
  tgatest::SaveHost kit(layout.width, height, layout.depth, real.bitmap.orientation,
                        [&real](std::int32_t row, std::uint8_t* buffer, std::size_t bytes) {
                          const Bytes& from = real.rows[static_cast<std::size_t>(row)];
                          // Bounded by both sizes, so neither the saver's buffer nor the kept row
                          // is overrun if they differ.
                          std::memcpy(buffer, from.data(), std::min(bytes, from.size()));
                        });
  kit.entry = fltSave;
  kit.snapshots = false;
  // The palette reported by the load goes back into the save, so color-mapped images keep their
  // colors. It is copied for the other depths too.
  for (int i = 0; i < 256; ++i) kit.palette.entries[i] = real.bitmap.palette[i];
  const std::int32_t result = kit.save(target, layout.depth, rle ? FormatTgaRle : FormatTga);
  if (!kit.problems.empty()) broke(route, kit.problems.front().c_str());
  return result;
}

// Expects every row of the image in real.rows, which the caller makes sure of. The save to the
// real file comes first and is the baseline for the sink.
void compareSaves(const Outcome& real, const Layout& layout, bool rle) {
  static const std::string path = scratchFile("memory-route-save.tga");
  const Accounts start;
  // Removes what an earlier input may have left, so the existence test below speaks of this save
  // alone.
  removeScratch(path);
  const std::int32_t fileResult = saveRows("real file", path, real, layout, rle);
  start.requireSame("real file", "fltSave");
  // A save that fails may leave no file. Empty bytes stand for that, and the result codes are
  // compared later.
  const Bytes fileBytes = scratchExists(path) ? readScratch(path) : Bytes();
  removeScratch(path);

  Bytes sinkBytes;
  std::int32_t sinkResult = 0;
  {
    MemoryFile sink;
    if (oravikMemoryFileCreate(ORAVIK_MEMORY_SINK, nullptr, 0, &sink.file) != 0) broke("memory sink", "cannot create a sink");
    // Taken after the sink exists, so its own handle use is not blamed on the save. Only files are
    // checked against it, because the sink may hold more blocks once it has received data.
    const Accounts made;
    sinkResult = saveRows("memory sink", oravikMemoryFileName(sink.file), real, layout, rle);
    made.requireFiles("memory sink", "fltSave");
    const std::uint8_t* bytes = nullptr;
    std::uint64_t size = 0;
    if (oravikMemoryFileBytes(sink.file, &bytes, &size) != 0) broke("memory sink", "no bytes to read back");
    // Copied while the sink is alive, as the bytes belong to it and it is released at the end of
    // this block. A size of 0 leaves the pointer unused.
    if (size != 0) sinkBytes.assign(bytes, bytes + size);
  }
  // Has to stay outside the block above: the sink's destructor must have run before the counts can
  // be back to the starting values.
  start.requireSame("memory sink", "fltSave and the release");

  // Results are compared before contents, so a save that fails on one route is reported as that
  // and not as differing bytes.
  if (sinkResult != fileResult) {
    std::fprintf(stderr, "tgafuzz: memory sink route: fltSave result %d, the real file gives %d\n", sinkResult, fileResult);
    std::fflush(stderr);
    std::abort();
  }
  // The two routes agree by now, but agreeing on a failure is not enough: rows that loaded at a
  // savable depth must also save.
  if (fileResult != ResultSuccess) fail("a save of loaded rows failed", fileResult, ResultSuccess);
  if (sinkBytes != fileBytes) {
    // Ends at the first differing byte, or at the shorter length when one file is a prefix of the
    // other: 100 bytes against 104 identical up to there reports 100.
    std::size_t at = 0;
    while (at < sinkBytes.size() && at < fileBytes.size() && sinkBytes[at] == fileBytes[at]) ++at;
    std::fprintf(stderr, "tgafuzz: memory sink route: %zu saved bytes against %zu in the real file, first difference at %zu\n",
                 sinkBytes.size(), fileBytes.size(), at);
    std::fflush(stderr);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = scratchFile("memory-route.tga");
  // The last 36 bytes are parameters, 24 for the load and then 12 for the routes. Both reads share
  // this Tail and must stay in that order. A shorter input is all file, with default parameters.
  Tail tail(data, size, LoadParams::kBytes + RouteParams::kBytes);
  const LoadParams params = LoadParams::read(tail);
  const RouteParams route = RouteParams::read(tail);
  const std::uint8_t* file = tail.body();
  const std::size_t fileSize = tail.bodySize();

  const Layout layout = readLayout(file, fileSize);
  const std::int32_t bufferSize = params.effectiveBufferSize(layout.compressed);
  const std::size_t rowBytes = layout.rowBytes();
  // Decides both whether the rows are kept and whether they are saved. An image of 128 by 128
  // pixels of 4 bytes has 65536 bytes and just qualifies.
  const bool small = rowBytes * static_cast<std::size_t>(layout.height) <= kSavedBytes;
  static_assert(kSavedBytes <= kKeptRowBytes, "saved rows are kept rows");

  Outcome outcomes[kRoutes];
  for (int r = 0; r < kRoutes; ++r) {
    const Route which = static_cast<Route>(r);
    const char* name = kRouteNames[r];
    // Declared before the memory file is made, so that the check at the end of the pass covers its
    // creation and release.
    const Accounts start;
    MemoryFile memory;
    // Handed to the callback file by address, so it must outlive that file. The explicit release
    // near the end of the pass happens while it still exists.
    CallbackBytes source{file, fileSize, route.readLimit, false};
    std::string opened = path;
    switch (which) {
      case RealFile: writeScratch(path, file, fileSize); break;
      case Buffer:
        if (oravikMemoryFileCreate(ORAVIK_MEMORY_BUFFER, file, fileSize, &memory.file) != 0) broke(name, "cannot create");
        break;
      case Stream: {
        if (oravikMemoryFileCreate(ORAVIK_MEMORY_STREAM, nullptr, 0, &memory.file) != 0) broke(name, "cannot create");
        std::size_t at = 0;
        const int pieces = route.pieceCount();
        for (int i = 0; i < pieces; ++i) {
          const std::size_t left = fileSize - at;
          // The remainder by left + 1 allows any size from nothing to everything left, and the
          // last piece takes the rest, so the stream always gets the whole file. For 100 bytes in
          // 3 pieces with cuts 250 and 30, the sizes are 250 % 101 = 48, 30 % 53 = 30, and 22.
          const std::size_t piece = i == pieces - 1 ? left : route.cuts[i % 4] % (left + 1);
          if (oravikMemoryFileAppend(memory.file, piece == 0 ? nullptr : file + at, piece) != 0) broke(name, "cannot append");
          at += piece;
        }
        // Marks the end of the data before the file is opened. No pieces may be appended after
        // this.
        oravikMemoryFileEnd(memory.file, 0);
        break;
      }
      case Callbacks: {
        const OravikFileCallbacks callbacks{&CallbackBytes::read, nullptr, &source};
        // -1 declares the size unknown, which makes the module's reads find the end of the file
        // for themselves.
        const std::int64_t known = (route.options & 1) != 0 ? -1 : static_cast<std::int64_t>(fileSize);
        if (oravikMemoryFileFromCallbacks(&callbacks, known, &memory.file) != 0) broke(name, "cannot create");
        break;
      }
      default: break;
    }
    // Memory files are opened by name, so runInfo and runLoad take the same path argument on every
    // route.
    if (memory.file != nullptr) opened = oravikMemoryFileName(memory.file);
    // A second snapshot that includes what the memory file itself holds, so the two calls are
    // checked for what they add to it.
    const Accounts made;
    Outcome& out = outcomes[r];
    runInfo(opened.c_str(), fileSize, out);
    made.requireSame(name, "fltInfo");
    // Full rows are needed only from the baseline, for the saves. The other routes are compared by
    // hash.
    runLoad(opened.c_str(), params, bufferSize, rowBytes, which == RealFile && small, out);
    made.requireSame(name, "fltLoad");
    if (source.wentAstray) broke(name, "a read at a negative offset");
    oravikMemoryFileRelease(memory.file);
    // Cleared so that the destructor does not release the same file a second time.
    memory.file = nullptr;
    start.requireSame(name, "its file's release");
    // By the time another route gets here, the baseline in outcomes[RealFile] is complete.
    if (which != RealFile) compare(which, out, outcomes[RealFile]);
  }

  const Outcome& real = outcomes[RealFile];
  // A load can succeed at depths outside this list, such as 15 bits in an uncompressed file, but
  // those images are not put through the save comparison.
  const bool savable = layout.depth == 8 || layout.depth == 16 || layout.depth == 24 || layout.depth == 32;
  // The equal sizes show that a full copy was kept of each row that was hashed, so saveRows can
  // index the rows by number.
  if (real.loadResult == ResultSuccess && savable && small && !real.rows.empty() && layout.width > 0 &&
      real.rows.size() == real.rowHashes.size()) {
    compareSaves(real, layout, (route.options & 2) == 0);
  }
  return 0;
}
