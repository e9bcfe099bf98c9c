// SPDX-License-Identifier: MIT
// tga_bench: the module's load and save speed beside its peers (stb_image,
// SDL2_image, Pillow) and against plain read() and write() doing the same
// work, in interleaved rounds; the kernel's gathered writes with and without;
// Google Benchmark's detailed tables; the module's memory during a load and
// a save; and the kernel checks behind the figures.
//
//   tga_bench [--tga_size=N] [--tga_dir=DIR] [--tga_report=FILE] [--tga_big=N]
//             [--tga_rounds=N] [--tga_images=photo-24,flat-gray8,...|all] [--tga_sizes=256,1024,16384]
//             [--tga_small=FILES] [--tga_smoke]
//             [Google Benchmark flags]
//
// Every figure is a ratio from this run: the machines are shared and noisy,
// and only what is measured side by side compares.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Bench.h"
#include "Host.h"
#include "Images.h"
#include "Peers.h"
#include "Rounds.h"
#include "Ordinals.h"
#include "oravik.h"

namespace bench {

Options gOptions;
std::vector<Case*> gCases;
std::vector<Case*> gSizedCases;

std::string path(const std::string& name) { return (std::filesystem::path(gOptions.dir) / name).string(); }

namespace {

bool takeOption(const char* arg, const char* name, std::string& value) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = arg + n + 1;
  return true;
}

// ---------------- The cases

constexpr Scene kScenes[] = {Scene::Photo, Scene::Flat};
constexpr Layout kLayouts[] = {Layout::Gray8, Layout::Mapped8, Layout::Direct16, Layout::Direct24, Layout::Direct32};


std::uint64_t fileSize(const std::string& p) {
  std::error_code error;
  const auto n = std::filesystem::file_size(p, error);
  return error ? 0 : n;
}

// ---------------- Checks before timing: the module must deliver what the file holds

std::string checkLoad(const Case& c, int rle) {
  const Image& im = c.image;
  std::string problem = checkLoadWithModule(c.input[rle], im);
  if (!problem.empty()) return problem;
  // The lean host of the timed loop delivers as many rows.
  const LoadResult r = loadWithModule(c.input[rle], im.width, im.height, 8 * im.bytesPerPixel);
  if (r.result != ResultSuccess) return "fltLoad returned " + std::to_string(r.result);
  if (r.rows != im.height) return "fltLoad delivered " + std::to_string(r.rows) + " rows";
  return {};
}

std::string checkSave(Case& c, int rle) {
  const Image& im = c.image;
  const std::string problem = checkSaveWithModule(im, c.outOurs[rle], rle != 0);
  if (!problem.empty()) return problem;
  std::vector<std::uint8_t> file, rows;
  int w = 0, h = 0, e = 0;
  // Written once more by the lean host of the timed loop: the file checked is that one.
  const std::int32_t result = saveWithModule(im, c.outOurs[rle], rle != 0);
  if (result != ResultSuccess) return "fltSave returned " + std::to_string(result);
  if (!readFileBytes(c.outOurs[rle], file) || !decodeTga(file.data(), file.size(), rows, w, h, e)) return "fltSave wrote no readable TGA file";
  if (w != im.width || h != im.height || e != im.bytesPerPixel || std::memcmp(rows.data(), im.pixels.data(), im.pixelBytes()) != 0) {
    return "fltSave wrote other pixels";
  }
  c.oursSize[rle] = file.size();
  return {};
}

// The benchmark runs on the release kernel, which counts no calls: the counts
// come only where the test kernel's counting is there to be found (-1 else).
struct CallCounter {
  void (*count)(std::int32_t) = reinterpret_cast<void (*)(std::int32_t)>(dlsym(RTLD_DEFAULT, "oravikCountCalls"));
  std::int64_t (*calls)(std::int32_t) = reinterpret_cast<std::int64_t (*)(std::int32_t)>(dlsym(RTLD_DEFAULT, "oravikCallCount"));
  void (*reset)() = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "oravikResetCallCounts"));
  bool present() const { return count != nullptr && calls != nullptr && reset != nullptr; }
};

CallCounts countCalls(auto&& operation) {
  static const CallCounter counter;
  CallCounts n;
  if (!counter.present()) {
    operation();
    n.memCopy = n.memCompare = n.memAlloc = n.fileRead = n.fileWrite = -1;
    return n;
  }
  counter.reset();
  counter.count(1);
  operation();
  counter.count(0);
  n.memCopy = counter.calls(ordinal::memCopy);
  n.memCompare = counter.calls(ordinal::memCompare);
  n.memAlloc = counter.calls(ordinal::memAlloc);
  n.fileRead = counter.calls(ordinal::fileRead);
  n.fileWrite = counter.calls(ordinal::fileWrite);
  return n;
}

