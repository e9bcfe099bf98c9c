// tga_bench: the module's load and save speed against the limits of plain
// read() and write() and against stb_image, on the same files in one run;
// its memory during a load; and the kernel checks behind the figures.
//
//   tga_bench [--tga_size=N] [--tga_dir=DIR] [--tga_report=FILE] [--tga_big=N]
//             [--tga_images=photo-24,flat-8,...] [--tga_smoke] [Google Benchmark flags]
//
// Every figure is a ratio of medians from this run: the machines are shared
// and noisy, and only what is measured side by side compares.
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

#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Host.h"
#include "Images.h"
#include "Ordinals.h"
#include "oravik_test.h"

namespace bench {
namespace {

// ---------------- Options

struct Options {
  int size = 4096;        // width and height of the images
  int shortHeight = 64;   // height of the short images of the memory figure
  int bigSize = 16384;    // width and height of the file tgatool checks; 0 skips it
  std::string dir;        // where the files go
  std::string report;     // markdown file to write, if any
  bool smoke = false;     // tiny images, one short repetition: does everything run?
  std::string images;     // comma-separated keys ("photo-24,flat-8") to make only these; all if empty
  std::string command;    // how this run was started, for the report
};

Options gOptions;

bool takeOption(const char* arg, const char* name, std::string& value) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = arg + n + 1;
  return true;
}

// ---------------- The cases

constexpr Scene kScenes[] = {Scene::Photo, Scene::Flat};
constexpr Layout kLayouts[] = {Layout::Gray8, Layout::Mapped8, Layout::Direct16, Layout::Direct24, Layout::Direct32};
constexpr std::size_t kPiece = 65536;      // the host's window and the reference pieces
constexpr std::size_t kSmallPiece = 8192;  // the RLE decoder's largest window

struct CallCounts {
  std::int64_t memCopy = 0, memCompare = 0, memAlloc = 0, fileRead = 0, fileWrite = 0;
};

struct Case {
  Image image;
  std::string key;  // "photo-24": part of the benchmark names
  std::string input[2];  // [0] uncompressed, [1] RLE: the files loaded
  AlignedBytes inputBytes[2];
  std::uint64_t checksum = 0;  // of the image's rows, as a load delivers them
  StbImage stb;
  std::string outOurs[2], outRef[2], outStb[2];
  std::string loadProblem[2], saveProblem[2];  // empty when the module's result checked out
  std::uint64_t oursSize[2] = {}, stbSize[2] = {};
  CallCounts loadCalls[2], saveCalls[2];
  // Peak live kernel bytes during a load of the short and the full image.
  std::uint64_t peakShort[2] = {}, peakFull[2] = {}, peakExpected[2] = {};
};

std::vector<Case*> gCases;

std::string path(const std::string& name) { return (std::filesystem::path(gOptions.dir) / name).string(); }

std::uint64_t fileSize(const std::string& p) {
  std::error_code error;
  const auto n = std::filesystem::file_size(p, error);
  return error ? 0 : n;
}

// ---------------- Checks before timing: the module must deliver what the file holds

std::string checkLoad(const Case& c, int rle) {
  const Image& im = c.image;
  const LoadResult r = loadWithModule(c.input[rle], im.width, im.height, 8 * im.bytesPerPixel);
  if (r.result != ResultSuccess) return "fltLoad returned " + std::to_string(r.result);
  if (r.rows != im.height) return "fltLoad delivered " + std::to_string(r.rows) + " rows";
  if (r.checksum != c.checksum) return "fltLoad delivered other bytes";
  return {};
}

std::string checkSave(Case& c, int rle) {
  const Image& im = c.image;
  const std::int32_t result = saveWithModule(im, c.outOurs[rle], rle != 0);
  if (result != ResultSuccess) return "fltSave returned " + std::to_string(result);
  std::vector<std::uint8_t> file, rows;
  int w = 0, h = 0, e = 0;
  if (!readFileBytes(c.outOurs[rle], file) || !decodeTga(file.data(), file.size(), rows, w, h, e)) return "fltSave wrote no readable TGA file";
  if (w != im.width || h != im.height || e != im.bytesPerPixel || std::memcmp(rows.data(), im.pixels.data(), im.pixelBytes()) != 0) {
    return "fltSave wrote other pixels";
  }
  c.oursSize[rle] = file.size();
  return {};
}

CallCounts countCalls(auto&& operation) {
  oravikResetCallCounts();
  oravikCountCalls(1);
  operation();
  oravikCountCalls(0);
  CallCounts n;
  n.memCopy = oravikCallCount(ordinal::memCopy);
  n.memCompare = oravikCallCount(ordinal::memCompare);
  n.memAlloc = oravikCallCount(ordinal::memAlloc);
  n.fileRead = oravikCallCount(ordinal::fileRead);
  n.fileWrite = oravikCallCount(ordinal::fileWrite);
  return n;
}

std::uint64_t peakDuringLoad(const std::string& file, int width, int height, int bitsPerPixel) {
  oravikResetPeak();
  const std::uint64_t before = oravikLiveBytes();
  const LoadResult r = loadWithModule(file, width, height, bitsPerPixel);
  if (r.result != ResultSuccess) return 0;
  return oravikPeakBytes() - before;
}

void prepareCase(Case& c) {
  const Image& im = c.image;
  for (int rle = 0; rle < 2; ++rle) {
    const char* kind = rle ? "rle" : "raw";
    c.input[rle] = path("in-" + c.key + "-" + kind + ".tga");
    c.outOurs[rle] = path("out-ours-" + c.key + "-" + kind + ".tga");
    c.outRef[rle] = path("out-write-" + c.key + "-" + kind + ".tga");
    c.outStb[rle] = path("out-stb-" + c.key + "-" + kind + ".tga");
    c.inputBytes[rle] = encodeTga(im, rle != 0);
    if (!writeFileBytes(c.input[rle], c.inputBytes[rle].data(), c.inputBytes[rle].size())) {
      std::fprintf(stderr, "cannot write %s\n", c.input[rle].c_str());
      std::exit(2);
    }
  }
  c.stb = toStbLayout(im);
  c.checksum = rowsChecksum(im.pixels.data(), im.rowBytes(), im.height);
  for (int rle = 0; rle < 2; ++rle) {
    c.loadProblem[rle] = checkLoad(c, rle);
    c.saveProblem[rle] = checkSave(c, rle);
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
    c.peakExpected[rle] = rowBuffer + (rle ? kSmallPiece : kPiece);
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
        benchmark::DoNotOptimize(r.checksum);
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
          if (readRows(p->input[0], header, im.rowBytes(), im.height) != p->checksum) {
            state.SkipWithError("read rows gave other rows");
            break;
          }
        }
        setPixelBytes(state, *p);
      });
    }
    if (rle) {
      add("load/read8k/rle", [p](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(readFile(p->input[1], kSmallPiece));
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
constexpr int kCopyDeltas[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                               19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 48, 64, 2048, 4064, 4095};
constexpr std::size_t kCopyBytes = 4096 * 3;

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
  // Transfers whose bytes land 1 to 31 bytes further into a page than they sit
  // in the buffer, straight and through the kernel, which stages them: rows
  // written from a page-aligned buffer after an 18-byte header (18 bytes
  // further), and 64 KiB reads from file offset 18 into a buffer 48 bytes past
  // a page boundary (30 bytes further).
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
      benchmark::RegisterBenchmark(("kernel/offsetreads/" + how).c_str(), [photo24, page, kernel](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(readAfterHeader(photo24->input[0], page + 48, kernel));
        setPixelBytes(state, *photo24);
      })->UseRealTime()->Unit(benchmark::kMillisecond);
    }
  }
  // Small copies and comparisons: what run packets and the encoder call per pixel.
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

// Seconds per iteration of a benchmark, or 0 if it did not run.
double seconds(const std::string& name) {
  auto it = gMeasured.find(name);
  return it == gMeasured.end() || !it->second.error.empty() ? 0 : it->second.median;
}

// ---------------- tgatool's memory

struct ToolRun {
  bool ran = false;
  int status = -1;
  long maxRssKiB = 0;
};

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

struct ToolFigures {
  std::string tool;
  ToolRun floorRun, shortRun, bigRun;  // floorRun: /bin/true started the same way
  std::uint64_t bigFileBytes = 0;
};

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

// ---------------- The report

std::string fixed(double v, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
  return buffer;
}

std::string rate(const Case& c, const std::string& name) {
  const double s = seconds(name + "/" + c.key);
  return s > 0 ? fixed(static_cast<double>(c.image.pixelBytes()) / s / 1e6, 0) : "–";
}

// ours / reference as speed: reference time over our time.
double ratioOf(const Case& c, const std::string& ours, const std::string& reference) {
  const double o = seconds(ours + "/" + c.key), r = seconds(reference + "/" + c.key);
  return o > 0 && r > 0 ? r / o : 0;
}

// The RLE file less its header and color map: the packets alone.
std::uint64_t packetBytesOurs(const Case& c) {
  const std::uint64_t header = 18 + (c.image.bytesPerPixel == 1 ? 768 : 0);
  return c.oursSize[1] > header ? c.oursSize[1] - header : 0;
}
std::uint64_t packetBytesStb(const Case& c) { return c.stbSize[1] > 18 ? c.stbSize[1] - 18 : 0; }

std::string ratioText(double r) { return r > 0 ? fixed(r, 2) : "–"; }

struct Figure {
  std::string what;
  double target;
  std::vector<std::pair<const Case*, double>> values;
};

std::string machineLine() {
  std::string cpu = "unknown CPU";
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("model name", 0) == 0) {
      cpu = line.substr(line.find(':') + 2);
      break;
    }
  }
  utsname u{};
  uname(&u);
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  return cpu + ", " + std::to_string(cpus) + " CPUs, " + u.sysname + " " + u.release;
}

