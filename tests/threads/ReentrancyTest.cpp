// SPDX-License-Identifier: MIT
// Eight threads each load, save and query their own files many times at once,
// through the built module and the real kernel. The module keeps no state
// between calls and shares none between calls in flight, so every outcome must
// equal the one a single-threaded run of the same operation gave: the result,
// every delivered row with its flags and index, the palette and codes given to
// the bitmap, the bytes of every saved file and the rows fetched for it.
// Under ThreadSanitizer the same test also shows that nothing is shared
// unsynchronised, in the module or in the kernel's accounting.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Harness.h"
#include "ModuleUnderTest.h"
#include "TestFiles.h"
#include "oravik_test.h"

using namespace tgasweep;
using tgatest::Bytes;
using tgatest::ScratchDir;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20;

// Everything a host can observe of one call, as one comparable string of bytes.
class Digest {
 public:
  void add(std::int64_t value) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + sizeof value);
    std::memcpy(bytes_.data() + at, &value, sizeof value);
  }
  void add(const Bytes& b) {
    add(static_cast<std::int64_t>(b.size()));
    bytes_.insert(bytes_.end(), b.begin(), b.end());
  }
  bool operator==(const Digest& other) const { return bytes_ == other.bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
};

Digest digestOf(const LoadOutcome& got) {
  Digest d;
  d.add(got.result);
  d.add(static_cast<std::int64_t>(got.rows.size()));
  for (std::size_t r = 0; r < got.rows.size(); ++r) {
    d.add(got.rows[r]);
    d.add(got.flags[r]);
    d.add(got.indices[r]);
  }
  const BitmapDescriptor& b = got.bitmap;
  d.add(b.colorCount);
  d.add(b.orientation);
  d.add(b.colorOrder);
  d.add(b.paletteCount);
  const auto* palette = reinterpret_cast<const std::uint8_t*>(b.palette);
  d.add(Bytes(palette, palette + sizeof b.palette));
  d.add(got.problems.empty() ? 0 : 1);
  return d;
}

// One operation of a thread's list; it works on files of that thread only.
struct Operation {
  std::string name;
  std::function<Digest()> run;
};

std::vector<Operation> operationsFor(int thread, const ScratchDir& dir, const std::vector<LoadFixture>& fixtures,
                                     const std::vector<SaveJob>& jobs) {
  std::vector<Operation> ops;
  std::ostringstream prefixStream;
  prefixStream << 't' << thread << '-';
  const std::string prefix = prefixStream.str();
  for (const LoadFixture& fx : fixtures) {
    const std::string path = dir.write(prefix + fx.name + ".tga", fx.file);
    const std::size_t rowBytes = static_cast<std::size_t>(fx.width) * static_cast<std::size_t>(fx.pixelBytes);
    for (const std::int32_t bufferSize : {7, 4096}) {
      LoadOptions options;
      options.bufferSize = bufferSize;
      // Every thread asks for its own part of the image, so that the requests differ.
      options.firstRow = thread % 2;
      options.rowCount = fx.height - thread % 3;
      ops.push_back({prefix + fx.name + " load " + std::to_string(bufferSize),
                     [path, rowBytes, options] { return digestOf(load(path, rowBytes, options)); }});
    }
    ops.push_back({prefix + fx.name + " info", [path] {
                     const std::int32_t handle = fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
                     FileInfo info;
                     std::memset(&info, 0x3C, sizeof info);
                     InfoRequest request{handle, &info};
                     Digest d;
                     d.add(tgatest::module().info(&request));
                     fileClose(handle);
                     const auto* p = reinterpret_cast<const std::uint8_t*>(&info);
                     d.add(Bytes(p, p + sizeof info));
                     return d;
                   }});
  }
  for (SaveJob job : jobs) {
    job.seed += static_cast<std::uint32_t>(thread) * 100u;  // different pixels in every thread
    job.width += thread;
    const std::string path = dir.file(prefix + job.name + ".tga");
    ops.push_back({prefix + job.name + " save", [path, job] {
                     const SaveOutcome got = save(path, job);
                     Digest d;
                     d.add(got.result);
                     d.add(got.beginCalls);
                     d.add(got.endCalls);
                     for (const std::int32_t row : got.fetched) d.add(row);
                     d.add(tgatest::readFile(path));
                     return d;
                   }});
  }
  return ops;
}

}  // namespace

TEST(Reentrancy, EightThreadsLoadAndSaveAtOnceAsOneThreadDoes) {
  ScratchDir dir;
  const auto fixtures = loadFixtures();
  const auto jobs = saveJobs();
  std::vector<std::vector<Operation>> ops;
  std::vector<std::vector<Digest>> want;
  for (int t = 0; t < kThreads; ++t) {
    ops.push_back(operationsFor(t, dir, fixtures, jobs));
    // The single-threaded reference: each operation once, one after the other.
    std::vector<Digest> w;
    for (const Operation& op : ops.back()) w.push_back(op.run());
    want.push_back(std::move(w));
  }
  ASSERT_EQ(oravikLiveBlocks(), 0);
  ASSERT_EQ(oravikOpenFiles(), 0);

  std::vector<std::vector<std::string>> mismatches(kThreads);
  std::vector<long long> calls(kThreads, 0);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();  // all at once
      const auto& mine = ops[static_cast<std::size_t>(t)];
      const std::size_t n = mine.size();
      for (int round = 0; round < kRounds; ++round) {
        // Each thread walks its list from another place, so that different kinds of call overlap.
        for (std::size_t i = 0; i < n; ++i) {
          const std::size_t k = (i + static_cast<std::size_t>(t) * 7 + static_cast<std::size_t>(round) * 3) % n;
          const Digest got = mine[k].run();
          ++calls[static_cast<std::size_t>(t)];
          if (!(got == want[static_cast<std::size_t>(t)][k])) {
            mismatches[static_cast<std::size_t>(t)].push_back(mine[k].name + ", round " + std::to_string(round));
          }
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();

  long long total = 0;
  for (int t = 0; t < kThreads; ++t) {
    total += calls[static_cast<std::size_t>(t)];
    std::ostringstream list;
    for (const std::string& m : mismatches[static_cast<std::size_t>(t)]) list << "\n  " << m;
    EXPECT_TRUE(mismatches[static_cast<std::size_t>(t)].empty())
        << "thread " << t << ": " << mismatches[static_cast<std::size_t>(t)].size() << " outcomes differ from the single-threaded run:"
        << list.str();
  }
  EXPECT_EQ(oravikLiveBlocks(), 0);
  EXPECT_EQ(oravikOpenFiles(), 0);
  std::printf("[ threads  ] %d threads, %lld concurrent calls, each checked against the single-threaded run\n", kThreads,
              total);
  RecordProperty("concurrent_calls", std::to_string(total));
}