std::uint64_t peakDuringLoad(const std::string& file, int width, int height, int bitsPerPixel) {
  oravikResetPeak();
  const std::uint64_t before = oravikLiveBytes();
  const LoadResult r = loadWithModule(file, width, height, bitsPerPixel);
  if (r.result != ResultSuccess) return 0;
  return oravikPeakBytes() - before;
}

std::uint64_t peakDuringSave(const Image& image, const std::string& file, bool rle) {
  oravikResetPeak();
  const std::uint64_t before = oravikLiveBytes();
  if (saveWithModule(image, file, rle) != ResultSuccess) return 0;
  return oravikPeakBytes() - before;
}

// The case's part of its files' names: the key, and the size unless it is --tga_size.
std::string fileTag(const Case& c) {
  return c.image.width == gOptions.size ? c.key : c.key + "-" + std::to_string(c.image.width);
}

void removeCaseFiles(const Case& c) {
  for (int rle = 0; rle < 2; ++rle) {
    for (const std::string* p : {&c.input[rle], &c.outOurs[rle], &c.outRef[rle], &c.outStb[rle]}) {
      std::error_code ignored;
      std::filesystem::remove(*p, ignored);
    }
    std::error_code ignored;
    std::filesystem::remove(path("out-pillow-" + fileTag(c) + (rle ? "-rle" : "-raw") + ".tga"), ignored);
  }
}

// Files, the checks before timing and the stb layout; with `full`, also the
// call counts and the memory figures of the tables.
void prepareCase(Case& c, bool full) {
  const Image& im = c.image;
  const std::string tag = fileTag(c);
  for (int rle = 0; rle < 2; ++rle) {
    const char* kind = rle ? "rle" : "raw";
    c.input[rle] = path("in-" + tag + "-" + kind + ".tga");
    c.outOurs[rle] = path("out-ours-" + tag + "-" + kind + ".tga");
    c.outRef[rle] = path("out-write-" + tag + "-" + kind + ".tga");
    c.outStb[rle] = path("out-stb-" + tag + "-" + kind + ".tga");
    c.inputBytes[rle] = encodeTga(im, rle != 0);
    if (!writeFileBytes(c.input[rle], c.inputBytes[rle].data(), c.inputBytes[rle].size())) {
      std::fprintf(stderr, "cannot write %s\n", c.input[rle].c_str());
      std::exit(2);
    }
  }
  c.stb = toStbLayout(im);
  for (int rle = 0; rle < 2; ++rle) {
    c.loadProblem[rle] = checkLoad(c, rle);
    c.saveProblem[rle] = checkSave(c, rle);
  }
  if (!full) return;
  for (int rle = 0; rle < 2; ++rle) {
    if (saveWithStb(c.stb, c.outStb[rle], rle != 0)) c.stbSize[rle] = fileSize(c.outStb[rle]);
    c.loadCalls[rle] = countCalls([&] { loadWithModule(c.input[rle], im.width, im.height, 8 * im.bytesPerPixel); });
    c.saveCalls[rle] = countCalls([&] { saveWithModule(im, c.outOurs[rle], rle != 0); });
  }
  // Memory: the same width, a short and a full height.
  const Image shortImage = makeImage(im.scene, im.layout, im.width, gOptions.shortHeight);
  const std::uint64_t rowBuffer = static_cast<std::uint64_t>(im.width + 4) * static_cast<std::uint64_t>(im.bytesPerPixel);
  for (int rle = 0; rle < 2; ++rle) {
    const std::string shortPath = path("in-short-" + c.key + (rle ? "-rle" : "-raw") + ".tga");
    const AlignedBytes bytes = encodeTga(shortImage, rle != 0);
    writeFileBytes(shortPath, bytes.data(), bytes.size());
    c.peakShort[rle] = peakDuringLoad(shortPath, im.width, gOptions.shortHeight, 8 * im.bytesPerPixel);
    c.peakFull[rle] = peakDuringLoad(c.input[rle], im.width, im.height, 8 * im.bytesPerPixel);
    c.peakExpected[rle] = rowBuffer + kPiece;  // the decoder's window follows the 64 KiB request
    // A save: the kernel's write block and, for RLE, the packed-row buffer (width x (bytes per
    // pixel + 1)) and the encoder's previous-pixel, current-pixel and staging buffers;
    // nothing of the module's uncompressed.
    const std::uint64_t e = static_cast<std::uint64_t>(im.bytesPerPixel), w = static_cast<std::uint64_t>(im.width);
    c.savePeakShort[rle] = peakDuringSave(shortImage, shortPath, rle != 0);
    c.savePeakFull[rle] = peakDuringSave(im, c.outOurs[rle], rle != 0);
    c.savePeakExpected[rle] = kWriteBlock + (rle ? w * (e + 1) + 2 * e + w * e : 0);
    std::filesystem::remove(shortPath);
  }
}

