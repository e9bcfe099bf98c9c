// SPDX-License-Identifier: MIT
// Memory files through the eleven services: each kind behaves as a file
// (checked call by call against a real temporary file given the same calls),
// a stream's reads wait for their bytes, names are the kernel's alone, the
// accounting and the injected faults reach them, and the module saves into
// and loads from them exactly as through real files.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "ModuleUnderTest.h"
#include "RecordingHost.h"
#include "TestFiles.h"
#include "kernel_services.h"
#include "oravik_test.h"

namespace {

using tgatest::Bytes;
using tgatest::LoadHost;
using tgatest::patternBytes;
using tgatest::readFile;
using tgatest::resultName;
using tgatest::SaveHost;
using tgatest::ScratchDir;

constexpr int32_t kReadOnly = ORAVIK_OPEN_READ_ONLY;
constexpr int32_t kReadWrite = ORAVIK_OPEN_READ_WRITE;
constexpr int32_t kCreate = ORAVIK_OPEN_READ_WRITE | ORAVIK_OPEN_CREATE;
constexpr int32_t kWriteOnly = 0x0001;
constexpr int32_t kAppend = 0x0008;
constexpr int32_t kSeekEnd = 2;

// A memory file released at the end of the scope.
struct Memory {
  OravikMemoryFile* file = nullptr;
  Memory(int32_t kind, const void* data = nullptr, uint64_t size = 0) {
    EXPECT_EQ(oravikMemoryFileCreate(kind, data, size, &file), 0);
  }
  explicit Memory(const OravikFileCallbacks& callbacks, int64_t size) {
    EXPECT_EQ(oravikMemoryFileFromCallbacks(&callbacks, size, &file), 0);
  }
  ~Memory() { oravikMemoryFileRelease(file); }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;
  std::string name() const { return oravikMemoryFileName(file); }
  Bytes bytes() const {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(oravikMemoryFileBytes(file, &data, &size), 0);
    return data == nullptr ? Bytes() : Bytes(data, data + size);
  }
};

int32_t openNamed(const std::string& name, int32_t flags) { return fileOpen(name.c_str(), flags, ORAVIK_PERMISSION_WRITE); }

// A positional byte store behind the callbacks, as a host's own storage would be.
struct Store {
  Bytes bytes;
  static int64_t ORAVIK_CALL read(void* user, int64_t offset, void* buffer, uint32_t count) {
    const Bytes& b = static_cast<Store*>(user)->bytes;
    if (offset >= static_cast<int64_t>(b.size())) return 0;
    const auto n = std::min<std::size_t>(count, b.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, b.data() + offset, n);
    return static_cast<int64_t>(n);
  }
  static int64_t ORAVIK_CALL write(void* user, int64_t offset, const void* buffer, uint32_t count) {
    Bytes& b = static_cast<Store*>(user)->bytes;
    const auto end = static_cast<std::size_t>(offset) + count;
    if (b.size() < end) b.resize(end);
    std::memcpy(b.data() + offset, buffer, count);
    return count;
  }
  OravikFileCallbacks callbacks(bool readable, bool writable) {
    return OravikFileCallbacks{readable ? &Store::read : nullptr, writable ? &Store::write : nullptr, this};
  }
};

// One call of a script, made on a pair of handles (the real file's and the memory file's) alike.
struct Call {
  enum Kind { Read, Write, SeekStart, SeekCurrent, SeekEnd } kind;
  int64_t amount;  // bytes to read or write, or the seek's offset
  int which = 0;   // handle 0 or 1 of the pair
};

// Runs the calls on both sides and expects the same result and bytes from each.
void runAlike(const std::vector<Call>& calls, const int32_t real[2], const int32_t memory[2]) {
  std::vector<std::uint8_t> a(70000), b(70000);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    SCOPED_TRACE("call " + std::to_string(i));
    const int32_t r = real[c.which], m = memory[c.which];
    switch (c.kind) {
      case Call::Read: {
        std::fill(a.begin(), a.end(), 0xEE);
        std::fill(b.begin(), b.end(), 0xEE);
        const auto count = static_cast<uint32_t>(c.amount);
        const int32_t got = fileRead(m, b.data(), count);
        ASSERT_EQ(got, fileRead(r, a.data(), count));
        ASSERT_TRUE(std::equal(a.begin(), a.begin() + count, b.begin()));
        break;
      }
      case Call::Write: {
        const Bytes data = patternBytes(static_cast<std::size_t>(c.amount), static_cast<uint32_t>(i) + 1);
        ASSERT_EQ(fileWrite(m, data.data(), static_cast<uint32_t>(data.size())),
                  fileWrite(r, data.data(), static_cast<uint32_t>(data.size())));
        break;
      }
      case Call::SeekStart: ASSERT_EQ(fileSeek(m, c.amount, ORAVIK_SEEK_START), fileSeek(r, c.amount, ORAVIK_SEEK_START)); break;
      case Call::SeekCurrent:
        ASSERT_EQ(fileSeek(m, c.amount, ORAVIK_SEEK_CURRENT), fileSeek(r, c.amount, ORAVIK_SEEK_CURRENT));
        break;
      case Call::SeekEnd: ASSERT_EQ(fileSeek(m, c.amount, kSeekEnd), fileSeek(r, c.amount, kSeekEnd)); break;
    }
  }
}

