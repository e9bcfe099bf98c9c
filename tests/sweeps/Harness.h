// SPDX-License-Identifier: MIT
// The host side of the reliability tests: fixtures that know what a load of
// them must deliver, loads and saves through the kit's recording hosts with
// what they saw, and the tables of operations the sweeps run. Everything
// goes through the built module and the real kernel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TgaBuilder.h"
#include "oravik_test.h"
#include "tga_filter.h"

namespace tgasweep {

using tgatest::Bytes;

// A TGA file with what a complete load of it delivers.
struct LoadFixture {
  std::string name;
  Bytes file;
  int width = 0;
  int height = 0;
  int pixelBytes = 0;
  bool compressed = false;
  std::size_t idEnd = 18;       // 18 + ID length
  std::size_t pixelStart = 18;  // first byte of the pixel data
  bool colorMapRead = false;    // the color map is read (not skipped or absent)
  std::vector<Bytes> rows;      // rows in file order
  // For each row, the length of the file prefix that holds everything the row
  // needs: its bytes (uncompressed), or up to its last pixel's packet data (RLE).
  std::vector<std::size_t> rowNeeds;

  // Reads (fileRead calls) before the pixel data: header, image ID, color map.
  int readsBeforePixels() const { return 1 + (idEnd > 18 ? 1 : 0) + (colorMapRead ? 1 : 0); }
};

// Works out the rows and their needs from the builder's own bytes.
LoadFixture makeFixture(std::string name, const tgatest::TgaBuilder& tga);

// The 4 x 3 fixtures of every image type, with and without an image ID and a
// color map, plus an RLE file long enough to need several decoder windows.
std::vector<LoadFixture> loadFixtures();

struct LoadOptions {
  std::int32_t bufferSize = 4096;
  std::int32_t bitmapDepth = 32;
  std::int32_t bitmapWidth = 0;
  std::int32_t firstRow = 0;
  std::int32_t rowCount = 2147483647;
  int stopAt = -1;  // delivered row at which the callback answers stopValue
  std::int32_t stopValue = 0;
};

struct LoadOutcome {
  std::int32_t result = 0;
  std::vector<Bytes> rows;
  std::vector<std::int32_t> flags;
  std::vector<std::int32_t> indices;
  BitmapDescriptor bitmap{};
  std::string problems;  // wrong callback arguments, seen inside the callback
};

// fltLoad of path through the module; each row is copied as header width x
// bytes per pixel (rowBytes) bytes.
LoadOutcome load(const std::string& path, std::size_t rowBytes, const LoadOptions& options = {});

// Runs f with the kernel's call counts reset and counting on; the counts stay
// readable afterwards. For the probe run that a sweep measures first.
template <typename F>
auto counted(F&& f) {
  oravikResetCallCounts();
  oravikCountCalls(1);
  auto outcome = f();
  oravikCountCalls(0);
  return outcome;
}

// A save of width x height pixels at one depth. Rows hold runs, raw stretches
// and single pixels, so that RLE rows take every kind of packet.
struct SaveJob {
  std::string name;
  std::int32_t depth = 24;
  bool rle = false;
  bool topDownSource = false;
  std::int32_t width = 5;
  std::int32_t height = 3;
  std::uint32_t seed = 1;

  std::size_t rowBytes() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(depth / 8); }
  // Source row y as the fetch callback hands it over.
  Bytes sourceRow(std::int32_t y) const;
  // The rows in the order the file stores them: bottom row first.
  std::vector<Bytes> fileRows() const;
  PaletteSource palette() const;
};

std::vector<SaveJob> saveJobs();

struct SaveOutcome {
  std::int32_t result = 0;
  int beginCalls = 0;
  int fetchCalls = 0;
  int endCalls = 0;
  int openFilesAtEnd = -1;  // kernel files open when endSaveCallback ran
  std::vector<std::int32_t> fetched;
  std::string problems;  // wrong callback arguments, seen inside the callbacks
};

SaveOutcome save(const std::string& path, const SaveJob& job, int stopAtFetch = -1, std::int32_t stopValue = 0);

// Where each write of a complete save of job ends in its file: the header, the
// color map (8 bits), then every row. Works from the file's own RLE packets.
std::vector<std::size_t> writeEnds(const Bytes& file, const SaveJob& job);

// "call 3, once" / "call 3, forever": for the trace of a sweep.
std::string failName(int k, bool forever);

}  // namespace tgasweep