// ---------------- Benchmarks

void setPixelBytes(benchmark::State& state, const Case& c) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(c.image.pixelBytes()));
}

// Every save goes to a new file, as a user's does: the last iteration's file
// is removed untimed. Writing over a cached file of the same size instead
// costs the truncation of its pages and a flush on close, which would swamp
// what the writer itself costs.
void freshFile(benchmark::State& state, const std::string& file) {
  state.PauseTiming();
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  state.ResumeTiming();
}

void registerCase(Case& c) {
  const Case* p = &c;
  auto add = [&](const std::string& name, auto fn) {
    benchmark::RegisterBenchmark((name + "/" + c.key).c_str(), fn)->UseRealTime()->Unit(benchmark::kMillisecond);
  };
  for (int rle = 0; rle < 2; ++rle) {
    const std::string kind = rle ? "rle" : "raw";
    add("load/ours/" + kind, [p, rle](benchmark::State& state) {
      if (!p->loadProblem[rle].empty()) {
        state.SkipWithError(p->loadProblem[rle].c_str());
        return;
      }
      const Image& im = p->image;
      for (auto _ : state) {
        const LoadResult r = loadWithModule(p->input[rle], im.width, im.height, 8 * im.bytesPerPixel);
        benchmark::DoNotOptimize(r.rows);
        if (r.result != ResultSuccess) {
          state.SkipWithError("fltLoad failed");
          break;
        }
      }
      setPixelBytes(state, *p);
    });
    add("load/read64k/" + kind, [p, rle](benchmark::State& state) {
      for (auto _ : state) benchmark::DoNotOptimize(readFile(p->input[rle], kPiece));
      setPixelBytes(state, *p);
    });
    if (!rle) {
      // The module's own part of the work, without the module: the row copies out of the window.
      add("load/readrows/raw", [p](benchmark::State& state) {
        const Image& im = p->image;
        const std::size_t header = p->inputBytes[0].size() - im.pixelBytes();
        for (auto _ : state) {
          if (readRows(p->input[0], header, im.rowBytes(), im.height) != static_cast<std::uint64_t>(im.height)) {
            state.SkipWithError("read rows gave other rows");
            break;
          }
        }
        setPixelBytes(state, *p);
      });
    }
    add("load/stb/" + kind, [p, rle](benchmark::State& state) {
      for (auto _ : state) {
        if (!loadWithStb(p->input[rle])) {
          state.SkipWithError("stb_image failed");
          break;
        }
      }
      setPixelBytes(state, *p);
    });
    add("save/ours/" + kind, [p, rle](benchmark::State& state) {
      if (!p->saveProblem[rle].empty()) {
        state.SkipWithError(p->saveProblem[rle].c_str());
        return;
      }
      for (auto _ : state) {
        freshFile(state, p->outOurs[rle]);
        if (saveWithModule(p->image, p->outOurs[rle], rle != 0) != ResultSuccess) {
          state.SkipWithError("fltSave failed");
          break;
        }
      }
      setPixelBytes(state, *p);
    });
    // The limit: the bytes of the file (ours when there is one) in 64 KiB writes.
    add("save/write64k/" + kind, [p, rle](benchmark::State& state) {
      const AlignedBytes& bytes = p->inputBytes[rle];
      for (auto _ : state) {
        freshFile(state, p->outRef[rle]);
        benchmark::DoNotOptimize(writeFile(p->outRef[rle], bytes.data(), bytes.size(), kPiece));
      }
      setPixelBytes(state, *p);
    });
    if (!rle) {
      // The same bytes in the writes an uncompressed save makes: the header
      // (and color map) in one, then one per row.
      add("save/writerows/raw", [p](benchmark::State& state) {
        const Image& im = p->image;
        const AlignedBytes& bytes = p->inputBytes[0];
        const std::size_t header = bytes.size() - im.pixelBytes();
        for (auto _ : state) {
          freshFile(state, p->outRef[0]);
          benchmark::DoNotOptimize(writeRows(p->outRef[0], bytes.data(), header, im.rowBytes(), im.height));
        }
        setPixelBytes(state, *p);
      });
    }
    add("save/stb/" + kind, [p, rle](benchmark::State& state) {
      for (auto _ : state) {
        freshFile(state, p->outStb[rle]);
        if (!saveWithStb(p->stb, p->outStb[rle], rle != 0)) {
          state.SkipWithError("stb_image_write failed");
          break;
        }
      }
      setPixelBytes(state, *p);
    });
  }
}