// A long mixed script on two handles, from a fixed seed: writes of every size,
// seeks either way and past the end, reads across the end and across gaps.
std::vector<Call> mixedScript(std::uint32_t seed, bool writes) {
  std::vector<Call> calls;
  const int64_t sizes[] = {0, 1, 3, 18, 255, 4095, 4096, 4097, 9000, 65536};
  std::uint32_t x = seed;
  for (int step = 0; step < 400; ++step) {
    x = x * 1664525u + 1013904223u;
    const std::uint32_t choice = (x >> 24) % 10;
    const int which = static_cast<int>((x >> 8) & 1);
    const int64_t size = sizes[(x >> 12) % std::size(sizes)];
    if (choice < 4 && writes) {
      calls.push_back({Call::Write, size, which});
    } else if (choice < 7) {
      calls.push_back({Call::Read, size, which});
    } else if (choice == 7) {
      calls.push_back({Call::SeekStart, static_cast<int64_t>((x >> 4) % 120000), which});
    } else if (choice == 8) {
      calls.push_back({Call::SeekCurrent, static_cast<int64_t>((x >> 4) % 20000) - 10000, which});
    } else {
      calls.push_back({Call::SeekEnd, -static_cast<int64_t>((x >> 4) % 500), which});
    }
  }
  return calls;
}

// Real files opened while it lives write every call straight through, so that
// two handles on one file see each other's bytes as the system's own files
// do (gathered bytes reach the file only at their own handle's flush).
struct StraightWrites {
  StraightWrites() { set("none"); }
  ~StraightWrites() { set(nullptr); }
  static void set(const char* value) {
#if defined(_WIN32)
    _putenv_s("ORAVIK_FILE_BUFFERING", value == nullptr ? "" : value);
#else
    if (value == nullptr) {
      ::unsetenv("ORAVIK_FILE_BUFFERING");
    } else {
      ::setenv("ORAVIK_FILE_BUFFERING", value, 1);
    }
#endif
  }
};

}  // namespace

// A sink's content and every result equal a real file's under the same calls,
// over two handles with their own positions, and through reopening with and
// without create (which discards the content, as it does a real file's).
TEST(MemoryFiles, ASinkHoldsWhatARealFileWouldForTheSameCalls) {
  ScratchDir dir;
  const std::string path = dir.file("twin.bin");
  Memory sink(ORAVIK_MEMORY_SINK);
  struct Phase {
    int32_t flags[2];
    std::uint32_t seed;
  };
  const Phase phases[] = {
      {{kCreate, kReadWrite}, 1},             // fresh, then a second handle on it
      {{kReadWrite, kReadOnly}, 2},           // reopened without create: the bytes stay; one handle only reads
      {{kCreate, kWriteOnly}, 3},             // create discards; the second handle only writes
      {{kReadWrite, kReadWrite | kAppend}, 4} // the second handle appends at the end whatever its position
  };
  for (const Phase& phase : phases) {
    SCOPED_TRACE("phase " + std::to_string(phase.seed));
    const StraightWrites straight;
    const int32_t real[2] = {openNamed(path, phase.flags[0]), openNamed(path, phase.flags[1])};
    const int32_t memory[2] = {openNamed(sink.name(), phase.flags[0]), openNamed(sink.name(), phase.flags[1])};
    for (int i = 0; i < 2; ++i) {
      ASSERT_GE(real[i], 0);
      ASSERT_GE(memory[i], 0);
    }
    runAlike(mixedScript(phase.seed, true), real, memory);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(fileClose(real[i]), 0);
      EXPECT_EQ(fileClose(memory[i]), 0);
    }
    EXPECT_EQ(sink.bytes(), readFile(path));
  }
  EXPECT_GT(sink.bytes().size(), 60000u) << "the script grew the file well past the first block";
}

