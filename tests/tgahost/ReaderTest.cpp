// SPDX-License-Identifier: MIT
// The reader object as a host sees it (tgahost.h and the shared library
// alone): every route to an input (a path, memory, callbacks with and without
// seek, a stream handed over in pieces) gives the same pixels and the same
// failures on files built byte by byte here, whose pixels are written down
// from the way the file stores them; caller memory is never written past its
// stated size, whatever the file turns into between description and read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "RlePackets.h"
#include "TestFiles.h"
#include "TgaBuilder.h"
#include "oravik.h"
#include "HostModule.h"
#include "tgahost.h"

#ifndef TGA_MODULE_PATH
#error TGA_MODULE_PATH names the built module
#endif

namespace {

using tgatest::Bytes;
using Pixels = std::vector<std::uint8_t>;

TgaHostModule* module() { return tgatest::hostModule(); }

// ---------------- Files built byte by byte, with their pixels as RGBA

struct Fixture {
  std::string name;
  Bytes file;
  int width = 0;
  int height = 0;
  Pixels rgba;  // top row first, left to right
  // Where the pixel data begins, after the header, the image ID and any color map. The test of
  // files cut short uses it to place a cut inside the pixels.
  std::size_t pixelOffset = 0;
};

// The stored pixel of kind `kind` at logical (x, y), and its RGBA.
struct Kind {
  const char* name;
  int rawType;   // 1, 2 or 3; RLE adds 8
  int bits;
  // Goes into the low four bits of the image descriptor. With 0 the expected alpha is 255
  // throughout.
  int alphaBits;
  // Stored bytes of one pixel: how much of storedPixel's output is kept, and the unit that the RLE
  // packer compares and repeats.
  std::size_t bytes;
};

// The tests pick kinds by index (0 for 24-bit, 1 for 32-bit with alpha, 4 for color-mapped), so
// the order matters and a new kind belongs at the end.
const Kind kKinds[] = {
    {"24-bit", 2, 24, 0, 3},
    {"32-bit alpha", 2, 32, 8, 4},
    {"16-bit 5-5-5", 2, 16, 0, 2},
    {"8-bit gray", 3, 8, 0, 1},
    {"color-mapped", 1, 8, 0, 1},
};

// Entries (B, G, R) of the color-mapped kind's map: index i is (10i, 20i + 5, 255 - 30i).
Bytes colorMapEntries() {
  // Six entries, because valueAt gives 0 to 5 and the color-mapped kind stores that value as its
  // index. Entry 1 is B 225, G 25, R 10, which the capacity test repeats as literal numbers.
  Bytes map;
  for (int i = 0; i < 6; ++i) {
    map.push_back(static_cast<std::uint8_t>(255 - 30 * i));
    map.push_back(static_cast<std::uint8_t>(20 * i + 5));
    map.push_back(static_cast<std::uint8_t>(10 * i));
  }
  return map;
}

// Pairs of equal pixels along each row, so that RLE packs runs as well as raw packets.
int valueAt(int x, int y) { return (x / 2 + 2 * y) % 6; }

// Writes the same pixel twice, once as the file stores it and once as the RGBA a correct read must
// give, so the expected pixels never pass through library code. `v` must be 0 to 5: at 5 the
// largest results are 201 for blue, 228 for gray and 20 for the 5-bit blue, and the smallest 5-bit
// red is 6, so nothing wraps.
void storedPixel(const Kind& kind, int v, std::uint8_t* out, std::uint8_t rgba[4]) {
  switch (kind.bits) {
    case 24:
    case 32: {
      const std::uint8_t b = static_cast<std::uint8_t>(40 * v + 1);
      const std::uint8_t g = static_cast<std::uint8_t>(33 * v + 2);
      const std::uint8_t r = static_cast<std::uint8_t>(250 - 20 * v);
      // Even values are opaque and odd ones partly transparent (61, 63, 65), so a 32-bit image
      // mixes both and a reader that drops or forces alpha is caught.
      const std::uint8_t a = v % 2 == 0 ? 255 : static_cast<std::uint8_t>(60 + v);
      out[0] = b;
      out[1] = g;
      out[2] = r;
      if (kind.bits == 32) out[3] = a;
      rgba[0] = r;
      rgba[1] = g;
      rgba[2] = b;
      rgba[3] = kind.bits == 32 ? a : 255;
      return;
    }
    case 16: {
      // 0RRRRRGG GGGBBBBB, little-endian; 5 bits widen as (c << 3) | (c >> 2).
      const int r = 31 - 5 * v;
      const int g = 3 * v + 1;
      const int b = 4 * v;
      // The top bit stays 0. For v = 2 the parts are r 21, g 7, b 8 and the word is 0x54E8, stored
      // as E8 54. They widen to 173, 57 and 66.
      const int word = (r << 10) | (g << 5) | b;
      out[0] = static_cast<std::uint8_t>(word & 0xFF);
      out[1] = static_cast<std::uint8_t>(word >> 8);
      rgba[0] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
      rgba[1] = static_cast<std::uint8_t>((g << 3) | (g >> 2));
      rgba[2] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
      rgba[3] = 255;
      return;
    }
    default:
      // Both 8-bit kinds arrive here, and only the image type tells them apart: 3 stores the gray
      // value itself, 1 an index into the color map.
      if (kind.rawType == 3) {
        out[0] = static_cast<std::uint8_t>(45 * v + 3);
        rgba[0] = rgba[1] = rgba[2] = out[0];
      } else {
        // The three formulas below repeat those of colorMapEntries, so the two must be changed
        // together.
        out[0] = static_cast<std::uint8_t>(v);
        rgba[0] = static_cast<std::uint8_t>(10 * v);
        rgba[1] = static_cast<std::uint8_t>(20 * v + 5);
        rgba[2] = static_cast<std::uint8_t>(255 - 30 * v);
      }
      rgba[3] = 255;
      return;
  }
}

// A file of `kind`, raw or RLE, stored from the corner `origin` (descriptor bits 4 and 5).
Fixture makeFixture(const Kind& kind, bool rle, int origin, int width = 5, int height = 3) {
  // Walks the pixels in the order the file stores them and works out the logical place of each.
  // `stored` therefore follows the origin while `rgba` is top row first whatever the origin, so
  // fixtures that differ only in origin or packing expect the same picture.
  Fixture f;
  f.width = width;
  f.height = height;
  f.rgba.resize(static_cast<std::size_t>(width * height) * 4);
  // Bit 5 of the descriptor set means the first stored row is the top one, and bit 4 set means
  // each row starts at the right edge.
  const bool topDown = (origin & 0x20) != 0;
  const bool rightToLeft = (origin & 0x10) != 0;
  Bytes stored;  // in the file's order
  for (int row = 0; row < height; ++row) {
    // In a bottom-up file of 3 rows the stored rows 0, 1, 2 are the logical rows 2, 1, 0.
    const int y = topDown ? row : height - 1 - row;
    for (int column = 0; column < width; ++column) {
      const int x = rightToLeft ? width - 1 - column : column;
      std::uint8_t pixel[4] = {};
      std::uint8_t rgba[4] = {};
      storedPixel(kind, valueAt(x, y), pixel, rgba);
      stored.insert(stored.end(), pixel, pixel + kind.bytes);
      std::memcpy(&f.rgba[(static_cast<std::size_t>(y) * width + x) * 4], rgba, 4);
    }
  }
  tgatest::TgaBuilder builder;
  // RLE adds 8 to the image type, so 1, 2 and 3 become 9, 10 and 11. The descriptor joins the
  // origin bits with the alpha bit count: 0x20 and 8 give 0x28.
  builder.imageType(kind.rawType + (rle ? 8 : 0)).size(width, height).depth(kind.bits)
      .descriptor(origin | kind.alphaBits);
  // A map of 6 entries, starting at index 0, of 24 bits each. Only image type 1 gets one.
  if (kind.rawType == 1) builder.colorMapType(1).colorMapFields(0, 6, 24).withColorMap(colorMapEntries());
  // A two-byte image ID moves the pixels off the end of the 18-byte header, to offset 20, or to 38
  // behind the 18 bytes of the color map. A reader that skips the ID or the map wrongly then shows
  // shifted pixels.
  builder.imageId({'i', 'd'});
  builder.withPixels(rle ? tgatest::packRle(stored, kind.bytes) : stored);
  f.file = builder.bytes();
  f.pixelOffset = builder.pixelOffset();
  // Indexed by the origin shifted down by four bits, so 0x20 gives entry 2. `origin` may hold no
  // bits other than 4 and 5, or the index runs off the list.
  static const char* const corners[] = {"bottom-left", "bottom-right", "top-left", "top-right"};
  f.name = std::string(kind.name) + (rle ? " RLE " : " raw ") + corners[origin >> 4];
  return f;
}

// 5 kinds, raw and RLE, from 4 corners: 40 files.
std::vector<Fixture> everyFixture() {
  std::vector<Fixture> all;
  for (const Kind& kind : kKinds) {
    for (bool rle : {false, true}) {
      for (int origin : {0x00, 0x10, 0x20, 0x30}) all.push_back(makeFixture(kind, rle, origin));
    }
  }
  return all;
}

// ---------------- The routes

struct Outcome {
  int status = TGAHOST_OK;
  std::string message;
  int width = 0;
  int height = 0;
  Pixels rgba;
};

// What one route gives: described, then read whole as RGBA into memory sized from the description.
Outcome readThrough(TgaHostReader* reader, int opened, const TgaHostError& openError) {
  // Takes over an opened reader and closes it on every path, so the caller must not. When the open
  // itself failed it returns that status and message and closes nothing. A file that cannot be
  // opened and one that fails later thus come out in the same form, and the routes can be compared
  // whichever step refuses the file.
  Outcome outcome;
  TgaHostError error;
  TGAHOST_INIT(error);
  if (opened != TGAHOST_OK) {
    outcome.status = opened;
    outcome.message = openError.message;
    return outcome;
  }
  TgaHostImageInfo info;
  TGAHOST_INIT(info);
  outcome.status = tgahostReaderDescribe(reader, &info, &error);
  if (outcome.status == TGAHOST_OK) {
    outcome.width = info.width;
    outcome.height = info.height;
    // The fill shows up in the comparison if the read reports success but leaves bytes unwritten.
    outcome.rgba.assign(static_cast<std::size_t>(info.width) * info.height * 4, 0xEE);
    outcome.status = tgahostReaderReadImage(reader, nullptr, outcome.rgba.data(), outcome.rgba.size(),
                                            static_cast<std::size_t>(info.width) * 4, &error);
  }
  if (outcome.status != TGAHOST_OK) outcome.message = error.message;
  tgahostReaderClose(reader);
  return outcome;
}

// A caller's input over bytes in memory, seekable or not.
struct CallbackInput {
  const Bytes* bytes = nullptr;
  std::size_t position = 0;
  // Seven bytes is less than the 18-byte header, so even the header cannot come in one read.
  std::size_t piece = 7;  // at most this many bytes a read: short reads everywhere
  static int64_t read(void* user, void* buffer, size_t count) {
    auto* self = static_cast<CallbackInput*>(user);
    // The smallest of what is asked for, the piece size and what is left. At the end this is 0,
    // which says the input has ended. `position` never passes the size, because seek refuses such
    // offsets, so the subtraction cannot wrap.
    const std::size_t n = std::min({count, self->piece, self->bytes->size() - self->position});
    std::memcpy(buffer, self->bytes->data() + self->position, n);
    self->position += n;
    return static_cast<int64_t>(n);
  }
  static int32_t seek(void* user, int64_t offset) {
    auto* self = static_cast<CallbackInput*>(user);
    // An offset equal to the size is allowed, and the next read then gives 0 bytes.
    if (offset < 0 || static_cast<std::size_t>(offset) > self->bytes->size()) return -1;
    self->position = static_cast<std::size_t>(offset);
    return 0;
  }
  static int64_t length(void* user) { return static_cast<int64_t>(static_cast<CallbackInput*>(user)->bytes->size()); }
};

enum class Route { Path, Memory, SeekableCallbacks, Callbacks, Stream };
const Route kRoutes[] = {Route::Path, Route::Memory, Route::SeekableCallbacks, Route::Callbacks, Route::Stream};
const char* routeName(Route route) {
  switch (route) {
    case Route::Path: return "path";
    case Route::Memory: return "memory";
    case Route::SeekableCallbacks: return "callbacks with seek";
    case Route::Callbacks: return "callbacks without seek";
    default: return "stream in pieces";
  }
}

// Gives the same bytes to the library in one of five ways. `path` must name a file holding exactly
// `file`, since the path route reads from there and the other routes from memory.
Outcome readByRoute(Route route, const Bytes& file, const std::string& path) {
  TgaHostReader* reader = nullptr;
  TgaHostError error;
  TGAHOST_INIT(error);
  switch (route) {
    case Route::Path: {
      const int opened = tgahostReaderOpenPath(module(), path.c_str(), nullptr, &reader, &error);
      return readThrough(reader, opened, error);
    }
    case Route::Memory: {
      const int opened = tgahostReaderOpenMemory(module(), file.data(), file.size(), nullptr, &reader, &error);
      return readThrough(reader, opened, error);
    }
    case Route::SeekableCallbacks:
    case Route::Callbacks: {
      // The library calls back into `input` until the reader is closed. readThrough closes it
      // before this scope ends, so a local is enough.
      CallbackInput input;
      input.bytes = &file;
      TgaHostReadCallbacks callbacks;
      TGAHOST_INIT(callbacks);
      callbacks.read = &CallbackInput::read;
      // Without seek and length the library has to take the input as a stream that only runs
      // forward.
      if (route == Route::SeekableCallbacks) {
        callbacks.seek = &CallbackInput::seek;
        callbacks.length = &CallbackInput::length;
      }
      callbacks.user = &input;
      const int opened = tgahostReaderOpenCallbacks(module(), &callbacks, nullptr, &reader, &error);
      return readThrough(reader, opened, error);
    }
    case Route::Stream: {
      const int opened = tgahostReaderOpenStream(module(), nullptr, &reader, &error);
      // Leaves before the feeder thread exists, so there is nothing to join.
      if (opened != TGAHOST_OK) return readThrough(reader, opened, error);
      // Handed over from another thread while this one describes and reads.
      std::thread feeder([reader, &file] {
        TgaHostError fed;
        TGAHOST_INIT(fed);
        // Five bytes at a time. A refused piece ends the loop, but the end of input below is still
        // announced, so the reading thread is not left waiting for more bytes.
        for (std::size_t at = 0; at < file.size(); at += 5) {
          const std::size_t n = std::min<std::size_t>(5, file.size() - at);
          if (tgahostReaderAppend(reader, file.data() + at, n, &fed) != TGAHOST_OK) break;
          std::this_thread::yield();
        }
        // 0 says that the stream ended properly. A stream that broke off passes 1.
        tgahostReaderEndInput(reader, 0);
      });
      TgaHostImageInfo info;
      TGAHOST_INIT(info);
      Outcome outcome;
      // Describes and reads here instead of through readThrough, because that would close the
      // reader while the feeder may still be appending to it. A failure is only noted, since
      // leaving before the join would destroy a running thread and end the program.
      outcome.status = tgahostReaderDescribe(reader, &info, &error);
      if (outcome.status == TGAHOST_OK) {
        outcome.width = info.width;
        outcome.height = info.height;
        outcome.rgba.assign(static_cast<std::size_t>(info.width) * info.height * 4, 0xEE);
        outcome.status = tgahostReaderReadImage(reader, nullptr, outcome.rgba.data(), outcome.rgba.size(),
                                                static_cast<std::size_t>(info.width) * 4, &error);
      }
      if (outcome.status != TGAHOST_OK) outcome.message = error.message;
      // Must come before the close, as the feeder uses the reader until its last call.
      feeder.join();
      tgahostReaderClose(reader);
      return outcome;
    }
  }
  return {};
}

#if !defined(_WIN32)
// An empty private TMPDIR, and no file of any size may be written while it is in force.
class NoScratchFiles {
 public:
  // Puts process-wide settings in force for as long as the object lives: TMPDIR, the file size
  // limit and the handling of SIGXFSZ. While it lives nothing in the process can write to a
  // regular file, so the fixtures have to be on disk before it is made.
  explicit NoScratchFiles(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const char* old = std::getenv("TMPDIR");
    // Kept apart from the text, so that a TMPDIR that was set but empty is restored as such and
    // one that was not set is removed again.
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TMPDIR", folder_.c_str(), 1);
    getrlimit(RLIMIT_FSIZE, &limit_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    rlimit none = limit_;
    // Only the soft limit goes to 0. The hard limit stays, which is what lets the destructor raise
    // the soft one again without special rights.
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoScratchFiles() {
    // The limit is lifted before the signal gets its old handling back. The other way round, a
    // write in between could kill the process.
    setrlimit(RLIMIT_FSIZE, &limit_);
    std::signal(SIGXFSZ, previous_);
    if (hadOld_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  bool empty() const { return std::filesystem::is_empty(folder_); }

 private:
  std::filesystem::path folder_;
  bool hadOld_ = false;
  std::string old_;
  rlimit limit_{};
  void (*previous_)(int) = nullptr;
};
#endif

// ---------------- Every route, the same pixels and the same failures

TEST(TgaHostReader, EveryRouteGivesThePixelsOfEveryKindCompressionAndOriginAndFailsAlikeWhenCutShort) {
  // Each of the 40 fixtures is tried whole and cut at four places, and each of those 200 files
  // goes through all five routes. A whole file read by path is held against the pixels worked out
  // by hand, and the other routes against the result by path. Under the file size limit, a route
  // that needed a scratch file would fail.
  tgatest::ScratchDir dir;
  const std::vector<Fixture> fixtures = everyFixture();
  // Written before any limit on file sizes is set.
  std::vector<std::string> paths;
  // cuts[i][0] is the whole file and the rest are the cut ones. `paths` is flat and filled in the
  // same order, so the reading loop moves its index `at` along with every version.
  std::vector<std::vector<Bytes>> cuts;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const Fixture& f = fixtures[i];
    // Whole, inside the header, just past the header, inside the pixels, one byte short.
    std::vector<Bytes> versions = {f.file};
    // Offset 10 lies inside the 18-byte header. A cut at 18 leaves a complete header with neither
    // image ID nor pixels.
    for (std::size_t cut : {std::size_t{10}, std::size_t{18}, f.pixelOffset + (f.file.size() - f.pixelOffset) / 2,
                            f.file.size() - 1}) {
      versions.emplace_back(f.file.begin(), f.file.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    for (std::size_t v = 0; v < versions.size(); ++v) {
      paths.push_back(dir.write("f" + std::to_string(i) + "-" + std::to_string(v) + ".tga", versions[v]));
    }
    cuts.push_back(std::move(versions));
  }
#if !defined(_WIN32)
  NoScratchFiles guard(dir.path() / "tmp");
#endif
  // Baselines taken before the first read. The counts must be back at these values after each
  // route, for the files that fail as well as for those that are read.
  const int files = oravikOpenFiles();
  const int blocks = oravikLiveBlocks();
  std::size_t at = 0;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const Fixture& f = fixtures[i];
    for (std::size_t v = 0; v < cuts[i].size(); ++v, ++at) {
      SCOPED_TRACE(f.name + (v == 0 ? ", whole" : ", cut to " + std::to_string(cuts[i][v].size()) + " bytes"));
      const Outcome byPath = readByRoute(Route::Path, cuts[i][v], paths[at]);
      if (v == 0) {
        ASSERT_EQ(byPath.status, TGAHOST_OK) << byPath.message;
        EXPECT_EQ(byPath.rgba, f.rgba);
      } else {
        EXPECT_NE(byPath.status, TGAHOST_OK);
        // The failure names the file as given.
        EXPECT_EQ(byPath.message.rfind(paths[at] + ": ", 0), 0u) << byPath.message;
      }
      for (Route route : kRoutes) {
        if (route == Route::Path) continue;
        SCOPED_TRACE(routeName(route));
        const Outcome other = readByRoute(route, cuts[i][v], paths[at]);
        // Only the statuses are compared. The messages begin with the input's name, which differs
        // between the routes.
        EXPECT_EQ(other.status, byPath.status) << other.message << " | by path: " << byPath.message;
        if (byPath.status == TGAHOST_OK) {
          EXPECT_EQ(other.rgba, byPath.rgba);
        }
        EXPECT_EQ(oravikOpenFiles(), files);
        EXPECT_EQ(oravikLiveBlocks(), blocks);
      }
    }
  }
#if !defined(_WIN32)
  EXPECT_TRUE(guard.empty());
#endif
}

// ---------------- Streams past the memory limit and past what the header accounts for

// A stream that cannot seek: `head`, then `tail` bytes of 0x5A, in pieces of at most `piece` bytes.
struct EndlessInput {
  // The tail is made up as it is asked for, so a stream of a gigabyte costs no memory.
  Bytes head;
  std::uint64_t tail = 0;
  std::uint64_t position = 0;
  std::filesystem::path watched;  // a folder that must stay empty while the stream is read
  bool sawAName = false;
  std::size_t piece = 4096;
  static int64_t read(void* user, void* buffer, size_t count) {
    auto* self = static_cast<EndlessInput*>(user);
    // Looked at on every read, because a scratch file that is given a name and later removed would
    // be gone by the time the read is over. Once set, the flag stays set.
    if (!self->watched.empty() && !std::filesystem::is_empty(self->watched)) self->sawAName = true;
    const std::uint64_t total = self->head.size() + self->tail;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({count, self->piece, total - self->position}));
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    // One read can span both parts: with a head of 65 bytes, position 60 and 7 bytes asked for, 5
    // come from the head and 2 are 0x5A.
    if (self->position < self->head.size()) {
      done = std::min<std::size_t>(n, self->head.size() - static_cast<std::size_t>(self->position));
      std::memcpy(out, self->head.data() + self->position, done);
    }
    std::memset(out + done, 0x5A, n - done);
    self->position += n;
    return static_cast<int64_t>(n);
  }
};

struct Warnings {
  std::vector<std::string> lines;
  // `user` must point to a Warnings, and the message is copied into it.
  static void take(void* user, const char* message) { static_cast<Warnings*>(user)->lines.emplace_back(message); }
};

#if !defined(_WIN32)
// Points TMPDIR at an empty folder for the object's lifetime, as NoScratchFiles does, but leaves
// the file size limit alone. A scratch file can then be written, and the tests look for a name
// appearing in the folder.
class PrivateTmpdir {
 public:
  explicit PrivateTmpdir(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_ = old;
    hadOld_ = old != nullptr;
    setenv("TMPDIR", folder_.c_str(), 1);
  }
  ~PrivateTmpdir() {
    if (hadOld_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  const std::filesystem::path& path() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::string old_;
  bool hadOld_ = false;
};

TEST(TgaHostReader, AStreamPastTheMemoryLimitReadsTheSameThroughAScratchFileNoNameReaches) {
  tgatest::ScratchDir dir;
  const PrivateTmpdir tmp(dir.path() / "tmp");
  for (bool rle : {false, true}) {
    // 64 x 48 pixels of 4 bytes are 12,288 bytes raw, against a memory limit of 512. The rows are
    // stored bottom first, so the top row comes last in a stream that cannot go back, and what
    // came before it has to be kept.
    const Fixture f = makeFixture(kKinds[1], rle, 0x00, 64, 48);
    SCOPED_TRACE(f.name);
    EndlessInput input;
    input.head = f.file;
    input.watched = tmp.path();
    TgaHostReadCallbacks callbacks;
    TGAHOST_INIT(callbacks);
    callbacks.read = &EndlessInput::read;
    callbacks.user = &input;
    TgaHostReaderOptions options;
    TGAHOST_INIT(options);
    options.memoryLimit = 512;  // far less than the file
    TgaHostReader* reader = nullptr;
    TgaHostError error;
    TGAHOST_INIT(error);
    ASSERT_EQ(tgahostReaderOpenCallbacks(module(), &callbacks, &options, &reader, &error), TGAHOST_OK) << error.message;
    Pixels rgba(f.rgba.size());
    ASSERT_EQ(tgahostReaderReadImage(reader, nullptr, rgba.data(), rgba.size(), 64 * 4, &error), TGAHOST_OK) << error.message;
    EXPECT_EQ(rgba, f.rgba);
    EXPECT_FALSE(input.sawAName) << "the scratch file was visible in TMPDIR";
    // Checked while the reader is still open, when a scratch file with a name would still be
    // there.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    tgahostReaderClose(reader);
  }
}

TEST(TgaHostReader, AStreamRunningOnPastWhatItsHeaderAccountsForStopsThereWithAWarning) {
  tgatest::ScratchDir dir;
  const PrivateTmpdir tmp(dir.path() / "tmp");
  const Fixture f = makeFixture(kKinds[0], false, 0x20);
  // Pixels at their worst packing, the image ID and the color map, and 64 MiB after them.
  const std::uint64_t accounted = f.file.size() + (std::uint64_t{64} << 20);
  EndlessInput input;
  input.head = f.file;
  input.tail = (std::uint64_t{80} << 20);
  // Pieces of 1 MiB keep the number of callbacks low, and they are the slack allowed in the check
  // on `input.position`, as the last read may overshoot by up to one piece.
  input.piece = std::size_t{1} << 20;
  TgaHostReadCallbacks callbacks;
  TGAHOST_INIT(callbacks);
  callbacks.read = &EndlessInput::read;
  callbacks.user = &input;
  Warnings warnings;
  TgaHostReaderOptions options;
  TGAHOST_INIT(options);
  options.name = "endless";
  options.memoryLimit = 1 << 20;
  options.warning = &Warnings::take;
  options.warningUser = &warnings;
  TgaHostReader* reader = nullptr;
  TgaHostError error;
  TGAHOST_INIT(error);
  ASSERT_EQ(tgahostReaderOpenCallbacks(module(), &callbacks, &options, &reader, &error), TGAHOST_OK) << error.message;
  // Looked at right after the open, before any pixel is asked for: a stream that cannot seek is
  // taken in during the open.
  EXPECT_LE(input.position, accounted + (std::uint64_t{1} << 20));
  EXPECT_GE(input.position, accounted);
  ASSERT_EQ(warnings.lines.size(), 1u);
  // The warning begins with the name given in the options and states the exact number of bytes,
  // not the rounded end of the last read.
  EXPECT_EQ(warnings.lines[0], "endless: read no further than " + std::to_string(accounted) +
                                   " bytes, all that its header can account for");
  Pixels rgba(f.rgba.size());
  ASSERT_EQ(tgahostReaderReadImage(reader, nullptr, rgba.data(), rgba.size(), 5 * 4, &error), TGAHOST_OK) << error.message;
  EXPECT_EQ(rgba, f.rgba);
  tgahostReaderClose(reader);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}
// A PNG of 8-bit RGB `rows` (each with its filter byte), its IDAT one stored deflate block: CRC and
// Adler-32 worked out here, so no PNG or zlib code makes the fixture.
Bytes storedPng(int width, int height, const Bytes& rows) {
  // The CRC-32 that PNG uses, one bit at a time. The subtraction turns the low bit into a mask of
  // all ones or all zeros, so the polynomial is applied only when that bit is set.
  const auto crc = [](const Bytes& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  const auto be32 = [](Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const auto chunk = [&](const char* type, const Bytes& data) {
    be32(png, static_cast<std::uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length.
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    be32(png, crc(typed));
  };
  Bytes header;
  be32(header, static_cast<std::uint32_t>(width));
  be32(header, static_cast<std::uint32_t>(height));
  // 8 bits a sample, color type 2 (RGB), then compression, filter and interlace, all 0.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", header);
  // Adler-32 keeps two sums modulo 65521, the first starting at 1. After the bytes 0 and 200 they
  // are a = 201 and b = 202.
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const std::uint8_t v : rows) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block states its length in 16 bits, so `rows` may hold at most 65,535 bytes.
  const auto length = static_cast<std::uint16_t>(rows.size());
  // Two bytes of zlib header, 0x01 for a last block that is stored, then the length and its
  // complement, low byte first. For 7 bytes of rows these four are 07 00 F8 FF.
  Bytes zlib = {0x78, 0x01, 0x01, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                static_cast<std::uint8_t>(~length), static_cast<std::uint8_t>(~length >> 8)};
  zlib.insert(zlib.end(), rows.begin(), rows.end());
  // Unlike the block length, the checksum goes highest byte first, with the second sum in the
  // upper half.
  be32(zlib, b << 16 | a);
  chunk("IDAT", zlib);
  chunk("IEND", {});
  return png;
}

// A literal passed here becomes a string that ends at its first zero byte, so the fixtures built
// this way contain none.
Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Every format read from a stream stops where the image ends, whatever follows (here 1 GiB of 'Z'):
// a TGA file past what its header accounts for, a PNG file at its IEND chunk, a raw netpbm file at
// the end of the raster its header states, a plain one within the widest spelling of its samples
// and a fixed allowance. Memory stays within the limit and nothing is named in TMPDIR.
TEST(TgaHostReader, AnEndlessStreamOfEveryFormatIsReadOnlyAsFarAsItsImageGoes) {
  tgatest::ScratchDir dir;
  const PrivateTmpdir tmp(dir.path() / "tmp");
  struct Case {
    const char* name;
    Bytes file;
    Pixels rgba;             // 2 x 1, worked out by hand
  };
  const Pixels redGreen = {200, 10, 20, 255, 30, 220, 40, 255};
  // In the PBM the byte 0x40 is 01 in its top two bits, and there 0 is white and 1 black. The
  // 16-bit samples 0x8080 and 0xFFFF come down to 128 and 255. The PAM's alpha of 0x80 must come
  // through unchanged.
  const Case cases[] = {
      {"PNG", storedPng(2, 1, {0, 200, 10, 20, 30, 220, 40}), redGreen},
      {"raw PPM", textBytes("P6\n# a comment\n2 1\n255\n\xC8\x0A\x14\x1E\xDC\x28"), redGreen},
      {"raw PAM", textBytes("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                            "\xC8\x0A\x14\x80\x1E\xDC\x28\xFF"),
       {200, 10, 20, 128, 30, 220, 40, 255}},
      {"raw 16-bit PGM", textBytes("P5 2 1 65535\n\x80\x80\xFF\xFF"), {128, 128, 128, 255, 255, 255, 255, 255}},
      {"raw PBM", textBytes("P4\n2 1\n\x40"), {255, 255, 255, 255, 0, 0, 0, 255}},
      {"plain PGM", textBytes("P2\n2 1\n255\n7 9\n"), {7, 7, 7, 255, 9, 9, 9, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces of 7 bytes split every header across reads; the plain file's allowance goes faster in
    // larger ones.
    const bool plain = std::string(c.name) == "plain PGM";
    // The plain file's header is 11 bytes and each of its two samples takes up to three digits and
    // a separator, so with the 64 MiB allowance and one more byte the bound is 67,108,884. The
    // other formats state where their data ends, so one byte past the file is enough.
    std::uint64_t most = plain ? 11 + 2 * (3 + 1) + (std::uint64_t{64} << 20) + 1 : c.file.size() + 1;
    EndlessInput input;
    input.head = c.file;
    input.tail = std::uint64_t{1} << 30;
    input.piece = plain ? std::size_t{1} << 16 : 7;
    input.watched = tmp.path();
    TgaHostReadCallbacks callbacks;
    TGAHOST_INIT(callbacks);
    callbacks.read = &EndlessInput::read;
    callbacks.user = &input;
    Warnings warnings;
    TgaHostReaderOptions options;
    TGAHOST_INIT(options);
    options.name = "endless";
    options.memoryLimit = 1 << 20;
    options.warning = &Warnings::take;
    options.warningUser = &warnings;
    TgaHostReader* reader = nullptr;
    TgaHostError error;
    TGAHOST_INIT(error);
    ASSERT_EQ(tgahostReaderOpenCallbacks(module(), &callbacks, &options, &reader, &error), TGAHOST_OK) << error.message;
    EXPECT_LE(input.position, most + input.piece);
    // At least one byte past the image must be taken, as that is how the library can tell that the
    // stream runs on and a warning is due.
    EXPECT_GT(input.position, c.file.size()) << "the stream was not read to the image's end";
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_EQ(warnings.lines[0].rfind("endless: read no further than ", 0), 0u) << warnings.lines[0];
    // Two pixels of four bytes, filled with a value that shows if any is left unwritten.
    Pixels rgba(8, 0xA5);
    ASSERT_EQ(tgahostReaderReadImage(reader, nullptr, rgba.data(), rgba.size(), 8, &error), TGAHOST_OK) << error.message;
    EXPECT_EQ(rgba, c.rgba);
    tgahostReaderClose(reader);
    EXPECT_FALSE(input.sawAName) << "a scratch file was visible in TMPDIR";
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
}
#endif

// A progressive stream: described from its header and read row by row while the rest is still to come.
TEST(TgaHostReader, AProgressiveStreamHandsOutRowsBeforeItsEnd) {
  // Top down, so the first stored row is row 0, the one asked for first.
  const Fixture f = makeFixture(kKinds[1], false, 0x20, 64, 600);  // 256 bytes a row, 150 KiB in all
  TgaHostReaderOptions options;
  TGAHOST_INIT(options);
  options.progressive = 1;
  TgaHostReader* reader = nullptr;
  TgaHostError error;
  TGAHOST_INIT(error);
  ASSERT_EQ(tgahostReaderOpenStream(module(), &options, &reader, &error), TGAHOST_OK) << error.message;
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by the mutex and used with the condition variable. `ended` is read without the lock,
  // which is why it is atomic.
  bool gotFirst = false;
  std::atomic<bool> ended{false};
  // The image ID puts the pixels at offset 20, so this first part holds 319 whole rows of 256
  // bytes and a piece of the next: plenty for one row, and far from the whole.
  const std::size_t firstPart = 18 + 80 * 1024;
  std::thread feeder([&] {
    TgaHostError fed;
    TGAHOST_INIT(fed);
    tgahostReaderAppend(reader, f.file.data(), firstPart, &fed);
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Waits for the first row to come out, but for ten seconds at most. If the library held the
      // row back until the end of the stream, the feeder would go on after that time and the
      // checks on `ended` would fail, instead of both threads waiting for ever.
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return gotFirst; });
    }
    // Set before the rest is handed over, so whoever still reads false knows that only the first
    // part has been given.
    ended = true;
    tgahostReaderAppend(reader, f.file.data() + firstPart, f.file.size() - firstPart, &fed);
    tgahostReaderEndInput(reader, 0);
  });
  TgaHostImageInfo info;
  TGAHOST_INIT(info);
  ASSERT_EQ(tgahostReaderDescribe(reader, &info, &error), TGAHOST_OK) << error.message;
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 600);
  EXPECT_FALSE(ended.load()) << "the description waited for the end";
  ASSERT_EQ(tgahostReaderStart(reader, nullptr, &error), TGAHOST_OK) << error.message;
  Pixels rgba(f.rgba.size());
  int32_t first = 0;
  int32_t rows = 0;
  // Asks for one row at most, although the buffer has room for all 600.
  ASSERT_EQ(tgahostReaderReadRows(reader, rgba.data(), rgba.size(), 256, 1, &first, &rows, &error), TGAHOST_OK);
  EXPECT_EQ(rows, 1);
  EXPECT_FALSE(ended.load()) << "the first row waited for the end";
  {
    // Changed under the lock, so the feeder cannot miss it between its check and its wait.
    const std::lock_guard<std::mutex> lock(mutex);
    gotFirst = true;
  }
  changed.notify_all();
  std::size_t done = 256;
  // Takes up to 100 rows a call and continues behind the row already read. The loop ends on a
  // failure or on 0 rows, which means the image is complete, and the byte count below tells the
  // two apart.
  while (tgahostReaderReadRows(reader, rgba.data() + done, rgba.size() - done, 256, 100, &first, &rows, &error) ==
             TGAHOST_OK &&
         rows > 0) {
    done += static_cast<std::size_t>(rows) * 256;
  }
  EXPECT_EQ(done, rgba.size()) << error.message;
  EXPECT_EQ(rgba, f.rgba);
  // The feeder calls the reader until its last line, so it is joined before the close.
  feeder.join();
  tgahostReaderClose(reader);
}

// Rows as stored: every origin, raw and RLE, whole and a band, hands each row once with its own number,
// in the file's order (bottom first for a bottom-up file), with the pixels a top-first read gives.
TEST(TgaHostReader, RowsInStoredOrderComeInTheFilesOrderWithTheirOwnNumbers) {
  for (bool rle : {false, true}) {
    for (int origin : {0x00, 0x10, 0x20, 0x30}) {
      for (bool band : {false, true}) {
        const Fixture f = makeFixture(kKinds[0], rle, origin, 5, 7);
        SCOPED_TRACE(f.name + (band ? ", rows 2 to 5" : ""));
        TgaHostReader* reader = nullptr;
        TgaHostError error;
        TGAHOST_INIT(error);
        ASSERT_EQ(tgahostReaderOpenMemory(module(), f.file.data(), f.file.size(), nullptr, &reader, &error), TGAHOST_OK);
        TgaHostReadOptions options;
        TGAHOST_INIT(options);
        options.storedOrder = 1;
        // The band covers image rows 2 to 5 of 7. A row count of 0 stands for all rows to the
        // last.
        options.firstRow = band ? 2 : 0;
        options.rowCount = band ? 4 : 0;
        struct Seen {
          const Fixture* f;
          int first;
          std::vector<int> rows;
          bool same = true;
        } seen{&f, options.firstRow, {}, true};
        // A lambda without captures, so it converts to the plain function pointer the library
        // takes. Everything it needs comes through `user`.
        const auto onRow = [](void* user, int32_t row, const uint8_t* pixels, size_t bytes) -> int {
          auto* s = static_cast<Seen*>(user);
          s->rows.push_back(row);
          // Row numbers count from the start of the band, so number 0 of the band is image row 2.
          const std::size_t at = static_cast<std::size_t>(s->first + row) * 5 * 4;
          // 20 bytes are 5 RGBA pixels. One wrong row leaves `same` false for good.
          s->same = s->same && bytes == 20 && std::memcmp(pixels, s->f->rgba.data() + at, 20) == 0;
          return 0;
        };
        ASSERT_EQ(tgahostReaderForEachRow(reader, &options, onRow, &seen, &error), TGAHOST_OK) << error.message;
        std::vector<int> expected;
        const int count = band ? 4 : 7;
        // For a bottom-up file the band's numbers run 3, 2, 1, 0, which are the image rows 5, 4,
        // 3, 2.
        for (int k = 0; k < count; ++k) expected.push_back((origin & 0x20) != 0 ? k : count - 1 - k);
        EXPECT_EQ(seen.rows, expected);
        EXPECT_TRUE(seen.same);
        // A value other than 0 and 1 is refused as an argument error. The same reader is used, so
        // it must still answer properly after a finished read.
        options.storedOrder = 2;
        EXPECT_EQ(tgahostReaderForEachRow(reader, &options, onRow, &seen, &error), TGAHOST_ERROR_ARGUMENT);
        tgahostReaderClose(reader);
      }
    }
  }
}

// A file of about 1 KiB fed 100 bytes at a time yields its first stored row before its end: top down,
// the top row; bottom up, the bottom row (the band a viewer asks for first); a color map, once it is in.
TEST(TgaHostReader, ASmallProgressiveStreamFedInSmallPiecesYieldsRowsBeforeItsEnd) {
  struct Case {
    const char* name;
    const Kind& kind;
    int origin;
    int width;
    int height;
  };
  // The pixels alone come to 992, 992, 900 and 768 bytes, so no file has more than a few pieces of
  // 100. Rows of 15 bytes, in the third case, do not line up with the pieces and get split between
  // them.
  const Case cases[] = {
      {"32-bit top down", kKinds[1], 0x20, 8, 31},
      {"32-bit bottom up", kKinds[1], 0x00, 8, 31},
      {"24-bit bottom up, odd rows", kKinds[0], 0x00, 5, 60},
      {"color-mapped top down", kKinds[4], 0x20, 16, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture f = makeFixture(c.kind, false, c.origin, c.width, c.height);
    ASSERT_LT(f.file.size(), 1400u);
    TgaHostReaderOptions options;
    TGAHOST_INIT(options);
    options.progressive = 1;
    TgaHostReader* reader = nullptr;
    TgaHostError error;
    TGAHOST_INIT(error);
    ASSERT_EQ(tgahostReaderOpenStream(module(), &options, &reader, &error), TGAHOST_OK) << error.message;
    std::mutex mutex;
    std::condition_variable changed;
    bool gotRow = false;
    std::atomic<std::size_t> fed{0};
    std::atomic<bool> ended{false};
    std::thread feeder([&] {
      TgaHostError failure;
      TGAHOST_INIT(failure);
      // After each piece `fed` tells how much has been given. With a file of 1012 bytes the
      // threshold is 607, so the piece at 600 still goes out and the one at 700 waits. Once
      // `gotRow` is set, the later waits return at once.
      for (std::size_t at = 0; at < f.file.size(); at += 100) {
        // Past 60 % of the file, the rest waits for the row asked for.
        if (at >= f.file.size() * 6 / 10) {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait_for(lock, std::chrono::seconds(10), [&] { return gotRow; });
        }
        const std::size_t piece = std::min<std::size_t>(100, f.file.size() - at);
        tgahostReaderAppend(reader, f.file.data() + at, piece, &failure);
        fed = at + piece;
      }
      ended = true;
      tgahostReaderEndInput(reader, 0);
    });
    TgaHostReadOptions read;
    TGAHOST_INIT(read);
    const bool bottomUp = (c.origin & 0x20) == 0;
    // The first stored row of a bottom-up file is the last image row, so that is the one that can
    // be had early.
    read.firstRow = bottomUp ? c.height - 1 : 0;
    read.rowCount = 1;
    const std::size_t rowBytes = static_cast<std::size_t>(c.width) * 4;
    Pixels row(rowBytes);
    int32_t first = 0;
    int32_t rows = 0;
    // Neither result is asserted yet. An assertion that left the test here would destroy the
    // running feeder thread and end the program, so the statuses are kept until after the join.
    const int32_t started = tgahostReaderStart(reader, &read, &error);
    const int32_t pulled = started == TGAHOST_OK
                               ? tgahostReaderReadRows(reader, row.data(), row.size(), rowBytes, 1, &first, &rows, &error)
                               : started;
    // Both values are taken before the feeder is released, or the rest of the file could arrive
    // first and spoil the measurement.
    const bool early = !ended.load();
    const std::size_t fedThen = fed.load();
    {
      const std::lock_guard<std::mutex> lock(mutex);
      gotRow = true;
    }
    changed.notify_all();
    feeder.join();
    ASSERT_EQ(pulled, TGAHOST_OK) << error.message;
    ASSERT_EQ(rows, 1);
    EXPECT_TRUE(early) << "the row waited for the end of " << f.file.size() << " bytes";
    EXPECT_LT(fedThen, f.file.size());
    // The place of the asked-for row in the expected image, which is top row first whatever the
    // file's origin.
    const std::size_t at = static_cast<std::size_t>(read.firstRow) * rowBytes;
    EXPECT_TRUE(std::equal(row.begin(), row.end(), f.rgba.begin() + static_cast<std::ptrdiff_t>(at)));
    tgahostReaderClose(reader);
  }
}

// A 2 x 2 32-bit top-down file of (R 128, A 128) pixels; with an extension area of `attributes` type
// when it is 0 or more.
Bytes halfRedFile(int attributes) {
  // Each pixel is stored as B 0, G 0, R 128, A 128. The descriptor 0x28 is top-down with 8 alpha
  // bits, so the header alone says straight alpha.
  Bytes file = tgatest::TgaBuilder().imageType(2).size(2, 2).depth(32).descriptor(0x28)
                   .withPixels({0, 0, 128, 128, 0, 0, 128, 128, 0, 0, 128, 128, 0, 0, 128, 128}).bytes();
  if (attributes < 0) return file;
  const std::size_t areaAt = file.size();
  // An extension area of 495 bytes begins with its own size, low byte first (EF 01), and has the
  // attributes type in its last byte. All other fields stay zero.
  Bytes area(495, 0);
  area[0] = 495 & 0xFF;
  area[1] = 495 >> 8;
  area[494] = static_cast<std::uint8_t>(attributes);
  file.insert(file.end(), area.begin(), area.end());
  // The footer of 26 bytes: the offset of the extension area, low byte first, an offset of 0 for
  // no developer area, and the signature. `sizeof` counts the terminating zero of the literal,
  // which belongs to the 18 bytes of the signature.
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(areaAt >> (8 * i)));
  file.insert(file.end(), 4, 0);
  const char signature[] = "TRUEVISION-XFILE.";
  file.insert(file.end(), signature, signature + sizeof signature);
  return file;
}

// Once a progressive stream has ended, its description, its alpha decision and an AUTO read go by the
// whole file: the extension area's attributes type can turn the header's straight alpha into none or
// premultiplied. The expected pixels follow from the format's definition of each type.
TEST(TgaHostReader, AProgressiveStreamRulesAlphaByTheWholeFileOnceItHasEnded) {
  struct Case {
    const char* name;
    int attributes;
    int32_t kind;
    int32_t hasMetadata;
    std::uint8_t pixel[4];
  };
  // The stored pixel is the same in every case. Type 2 makes alpha 255, type 3 leaves the pixel
  // alone, and type 4 divides the color by alpha: 128 * 255 / 128 = 255.
  const Case cases[] = {
      {"no extension area", -1, TGAHOST_ALPHA_STRAIGHT, 0, {128, 0, 0, 128}},
      {"attributes type 2: alpha to be ignored", 2, TGAHOST_ALPHA_NONE, 1, {128, 0, 0, 255}},
      {"attributes type 3: straight", 3, TGAHOST_ALPHA_STRAIGHT, 1, {128, 0, 0, 128}},
      {"attributes type 4: premultiplied", 4, TGAHOST_ALPHA_PREMULTIPLIED, 1, {255, 0, 0, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = halfRedFile(c.attributes);
    TgaHostReaderOptions options;
    TGAHOST_INIT(options);
    options.progressive = 1;
    TgaHostReader* reader = nullptr;
    TgaHostError error;
    TGAHOST_INIT(error);
    ASSERT_EQ(tgahostReaderOpenStream(module(), &options, &reader, &error), TGAHOST_OK) << error.message;
    ASSERT_EQ(tgahostReaderAppend(reader, file.data(), file.size(), &error), TGAHOST_OK) << error.message;
    TgaHostImageInfo info;
    TGAHOST_INIT(info);
    ASSERT_EQ(tgahostReaderDescribe(reader, &info, &error), TGAHOST_OK) << error.message;
    // Every byte has been appended by now, footer included, but the reader has not been told that
    // the stream is over, so it may not yet rule by the extension area.
    EXPECT_EQ(info.alphaKind, TGAHOST_ALPHA_STRAIGHT) << "before the end: the header's ruling";
    EXPECT_EQ(info.hasMetadata, 0);
    // The decision waits for the end, which another thread brings.
    std::atomic<bool> decided{false};
    int32_t kind = -1;
    TgaHostError decideError;
    TGAHOST_INIT(decideError);
    int32_t decideStatus = -1;
    // The call blocks until the stream ends, and this thread is the one that ends it, so the
    // decision has to run on another. Its status and kind are read only after the join, which
    // makes plain variables enough.
    std::thread decider([&] {
      decideStatus = tgahostReaderDecideAlpha(reader, &kind, &decideError);
      decided = true;
    });
    // Time for a decision that does not wait to show itself. A slow machine can hide such an error
    // here but cannot cause a false one, as the flag stays false until the call returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(decided.load()) << "the decision did not wait for the end";
    tgahostReaderEndInput(reader, 0);
    decider.join();
    ASSERT_EQ(decideStatus, TGAHOST_OK) << decideError.message;
    EXPECT_EQ(kind, c.kind);
    // The same reader is asked again, and its answer must now follow the whole file instead of the
    // header.
    TGAHOST_INIT(info);
    ASSERT_EQ(tgahostReaderDescribe(reader, &info, &error), TGAHOST_OK) << error.message;
    EXPECT_EQ(info.alphaKind, c.kind);
    EXPECT_EQ(info.hasMetadata, c.hasMetadata);
    Pixels rgba(16, 0xA5);
    ASSERT_EQ(tgahostReaderReadImage(reader, nullptr, rgba.data(), rgba.size(), 8, &error), TGAHOST_OK) << error.message;
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(rgba[i], c.pixel[i % 4]) << "byte " << i;
    tgahostReaderClose(reader);
  }
  // A stream that broke off has no end to rule by.
  const Bytes file = halfRedFile(2);
  TgaHostReaderOptions options;
  TGAHOST_INIT(options);
  options.progressive = 1;
  TgaHostReader* reader = nullptr;
  TgaHostError error;
  TGAHOST_INIT(error);
  ASSERT_EQ(tgahostReaderOpenStream(module(), &options, &reader, &error), TGAHOST_OK) << error.message;
  ASSERT_EQ(tgahostReaderAppend(reader, file.data(), file.size(), &error), TGAHOST_OK) << error.message;
  TgaHostImageInfo info;
  TGAHOST_INIT(info);
  ASSERT_EQ(tgahostReaderDescribe(reader, &info, &error), TGAHOST_OK) << error.message;
  // 1 says the stream broke off. Though all the bytes did arrive, the decision must fail rather
  // than trust a footer that may not be the file's last bytes.
  tgahostReaderEndInput(reader, 1);
  int32_t kind = -1;
  EXPECT_EQ(tgahostReaderDecideAlpha(reader, &kind, &error), TGAHOST_ERROR_DAMAGED);
  EXPECT_NE(std::string(error.message).find("broke off"), std::string::npos) << error.message;
  tgahostReaderClose(reader);
}

// ---------------- The file replaced between description and read

// A file of the same kind that is taller, or wider, than the one described, with other pixels.
Bytes grown(bool taller) {
  // The pixel bytes are enough for either shape: 5 x 40 needs 600 and 40 x 3 needs 360. Both
  // shapes need more room than the 60 bytes of RGBA that the described 5 x 3 image takes.
  tgatest::TgaBuilder builder;
  builder.imageType(2).size(taller ? 5 : 40, taller ? 40 : 3).depth(24).topDown();
  return builder.withPixels(tgatest::patternBytes(5 * 40 * 3, 7)).bytes();
}

// The buffer must have been filled with 0xA5 beforehand and be longer than `capacity`. A failed
// assertion leaves only this helper, so the calling test goes on.
void expectIntactPast(const Pixels& buffer, std::size_t capacity) {
  for (std::size_t i = capacity; i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], 0xA5) << "byte " << i << " past the stated " << capacity << " was written";
  }
}

TEST(TgaHostReader, AFileReplacedByATallerOrWiderOneNeverWritesPastTheBufferOnAnyRoute) {
  tgatest::ScratchDir dir;
  const Fixture original = makeFixture(kKinds[0], false, 0x20);
  for (bool taller : {true, false}) {
    SCOPED_TRACE(taller ? "taller" : "wider");
    const Bytes replacement = grown(taller);
    // The plain callbacks and the pushed stream are left out, as they cannot go back to bytes
    // already taken.
    for (Route route : {Route::Path, Route::Memory, Route::SeekableCallbacks}) {
      SCOPED_TRACE(routeName(route));
      const std::string path = dir.write("race.tga", original.file);
      Bytes memory = original.file;
      // Callbacks that serve the replacement once the description is made.
      struct Switching {
        const Bytes* before;
        const Bytes* after;
        bool swapped = false;
        std::size_t position = 0;
        const Bytes& now() const { return swapped ? *after : *before; }
      } switching{&original.file, &replacement};
      TgaHostReadCallbacks callbacks;
      TGAHOST_INIT(callbacks);
      callbacks.user = &switching;
      callbacks.read = [](void* user, void* buffer, size_t count) -> int64_t {
        auto* s = static_cast<Switching*>(user);
        const Bytes& bytes = s->now();
        // After the switch the position may lie past the end of what is served now, and
        // subtracting it from the size would wrap, so that case gives 0 bytes.
        const std::size_t n = s->position >= bytes.size() ? 0 : std::min(count, bytes.size() - s->position);
        if (n > 0) std::memcpy(buffer, bytes.data() + s->position, n);
        s->position += n;
        return static_cast<int64_t>(n);
      };
      callbacks.seek = [](void* user, int64_t offset) -> int32_t {
        static_cast<Switching*>(user)->position = static_cast<std::size_t>(offset);
        return 0;
      };
      callbacks.length = [](void* user) -> int64_t { return static_cast<int64_t>(static_cast<Switching*>(user)->now().size()); };

      TgaHostReader* reader = nullptr;
      TgaHostError error;
      TGAHOST_INIT(error);
      int opened = TGAHOST_OK;
      if (route == Route::Path) opened = tgahostReaderOpenPath(module(), path.c_str(), nullptr, &reader, &error);
      if (route == Route::Memory) opened = tgahostReaderOpenMemory(module(), memory.data(), memory.size(), nullptr, &reader, &error);
      if (route == Route::SeekableCallbacks) opened = tgahostReaderOpenCallbacks(module(), &callbacks, nullptr, &reader, &error);
      ASSERT_EQ(opened, TGAHOST_OK) << error.message;
      TgaHostImageInfo info;
      TGAHOST_INIT(info);
      ASSERT_EQ(tgahostReaderDescribe(reader, &info, &error), TGAHOST_OK) << error.message;
      ASSERT_EQ(info.width, 5);
      ASSERT_EQ(info.height, 3);
      // Replaced: renamed over the path, rewritten in place in memory, served by the callbacks.
      if (route == Route::Path) {
        const std::string other = dir.write("race.new", replacement);
        std::error_code renamed;
        // On POSIX systems the open file stays the old one after the rename, since only the name
        // changes hands.
        std::filesystem::rename(other, path, renamed);
#if defined(_WIN32)
        // Held open without delete sharing, the file cannot be replaced at all.
        EXPECT_TRUE(renamed) << "the file held open was replaced";
#else
        EXPECT_FALSE(renamed) << renamed.message();
#endif
      }
      // Only the 18 header bytes are overwritten, which fit the memory the reader was given. The
      // header then states 5 x 40 or 40 x 3 while the bytes behind it are still the old ones.
      if (route == Route::Memory) std::copy_n(replacement.begin(), 18, memory.begin());
      switching.swapped = true;

      // Room for the image described, 60 bytes. The 4096 bytes behind it are not part of the
      // capacity stated to the library and catch a write past it.
      const std::size_t capacity = 5 * 3 * 4;
      Pixels buffer(capacity + 4096, 0xA5);
      const int status = tgahostReaderReadImage(reader, nullptr, buffer.data(), capacity, 5 * 4, &error);
      // Checked before the status is looked at, because the rule holds for a failed read as well.
      expectIntactPast(buffer, capacity);
      if (status == TGAHOST_OK) {
        // Only the file described may come out.
        EXPECT_EQ(Pixels(buffer.begin(), buffer.begin() + capacity), original.rgba);
      } else {
        EXPECT_EQ(status, TGAHOST_ERROR_DAMAGED) << error.message;
      }
      // The pull read likewise.
      TgaHostReadOptions options;
      TGAHOST_INIT(options);
      // Filled anew, so that the second check answers for the pull read alone.
      std::fill(buffer.begin(), buffer.end(), 0xA5);
      if (tgahostReaderStart(reader, &options, &error) == TGAHOST_OK) {
        int32_t first = 0;
        int32_t rows = 0;
        std::size_t done = 0;
        // Stops when less than a row of 20 bytes is left, so a source that claims more rows cannot
        // make the loop ask for space it does not have.
        while (done + 20 <= capacity &&
               tgahostReaderReadRows(reader, buffer.data() + done, capacity - done, 20, 2, &first, &rows, &error) ==
                   TGAHOST_OK &&
               rows > 0) {
          done += static_cast<std::size_t>(rows) * 20;
        }
      }
      expectIntactPast(buffer, capacity);
      tgahostReaderClose(reader);
      // By path the outcome is fixed, as the reader holds the old file open. In the other cases
      // either the old pixels or a damaged status will do.
      if (route == Route::Path) {
        EXPECT_EQ(status, TGAHOST_OK) << "the file held open is the one described";
      }
    }
  }
}

// ---------------- Pull and push

Pixels rowsOf(const Pixels& rgba, int width, int first, int count) {
  // Cuts `count` rows out of a tightly packed RGBA image. The caller keeps the range inside the
  // image.
  const auto rowBytes = static_cast<std::ptrdiff_t>(width) * 4;
  return Pixels(rgba.begin() + first * rowBytes, rgba.begin() + (first + count) * rowBytes);
}

// Reads the same rows through one reader in three ways, one after the other, and holds each
// against a slice of the expected image. This also shows that a finished read leaves the reader
// fit for the next one.
TEST(TgaHostReader, PullPushAndInPlaceReadsAgreeOnEveryRowRange) {
  struct Range {
    int first;
    int count;  // 0: to the last row
  };
  // For images of 5 rows: everything, the first row, a middle band, row 2 to the end, the last row
  // alone, and a band of 3, which two rows at a time do not divide evenly.
  const Range ranges[] = {{0, 0}, {0, 1}, {1, 2}, {2, 0}, {4, 1}, {1, 3}};
  for (const Kind& kind : {kKinds[1], kKinds[4]}) {
    for (bool rle : {false, true}) {
      for (int origin : {0x00, 0x20}) {
        const Fixture f = makeFixture(kind, rle, origin, 3, 5);
        for (const Range& range : ranges) {
          SCOPED_TRACE(f.name + ", rows " + std::to_string(range.first) + ":" + std::to_string(range.count));
          const int count = range.count > 0 ? range.count : f.height - range.first;
          const Pixels want = rowsOf(f.rgba, f.width, range.first, count);
          TgaHostReadOptions options;
          TGAHOST_INIT(options);
          options.firstRow = range.first;
          options.rowCount = range.count;
          TgaHostReader* reader = nullptr;
          TgaHostError error;
          TGAHOST_INIT(error);
          ASSERT_EQ(tgahostReaderOpenMemory(module(), f.file.data(), f.file.size(), nullptr, &reader, &error), TGAHOST_OK);

          // Pull, two rows at a time into room for two, with a stride wider than a row.
          const std::size_t stride = 3 * 4 + 3;
          ASSERT_EQ(tgahostReaderStart(reader, &options, &error), TGAHOST_OK) << error.message;
          Pixels pulled;
          int expectedFirst = 0;
          for (;;) {
            Pixels band(2 * stride, 0);
            int32_t first = -1;
            int32_t rows = -1;
            ASSERT_EQ(tgahostReaderReadRows(reader, band.data(), band.size(), stride, 2, &first, &rows, &error), TGAHOST_OK)
                << error.message;
            // The end of the range is a success with 0 rows, not an error.
            if (rows == 0) break;
            // The number of the first row counts from the start of the range, so it begins at 0
            // even when the range starts at row 2.
            EXPECT_EQ(first, expectedFirst);
            expectedFirst += rows;
            // Copies the 12 pixel bytes of each row and leaves the gap out, so the result is
            // packed like `want`.
            for (int r = 0; r < rows; ++r) {
              pulled.insert(pulled.end(), band.begin() + static_cast<std::ptrdiff_t>(r * stride),
                            band.begin() + static_cast<std::ptrdiff_t>(r * stride + 12));
            }
          }
          EXPECT_EQ(pulled, want);

          // Push.
          struct Collected {
            Pixels bytes;
            int next = 0;
            bool inOrder = true;
          } collected;
          ASSERT_EQ(tgahostReaderForEachRow(reader, &options,
                                            [](void* user, int32_t row, const uint8_t* pixels, size_t bytes) {
                                              auto* c = static_cast<Collected*>(user);
                                              // `next` moves on only while the order holds, and
                                              // one row out of place leaves the flag false for
                                              // good.
                                              c->inOrder = c->inOrder && row == c->next++;
                                              c->bytes.insert(c->bytes.end(), pixels, pixels + bytes);
                                              return 0;
                                            },
                                            &collected, &error),
                    TGAHOST_OK)
              << error.message;
          EXPECT_TRUE(collected.inOrder);
          EXPECT_EQ(collected.bytes, want);

          // In place.
          Pixels image(want.size(), 0);
          ASSERT_EQ(tgahostReaderReadImage(reader, &options, image.data(), image.size(), 12, &error), TGAHOST_OK)
              << error.message;
          EXPECT_EQ(image, want);
          tgahostReaderClose(reader);
        }
      }
    }
  }
}

#if defined(__linux__)
// Threads of this process now. A sanitizer runtime (ThreadSanitizer's) starts a
// helper thread of its own at the first thread creation and keeps it: one
// thread started and joined first puts it in every baseline.
int threadCount() {
  static const bool settled = [] {
    std::thread([] {}).join();
    return true;
  }();
  static_cast<void>(settled);
  int count = 0;
  // Linux keeps one entry in this folder for each thread of the process.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    static_cast<void>(entry);
    ++count;
  }
  return count;
}
#endif

// Closing the reader in the middle of a pull read must undo everything the read had set going. The
// counts are compared directly after the close, so the close itself has to wait for the loading
// thread to end, not leave it to finish later.
TEST(TgaHostReader, APullReadAbandonedHalfwayLeavesNoThreadFileOrBlock) {
  tgatest::ScratchDir dir;
  // Tall enough that the load is still running when the reader is closed.
  for (bool rle : {false, true}) {
    // 384,000 bytes of pixels before packing, of which the test takes a single row.
    const Fixture f = makeFixture(kKinds[0], rle, 0x20, 64, 2000);
    const std::string path = dir.write("tall.tga", f.file);
    const int files = oravikOpenFiles();
    const int blocks = oravikLiveBlocks();
#if defined(__linux__)
    // Taken before the reader is opened, so any thread the read starts counts as an extra one.
    const int threads = threadCount();
#endif
    TgaHostReader* reader = nullptr;
    TgaHostError error;
    TGAHOST_INIT(error);
    ASSERT_EQ(tgahostReaderOpenPath(module(), path.c_str(), nullptr, &reader, &error), TGAHOST_OK);
    ASSERT_EQ(tgahostReaderStart(reader, nullptr, &error), TGAHOST_OK) << error.message;
    Pixels row(64 * 4);
    int32_t first = 0;
    int32_t rows = 0;
    ASSERT_EQ(tgahostReaderReadRows(reader, row.data(), row.size(), row.size(), 1, &first, &rows, &error), TGAHOST_OK);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(row, rowsOf(f.rgba, 64, 0, 1));
    tgahostReaderClose(reader);
    EXPECT_EQ(oravikOpenFiles(), files);
    EXPECT_EQ(oravikLiveBlocks(), blocks);
#if defined(__linux__)
    EXPECT_EQ(threadCount(), threads);
#endif
  }
}

// ---------------- Caller memory of a stated size

TEST(TgaHostReader, TooSmallCapacitiesAreArgumentErrorsThatWriteNothing) {
  // A color-mapped RLE file with an image ID, so that one fixture can serve the image, palette, ID
  // and row calls.
  const Fixture f = makeFixture(kKinds[4], true, 0x00);
  TgaHostReader* reader = nullptr;
  TgaHostError error;
  TGAHOST_INIT(error);
  ASSERT_EQ(tgahostReaderOpenMemory(module(), f.file.data(), f.file.size(), nullptr, &reader, &error), TGAHOST_OK);
  const std::size_t row = 5 * 4;
  const std::size_t whole = row * 3;
  Pixels buffer(whole + 64, 0xA5);
  struct Case {
    const char* what;
    std::function<int()> call;
    std::size_t stated;
  };
  // The palette is written into the same buffer, so a single scan over the buffer covers every
  // call.
  uint8_t (*entries)[4] = reinterpret_cast<uint8_t (*)[4]>(buffer.data());
  int32_t count = 0;
  int32_t first = 0;
  int32_t rows = 0;
  // The palette's capacity is in bytes, 4 for each entry, so 20 is one entry short. The ID "id"
  // needs 2 bytes. The row calls start a read of their own first, as rows can be pulled only from
  // a read that was started.
  const std::vector<Case> cases = {
      {"image one byte short", [&] { return tgahostReaderReadImage(reader, nullptr, buffer.data(), whole - 1, row, &error); }, whole - 1},
      {"image with a stride short of a row", [&] { return tgahostReaderReadImage(reader, nullptr, buffer.data(), whole, row - 1, &error); }, 0},
      {"palette of 6 entries in room for 5", [&] { return tgahostReaderPalette(reader, entries, 5 * 4, &count, &error); }, 0},
      {"image ID in a byte", [&] { return tgahostReaderImageId(reader, buffer.data(), 1, &count, &error); }, 0},
      {"rows in room for less than one", [&] {
         tgahostReaderStart(reader, nullptr, &error);
         return tgahostReaderReadRows(reader, buffer.data(), row - 1, row, 1, &first, &rows, &error);
       }, 0},
      {"rows with a stride short of a row", [&] {
         tgahostReaderStart(reader, nullptr, &error);
         return tgahostReaderReadRows(reader, buffer.data(), whole, row - 1, 3, &first, &rows, &error);
       }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled before each call, so a byte written by one case cannot be blamed on the next.
    std::fill(buffer.begin(), buffer.end(), 0xA5);
    EXPECT_EQ(c.call(), TGAHOST_ERROR_ARGUMENT) << error.message;
    EXPECT_EQ(error.status, TGAHOST_ERROR_ARGUMENT);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xA5; }));
  }
  // Exactly enough is enough.
  EXPECT_EQ(tgahostReaderReadImage(reader, nullptr, buffer.data(), whole, row, &error), TGAHOST_OK) << error.message;
  // The refused calls above must not have harmed the reader: the same one now gives the whole
  // image.
  EXPECT_EQ(Pixels(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(whole)), f.rgba);
  expectIntactPast(buffer, whole);
  EXPECT_EQ(tgahostReaderPalette(reader, entries, 6 * 4, &count, &error), TGAHOST_OK);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(Pixels(buffer.begin() + 4, buffer.begin() + 8), Pixels({10, 25, 225, 255}));  // entry 1
  tgahostReaderClose(reader);
}

// ---------------- Records of an older, smaller size

TEST(TgaHostReader, RecordsOfASmallerSizeWorkAndGetTheDefaultsForTheRest) {
  const Fixture f = makeFixture(kKinds[1], false, 0x20);
  TgaHostReader* reader = nullptr;
  TgaHostError error;
  TGAHOST_INIT(error);
  ASSERT_EQ(tgahostReaderOpenMemory(module(), f.file.data(), f.file.size(), nullptr, &reader, &error), TGAHOST_OK);

  // A description that ends after the height: nothing past it is written.
  TgaHostImageInfo info;
  std::memset(&info, 0x5A, sizeof info);
  // `size` tells the library where the caller's record ends. A caller built with a shorter record
  // has other memory behind it, so nothing from `channels` on may be touched.
  info.size = static_cast<uint32_t>(offsetof(TgaHostImageInfo, channels));
  ASSERT_EQ(tgahostReaderDescribe(reader, &info, &error), TGAHOST_OK);
  EXPECT_EQ(info.width, 5);
  EXPECT_EQ(info.height, 3);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&info);
  for (std::size_t i = offsetof(TgaHostImageInfo, channels); i < sizeof info; ++i) ASSERT_EQ(raw[i], 0x5A) << i;

  // Read options that end after the layout: the alpha member past them, however set, is the default.
  TgaHostReadOptions options;
  std::memset(&options, 0x7F, sizeof options);
  // The 0x7F bytes from `alpha` on lie outside the stated size. A library that looked at them
  // would act on values the caller never gave.
  options.size = static_cast<uint32_t>(offsetof(TgaHostReadOptions, alpha));
  options.layout = TGAHOST_LAYOUT_RGBA8;
  Pixels rgba(f.rgba.size());
  ASSERT_EQ(tgahostReaderReadImage(reader, &options, rgba.data(), rgba.size(), 20, &error), TGAHOST_OK) << error.message;
  EXPECT_EQ(rgba, f.rgba);

  // An error record that ends before the message: the message is not written.
  TgaHostError small;
  std::memset(&small, 0x5A, sizeof small);
  small.size = static_cast<uint32_t>(offsetof(TgaHostError, message));
  // A capacity of 1 byte provokes the error. The status lies inside the shortened record and must
  // be set, while the message lies past its end.
  EXPECT_EQ(tgahostReaderReadImage(reader, nullptr, rgba.data(), 1, 20, &small), TGAHOST_ERROR_ARGUMENT);
  EXPECT_EQ(small.status, TGAHOST_ERROR_ARGUMENT);
  EXPECT_EQ(static_cast<unsigned char>(small.message[0]), 0x5A);
  // A zero size stands for the whole record: the parts come apart from the message.
  TgaHostError whole{};
  EXPECT_EQ(tgahostReaderReadImage(reader, nullptr, rgba.data(), 1, 20, &whole), TGAHOST_ERROR_ARGUMENT);
  EXPECT_EQ(whole.size, sizeof whole);
  EXPECT_STREQ(whole.file, "memory");
  // The full message is the input's name, a colon with a space, and the reason. An input from
  // memory that was given no name is called "memory".
  EXPECT_EQ(std::string(whole.message), std::string("memory: ") + whole.reason);
  tgahostReaderClose(reader);
}

TEST(TgaHostReader, MetadataPaletteAndImageIdComeThroughTheReader) {
  const Fixture f = makeFixture(kKinds[4], false, 0x20);
  TgaHostReader* reader = nullptr;
  TgaHostError error;
  TGAHOST_INIT(error);
  ASSERT_EQ(tgahostReaderOpenMemory(module(), f.file.data(), f.file.size(), nullptr, &reader, &error), TGAHOST_OK);
  TgaHostImageInfo info;
  TGAHOST_INIT(info);
  ASSERT_EQ(tgahostReaderDescribe(reader, &info, &error), TGAHOST_OK);
  EXPECT_EQ(info.kind, TGAHOST_KIND_COLOR_MAPPED);
  EXPECT_EQ(info.paletteCount, 6);
  EXPECT_EQ(info.imageIdLength, 2);
  // One index byte for each of the 5 pixels: the size of a row in the file, not of the 20 bytes it
  // takes as RGBA.
  EXPECT_EQ(info.storedRowBytes, 5);
  EXPECT_EQ(info.hasMetadata, 0);
  std::uint8_t id[255];
  int32_t length = 0;
  ASSERT_EQ(tgahostReaderImageId(reader, id, sizeof id, &length, &error), TGAHOST_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id), static_cast<std::size_t>(length)), "id");
  TgaHostMetadata metadata;
  TGAHOST_INIT(metadata);
  ASSERT_EQ(tgahostReaderMetadata(reader, &metadata, &error), TGAHOST_OK);
  EXPECT_EQ(metadata.present, 0);
  // -1 stands for no statement at all, since 0 is an attributes type that a file can really state.
  EXPECT_EQ(metadata.attributesType, -1);
  tgahostReaderClose(reader);
}

// ---------------- The writer

struct SavedBytes {
  int status = TGAHOST_OK;
  std::string message;
  Bytes bytes;
};

enum class Sink { Path, Memory, Callbacks };

// Saves through one of three sinks and gives back the bytes that came out, however they were
// delivered. `path` matters only for the path sink, `name` only for the other two. Each step runs
// only if the one before it succeeded, so `status` is that of the first failure.
SavedBytes saveBy(Sink sink, const TgaHostImage& image, const TgaHostSaveOptions& options, const std::string& path,
                  const char* name) {
  SavedBytes saved;
  TgaHostWriter* writer = nullptr;
  TgaHostError error;
  TGAHOST_INIT(error);
  TgaHostWriterOptions writerOptions;
  TGAHOST_INIT(writerOptions);
  writerOptions.name = name;
  TgaHostWriteCallbacks callbacks;
  TGAHOST_INIT(callbacks);
  // The callback sink appends straight into the result, so unlike the other two it needs no
  // collecting afterwards.
  callbacks.user = &saved.bytes;
  callbacks.write = [](void* user, const void* data, size_t count) -> int64_t {
    auto* out = static_cast<Bytes*>(user);
    out->insert(out->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + count);
    return static_cast<int64_t>(count);
  };
  switch (sink) {
    case Sink::Path: saved.status = tgahostWriterOpenPath(module(), path.c_str(), nullptr, &writer, &error); break;
    case Sink::Memory: saved.status = tgahostWriterOpenMemory(module(), &writerOptions, &writer, &error); break;
    case Sink::Callbacks: saved.status = tgahostWriterOpenCallbacks(module(), &callbacks, &writerOptions, &writer, &error); break;
  }
  if (saved.status == TGAHOST_OK) saved.status = tgahostWriterSave(writer, &image, &options, &error);
  if (saved.status == TGAHOST_OK && sink == Sink::Memory) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    saved.status = tgahostWriterBytes(writer, &data, &size, &error);
    // Copied while the writer is still open, since the pointer came from the writer.
    if (saved.status == TGAHOST_OK) saved.bytes.assign(data, data + size);
  }
  // Read back before the writer is closed, so a successful save must already have put the complete
  // file in its place.
  if (saved.status == TGAHOST_OK && sink == Sink::Path) saved.bytes = tgatest::readFile(path);
  if (saved.status != TGAHOST_OK) saved.message = error.message;
  tgahostWriterClose(writer);
  return saved;
}

TEST(TgaHostWriter, ASaveToMemoryOrCallbacksGivesTheBytesOfTheSaveToAPath) {
#if defined(_WIN32)
  _putenv_s("SOURCE_DATE_EPOCH", "1700000000");
#else
  // Fixes the date written into the file, or two saves that fall into different seconds would
  // differ in those bytes.
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);  // the extension area's date of writing
#endif
  tgatest::ScratchDir dir;
  // 7 x 3 RGBA with runs along the rows and some alpha.
  Pixels rgba;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x) {
      // The top row has the values 0 0 0 1 1 1 2, so RLE finds runs as well as a single pixel.
      // Value 2 gets alpha 128 and the rest are opaque.
      const int v = (x / 3 + y) % 4;
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(60 * v), static_cast<std::uint8_t>(200 - 40 * v),
                               static_cast<std::uint8_t>(17 * v), static_cast<std::uint8_t>(v == 2 ? 128 : 255)});
    }
  }
  TgaHostImage image;
  TGAHOST_INIT(image);
  image.width = 7;
  image.height = 3;
  image.layout = TGAHOST_LAYOUT_RGBA8;
  image.pixels = rgba.data();
  image.stride = 7 * 4;
  struct Case {
    const char* name;  // the output's name: its extension gives the format
    int depth;
    int rle;
  };
  const Case cases[] = {{"out.tga", 0, 1}, {"out-24.tga", 24, 2}, {"out-16.tga", 16, 1}, {"out.png", 0, 0},
                        {"out.ppm", 0, 0}, {"out.pam", 0, 0}};
  const int files = oravikOpenFiles();
  const int blocks = oravikLiveBlocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TgaHostSaveOptions options;
    TGAHOST_INIT(options);
    options.depth = c.depth;
    options.rle = c.rle;
    // The path ends in the same name that the other sinks get through the writer options, so all
    // three choose the same format.
    const SavedBytes byPath = saveBy(Sink::Path, image, options, dir.file(c.name), c.name);
    ASSERT_EQ(byPath.status, TGAHOST_OK) << byPath.message;
    ASSERT_FALSE(byPath.bytes.empty());
    for (Sink sink : {Sink::Memory, Sink::Callbacks}) {
      const SavedBytes other = saveBy(sink, image, options, "", c.name);
      ASSERT_EQ(other.status, TGAHOST_OK) << other.message;
      EXPECT_EQ(other.bytes, byPath.bytes) << (sink == Sink::Memory ? "memory" : "callbacks");
    }
    EXPECT_EQ(oravikOpenFiles(), files);
    EXPECT_EQ(oravikLiveBlocks(), blocks);
  }
  // The RLE file in memory reads back as the image.
  TgaHostSaveOptions rle;
  TGAHOST_INIT(rle);
  rle.rle = 1;
  const SavedBytes saved = saveBy(Sink::Memory, image, rle, "", nullptr);
  ASSERT_EQ(saved.status, TGAHOST_OK) << saved.message;
  // Byte 2 of a TGA header is the image type: 2 for true color and 8 more for RLE.
  EXPECT_EQ(saved.bytes[2], 10);  // RLE true color, the default format of an unnamed memory output
  TgaHostReader* reader = nullptr;
  TgaHostError error;
  TGAHOST_INIT(error);
  ASSERT_EQ(tgahostReaderOpenMemory(module(), saved.bytes.data(), saved.bytes.size(), nullptr, &reader, &error), TGAHOST_OK);
  Pixels back(rgba.size());
  ASSERT_EQ(tgahostReaderReadImage(reader, nullptr, back.data(), back.size(), 7 * 4, &error), TGAHOST_OK) << error.message;
  EXPECT_EQ(back, rgba);
  tgahostReaderClose(reader);
