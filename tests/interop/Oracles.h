// SPDX-License-Identifier: MIT
// Independent TGA readers and writers (Pillow, ImageMagick, stb), each run as a
// separate process, and the RGBA images they exchange with the tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace interop {

// Pixels as red, green, blue, alpha bytes, top row first: the one form every
// oracle reads and writes, so that images from different tools compare directly.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width x height x 4

  const std::uint8_t* at(int x, int y) const {
    return &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
  }
};

// Runs a shell command; returns its exit status (-1 when it cannot run) and
// what it printed on stdout and stderr together.
int runCommand(const std::string& command, std::string& output);
std::string shellQuote(const std::string& text);

enum class Oracle { Pillow, ImageMagick, Stb };

const char* oracleName(Oracle oracle);
inline void PrintTo(Oracle oracle, std::ostream* out) { *out << oracleName(oracle); }

// Empty when the oracle can run here; otherwise why it cannot (for the skip message).
std::string unavailableReason(Oracle oracle);

// True when a missing oracle must fail the test instead of skipping it: in CI,
// which installs every oracle, a skip would hide a broken install step.
bool oraclesRequired();

struct Decoded {
  bool ok = false;
  std::string error;       // why the oracle refused the file
  std::string nativeKind;  // what the oracle says the file holds (Pillow's mode, stb's channels...)
  Rgba image;
};

// Decodes each file with the oracle; one result per file, in order.
std::vector<Decoded> decodeAll(Oracle oracle, const std::vector<std::string>& files, const std::string& workDir);

// Where a written file's first stored row lies.
enum class Origin {
  Bottom,      // bottom-left origin, bottom row stored first
  Top,         // top-left origin, top row stored first
  WriterDefault  // whatever the writer does unasked (ImageMagick: see docs/interop.md)
};

// One TGA variant that an oracle writes. `kind` is the oracle's own word:
//   Pillow:      the mode 1, L, LA, P, RGB or RGBA
//   ImageMagick: Palette, Palette5 (16-bit color map entries), Grayscale, TrueColor,
//                TrueColorAlpha, TrueColor5 (16-bit pixels), TrueColorAlpha5 (16-bit, alpha bit)
//   stb:         the channel count 1 (gray), 2 (gray + alpha), 3 (RGB) or 4 (RGBA)
struct WriteVariant {
  std::string kind;
  bool rle = false;
  Origin origin = Origin::Bottom;
  std::string imageId;  // empty: none (only Pillow and ImageMagick write one)
};

struct WriteJob {
  WriteVariant fixture;
  const Rgba* source = nullptr;
  std::string output;
};

// Writes each job's source image with the oracle; one error text per job, empty on success.
std::vector<std::string> encodeAll(Oracle oracle, const std::vector<WriteJob>& jobs, const std::string& workDir);

}  // namespace interop

// Skips the running test (or fails it, in CI) when the oracle cannot run here.
#define INTEROP_REQUIRE(oracle)                                                                         \
  do {                                                                                                  \
    const std::string interopReason = ::interop::unavailableReason(oracle);                              \
    if (!interopReason.empty()) {                                                                       \
      if (::interop::oraclesRequired()) {                                                               \
        FAIL() << interopReason << " (CI installs every oracle)";                                       \
      }                                                                                                 \
      GTEST_SKIP() << interopReason;                                                                    \
    }                                                                                                   \
  } while (0)