// Every kind that holds bytes reads as a read-only real file of those bytes:
// short reads at the end, seeks from each origin and past the end, two
// handles each with their own position, and writes refused.
TEST(MemoryFiles, EveryKindReadsAsARealFileOfItsBytes) {
  ScratchDir dir;
  const Bytes contents = patternBytes(100000 + 17, 9);
  const std::string path = dir.write("same.bin", contents);
  Store store{contents};
  struct Case {
    const char* what;
    std::function<std::unique_ptr<Memory>()> make;
    int32_t flags;
  };
  const Case cases[] = {
      {"buffer", [&] { return std::make_unique<Memory>(ORAVIK_MEMORY_BUFFER, contents.data(), contents.size()); }, kReadOnly},
      {"ended stream",
       [&] {
         auto m = std::make_unique<Memory>(ORAVIK_MEMORY_STREAM);
         EXPECT_EQ(oravikMemoryFileAppend(m->file, contents.data(), 5000), 0);
         EXPECT_EQ(oravikMemoryFileAppend(m->file, contents.data() + 5000, contents.size() - 5000), 0);
         oravikMemoryFileEnd(m->file, 0);
         return m;
       },
       kReadOnly},
      {"written sink",
       [&] {
         auto m = std::make_unique<Memory>(ORAVIK_MEMORY_SINK);
         const int32_t h = openNamed(m->name(), kCreate);
         EXPECT_EQ(fileWrite(h, contents.data(), static_cast<uint32_t>(contents.size())), static_cast<int32_t>(contents.size()));
         EXPECT_EQ(fileClose(h), 0);
         return m;
       },
       kReadOnly},
      {"callbacks", [&] { return std::make_unique<Memory>(store.callbacks(true, false), static_cast<int64_t>(contents.size())); },
       kReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto memory = c.make();
    const int32_t real[2] = {openNamed(path, c.flags), openNamed(path, c.flags)};
    const int32_t handles[2] = {openNamed(memory->name(), c.flags), openNamed(memory->name(), c.flags)};
    ASSERT_GE(handles[0], 0);
    ASSERT_GE(handles[1], 0);
    std::vector<Call> calls = mixedScript(77, false);
    calls.push_back({Call::Write, 10, 0});  // refused by both: neither is open for writing
    runAlike(calls, real, handles);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(fileClose(real[i]), 0);
      EXPECT_EQ(fileClose(handles[i]), 0);
    }
  }
  EXPECT_EQ(store.bytes, contents);
}

// A buffer or a stream is the host's to fill: even a handle open for writing
// cannot change it, and create discards nothing.
TEST(MemoryFiles, BuffersAndStreamsRefuseWrites) {
  const Bytes contents = patternBytes(64, 2);
  Memory buffer(ORAVIK_MEMORY_BUFFER, contents.data(), contents.size());
  Memory stream(ORAVIK_MEMORY_STREAM);
  ASSERT_EQ(oravikMemoryFileAppend(stream.file, contents.data(), contents.size()), 0);
  oravikMemoryFileEnd(stream.file, 0);
  for (const Memory* m : {&buffer, &stream}) {
    const int32_t h = openNamed(m->name(), kCreate);
    ASSERT_GE(h, 0);
    EXPECT_EQ(fileWrite(h, contents.data(), 8), -1);
    Bytes got(100);
    EXPECT_EQ(fileRead(h, got.data(), 100), 64);
    EXPECT_TRUE(std::equal(contents.begin(), contents.end(), got.begin()));
    EXPECT_EQ(fileClose(h), 0);
    EXPECT_EQ(m->bytes(), contents);
  }
  EXPECT_EQ(oravikMemoryFileAppend(buffer.file, contents.data(), 1), -1) << "only a stream takes appended bytes";
  EXPECT_EQ(oravikMemoryFileAppend(stream.file, contents.data(), 1), -1) << "an ended stream takes no more";
}