// Kernel checks: memCopy against libc's memmove for 4096 pixels of 3 bytes at
// each offset of the destination from the source, and read() into aligned
// and misaligned buffers.
void registerKernelChecks() {
  static AlignedBytes from(kCopyBytes + 8192), to(kCopyBytes + 8192);
  std::memset(from.data(), 0x3C, from.size());
  std::memset(to.data(), 0, to.size());
  for (int delta : kCopyDeltas) {
    const std::string suffix = "/" + std::to_string(delta);
    benchmark::RegisterBenchmark(("kernel/memCopy" + suffix).c_str(), [delta](benchmark::State& state) {
      for (auto _ : state) {
        memCopy(to.data() + delta, from.data(), static_cast<uint32_t>(kCopyBytes));
        benchmark::ClobberMemory();
      }
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCopyBytes));
    })->MinTime(0.02);
    benchmark::RegisterBenchmark(("kernel/memmove" + suffix).c_str(), [delta](benchmark::State& state) {
      for (auto _ : state) {
        std::memmove(to.data() + delta, from.data(), kCopyBytes);
        benchmark::ClobberMemory();
      }
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCopyBytes));
    })->MinTime(0.02);
  }
  const Case* photo24 = nullptr;
  for (const Case* c : gCases) {
    if (c->image.scene == Scene::Photo && c->image.layout == Layout::Direct24) photo24 = c;
  }
  for (std::size_t misalign : {std::size_t{0}, std::size_t{16}}) {
    if (photo24 == nullptr) break;
    benchmark::RegisterBenchmark(("kernel/read64k/+" + std::to_string(misalign)).c_str(), [photo24, misalign](benchmark::State& state) {
      for (auto _ : state) benchmark::DoNotOptimize(readFile(photo24->input[0], kPiece, misalign));
      setPixelBytes(state, *photo24);
    })->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  // Writes whose bytes land 1 to 31 bytes further into a page than they sit
  // in the buffer, straight and through the kernel, which gathers them: rows
  // written from a page-aligned buffer after an 18-byte header (18 bytes
  // further).
  if (photo24 != nullptr) {
    static AlignedBytes pages(kPiece + 8192);
    std::uint8_t* const page = pages.data() + (4096 - reinterpret_cast<std::uintptr_t>(pages.data()) % 4096) % 4096;
    const std::string rowsFile = path("kernel-rows.tga");
    for (const bool kernel : {false, true}) {
      const std::string how = kernel ? "kernel" : "plain";
      benchmark::RegisterBenchmark(("kernel/rowwrites/" + how).c_str(), [photo24, page, rowsFile, kernel](benchmark::State& state) {
        for (auto _ : state) {
          freshFile(state, rowsFile);
          benchmark::DoNotOptimize(writeSameRow(rowsFile, page, photo24->image.rowBytes(), photo24->image.height, kernel));
        }
        setPixelBytes(state, *photo24);
      })->UseRealTime()->Unit(benchmark::kMillisecond);
    }
  }
  // Small copies and comparisons: what a host calling them per pixel pays.
  for (int bytes : {1, 2, 3, 4}) {
    benchmark::RegisterBenchmark(("kernel/memCopy-pixel/" + std::to_string(bytes)).c_str(), [bytes](benchmark::State& state) {
      std::uint8_t* o = to.data();
      for (auto _ : state) {
        for (int i = 0; i < 4096; ++i) memCopy(o + i * bytes, from.data(), static_cast<uint32_t>(bytes));
        benchmark::ClobberMemory();
      }
      state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
    })->MinTime(0.02);
    benchmark::RegisterBenchmark(("kernel/memCompare-pixel/" + std::to_string(bytes)).c_str(), [bytes](benchmark::State& state) {
      std::int32_t sum = 0;
      for (auto _ : state) {
        for (int i = 0; i < 4096; ++i) sum += memCompare(from.data() + i * bytes, from.data() + i * bytes + bytes, static_cast<uint32_t>(bytes));
        benchmark::DoNotOptimize(sum);
      }
      state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
    })->MinTime(0.02);
  }
}