std::string reportText(const ToolFigures& tool) {
  std::ostringstream o;
  const int n = gOptions.size;
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));

  o << "# Performance\n\n"
    << "Figures of the last run of the benchmark (`bench/`, Google Benchmark), regenerated by\n\n"
    << "    make bench\n\n"
    << "which builds the `default` preset and runs `" << gOptions.command << "`.\n"
    << "Run " << date << " on " << machineLine() << ".\n\n"
    << "Images of " << n << " × " << n << " pixels are made by the benchmark itself: \"photo\" (smooth gradients\n"
    << "plus noise, few runs) and \"flat\" (large areas of one color, long runs), at 8 bits (gray and\n"
    << "color-mapped), 16, 24 and 32 bits, each as an uncompressed and an RLE file. Our figures go\n"
    << "through the built module bound by name (`fltLoad`, `fltSave`) and our kernel library. A load\n"
    << "uses a 64 KiB `bufferSize` and a row callback that reads every byte of the row; a save's\n"
    << "fetch callback copies each row from memory. Speeds are MB/s (10^6 bytes) of pixel bytes,\n"
    << "medians of the repetitions; a ratio is the reference's median time over ours on the same\n"
    << "file in the same run (above 1: we are faster). The files are in the page cache.\n\n"
    << "References: `read 64K` is `read()` of the whole file in 64 KiB pieces into an aligned\n"
    << "buffer, nothing else (the limit of an uncompressed load); `read 8K` the same in 8 KiB\n"
    << "pieces, the RLE decoder's largest window; `write 64K` writes the same file bytes with\n"
    << "64 KiB `write()`s to a new file (the limit of a save); `stb` is Debian's stb_image\n"
    << "decoding the same file from disk, and stb_image_write writing the same image as TGA with\n"
    << "and without RLE.\n\n";

  // The figures to reach.
  std::vector<Figure> figures = {
      {"Uncompressed load / read 64K", 0.9, {}},
      {"RLE load, flat images / stb", 3.0, {}},
      {"RLE load, photo images / read 8K", 0.8, {}},
      {"RLE save / stb RLE", 1.5, {}},
      {"Uncompressed save / write 64K", 0.8, {}},
  };
  bool sizesReached = true, packetsReached = true, memoryReached = true;
  for (const Case* c : gCases) {
    figures[0].values.push_back({c, ratioOf(*c, "load/ours/raw", "load/read64k/raw")});
    if (c->image.scene == Scene::Flat) figures[1].values.push_back({c, ratioOf(*c, "load/ours/rle", "load/stb/rle")});
    if (c->image.scene == Scene::Photo) figures[2].values.push_back({c, ratioOf(*c, "load/ours/rle", "load/read8k/rle")});
    figures[3].values.push_back({c, ratioOf(*c, "save/ours/rle", "save/stb/rle")});
    figures[4].values.push_back({c, ratioOf(*c, "save/ours/raw", "save/write64k/raw")});
    if (c->oursSize[1] == 0 || c->oursSize[1] > c->stbSize[1]) sizesReached = false;
    if (c->oursSize[1] == 0 || packetBytesOurs(*c) > packetBytesStb(*c)) packetsReached = false;
    for (int rle = 0; rle < 2; ++rle) {
      if (c->peakShort[rle] != c->peakExpected[rle] || c->peakFull[rle] != c->peakExpected[rle]) memoryReached = false;
    }
  }
  o << "## Figures to reach\n\n"
    << "| Figure | Target | Lowest (image) | Median of images | Reached |\n|---|---|---|---|---|\n";
  for (const Figure& f : figures) {
    double lowest = 0;
    const Case* at = nullptr;
    std::vector<double> all;
    bool missing = f.values.empty();
    for (auto [c, v] : f.values) {
      if (v <= 0) missing = true;
      all.push_back(v);
      if (at == nullptr || v < lowest) lowest = v, at = c;
    }
    std::sort(all.begin(), all.end());
    const double mid = all.empty() ? 0 : all[all.size() / 2];
    o << "| " << f.what << " | ≥ " << fixed(f.target, 1) << " | "
      << (missing ? std::string("not measured") : ratioText(lowest) + " (" + at->image.name() + ")") << " | "
      << (missing ? std::string("–") : ratioText(mid)) << " | " << (!missing && lowest >= f.target ? "yes" : "**no**") << " |\n";
  }
  o << "| RLE packets no larger than stb's, every image | ≤ stb | see the save table | | "
    << (packetsReached ? "yes" : "**no**") << " |\n"
    << "| RLE files no larger than stb's, every image | ≤ stb | see the save table | | "
    << (sizesReached ? "yes" : "**no**") << (sizesReached ? "" : " (8 bits: our color map)") << " |\n"
    << "| Module memory during a load = row buffer + one window, any height | = | see the memory table | | "
    << (memoryReached ? "yes" : "**no**") << " |\n\n";

  o << "What bounds the figures (the module's pattern of kernel calls is fixed; the per-call cost is\n"
    << "under \"Kernel checks\" below):\n\n"
    << "- Uncompressed load: each row is copied once from the 64 KiB window, which `read()` has just\n"
    << "  pushed out of the first-level cache, into the row buffer, and the row callback reads it\n"
    << "  again; `read 64K` does neither. The copy runs at the second-level cache's speed. `read rows`\n"
    << "  does the same work in plain calls: what is left of the gap is the module's and the kernel's\n"
    << "  own cost (the load table).\n"
    << "- RLE load: a run packet costs one `memCopy` call per pixel, so flat images and 8-bit\n"
    << "  photos (about one run pixel in five) run at the speed of a cross-library call. Photos at\n"
    << "  16 to 32 bits are mostly raw packets, one copy each; the kernel reads regular files ahead\n"
    << "  in 64 KiB blocks for reads of a few KiB, so that seven in eight of the decoder's 8 KiB\n"
    << "  refills need no system call, and `read 8K` can be beaten.\n"
    << "- RLE save: one `memCompare` call per pixel; stb_image_write compares pixels inline.\n"
    << "- Uncompressed save: one `fileWrite` per row after an 18- or 786-byte header, as `write rows`\n"
    << "  does (from the file's image in memory, each row at its file offset's place in a page; the\n"
    << "  kernel stages a host's rows that would land 1 to 31 bytes further into a page than they sit\n"
    << "  in its row buffer, see \"Kernel checks\"); `write 64K` writes whole, page-aligned 64 KiB\n"
    << "  pieces. A kernel that gathered the rows\n"
    << "  into larger writes could only report the last write's failure from `fileClose`, whose result\n"
    << "  the module does not look at, so it writes each row when it is asked to.\n\n";
  o << "## Load (MB/s of pixel bytes; ratios ours / reference)\n\n"
    << "| Image | Ours, uncompressed | read 64K | ratio | read rows | ratio | stb | ratio | Ours, RLE | read 8K | ratio | read 64K | ratio | stb | ratio |\n"
    << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const Case* c : gCases) {
    o << "| " << c->image.name() << " | " << rate(*c, "load/ours/raw") << " | " << rate(*c, "load/read64k/raw") << " | "
      << ratioText(ratioOf(*c, "load/ours/raw", "load/read64k/raw")) << " | " << rate(*c, "load/readrows/raw") << " | "
      << ratioText(ratioOf(*c, "load/ours/raw", "load/readrows/raw")) << " | " << rate(*c, "load/stb/raw") << " | "
      << ratioText(ratioOf(*c, "load/ours/raw", "load/stb/raw")) << " | " << rate(*c, "load/ours/rle") << " | "
      << rate(*c, "load/read8k/rle") << " | " << ratioText(ratioOf(*c, "load/ours/rle", "load/read8k/rle")) << " | "
      << rate(*c, "load/read64k/rle") << " | " << ratioText(ratioOf(*c, "load/ours/rle", "load/read64k/rle")) << " | "
      << rate(*c, "load/stb/rle") << " | " << ratioText(ratioOf(*c, "load/ours/rle", "load/stb/rle")) << " |\n";
  }
  o << "\n`read rows` is the module's part of an uncompressed load in plain calls, with no module or\n"
    << "kernel library: `read()` of the pixel data in 64 KiB pieces into an aligned window, each row\n"
    << "copied out of it with `memcpy` into an aligned row buffer and summed as our row callback sums\n"
    << "it. The RLE references read the RLE file; its size is in the save table (\"RLE bytes, input\").\n\n";

  o << "## Save (MB/s of pixel bytes; ratios ours / reference; RLE sizes in bytes)\n\n"
    << "| Image | Ours, uncompressed | write 64K | ratio | write rows | ratio | stb | ratio | Ours, RLE | write 64K | ratio | stb RLE | ratio | RLE bytes, ours | stb | ours − stb | packets, ours − stb | RLE bytes, input |\n"
    << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const Case* c : gCases) {
    const long long diff = static_cast<long long>(c->oursSize[1]) - static_cast<long long>(c->stbSize[1]);
    o << "| " << c->image.name() << " | " << rate(*c, "save/ours/raw") << " | " << rate(*c, "save/write64k/raw") << " | "
      << ratioText(ratioOf(*c, "save/ours/raw", "save/write64k/raw")) << " | " << rate(*c, "save/writerows/raw") << " | "
      << ratioText(ratioOf(*c, "save/ours/raw", "save/writerows/raw")) << " | " << rate(*c, "save/stb/raw") << " | "
      << ratioText(ratioOf(*c, "save/ours/raw", "save/stb/raw")) << " | " << rate(*c, "save/ours/rle") << " | "
      << rate(*c, "save/write64k/rle") << " | " << ratioText(ratioOf(*c, "save/ours/rle", "save/write64k/rle")) << " | "
      << rate(*c, "save/stb/rle") << " | " << ratioText(ratioOf(*c, "save/ours/rle", "save/stb/rle")) << " | "
      << c->oursSize[1] << " | " << c->stbSize[1] << " | " << diff << " | "
      << static_cast<long long>(packetBytesOurs(*c)) - static_cast<long long>(packetBytesStb(*c)) << " | "
      << c->inputBytes[1].size() << " |\n";
  }
  o << "\n`write rows` writes the uncompressed file's bytes in the writes an uncompressed save makes:\n"
    << "the header (and color map) in one `write()`, then one per row, so that each row's write starts\n"
    << "18 (or 786) bytes past a page boundary; the file system's cost per write and per partly\n"
    << "written page makes it much slower than `write 64K`. Every save goes to a new file.\n"
    << "The RLE `write 64K` writes the benchmark's own RLE file of the image. RLE bytes are whole\n"
    << "files: at 8 bits ours carries the 256-entry color map (768 bytes) that an 8-bit file of ours\n"
    << "always has, where stb writes a gray image without one. \"packets\" compares the pixel data\n"
    << "alone (the file less its 18-byte header and color map); the packing rule of our encoder\n"
    << "writes the last pixel of a row that ends in a raw stretch as a packet of its own (one byte\n"
    << "more than merging it).\n\n";

  o << "## Memory\n\n"
    << "Peak live bytes in the kernel's accounting during one load (`oravikPeakBytes`), for images of\n"
    << "the same width and two heights; expected: the row buffer ((width + 4) × bytes per pixel)\n"
    << "plus one window (64 KiB uncompressed, the decoder's 8 KiB for RLE).\n\n"
    << "| Image | Uncompressed, " << n << " × " << gOptions.shortHeight << " | " << n << " × " << n
    << " | expected | RLE, " << n << " × " << gOptions.shortHeight << " | " << n << " × " << n << " | expected |\n"
    << "|---|---|---|---|---|---|---|\n";
  for (const Case* c : gCases) {
    if (c->image.scene != Scene::Photo) continue;
    o << "| " << c->image.name() << " | " << c->peakShort[0] << " | " << c->peakFull[0] << " | " << c->peakExpected[0] << " | "
      << c->peakShort[1] << " | " << c->peakFull[1] << " | " << c->peakExpected[1] << " |\n";
  }
  o << "\n";
  if (tool.tool.empty()) {
    o << "`tgatool` was not found beside the benchmark: its peak RSS was not measured.\n\n";
  } else if (gOptions.bigSize <= 0) {
    o << "The `tgatool` figure was skipped (`--tga_big=0`).\n\n";
  } else {
    const auto line = [&](const char* what, const ToolRun& r) {
      o << "| " << what << " | " << (r.ran ? std::to_string(r.status) : std::string("did not run")) << " | "
        << (r.ran ? std::to_string(r.maxRssKiB) : std::string("–")) << " |\n";
    };
    const double imageMiB = static_cast<double>(gOptions.bigSize) * gOptions.bigSize * 3 / 1048576.0;
    o << "Peak RSS (`ru_maxrss`) of `tgatool check` on flat 24-bit RLE files " << gOptions.bigSize
      << " pixels wide (the tall one: " << tool.bigFileBytes << " bytes on disk, " << fixed(imageMiB, 0)
      << " MiB of pixels), started by fork and exec before the benchmark makes its images: a child's\n"
    << "peak also counts the pages it shared with this process until exec, which the `/bin/true` line shows.\n\n"
    << "| File | Exit status | Peak RSS, KiB |\n|---|---|---|\n";
    line("`/bin/true`, started the same way (the floor)", tool.floorRun);
    line((std::to_string(gOptions.bigSize) + " × 64").c_str(), tool.shortRun);
    line((std::to_string(gOptions.bigSize) + " × " + std::to_string(gOptions.bigSize)).c_str(), tool.bigRun);
    o << "\n";
  }

  o << "## Kernel checks\n\n";
  {
    auto gbps = [](const std::string& name) {
      const double s = seconds(name);
      return s > 0 ? static_cast<double>(kCopyBytes) / s / 1e9 : 0;
    };
    double copyLow = 1e30, moveLow = 1e30;
    int copyAt = 0, moveAt = 0;
    for (int d : kCopyDeltas) {
      const double c = gbps("kernel/memCopy/" + std::to_string(d)), m = gbps("kernel/memmove/" + std::to_string(d));
      if (c > 0 && c < copyLow) copyLow = c, copyAt = d;
      if (m > 0 && m < moveLow) moveLow = m, moveAt = d;
    }
    o << "Copies of 4096 pixels of 3 bytes (GB/s) by destination offset from the source, modulo 4096:\n\n"
      << "| Offset | " ;
    const int shown[] = {0, 1, 2, 4, 8, 16, 24, 31, 32, 48, 64, 4064};
    for (int d : shown) o << d << " | ";
    o << "lowest (offset) |\n|---|";
    for (std::size_t i = 0; i < std::size(shown) + 1; ++i) o << "---|";
    o << "\n| kernel `memCopy` | ";
    for (int d : shown) o << fixed(gbps("kernel/memCopy/" + std::to_string(d)), 1) << " | ";
    o << fixed(copyLow, 1) << " (" << copyAt << ") |\n| libc `memmove` | ";
    for (int d : shown) o << fixed(gbps("kernel/memmove/" + std::to_string(d)), 1) << " | ";
    o << fixed(moveLow, 1) << " (" << moveAt << ") |\n\n";
  }
  {
    const Case* photo24 = nullptr;
    for (const Case* c : gCases) {
      if (c->image.scene == Scene::Photo && c->image.layout == Layout::Direct24) photo24 = c;
    }
    const double aligned = seconds("kernel/read64k/+0"), off = seconds("kernel/read64k/+16");
    if (photo24 != nullptr && aligned > 0 && off > 0) {
      const double bytes = static_cast<double>(photo24->image.pixelBytes());
      o << "`read()` of the uncompressed photo 24 file in 64 KiB pieces: " << fixed(bytes / aligned / 1e6, 0)
        << " MB/s into a 64-byte-aligned buffer, " << fixed(bytes / off / 1e6, 0)
        << " MB/s into one 16 bytes past such a boundary (`memAlloc` blocks are 64-byte aligned).\n\n";
    }
    const double writePlain = seconds("kernel/rowwrites/plain"), writeKernel = seconds("kernel/rowwrites/kernel");
    const double readPlain = seconds("kernel/offsetreads/plain"), readKernel = seconds("kernel/offsetreads/kernel");
    if (photo24 != nullptr && writePlain > 0 && writeKernel > 0 && readPlain > 0 && readKernel > 0) {
      const double bytes = static_cast<double>(photo24->image.pixelBytes());
      o << "Transfers whose bytes land 1 to 31 bytes further into a page than they sit in the buffer, which\n"
        << "the kernel stages through a block placed at the file offset's place in a page (MB/s):\n\n"
        << "| Transfer | `write()` / `read()` | kernel `fileWrite` / `fileRead` | ratio |\n|---|---|---|---|\n"
        << "| 12 KiB rows from a page-aligned buffer after an 18-byte header | " << fixed(bytes / writePlain / 1e6, 0) << " | "
        << fixed(bytes / writeKernel / 1e6, 0) << " | " << ratioText(writePlain / writeKernel) << " |\n"
        << "| 64 KiB reads from file offset 18 into a buffer 48 bytes past a page boundary | " << fixed(bytes / readPlain / 1e6, 0)
        << " | " << fixed(bytes / readKernel / 1e6, 0) << " | " << ratioText(readPlain / readKernel) << " |\n\n";
    }
  }
  o << "Per-pixel services, nanoseconds per call (4096 calls in a row):\n\n"
    << "| Bytes | `memCopy` | `memCompare` |\n|---|---|---|\n";
  for (int b : {1, 2, 3, 4}) {
    const double c = seconds("kernel/memCopy-pixel/" + std::to_string(b)), m = seconds("kernel/memCompare-pixel/" + std::to_string(b));
    o << "| " << b << " | " << (c > 0 ? fixed(c / 4096 * 1e9, 2) : "–") << " | " << (m > 0 ? fixed(m / 4096 * 1e9, 2) : "–") << " |\n";
  }
  o << "\nKernel calls per pixel, counted during one load and one save of each image:\n\n"
    << "| Image | load raw: `memCopy` | `fileRead` | load RLE: `memCopy` | `fileRead` | save raw: `fileWrite` | save RLE: `memCopy` | `memCompare` | `memAlloc` | `fileWrite` |\n"
    << "|---|---|---|---|---|---|---|---|---|---|\n";
  for (const Case* c : gCases) {
    const double px = static_cast<double>(c->image.width) * c->image.height;
    auto per = [&](std::int64_t v) { return fixed(static_cast<double>(v) / px, 4); };
    o << "| " << c->image.name() << " | " << per(c->loadCalls[0].memCopy) << " | " << per(c->loadCalls[0].fileRead) << " | "
      << per(c->loadCalls[1].memCopy) << " | " << per(c->loadCalls[1].fileRead) << " | " << per(c->saveCalls[0].fileWrite) << " | "
      << per(c->saveCalls[1].memCopy) << " | " << per(c->saveCalls[1].memCompare) << " | " << per(c->saveCalls[1].memAlloc) << " | "
      << per(c->saveCalls[1].fileWrite) << " |\n";
  }
  bool problems = false;
  for (const Case* c : gCases) {
    for (int rle = 0; rle < 2; ++rle) {
      if (!c->loadProblem[rle].empty() || !c->saveProblem[rle].empty()) problems = true;
    }
  }
  if (problems) {
    o << "\n## Checks that failed (these were not timed)\n\n";
    for (const Case* c : gCases) {
      for (int rle = 0; rle < 2; ++rle) {
        const char* kind = rle ? "RLE" : "uncompressed";
        if (!c->loadProblem[rle].empty()) o << "- load, " << c->image.name() << ", " << kind << ": " << c->loadProblem[rle] << "\n";
        if (!c->saveProblem[rle].empty()) o << "- save, " << c->image.name() << ", " << kind << ": " << c->saveProblem[rle] << "\n";
      }
    }
  }
  return o.str();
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
    } else if (std::strcmp(a, "--tga_smoke") == 0) {
      gOptions.smoke = true;
    } else {
      repetitionsGiven |= std::strncmp(a, "--benchmark_repetitions", 23) == 0;
      minTimeGiven |= std::strncmp(a, "--benchmark_min_time", 20) == 0;
      args.push_back(argv[i]);
    }
  }
  if (gOptions.smoke) {
    gOptions.size = std::min(gOptions.size, 128);
    gOptions.shortHeight = 8;
    gOptions.bigSize = std::min(gOptions.bigSize, 256);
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
      prepareCase(c);
      gCases.push_back(&c);
    }
  }
  for (Case* c : gCases) registerCase(*c);
  registerKernelChecks();

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  computeMedians();

  const std::string text = reportText(tool);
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
  for (const Case* c : gCases) {
    for (int rle = 0; rle < 2; ++rle) {
      for (const std::string* p : {&c->input[rle], &c->outOurs[rle], &c->outRef[rle], &c->outStb[rle]}) std::filesystem::remove(*p);
    }
  }
  return 0;
}