// A read waits until its count has arrived or the stream has ended; then it
// has the tail, and past it 0, or -1 when the stream ended by a failure.
TEST(MemoryFiles, AStreamReadWaitsForItsBytesAndEndsWithTheTail) {
  const Bytes contents = patternBytes(150, 5);
  for (const int32_t failed : {0, 1}) {
    SCOPED_TRACE(failed ? "ended by a failure" : "ended");
    Memory stream(ORAVIK_MEMORY_STREAM);
    const int32_t h = openNamed(stream.name(), kReadOnly);
    ASSERT_GE(h, 0);
    std::atomic<int> stage{0};
    std::vector<int32_t> results;
    Bytes got(300);
    std::thread reader([&] {
      results.push_back(fileRead(h, got.data(), 100));
      stage = 1;
      results.push_back(fileRead(h, got.data() + 100, 100));
      stage = 2;
      results.push_back(fileRead(h, got.data() + 200, 100));
    });
    ASSERT_EQ(oravikMemoryFileAppend(stream.file, contents.data(), 60), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stage.load(), 0) << "60 of 100 bytes: the read still waits";
    ASSERT_EQ(oravikMemoryFileAppend(stream.file, contents.data() + 60, 90), 0);
    while (stage.load() < 1) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stage.load(), 1) << "50 of the next 100: it waits again";
    oravikMemoryFileEnd(stream.file, failed);
    reader.join();
    EXPECT_EQ(results, (std::vector<int32_t>{100, 50, failed ? -1 : 0}));
    EXPECT_TRUE(std::equal(contents.begin(), contents.end(), got.begin()));
    EXPECT_EQ(fileSeek(h, 0, ORAVIK_SEEK_START), 0);
    EXPECT_EQ(fileRead(h, got.data(), 300), 150) << "the bytes stay readable from the start";
    EXPECT_EQ(fileSeek(h, 0, kSeekEnd), failed ? -1 : 150) << "the end of a failed stream is unknown";
    EXPECT_EQ(fileClose(h), 0);
  }
}