// ---------------- Collecting the medians

struct Measured {
  std::vector<double> seconds;  // per iteration, one entry per repetition shown
  double medianAggregate = 0;   // Google Benchmark's median of the repetitions, when it computed one
  double median = 0;
  std::string error;
};
std::map<std::string, Measured> gMeasured;

class Collector : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      Measured& m = gMeasured[run.run_name.function_name];
      if (run.error_occurred) {
        m.error = run.error_message;
      } else if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") m.medianAggregate = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      } else if (run.iterations > 0) {
        m.seconds.push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void computeMedians() {
  for (auto& [name, m] : gMeasured) {
    if (m.medianAggregate > 0) {
      m.median = m.medianAggregate;
      continue;
    }
    if (m.seconds.empty()) continue;
    std::vector<double> s = m.seconds;
    std::sort(s.begin(), s.end());
    const std::size_t n = s.size();
    m.median = n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
  }
}

}  // namespace

double seconds(const std::string& name) {
  auto it = gMeasured.find(name);
  return it == gMeasured.end() || !it->second.error.empty() ? 0 : it->second.median;
}

namespace {

// ---------------- tgatool's memory

std::string toolPath() {
#ifdef TGA_TOOL_PATH
  if (std::filesystem::exists(TGA_TOOL_PATH)) return TGA_TOOL_PATH;
#endif
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto beside = self.parent_path() / "tgatool";
  return !error && std::filesystem::exists(beside) ? beside.string() : std::string();
}

ToolRun runToolCheck(const std::string& tool, const std::string& file) {
  ToolRun run;
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    execl(tool.c_str(), tool.c_str(), "check", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.ran = true;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.maxRssKiB = usage.ru_maxrss;
  return run;
}

ToolFigures measureTool() {
  ToolFigures f;
  f.tool = toolPath();
  if (f.tool.empty() || gOptions.bigSize <= 0) return f;
  const std::string shortFile = path("big-short-rle.tga"), bigFile = path("big-rle.tga");
  if (!writeLargeFlatRle(shortFile, gOptions.bigSize, 64) || !writeLargeFlatRle(bigFile, gOptions.bigSize, gOptions.bigSize)) return f;
  f.bigFileBytes = fileSize(bigFile);
  f.floorRun = runToolCheck("/bin/true", shortFile);
  f.shortRun = runToolCheck(f.tool, shortFile);
  f.bigRun = runToolCheck(f.tool, bigFile);
  std::filesystem::remove(shortFile);
  std::filesystem::remove(bigFile);
  return f;
}


// ---------------- The peers, side by side in rounds

// The rows of the comparison: one image each, loaded and saved (at
// --tga_size); the first three also at the other sizes, the gray8 photo
// there for its load only.
struct PeerRow {
  const char* row;
  const char* key;
  int rle;
  bool sized;
  bool saveSized;
};
constexpr PeerRow kPeerRows[] = {{"raw 24-bit", "photo-24", 0, true, true},
                                 {"RLE 24-bit photo", "photo-24", 1, true, true},
                                 {"RLE gray8 photo", "photo-gray8", 1, true, false},
                                 {"RLE gray8 flat", "flat-gray8", 1, false, false},
                                 {"RLE 32-bit flat", "flat-32", 1, false, false}};

// The kernel's gathered writes for files opened from now on: on (null), or as named.
void useBuffering(const char* mechanisms) {
  if (mechanisms == nullptr) {
    ::unsetenv("ORAVIK_FILE_BUFFERING");
  } else {
    ::setenv("ORAVIK_FILE_BUFFERING", mechanisms, 1);
  }
}

void removeFile(const std::string& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// The load and save contests of one row at one size: the module, also with
// the kernel's gathered writes switched off ("no gathering"), beside its
// peers and, for the uncompressed file, the machine's floors.
void addRowContests(const PeerRow& row, const Case* c, bool withSave, std::vector<Contest>& contests,
                    std::vector<std::unique_ptr<PillowImage>>& pillowImages) {
  const int rle = row.rle;
  const Image& im = c->image;
  const std::string name = rowName(row.row, im.width);
  const std::pair<const char*, const char*> variants[] = {{"ours", nullptr}, {"ours, no gathering", "none"}};
  Contest load{name, "load", {}};
  for (const auto& [label, mechanisms] : variants) {
    const char* use = mechanisms;
    load.contenders.push_back({label, [c, rle] {
                                 const Image& i = c->image;
                                 return loadWithModule(c->input[rle], i.width, i.height, 8 * i.bytesPerPixel).result == ResultSuccess;
                               },
                               [use] { useBuffering(use); }, {}, {}});
  }
  load.contenders.push_back({"stb_image", [c, rle] { return loadWithStb(c->input[rle]); }, {}, {}, {}});
  load.contenders.push_back({"SDL2_image", [c, rle] { return loadWithSdl(c->input[rle]); }, {}, {}, {}});
  load.contenders.push_back({"Pillow", [c, rle] { return loadWithPillow(c->input[rle]); }, {}, {}, {}});
  if (!rle) {
    const std::size_t header = c->inputBytes[0].size() - im.pixelBytes();
    load.contenders.push_back({"floor: mmap + memcpy", [c, header] { return loadFloor(c->input[0], header, c->image.pixelBytes()); },
                               {}, {}, {}});
  }
  contests.push_back(std::move(load));
  if (!withSave) return;

  Contest save{name, "save", {}};
  for (const auto& [label, mechanisms] : variants) {
    const char* use = mechanisms;
    const std::string file = c->outOurs[rle];
    save.contenders.push_back({label, [c, rle] { return saveWithModule(c->image, c->outOurs[rle], rle != 0) == ResultSuccess; },
                               [use, file] {
                                 useBuffering(use);
                                 removeFile(file);
                               }, {}, {}});
  }
  const std::string stbFile = c->outStb[rle];
  save.contenders.push_back({"stb_image_write", [c, rle] { return saveWithStb(c->stb, c->outStb[rle], rle != 0); },
                             [stbFile] { removeFile(stbFile); }, {}, {}});
  pillowImages.push_back(std::make_unique<PillowImage>(im));
  const PillowImage* pillow = pillowImages.back().get();
  const std::string pillowFile = path("out-pillow-" + fileTag(*c) + (rle ? "-rle" : "-raw") + ".tga");
  save.contenders.push_back({"Pillow", [pillow, pillowFile, rle] { return pillow->save(pillowFile, rle != 0); },
                             [pillowFile] { removeFile(pillowFile); }, {}, {}});
  if (!rle) {
    const std::string file = c->outRef[0];
    save.contenders.push_back({"floor: 1 MiB writes", [c] {
                                 const AlignedBytes& bytes = c->inputBytes[0];
                                 return saveFloor(c->outRef[0], bytes.data(), bytes.size());
                               },
                               [file] { removeFile(file); }, {}, {}});
  }
  contests.push_back(std::move(save));
}

// Images this large run in rounds of their own, fewer of them.
bool isBig(const Case& c) { return c.image.width > 8192; }

// The contests of every row at --tga_size and at the other sizes but the big
// ones (bigOnes false), or of the rows' big images (bigOnes true).
std::vector<Contest> makeContests(std::vector<std::unique_ptr<PillowImage>>& pillowImages, bool bigOnes) {
  std::vector<Contest> contests;
  for (const PeerRow& row : kPeerRows) {
    if (!bigOnes) {
      for (const Case* c : gCases) {
        if (c->key == row.key) addRowContests(row, c, true, contests, pillowImages);
      }
    }
    if (!row.sized) continue;
    for (const Case* c : gSizedCases) {
      if (c->key == row.key && isBig(*c) == bigOnes) addRowContests(row, c, row.saveSized, contests, pillowImages);
    }
  }
  return contests;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  std::vector<char*> args{argv[0]};
  std::string value;
  bool repetitionsGiven = false, minTimeGiven = false;
  gOptions.command = "tga_bench";
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    gOptions.command += std::string(" ") + a;
    if (takeOption(a, "--tga_size", value)) {
      gOptions.size = std::stoi(value);
    } else if (takeOption(a, "--tga_dir", value)) {
      gOptions.dir = value;
    } else if (takeOption(a, "--tga_report", value)) {
      gOptions.report = value;
    } else if (takeOption(a, "--tga_big", value)) {
      gOptions.bigSize = std::stoi(value);
    } else if (takeOption(a, "--tga_images", value)) {
      gOptions.images = "," + value + ",";
    } else if (takeOption(a, "--tga_rounds", value)) {
      gOptions.rounds = std::stoi(value);
    } else if (takeOption(a, "--tga_sizes", value)) {
      gOptions.sizes.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');) {
        if (!item.empty() && std::stoi(item) > 0) gOptions.sizes.push_back(std::stoi(item));
      }
    } else if (takeOption(a, "--tga_small", value)) {
      gOptions.smallFiles = std::stoi(value);
    } else if (takeOption(a, "--tga_spin", value)) {
      return spin(std::stoll(value));
    } else if (takeOption(a, "--tga_copy", value)) {
      return copyLoop(std::stoll(value));
    } else if (std::strcmp(a, "--tga_smoke") == 0) {
      gOptions.smoke = true;
    } else {
      repetitionsGiven |= std::strncmp(a, "--benchmark_repetitions", 23) == 0;
      minTimeGiven |= std::strncmp(a, "--benchmark_min_time", 20) == 0;
      args.push_back(argv[i]);
    }
  }
  if (gOptions.images.empty()) {
    // The images of the comparison with the peers; --tga_images=all makes every kind.
    gOptions.images = ",photo-24,photo-gray8,flat-gray8,flat-32,";
  } else if (gOptions.images == ",all,") {
    gOptions.images.clear();
  }
  if (gOptions.smoke) {
    gOptions.rounds = 1;
    gOptions.size = std::min(gOptions.size, 128);
    gOptions.shortHeight = 8;
    gOptions.bigSize = std::min(gOptions.bigSize, 256);
    gOptions.sizes = {64};
  }
  {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) gOptions.self = self.string();
  }
  // Defaults: repetitions interleaved at random, so that drift of a shared
  // machine spreads over every benchmark alike; medians of them.
  // Seven short repetitions rather than a few long ones: the whole run takes
  // about four minutes, and a median of many samples rides out a burst of load.
  static char repetitions[] = "--benchmark_repetitions=7", smokeRepetitions[] = "--benchmark_repetitions=1";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  static char minTime[] = "--benchmark_min_time=0.08", smokeMinTime[] = "--benchmark_min_time=0.001";
  if (!repetitionsGiven) args.push_back(gOptions.smoke ? smokeRepetitions : repetitions);
  if (!minTimeGiven) args.push_back(gOptions.smoke ? smokeMinTime : minTime);
  if (!gOptions.smoke) {
    args.push_back(interleave);
    args.push_back(aggregates);
  }
  if (gOptions.dir.empty()) gOptions.dir = TGA_BENCH_DATA;
  std::filesystem::create_directories(gOptions.dir);

  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  std::fprintf(stderr, "making %d x %d images in %s and checking the module on them...\n", gOptions.size, gOptions.size,
               gOptions.dir.c_str());
  // tgatool first, while this process is small: a child's peak RSS counts
  // the pages it shared with its parent between fork and exec, so it is
  // measured before the images fill this process (/bin/true shows that floor).
  const ToolFigures tool = measureTool();
  std::vector<Case> cases;
  cases.reserve(std::size(kScenes) * std::size(kLayouts));
  for (Scene scene : kScenes) {
    for (Layout layout : kLayouts) {
      const std::string key = std::string(sceneName(scene)) + "-" + layoutName(layout);
      if (!gOptions.images.empty() && gOptions.images.find("," + key + ",") == std::string::npos) continue;
      Case& c = cases.emplace_back();
      c.image = makeImage(scene, layout, gOptions.size, gOptions.size);
      c.key = key;
      prepareCase(c, true);
      gCases.push_back(&c);
    }
  }
  // The peers first, in rounds of their own; then the Google Benchmark runs
  // behind the detailed tables and the kernel checks.
  std::string why;
  if (!startPeers(why)) {
    std::fprintf(stderr, "the peers cannot run: %s\n", why.c_str());
    return 1;
  }
  // The rows' images at the other sizes: the small ones now, the big ones
  // each in rounds of their own below, made and dropped there.
  std::vector<std::unique_ptr<Case>> sized;
  const auto makeSized = [&](bool big) {
    for (const int size : gOptions.sizes) {
      if (size == gOptions.size || (size > 8192) != big) continue;
      for (const char* key : {"photo-24", "photo-gray8"}) {
        auto c = std::make_unique<Case>();
        c->image = makeImage(Scene::Photo, std::string(key) == "photo-24" ? Layout::Direct24 : Layout::Gray8, size, size);
        c->key = key;
        prepareCase(*c, false);
        gSizedCases.push_back(c.get());
        sized.push_back(std::move(c));
      }
    }
  };
  const auto dropSized = [&] {
    for (const auto& c : sized) removeCaseFiles(*c);
    gSizedCases.clear();
    sized.clear();
  };
  const auto forget = [](std::vector<Contest>& timed) {
    for (Contest& contest : timed) {
      for (Contender& contender : contest.contenders) contender.run = nullptr, contender.prepare = nullptr;
    }
  };
  makeSized(false);
  std::vector<Contest> contests;
  {
    std::vector<std::unique_ptr<PillowImage>> pillowImages;
    contests = makeContests(pillowImages, false);
    std::fprintf(stderr, "timing the module beside its peers in %d rounds...\n", gOptions.rounds);
    RoundOptions roundOptions;
    roundOptions.rounds = gOptions.rounds;
    if (gOptions.smoke) roundOptions.secondsPerRun = 0;
    runRounds(contests, roundOptions);
    useBuffering(nullptr);
    forget(contests);
  }
  dropSized();
  makeSized(true);
  if (!gSizedCases.empty()) {
    std::vector<std::unique_ptr<PillowImage>> pillowImages;
    std::vector<Contest> big = makeContests(pillowImages, true);
    RoundOptions roundOptions;
    // Half the rounds: a round of these takes seconds, and a load of 805 MB
    // into a fresh bitmap is at the mercy of the machine's memory management.
    roundOptions.rounds = std::max(3, gOptions.rounds / 2);
    roundOptions.secondsPerRun = 0;  // one run each: a run is long enough
    std::fprintf(stderr, "timing the largest images in %d rounds...\n", roundOptions.rounds);
    runRounds(big, roundOptions);
    useBuffering(nullptr);
    forget(big);
    for (Contest& contest : big) contests.push_back(std::move(contest));
  }
  dropSized();

