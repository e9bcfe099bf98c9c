// SPDX-License-Identifier: MIT
#include "OurHost.h"

#include <cstring>
#include <sstream>

#include "ModuleUnderTest.h"
#include "RecordingHost.h"
#include "kernel_services.h"

namespace interop {
namespace {

// The mask lets callers pass a shifted word with higher bits still in it. The low three bits stay
// zero, so level 31 becomes 248, not 255.
std::uint8_t widen5(unsigned value) { return static_cast<std::uint8_t>((value & 31u) << 3); }

// Returned for a row past the image's last, so that a runaway load stops.
constexpr std::int32_t kTooManyRows = -101;

}  // namespace

// The callback serves rows straight from the caller's image when the module asks for them, so
// nothing is flipped beforehand; only the row number is translated.
Saved saveWithModule(const std::string& path, const NativeImage& image, bool rle, int sourceOrientation) {
  // The source bitmap's row 0 is its bottom row when it is bottom-up.
  tgatest::SaveHost host(image.width, image.height, image.depth, sourceOrientation,
                         [&image, sourceOrientation](std::int32_t row, std::uint8_t* buffer, std::size_t) {
                           // NativeImage keeps its top row first, so a bottom-up source counts
                           // from the other end: with height 5, row 0 fetches y = 4.
                           const int y = sourceOrientation == OrientationBottomUp ? image.height - 1 - row : row;
                           std::memcpy(buffer, image.row(y), image.rowBytes());
                         });
  host.output.orientation = sourceOrientation;
  for (std::size_t i = 0; i < 256; ++i) host.palette.entries[i] = image.palette[i];
  host.palette.colorCount = 256;
  host.snapshots = false;  // the open files and the file's size at each call are not what these tests ask
  Saved saved;
  saved.result = host.save(path, image.depth, rle ? FormatTgaRle : FormatTga);
  saved.problems = host.problems;
  return saved;
}

// Asks for the file's description first, since the size and depth it reports decide the buffers
// for the load. When that step fails, loadResult keeps its 0, so infoResult has to be checked
// first.
Loaded loadWithModule(const std::string& path) {
  Loaded loaded;
  const int32_t handle = fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  if (handle == -1) {
    loaded.infoResult = ResultOpenFailed;
    return loaded;
  }
  InfoRequest info{};
  info.fileHandle = handle;
  info.fileInfo = &loaded.info;
  loaded.infoResult = tgatest::module().info(&info);
  // Closed before the result is tested, so a refused file releases its handle too.
  fileClose(handle);
  if (loaded.infoResult != ResultSuccess) return loaded;

  NativeImage& image = loaded.image;
  image.width = loaded.info.width;
  image.height = loaded.info.height;
  image.depth = loaded.info.bitsPerPixel;
  // rowBytes() works from width and depth, so both must be set by now. Rows that never arrive stay
  // zero.
  image.rows.assign(image.rowBytes() * static_cast<std::size_t>(image.height), 0);

  tgatest::LoadHost host(image.depth);
  // The bitmap as a host that read fltInfo first hands it over: the size
  // filled in, everything else zero.
  host.bitmap = BitmapDescriptor{};
  host.bitmap.width = image.width;
  host.bitmap.height = image.height;
  host.bitmap.bitsPerPixel = image.depth;
  host.rowBytes = image.rowBytes();
  host.stopAtCall = image.height;  // one row more than the file has
  host.stopWith = kTooManyRows;
  loaded.loadResult = host.load(path, 4096, 0, image.height);
  loaded.bitmap = host.bitmap;
  loaded.problems = host.problems;
  for (std::size_t i = 0; i < host.rows.size(); ++i) {
    // The index comes from the module and becomes a write position below, so it is range-checked
    // before the copy. A repeated index overwrites the earlier row and still counts as delivered.
    const std::int32_t rowIndex = host.indices[i];
    if (rowIndex < 0 || rowIndex >= image.height) {
      loaded.problems.push_back("row index " + std::to_string(rowIndex) + " outside the image");
      continue;
    }
    // Uses the orientation as it stands after the load. Anything but top-down counts as bottom-up:
    // with height 5, index 0 lands in y = 4.
    const int y = loaded.bitmap.orientation == OrientationTopDown ? rowIndex : image.height - 1 - rowIndex;
    std::memcpy(&image.rows[static_cast<std::size_t>(y) * image.rowBytes()], host.rows[i].data(), image.rowBytes());
    ++loaded.rowsDelivered;
  }
  for (std::size_t i = 0; i < 256; ++i) image.palette[i] = loaded.bitmap.palette[i];
  return loaded;
}

// The meaning must fit the image's depth, because it alone sets how many bytes each pixel takes
// from the row.
Rgba toRgba(const NativeImage& image, PixelMeaning meaning) {
  Rgba out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  std::uint8_t* q = out.pixels.data();
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* p = image.row(y);
    for (int x = 0; x < image.width; ++x, q += 4) {
      switch (meaning) {
        case PixelMeaning::Indexed: {
          // The index is a single byte, so it cannot pass the 256 entries.
          const PaletteEntry& entry = image.palette[p[x]];
          q[0] = entry.red; q[1] = entry.green; q[2] = entry.blue; q[3] = 255;
          break;
        }
        case PixelMeaning::Rgb555:
        case PixelMeaning::Rgb555Alpha: {
          // Bytes 00 FC give 0xFC00: red is 31, widened to 248, green and blue are 0, and bit 15
          // makes Rgb555Alpha opaque.
          const unsigned word = static_cast<unsigned>(p[2 * x] | (p[2 * x + 1] << 8));
          q[0] = widen5(word >> 10); q[1] = widen5(word >> 5); q[2] = widen5(word);
          q[3] = meaning == PixelMeaning::Rgb555 || (word & 0x8000u) != 0 ? 255 : 0;
          break;
        }
        case PixelMeaning::GrayAlpha:
          q[0] = q[1] = q[2] = p[2 * x]; q[3] = p[2 * x + 1];
          break;
        case PixelMeaning::Bgr:
          q[0] = p[3 * x + 2]; q[1] = p[3 * x + 1]; q[2] = p[3 * x]; q[3] = 255;
          break;
        case PixelMeaning::Bgra:
          q[0] = p[4 * x + 2]; q[1] = p[4 * x + 1]; q[2] = p[4 * x]; q[3] = p[4 * x + 3];
          break;
      }
    }
  }
  return out;
}