#if defined(_WIN32)
  _putenv_s("SOURCE_DATE_EPOCH", "");
#else
  unsetenv("SOURCE_DATE_EPOCH");
#endif
}

TEST(TgaHostWriter, AFailedSaveDeliversNothing) {
  // Four pixels of four bytes, in rows of 8 bytes.
  Pixels rgba(4 * 4, 200);
  TgaHostImage image;
  TGAHOST_INIT(image);
  image.width = 2;
  image.height = 2;
  image.layout = TGAHOST_LAYOUT_RGBA8;
  image.pixels = rgba.data();
  image.stride = 8;
  // A write function that fails: the save fails with an I/O error.
  TgaHostWriteCallbacks failing;
  TGAHOST_INIT(failing);
  failing.write = [](void*, const void*, size_t) -> int64_t { return -1; };
  TgaHostWriter* writer = nullptr;
  TgaHostError error;
  TGAHOST_INIT(error);
  ASSERT_EQ(tgahostWriterOpenCallbacks(module(), &failing, nullptr, &writer, &error), TGAHOST_OK);
  EXPECT_EQ(tgahostWriterSave(writer, &image, nullptr, &error), TGAHOST_ERROR_IO);
  // With no name in the options, the error calls the output by the kind of its sink.
  EXPECT_STREQ(error.file, "callbacks");
  tgahostWriterClose(writer);
  // A save that is refused (a depth no TGA file has) leaves no bytes to take.
  ASSERT_EQ(tgahostWriterOpenMemory(module(), nullptr, &writer, &error), TGAHOST_OK);
  TgaHostSaveOptions options;
  TGAHOST_INIT(options);
  options.depth = 12;
  EXPECT_EQ(tgahostWriterSave(writer, &image, &options, &error), TGAHOST_ERROR_ARGUMENT);
  const uint8_t* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(tgahostWriterBytes(writer, &data, &size, &error), TGAHOST_ERROR_ARGUMENT);
  // A failed call leaves the caller's pointer at null, so no bytes of a refused save can be picked
  // up by mistake.
  EXPECT_EQ(data, nullptr);
  tgahostWriterClose(writer);
}