  // Many small files, in this process and as programs.
  SmallFiles small = makeSmallFiles(toolPath());
  if (small.problem.empty()) {
    std::vector<Contest> inProcess, programs;
    for (const auto& kind : small.kinds) {
      for (Contest& contest : kind->contests) (contest.kind == "to PNG, programs" ? programs : inProcess).push_back(std::move(contest));
      kind->contests.clear();
    }
    RoundOptions roundOptions;
    roundOptions.rounds = gOptions.rounds;
    roundOptions.secondsPerRun = 0;  // a run is 10,000 files
    std::fprintf(stderr, "timing %d small files in this process in %d rounds...\n", small.files, roundOptions.rounds);
    runRounds(inProcess, roundOptions);
    // Half the rounds: a round of these takes seconds, and a load of 805 MB
    // into a fresh bitmap is at the mercy of the machine's memory management.
    roundOptions.rounds = std::max(3, gOptions.rounds / 2);
    std::fprintf(stderr, "timing %d small files through programs in %d rounds...\n", small.files, roundOptions.rounds);
    runRounds(programs, roundOptions);
    forget(inProcess);
    forget(programs);
    for (auto& kind : small.kinds) {
      for (Contest& contest : inProcess) {
        if (contest.row == kind->row) kind->contests.push_back(std::move(contest));
      }
      for (Contest& contest : programs) {
        if (contest.row == kind->row) kind->contests.push_back(std::move(contest));
      }
    }
  } else {
    std::fprintf(stderr, "the small files are left out: %s\n", small.problem.c_str());
  }
  removeSmallFiles(small);
  for (auto& kind : small.kinds) kind->pillow.reset();  // before the interpreter stops

