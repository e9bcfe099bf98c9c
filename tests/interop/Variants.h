// SPDX-License-Identifier: MIT
// The TGA variants that Pillow, ImageMagick and stb each write, what such a
// file must hold, and the files themselves written and decoded by their tool.
#pragma once

#include <string>
#include <vector>

#include "OurHost.h"
#include "Oracles.h"
#include "Patterns.h"
#include "TestFiles.h"

namespace interop {

// One variant a tool writes, and what the file must then hold.
struct Variant {
  WriteVariant fixture;
  int imageType;        // header byte 2
  int depth;            // header byte 16
  PixelMeaning meaning; // how a host that knows the image type reads the pixels
  Precision precision;  // FiveBitRgb where the tool stores 5-bit channels
  bool lossless;        // the tool's own decode gives back the source exactly
};

inline std::string describe(Oracle oracle, const Variant& v) {
  std::string text = std::string(oracleName(oracle)) + " " + v.fixture.kind + (v.fixture.rle ? " RLE" : " uncompressed");
  text += v.fixture.origin == Origin::Top ? " top-left" : v.fixture.origin == Origin::Bottom ? " bottom-left" : " default origin";
  if (!v.fixture.imageId.empty()) text += " with image ID";
  return text;
}

// Each kind in both compressions and both origins; the top-left files carry an
// image ID where the tool writes one.
inline std::vector<Variant> expand(const std::vector<Variant>& kinds, bool origins, bool ids) {
  std::vector<Variant> out;
  for (const Variant& kind : kinds) {
    for (bool rle : {false, true}) {
      for (Origin origin : {Origin::Bottom, Origin::Top}) {
        if (!origins && origin == Origin::Top) continue;
        Variant v = kind;
        v.fixture.rle = rle;
        v.fixture.origin = origin;
        if (ids && origin == Origin::Top) v.fixture.imageId = "written by " + kind.fixture.kind;
        if (rle) v.imageType += 8;
        out.push_back(v);
      }
    }
  }
  return out;
}

inline Variant kind(const char* name, int imageType, int depth, PixelMeaning meaning, Precision precision, bool lossless) {
  Variant v{};
  v.fixture.kind = name;
  v.imageType = imageType;
  v.depth = depth;
  v.meaning = meaning;
  v.precision = precision;
  v.lossless = lossless;
  return v;
}

inline std::vector<Variant> variantsOf(Oracle oracle) {
  using M = PixelMeaning;
  using P = Precision;
  switch (oracle) {
    case Oracle::Pillow:
      return expand({kind("P", 1, 8, M::Indexed, P::Exact, true),
                     kind("L", 3, 8, M::Indexed, P::Exact, false),
                     kind("LA", 3, 16, M::GrayAlpha, P::Exact, false),
                     kind("RGB", 2, 24, M::Bgr, P::Exact, true),
                     kind("RGBA", 2, 32, M::Bgra, P::Exact, true)},
                    true, true);
    case Oracle::ImageMagick:
      return expand({kind("Palette", 1, 8, M::Indexed, P::Exact, true),
                     kind("Palette5", 1, 8, M::Indexed, P::FiveBitRgb, false),
                     kind("Grayscale", 3, 8, M::Indexed, P::Exact, false),
                     kind("TrueColor", 2, 24, M::Bgr, P::Exact, true),
                     kind("TrueColorAlpha", 2, 32, M::Bgra, P::Exact, true),
                     kind("TrueColor5", 2, 16, M::Rgb555, P::FiveBitRgb, false),
                     kind("TrueColorAlpha5", 2, 16, M::Rgb555Alpha, P::FiveBitRgb, false)},
                    true, true);
    case Oracle::Stb:
      return expand({kind("1", 3, 8, M::Indexed, P::Exact, false),
                     kind("2", 3, 16, M::GrayAlpha, P::Exact, false),
                     kind("3", 2, 24, M::Bgr, P::Exact, true),
                     kind("4", 2, 32, M::Bgra, P::Exact, true)},
                    false, false);
  }
  return {};
}

inline bool needsAlpha(const Variant& v) {
  return v.meaning == PixelMeaning::Bgra || v.meaning == PixelMeaning::GrayAlpha ||
         v.meaning == PixelMeaning::Rgb555Alpha;
}

// Every variant of one tool, written from a test image and decoded again by that tool.
struct TheirFiles {
  // 131 wide: runs and raw stretches of more than 128 pixels; 7 rows: all three row shapes, twice.
  Rgba opaque = rgbaPattern(131, 7, 40, false, 11);
  Rgba translucent = rgbaPattern(131, 7, 40, true, 12);
  std::vector<Variant> variants;
  std::vector<WriteJob> jobs;
  std::vector<std::string> writeErrors;  // one per variant, empty when written
  std::vector<Decoded> decoded;          // the writing tool's own reading of each file
};

inline void writeAndDecode(Oracle oracle, const tgatest::ScratchDir& dir, TheirFiles& files) {
  files.variants = variantsOf(oracle);
  for (std::size_t i = 0; i < files.variants.size(); ++i) {
    files.jobs.push_back({files.variants[i].fixture, needsAlpha(files.variants[i]) ? &files.translucent : &files.opaque,
                          dir.file("theirs-" + std::to_string(i) + ".tga")});
  }
  files.writeErrors = encodeAll(oracle, files.jobs, dir.path().string());
  std::vector<std::string> paths;
  for (const auto& job : files.jobs) paths.push_back(job.output);
  files.decoded = decodeAll(oracle, paths, dir.path().string());
}

}  // namespace interop
