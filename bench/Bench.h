// SPDX-License-Identifier: MIT
// What the parts of tga_bench share: the options, the cases (one image and
// its files), the medians of the Google Benchmark runs, the figures of
// tgatool's memory, and the report writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Host.h"
#include "Images.h"
#include "Peers.h"
#include "Rounds.h"

namespace bench {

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
  int rounds = 21;        // rounds of the comparison with the peers
  std::vector<int> sizes = {256, 1024, 16384};  // the other sizes of the rows that have them
  std::string self;       // this program, started again for the CPU-bound processes
  int smallFiles = 10000; // files of each kind of the small-file figures; 0 skips them
};

extern Options gOptions;

// A row of the comparison at a size: "raw 24-bit" at --tga_size, "raw 24-bit, 256²" at another.
inline std::string rowName(const std::string& row, int size) {
  return size == gOptions.size ? row : row + ", " + std::to_string(size) + "²";
}

inline constexpr std::size_t kPiece = 65536;  // the host's window, the RLE decoder's largest, and the reference pieces
inline constexpr std::size_t kWriteBlock = std::size_t{1} << 20;  // the kernel's write block, per file written

struct CallCounts {
  std::int64_t memCopy = 0, memCompare = 0, memAlloc = 0, fileRead = 0, fileWrite = 0;
};

struct Case {
  Image image;
  std::string key;  // "photo-24": part of the benchmark names
  std::string input[2];  // [0] uncompressed, [1] RLE: the files loaded
  AlignedBytes inputBytes[2];
  StbImage stb;
  std::string outOurs[2], outRef[2], outStb[2];
  std::string loadProblem[2], saveProblem[2];  // empty when the module's result checked out
  std::uint64_t oursSize[2] = {}, stbSize[2] = {};
  CallCounts loadCalls[2], saveCalls[2];
  // Peak live kernel bytes during a load of the short and the full image.
  std::uint64_t peakShort[2] = {}, peakFull[2] = {}, peakExpected[2] = {};
  // The same during a save: the module's blocks and the kernel's write block of the file written.
  std::uint64_t savePeakShort[2] = {}, savePeakFull[2] = {}, savePeakExpected[2] = {};
};

extern std::vector<Case*> gCases;       // the images at --tga_size, in every table
extern std::vector<Case*> gSizedCases;  // the rows' images at the other sizes, in the rounds only

// Kernel checks: copies of kCopyBytes at each of these offsets of the destination from the source.
inline constexpr int kCopyDeltas[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                               19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 48, 64, 2048, 4064, 4095};
inline constexpr std::size_t kCopyBytes = 4096 * 3;

// Seconds per iteration of a Google Benchmark run (its median), or 0 if it did not run.
double seconds(const std::string& name);

struct ToolRun {
  bool ran = false;
  int status = -1;
  long maxRssKiB = 0;
};
struct ToolFigures {
  std::string tool;
  ToolRun floorRun, shortRun, bigRun;  // floorRun: /bin/true started the same way
  std::uint64_t bigFileBytes = 0;
};

// Where the files of the benchmark go (under --tga_dir).
std::string path(const std::string& name);

// ---------------- Floors and programs (Floors.cpp)

// What an uncompressed load cannot beat: a fresh buffer of pixelBytes filled
// with memcpy from the file's mapping, past its headerBytes.
bool loadFloor(const std::string& file, std::size_t headerBytes, std::size_t pixelBytes);
// What an uncompressed save cannot beat: the bytes in 1 MiB write()s to a new file.
bool saveFloor(const std::string& file, const std::uint8_t* data, std::size_t size);
// Programs started with posix_spawn (output to /dev/null), all at once, then
// waited for; true when every one exited with 0.
bool spawnAndWait(const std::vector<std::string>& args);
// A folder made empty (removed and made again), untimed before a run that fills it.
void emptyFolder(const std::string& folder);
bool spawnAllAndWait(const std::vector<std::vector<std::string>>& commands);
// The CPU-bound work of one such process (tga_bench --tga_spin=STEPS).
int spin(long long steps);
inline constexpr long long kSpinSteps = 200000000;
// The memory-bound work of one such process (tga_bench --tga_copy=ROUNDS):
// ROUNDS copies of a 64 MiB buffer into another, far beyond the caches, as a
// conversion streams its rows through memory.
int copyLoop(long long rounds);
inline constexpr long long kCopyRounds = 40;

// tgatool converting a batch of copies of one RLE photo, TGA to TGA, with
// -j 1 and with -j N (N = the processors online): one contest of two
// contenders, each run a new process writing into a folder emptied before it.
struct Batch {
  int files = 0;
  int size = 0;  // width and height of every image
  int jobs = 0;  // N
  std::uint64_t fileBytes = 0;
  std::string inDir, outDir;
  std::string problem;  // why it cannot be timed; empty when the outputs checked out
  Contest contest;
};
Batch makeBatch(const std::string& tool);
void removeBatch(const Batch& batch);

// Many small files (SmallFiles.cpp): one kind of them, with its contests.
struct SmallKind {
  std::string row;
  Image image;
  bool rle = false;
  StbImage stb;
  std::unique_ptr<PillowImage> pillow;
  std::string inDir, outDir;
  std::vector<std::string> inputs, outputs;
  std::uint64_t fileBytes = 0;
  std::vector<Contest> contests;  // in this process (load, save) and as programs (to PNG)
};
struct SmallFiles {
  int files = 0;
  int size = 0;
  int jobs = 0;
  std::string problem;
  std::vector<std::unique_ptr<SmallKind>> kinds;
};
SmallFiles makeSmallFiles(const std::string& tool);
void removeSmallFiles(const SmallFiles& files);

// The whole of docs/performance.md from this run's figures.
std::string reportText(const ToolFigures& tool, const std::vector<Contest>& contests, const Batch& batch,
                       const SmallFiles& small);

}  // namespace bench