  // The batch after the peers, in rounds of its own: its -j N run takes
  // every processor, which would weigh on nothing else this way.
  Batch batch = makeBatch(toolPath());
  if (batch.problem.empty()) {
    std::fprintf(stderr, "timing tgatool's batch conversion in %d rounds...\n", gOptions.rounds);
    std::vector<Contest> batchContests{std::move(batch.contest)};
    RoundOptions roundOptions;
    roundOptions.rounds = gOptions.rounds;
    roundOptions.secondsPerRun = 0;
    runRounds(batchContests, roundOptions);
    batch.contest = std::move(batchContests.front());
  } else {
    std::fprintf(stderr, "the batch conversion is left out: %s\n", batch.problem.c_str());
  }
  for (Contender& contender : batch.contest.contenders) contender.run = nullptr, contender.prepare = nullptr;
  removeBatch(batch);

  for (Case* c : gCases) registerCase(*c);
  registerKernelChecks();

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  computeMedians();

  const std::string text = reportText(tool, contests, batch, small);
  std::fputs("\n", stdout);
  std::fputs(text.c_str(), stdout);
  if (!gOptions.report.empty()) {
    std::ofstream out(gOptions.report);
    out << text;
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", gOptions.report.c_str());
      return 1;
    }
    std::fprintf(stderr, "wrote %s\n", gOptions.report.c_str());
  }
  for (const Case* c : gCases) removeCaseFiles(*c);
  stopPeers();
  return 0;
}