// Released with a handle open: the name stops working at once, the handle
// keeps its file (a waiting stream read is woken, not left hanging) until it
// closes, and then the memory goes.
TEST(MemoryFiles, ReleaseWithAHandleOpen) {
  const int32_t blocksBefore = oravikLiveBlocks();
  OravikMemoryFile* sink = nullptr;
  ASSERT_EQ(oravikMemoryFileCreate(ORAVIK_MEMORY_SINK, nullptr, 0, &sink), 0);
  const std::string name = oravikMemoryFileName(sink);
  const int32_t h = openNamed(name, kCreate);
  ASSERT_GE(h, 0);
  ASSERT_EQ(fileWrite(h, "abcdef", 6), 6);
  oravikMemoryFileRelease(sink);
  EXPECT_EQ(openNamed(name, kReadOnly), -1);
  EXPECT_EQ(fileWrite(h, "gh", 2), 2);
  char got[8] = {};
  EXPECT_EQ(fileSeek(h, 0, ORAVIK_SEEK_START), 0);
  EXPECT_EQ(fileRead(h, got, 8), 8);
  EXPECT_EQ(std::string(got, 8), "abcdefgh");
  EXPECT_EQ(oravikLiveBlocks(), blocksBefore + 1);
  EXPECT_EQ(fileClose(h), 0);
  EXPECT_EQ(oravikLiveBlocks(), blocksBefore);

  OravikMemoryFile* stream = nullptr;
  ASSERT_EQ(oravikMemoryFileCreate(ORAVIK_MEMORY_STREAM, nullptr, 0, &stream), 0);
  ASSERT_EQ(oravikMemoryFileAppend(stream, "xyz", 3), 0);
  const int32_t s = openNamed(oravikMemoryFileName(stream), kReadOnly);
  ASSERT_GE(s, 0);
  int32_t result = 99;
  std::thread reader([&] { result = fileRead(s, got, 8); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  oravikMemoryFileRelease(stream);  // the host gave up before the end
  reader.join();
  EXPECT_EQ(result, 3);
  EXPECT_EQ(fileRead(s, got, 8), -1) << "not a clean end: the bytes did not all come";
  EXPECT_EQ(fileClose(s), 0);
  oravikMemoryFileRelease(nullptr);
}

// Only a name the kernel handed out, while its file lives, opens a memory
// file; every other name under the prefix opens nothing, not even with
// create, and never a file of that name on disk.
TEST(MemoryFiles, NamesNotHandedOutOpenNothing) {
  Memory live(ORAVIK_MEMORY_SINK);
  const std::string name = live.name();
  const std::string prefix = "oravik-memory:";
  ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0);
  const std::size_t colon = name.rfind(':');
  const std::string token = name.substr(prefix.size(), colon - prefix.size());
  const std::string serial = name.substr(colon + 1);
  ASSERT_EQ(token.size(), 32u);
  std::string otherToken = token;
  otherToken[0] = otherToken[0] == 'a' ? 'b' : 'a';
  std::string released;
  {
    Memory gone(ORAVIK_MEMORY_SINK);
    released = gone.name();
  }
  const std::string names[] = {
      prefix,
      prefix + token,
      prefix + token + ":",
      prefix + otherToken + ":" + serial,
      prefix + token + ":0" + serial,
      prefix + token + ":" + serial + "0",
      prefix + token + ":" + serial + " ",
      prefix + token + ":99999999999999999999999",
      prefix + token + ":-" + serial,
      prefix + token.substr(0, 31) + ":" + serial,
      released,
  };
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    EXPECT_EQ(openNamed(n, kCreate), -1);
    EXPECT_FALSE(std::filesystem::exists(n));
  }
  const int32_t h = openNamed(name, kCreate);
  EXPECT_GE(h, 0);
  EXPECT_GE(h, 1 << 20) << "far above any descriptor the system gives out";
  EXPECT_EQ(fileClose(h), 0);
  EXPECT_EQ(fileClose(h), -1) << "closed already";
  EXPECT_EQ(openNamed(name, kCreate | 0x0400), -1) << "exclusive creation: the file exists";
#if !defined(_WIN32)  // ':' is not a file-name character on Windows
  // A path that only contains the name is a real file.
  ScratchDir dir;
  const std::string real = dir.file(name);
  const int32_t f = openNamed(real, kCreate);
  ASSERT_GE(f, 0);
  EXPECT_LT(f, 1 << 20);
  EXPECT_EQ(fileWrite(f, "z", 1), 1);
  EXPECT_EQ(fileClose(f), 0);
  EXPECT_EQ(readFile(real), Bytes{'z'});
  EXPECT_TRUE(live.bytes().empty());
#endif
}