// The rows were already put top first during loading, so the reported orientation must not be
// applied again.
Rgba toRgba(const Loaded& loaded, PixelMeaning meaning) { return toRgba(loaded.image, meaning); }

std::string compareImages(const Rgba& want, const Rgba& have, Precision precision) {
  std::ostringstream out;
  // The buffer lengths are compared as well, because at() does no bounds check of its own.
  if (want.width != have.width || want.height != have.height || want.pixels.size() != have.pixels.size()) {
    out << "size: have " << have.width << "x" << have.height << ", want " << want.width << "x" << want.height;
    return out.str();
  }
  int differing = 0;
  for (int y = 0; y < want.height; ++y) {
    for (int x = 0; x < want.width; ++x) {
      const std::uint8_t* w = want.at(x, y);
      const std::uint8_t* h = have.at(x, y);
      bool same = w[3] == h[3];
      for (int c = 0; c < 3; ++c) {
        // Dropping the low three bits hides the widening method: level 16 may arrive as 128 or
        // 131, and both give 16. Alpha is compared in full either way.
        same = same && (precision == Precision::Exact ? w[c] == h[c] : (w[c] >> 3) == (h[c] >> 3));
      }
      if (same) continue;
      // Every mismatch is counted but only the first four are described, which keeps the message
      // short for a wholly different image.
      if (++differing <= 4) {
        out << "\n  pixel (" << x << "," << y << "): have " << int(h[0]) << "," << int(h[1]) << "," << int(h[2])
            << "," << int(h[3]) << ", want " << int(w[0]) << "," << int(w[1]) << "," << int(w[2]) << ","
            << int(w[3]);
      }
    }
  }
  if (differing == 0) return {};
  return std::to_string(differing) + " pixels differ:" + out.str();
}

}  // namespace interop