// PNG and netpbm inputs take every route too: netpbm files written by hand, and a PNG the writer made.
TEST(TgaHostReader, PngAndNetpbmReadAlikeOnEveryRoute) {
  tgatest::ScratchDir dir;
  struct Case {
    const char* name;
    Bytes file;
    Pixels rgba;
  };
  // The pixels come as a list apart from the text, so they may contain zero bytes, at which a text
  // literal would end. The PGM below starts with one.
  const auto bytesOf = [](const std::string& text, std::initializer_list<std::uint8_t> pixels) {
    Bytes out(text.begin(), text.end());
    out.insert(out.end(), pixels);
    return out;
  };
  std::vector<Case> cases = {
      {"PPM", bytesOf("P6\n2 1\n255\n", {10, 20, 30, 40, 50, 60}), {10, 20, 30, 255, 40, 50, 60, 255}},
      {"PGM", bytesOf("P5 3 1 255\n", {0, 128, 255}), {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
      {"PAM", bytesOf("P7\nWIDTH 1\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", {1, 2, 3, 4, 5, 6, 7, 8}),
       {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  // A PNG of 3 x 2 RGBA, saved to memory.
  Pixels drawn = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 8, 7, 255, 6, 5, 4, 255, 3, 2, 1, 255};
  TgaHostImage image;
  TGAHOST_INIT(image);
  image.width = 3;
  image.height = 2;
  image.layout = TGAHOST_LAYOUT_RGBA8;
  image.pixels = drawn.data();
  image.stride = 12;
  TgaHostSaveOptions png;
  TGAHOST_INIT(png);
  png.format = TGAHOST_FORMAT_PNG;
  const SavedBytes saved = saveBy(Sink::Memory, image, png, "", "drawn.png");
  ASSERT_EQ(saved.status, TGAHOST_OK) << saved.message;
  // What was drawn is also what is expected, so the PNG is judged by going out through the writer
  // and back through every route.
  cases.push_back({"PNG", saved.bytes, drawn});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(std::string("in.") + c.name, c.file);
    for (Route route : kRoutes) {
      SCOPED_TRACE(routeName(route));
      const Outcome outcome = readByRoute(route, c.file, path);
      ASSERT_EQ(outcome.status, TGAHOST_OK) << outcome.message;
      EXPECT_EQ(outcome.rgba, c.rgba);
    }
  }
}

#if !defined(_WIN32)
// After tgahostRemoveTemporaryFiles() every operation stops, and says so with TGAHOST_ERROR_STOPPED
// (in a child process: the stop lasts for the rest of the process).
TEST(TgaHostStatusDeathTest, EveryOperationAfterAStopIsStopped) {
  tgatest::ScratchDir dir;
  const Fixture f = makeFixture(kKinds[0], true, 0x00);
  const std::string input = dir.write("in.tga", f.file);
  const std::string output = dir.file("out.tga");
  // Loads the module before the child process is made, so that loading is not among the things
  // that run after the stop.
  module();
  EXPECT_EXIT(
      {
        tgahostRemoveTemporaryFiles();
        Pixels rgba(f.rgba.size());
        TgaHostImage image;
        TGAHOST_INIT(image);
        image.width = 5;
        image.height = 3;
        image.layout = TGAHOST_LAYOUT_RGBA8;
        image.pixels = f.rgba.data();
        image.stride = 20;
        TgaHostError error;
        TGAHOST_INIT(error);
        int failures = 0;
        const auto expectStopped = [&](const char* what, int status) {
          // Counts the failure and goes on, so one run names every operation that did not stop.
          // The child can report to the parent only through its exit code and stderr.
          if (status != TGAHOST_ERROR_STOPPED) {
            std::fprintf(stderr, "%s: status %d (%s)\n", what, status, error.message);
            ++failures;
          }
        };
        expectStopped("save", tgahostSave(module(), output.c_str(), &image, nullptr, &error));
        expectStopped("convert", tgahostConvert(module(), input.c_str(), output.c_str(), nullptr, &error));
        expectStopped("read", tgahostReadImage(module(), input.c_str(), nullptr, rgba.data(), 20, &error));
        TgaHostReader* reader = nullptr;
        if (tgahostReaderOpenMemory(module(), f.file.data(), f.file.size(), nullptr, &reader, &error) == TGAHOST_OK) {
          // Either answer to the open is accepted after a stop, but a reader that did open must
          // refuse to read.
          expectStopped("reader", tgahostReaderReadImage(reader, nullptr, rgba.data(), rgba.size(), 20, &error));
          tgahostReaderClose(reader);
        }
        TgaHostWriter* writer = nullptr;
        if (tgahostWriterOpenMemory(module(), nullptr, &writer, &error) == TGAHOST_OK) {
          // The same rule as for the reader: a writer may open, but its save must be stopped.
          expectStopped("writer", tgahostWriterSave(writer, &image, nullptr, &error));
          tgahostWriterClose(writer);
        }
        std::exit(failures == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The parent shares the file system with the child, so an output left behind by the save or the
  // conversion would be found here.
  EXPECT_FALSE(std::filesystem::exists(output));
}
#endif

TEST(TgaHostReader, StatusesHaveNames) {
  // 99 stands for a number that is no status. It must still give a text, so a caller can print any
  // value without checking it first.
  const std::pair<int, const char*> names[] = {
      {TGAHOST_OK, "success"}, {TGAHOST_ERROR_ARGUMENT, "bad argument"}, {TGAHOST_ERROR_DAMAGED, "damaged"},
      {TGAHOST_ERROR_STOPPED, "stopped"}, {TGAHOST_ERROR_IO, "input/output error"}, {99, "unknown status"}};
  for (const auto& [status, name] : names) EXPECT_STREQ(tgahostStatusName(status), name);
}

}  // namespace
