// SPDX-License-Identifier: MIT
// tga_convert_bench: what a read through libtgahost costs in the caller's
// layout (RGBA8, RGB8) beside the same read in the layout the file stores,
// for 24- and 32-bit files, uncompressed and RLE. The files are written by
// the library itself; every round reads each case in each layout once, the
// cases and layouts interleaved, so that the machine's drift falls on all of
// them alike. Prints a markdown table of min / median / max milliseconds and
// the ratio of the medians.
//
//   tga_convert_bench [--sizes=2048,4096] [--rounds=15] [--dir=FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tgahost.h"

namespace {

struct Options {
  std::vector<int> sizes = {2048, 4096};
  int rounds = 15;
  std::string dir;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--sizes=", 0) == 0) {
      options.sizes.clear();
      std::string list = arg.substr(8);
      for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        options.sizes.push_back(std::atoi(list.substr(at, end - at).c_str()));
        at = end + 1;
      }
    } else if (arg.rfind("--rounds=", 0) == 0) {
      options.rounds = std::max(1, std::atoi(arg.c_str() + 9));
    } else if (arg.rfind("--dir=", 0) == 0) {
      options.dir = arg.substr(6);
    } else {
      std::fprintf(stderr, "usage: %s [--sizes=2048,4096] [--rounds=15] [--dir=FOLDER]\n", argv[0]);
      return false;
    }
  }
  for (int size : options.sizes) {
    if (size <= 0 || size > 16384) return false;
  }
  return true;
}

// A photograph's statistics, roughly: smooth gradients with noise, and flat
// stretches that RLE packs; alpha that varies along the row.
std::vector<std::uint8_t> picture(int size) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  std::uint32_t seed = 12345;
  std::size_t at = 0;
  for (int y = 0; y < size; ++y) {
    const bool flat = (y / 16) % 4 == 3;
    for (int x = 0; x < size; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = flat ? 0 : static_cast<int>((seed >> 24) & 15) - 8;
      const int base = flat ? (x / 64) * 16 : (x * 255) / size;
      rgba[at++] = static_cast<std::uint8_t>(std::clamp(base + noise, 0, 255));
      rgba[at++] = static_cast<std::uint8_t>(std::clamp((y * 255) / size + noise, 0, 255));
      rgba[at++] = static_cast<std::uint8_t>(std::clamp(255 - base + noise, 0, 255));
      rgba[at++] = static_cast<std::uint8_t>(flat ? 255 : 128 + (x & 127));
    }
  }
  return rgba;
}

struct Case {
  int size;
  int depth;
  bool rle;
  std::string path;
  std::vector<double> ms[3];  // stored, RGBA, RGB
};

constexpr int kLayouts[3] = {TGAHOST_LAYOUT_STORED, TGAHOST_LAYOUT_RGBA8, TGAHOST_LAYOUT_RGB8};
constexpr const char* kLayoutNames[3] = {"stored", "RGBA", "RGB"};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) return 2;
  namespace fs = std::filesystem;
  const fs::path dir = options.dir.empty() ? fs::temp_directory_path() / "tga_convert_bench" : fs::path(options.dir);
  std::error_code ignored;
  fs::create_directories(dir, ignored);

  TgaHostModule* module = nullptr;
  TgaHostError error{};
  if (tgahostDefaultModule(&module, &error) != TGAHOST_OK) {
    std::fprintf(stderr, "%s\n", error.message);
    return 1;
  }
  std::vector<Case> cases;
  for (int size : options.sizes) {
    const std::vector<std::uint8_t> rgba = picture(size);
    TgaHostImage image{};
    image.width = size;
    image.height = size;
    image.layout = TGAHOST_LAYOUT_RGBA8;
    image.pixels = rgba.data();
    image.stride = static_cast<std::size_t>(size) * 4;
    for (int depth : {24, 32}) {
      for (bool rle : {false, true}) {
        Case c{size, depth, rle, (dir / (std::to_string(size) + "-" + std::to_string(depth) + (rle ? "-rle" : "") + ".tga")).string(), {}};
        TgaHostSaveOptions save{};
        save.depth = depth;
        save.rle = rle ? 1 : 2;
        if (tgahostSave(module, c.path.c_str(), &image, &save, &error) != TGAHOST_OK) {
          std::fprintf(stderr, "%s\n", error.message);
          return 1;
        }
        cases.push_back(c);
      }
    }
  }
  const int largest = *std::max_element(options.sizes.begin(), options.sizes.end());
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(largest) * static_cast<std::size_t>(largest) * 4);
  for (int round = 0; round < options.rounds + 1; ++round) {
    for (Case& c : cases) {
      for (int l = 0; l < 3; ++l) {
        TgaHostReadOptions read{};
        read.layout = kLayouts[l];
        const std::size_t stride = static_cast<std::size_t>(c.size) * (l == 0 ? static_cast<std::size_t>(c.depth / 8)
                                                                        : l == 1 ? 4u : 3u);
        const auto start = std::chrono::steady_clock::now();
        const int status = tgahostReadImage(module, c.path.c_str(), &read, buffer.data(), stride, &error);
        const auto end = std::chrono::steady_clock::now();
        if (status != TGAHOST_OK) {
          std::fprintf(stderr, "%s\n", error.message);
          return 1;
        }
        // The first round warms the caches and the page cache, and counts for nothing.
        if (round > 0) c.ms[l].push_back(std::chrono::duration<double, std::milli>(end - start).count());
      }
    }
  }
  std::printf("| file | layout | min ms | median ms | max ms | median / stored |\n|---|---|---|---|---|---|\n");
  for (const Case& c : cases) {
    const double stored = median(c.ms[0]);
    for (int l = 0; l < 3; ++l) {
      const double m = median(c.ms[l]);
      std::printf("| %d², %d-bit, %s | %s | %.2f | %.2f | %.2f | %.2f |\n", c.size, c.depth, c.rle ? "RLE" : "raw",
                  kLayoutNames[l], *std::min_element(c.ms[l].begin(), c.ms[l].end()), m,
                  *std::max_element(c.ms[l].begin(), c.ms[l].end()), m / stored);
    }
  }
  for (const Case& c : cases) fs::remove(c.path, ignored);
  return 0;
}