TEST(MemoryFiles, CreateRefusesBadArguments) {
  OravikMemoryFile* file = reinterpret_cast<OravikMemoryFile*>(&file);
  const char data[4] = {};
  struct Case {
    int32_t kind;
    const void* data;
    uint64_t size;
  };
  const Case cases[] = {{ORAVIK_MEMORY_BUFFER, nullptr, 4}, {ORAVIK_MEMORY_STREAM, data, 4}, {ORAVIK_MEMORY_SINK, data, 0},
                        {ORAVIK_MEMORY_SINK, nullptr, 4},   {3, nullptr, 0},                {-1, nullptr, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(oravikMemoryFileCreate(c.kind, c.data, c.size, &file), -1);
    EXPECT_EQ(file, nullptr);
  }
  EXPECT_EQ(oravikMemoryFileCreate(ORAVIK_MEMORY_SINK, nullptr, 0, nullptr), -1);
  const OravikFileCallbacks none{nullptr, nullptr, nullptr};
  EXPECT_EQ(oravikMemoryFileFromCallbacks(&none, -1, &file), -1);
  EXPECT_EQ(oravikMemoryFileFromCallbacks(nullptr, -1, &file), -1);
  const uint8_t* bytes = nullptr;
  uint64_t size = 1;
  Store store;
  Memory callbacks(store.callbacks(true, true), -1);
  EXPECT_EQ(oravikMemoryFileBytes(callbacks.file, &bytes, &size), -1);
  const int32_t h = openNamed(callbacks.name(), kReadOnly);
  EXPECT_EQ(fileSeek(h, 0, kSeekEnd), -1) << "a callback file of unknown size has no end to seek to";
  EXPECT_EQ(fileClose(h), 0);
}

// A callback file may stand for storage with no end, and a handle's position
// may be sought to the last offset there is: a read or write there moves only
// the bytes whose offsets fit in 63 bits, the callbacks never see an offset
// past them, and the position stays where a later seek can find it.
TEST(MemoryFiles, CallbackReadsAndWritesStopAtTheLastOffset) {
  struct Endless {
    int64_t lowest = INT64_MAX;
    bool pastTheLast = false;  // a call whose bytes would end beyond INT64_MAX
    void saw(int64_t offset, uint32_t count) {
      lowest = std::min(lowest, offset);
      pastTheLast = pastTheLast || offset > INT64_MAX - static_cast<int64_t>(count);
    }
    // Three bytes a call at any offset, as a device that never ends would give.
    static int64_t ORAVIK_CALL read(void* user, int64_t offset, void* buffer, uint32_t count) {
      static_cast<Endless*>(user)->saw(offset, count);
      const uint32_t n = std::min<uint32_t>(count, 3);
      std::memset(buffer, 0x5A, n);
      return n;
    }
    static int64_t ORAVIK_CALL write(void* user, int64_t offset, const void*, uint32_t count) {
      static_cast<Endless*>(user)->saw(offset, count);
      return count;
    }
  };
  struct Case {
    const char* what;
    bool writes;
    int32_t flags;
  };
  const Case cases[] = {{"read", false, kReadOnly}, {"write", true, kReadWrite}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Endless endless;
    Memory memory(OravikFileCallbacks{&Endless::read, &Endless::write, &endless}, -1);
    const int32_t h = openNamed(memory.name(), c.flags);
    ASSERT_GE(h, 0);
    ASSERT_EQ(fileSeek(h, INT64_MAX - 5, ORAVIK_SEEK_START), INT64_MAX - 5);
    std::uint8_t bytes[16] = {};
    const int32_t moved = c.writes ? fileWrite(h, bytes, sizeof bytes) : fileRead(h, bytes, sizeof bytes);
    EXPECT_EQ(moved, 5) << "the bytes at offsets up to the last one";
    EXPECT_EQ(fileSeek(h, 0, ORAVIK_SEEK_CURRENT), INT64_MAX);
    const int32_t again = c.writes ? fileWrite(h, bytes, sizeof bytes) : fileRead(h, bytes, sizeof bytes);
    EXPECT_LE(again, 0) << "nothing lies past the last offset";
    EXPECT_EQ(fileSeek(h, 0, ORAVIK_SEEK_CURRENT), INT64_MAX);
    EXPECT_EQ(endless.lowest, INT64_MAX - 5) << "the callbacks were handed an offset that wrapped";
    EXPECT_FALSE(endless.pastTheLast) << "a call reached past the last offset";
    EXPECT_EQ(fileClose(h), 0);
  }
}

// A sink's bytes are kernel blocks, grown by doubling, in the live counts and
// the peak; its handles are open files; all of it goes with the file.
TEST(MemoryFiles, AccountingCoversMemoryFilesAndReturnsToWhereItStarted) {
  const int32_t blocks = oravikLiveBlocks();
  const uint64_t bytes = oravikLiveBytes();
  const int32_t files = oravikOpenFiles();
  oravikResetPeak();
  {
    Memory sink(ORAVIK_MEMORY_SINK);
    Memory stream(ORAVIK_MEMORY_STREAM);
    const int32_t h = openNamed(sink.name(), kCreate);
    const int32_t s = openNamed(stream.name(), kReadOnly);
    EXPECT_EQ(oravikOpenFiles(), files + 2);
    const Bytes data = patternBytes(10000, 3);
    ASSERT_EQ(fileWrite(h, data.data(), 10000), 10000);
    ASSERT_EQ(oravikMemoryFileAppend(stream.file, data.data(), 5000), 0);
    EXPECT_EQ(oravikLiveBlocks(), blocks + 2);
    EXPECT_EQ(oravikLiveBytes(), bytes + 16384 + 8192) << "4096 doubled until the bytes fit";
    EXPECT_GE(oravikPeakBytes(), bytes + 16384 + 8192);
    std::uint32_t tags = 0;
    OravikBlockInfo info;
    for (int32_t i = 0; oravikLiveBlockInfo(i, &info) != 0; ++i) tags += std::strstr(info.sourceTag, "memory") != nullptr;
    EXPECT_EQ(tags, 2u);
    EXPECT_EQ(fileClose(h), 0);
    EXPECT_EQ(fileClose(s), 0);
  }
  EXPECT_EQ(oravikLiveBlocks(), blocks);
  EXPECT_EQ(oravikLiveBytes(), bytes);
  EXPECT_EQ(oravikOpenFiles(), files);
}

// Every fault switch of the test kernel acts on a memory file as on a real one.
TEST(MemoryFiles, FaultSwitchesActOnMemoryFiles) {
  const Bytes data = patternBytes(6000, 4);
  struct Case {
    const char* what;
    std::function<void()> arm;
    // The call made once armed, on a sink already holding 100 bytes, its handle at the start.
    std::function<int64_t(int32_t handle)> call;
    int64_t want;
    std::size_t sinkBytes;  // what the sink holds afterwards
  };
  Bytes got(200);
  const auto read100 = [&](int32_t h) { return int64_t{fileRead(h, got.data(), 100)}; };
  const auto write50 = [&](int32_t h) { return int64_t{fileWrite(h, data.data() + 100, 50)}; };
  const auto growBy5000 = [&](int32_t h) {
    fileSeek(h, 0, kSeekEnd);
    return int64_t{fileWrite(h, data.data(), 5000)};
  };
  const Case cases[] = {
      {"limited reads", [] { oravikLimitReads(30); }, read100, 30, 100},
      {"shortened read", [] { oravikShortenRead(1, 7, OravikFailOnce); }, read100, 7, 100},
      {"read shortened by 2", [] { oravikShortenRead(1, -2, OravikFailOnce); }, read100, 98, 100},
      {"limited writes", [] { oravikLimitWrites(20); }, write50, 20, 100},
      {"shortened write", [] { oravikShortenWrite(1, 9, OravikFailOnce); }, write50, 9, 100},
      {"full file system", [] { oravikLimitSystemWrites(11); }, write50, 11, 100},
      {"failed growth", [] { oravikFailAllocation(1, OravikFailOnce); }, growBy5000, -1, 100},
      {"growth past the failed allocation", [] { oravikFailAllocation(2, OravikFailOnce); }, growBy5000, 5000, 5100},
      {"failed close", [] { oravikFailNextClose(); }, [](int32_t h) { return int64_t{fileClose(h)}; }, -1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Memory sink(ORAVIK_MEMORY_SINK);
    int32_t h = openNamed(sink.name(), kCreate);
    ASSERT_EQ(fileWrite(h, data.data(), 100), 100);
    ASSERT_EQ(fileSeek(h, 0, ORAVIK_SEEK_START), 0);
    c.arm();
    EXPECT_EQ(c.call(h), c.want);
    EXPECT_EQ(oravikFaultTriggered(), c.want == 5000 ? 0 : 1);
    oravikResetFaults();
    EXPECT_EQ(sink.bytes().size(), c.sinkBytes);
    if (c.call.target_type() == typeid(write50) || c.want == 5000) {
      // Exactly the bytes let through, where the handle stood, and nothing else changed.
      Bytes want(data.begin(), data.begin() + 100);
      if (c.want == 5000) {
        want.insert(want.end(), data.begin(), data.begin() + 5000);
      } else {
        std::copy(data.begin() + 100, data.begin() + 100 + c.want, want.begin());
      }
      EXPECT_EQ(sink.bytes(), want);
    }
    if (std::string(c.what) != "failed close") {
      EXPECT_EQ(fileClose(h), 0);
    }
    EXPECT_EQ(oravikOpenFiles(), 0);
  }
  // A failed open of a memory name, as of any name.
  Memory buffer(ORAVIK_MEMORY_BUFFER, data.data(), data.size());
  oravikFailNextOpen();
  EXPECT_EQ(openNamed(buffer.name(), kReadOnly), -1);
  EXPECT_EQ(oravikFaultTriggered(), 1);
  oravikResetFaults();
  const int32_t h = openNamed(buffer.name(), kReadOnly);
  EXPECT_GE(h, 0);
  EXPECT_EQ(fileClose(h), 0);
}

// The module saves into a sink (and a callback file) exactly the bytes it
// saves into a real file, and loads from a buffer, from a stream that arrives
// in pieces on another thread, and from callbacks the rows it loads from the
// real file.
TEST(MemoryFiles, TheModuleSavesAndLoadsThroughMemoryFilesAsThroughRealFiles) {
  ScratchDir dir;
  for (const int32_t format : {FormatTga, FormatTgaRle}) {
    SCOPED_TRACE(format == FormatTga ? "uncompressed" : "RLE");
    SaveHost real(7, 5, 24, OrientationTopDown);
    real.fillWithRuns(3);
    const std::string path = dir.file(format == FormatTga ? "real.tga" : "real-rle.tga");
    ASSERT_EQ(real.save(path, 24, format), ResultSuccess);
    const Bytes file = readFile(path);

    Memory sink(ORAVIK_MEMORY_SINK);
    SaveHost toSink(7, 5, 24, OrientationTopDown);
    toSink.fillWithRuns(3);
    toSink.snapshots = false;
    const int32_t saved = toSink.save(sink.name(), 24, format);
    ASSERT_EQ(saved, ResultSuccess) << resultName(saved);
    EXPECT_EQ(sink.bytes(), file);

    Store store;
    Memory callbackSink(store.callbacks(true, true), 0);
    SaveHost toCallbacks(7, 5, 24, OrientationTopDown);
    toCallbacks.fillWithRuns(3);
    toCallbacks.snapshots = false;
    ASSERT_EQ(toCallbacks.save(callbackSink.name(), 24, format), ResultSuccess);
    EXPECT_EQ(store.bytes, file);

    LoadHost fromFile(24);
    fromFile.rowBytes = 7 * 3;
    ASSERT_EQ(fromFile.load(path), ResultSuccess);
    ASSERT_EQ(fromFile.rows.size(), 5u);

    Memory buffer(ORAVIK_MEMORY_BUFFER, file.data(), file.size());
    LoadHost fromBuffer(24);
    fromBuffer.rowBytes = 7 * 3;
    ASSERT_EQ(fromBuffer.load(buffer.name()), ResultSuccess);
    EXPECT_EQ(fromBuffer.rows, fromFile.rows);

    Memory stream(ORAVIK_MEMORY_STREAM);
    std::thread producer([&] {
      for (std::size_t at = 0; at < file.size(); at += 7) {
        oravikMemoryFileAppend(stream.file, file.data() + at, std::min<std::size_t>(7, file.size() - at));
        std::this_thread::yield();
      }
      oravikMemoryFileEnd(stream.file, 0);
    });
    LoadHost fromStream(24);
    fromStream.rowBytes = 7 * 3;
    const int32_t streamed = fromStream.load(stream.name());
    producer.join();
    ASSERT_EQ(streamed, ResultSuccess) << resultName(streamed);
    EXPECT_EQ(fromStream.rows, fromFile.rows);

    Memory callbackSource(store.callbacks(true, false), static_cast<int64_t>(store.bytes.size()));
    LoadHost fromCallbacks(24);
    fromCallbacks.rowBytes = 7 * 3;
    ASSERT_EQ(fromCallbacks.load(callbackSource.name()), ResultSuccess);
    EXPECT_EQ(fromCallbacks.rows, fromFile.rows);
  }
  EXPECT_EQ(oravikOpenFiles(), 0);
}
