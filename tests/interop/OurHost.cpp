// SPDX-License-Identifier: MIT
#include "OurHost.h"

#include <cstring>
#include <sstream>

#include "Module.h"
#include "kernel_services.h"

namespace interop {
namespace {

struct SaveContext {
  const NativeImage* image = nullptr;
  BitmapDescriptor output{};
  PaletteSource palette{};
  std::vector<std::uint8_t> row;
};

int32_t beginSave(BitmapDescriptor*, BitmapDescriptor** output, int32_t, uint32_t*, uint8_t** rowBuffer, int32_t,
                  void* context, void*, PaletteSource** paletteSource) {
  auto* save = static_cast<SaveContext*>(context);
  *output = &save->output;
  *rowBuffer = save->row.data();
  *paletteSource = &save->palette;
  return ResultSuccess;
}

int32_t fetchRow(BitmapDescriptor* bitmap, BitmapDescriptor*, uint8_t* rowBuffer, int32_t row, int32_t, uint32_t,
                 void* context, void*, PaletteSource*) {
  auto* save = static_cast<SaveContext*>(context);
  const NativeImage& image = *save->image;
  if (row < 0 || row >= image.height) return -100;
  // The source bitmap's row 0 is its bottom row when it is bottom-up.
  const int y = bitmap->orientation == OrientationBottomUp ? image.height - 1 - row : row;
  std::memcpy(rowBuffer, image.row(y), image.rowBytes());
  return ResultSuccess;
}

int32_t endSave(BitmapDescriptor*, BitmapDescriptor**, uint32_t*, uint8_t**, PaletteSource**) { return 0; }

struct LoadContext {
  Loaded* loaded = nullptr;
  std::size_t fileRowBytes = 0;
};

int32_t takeRow(void* context, BitmapDescriptor* bitmap, uint8_t* row, int32_t, int32_t rowIndex, int32_t, void*) {
  auto* load = static_cast<LoadContext*>(context);
  NativeImage& image = load->loaded->image;
  if (rowIndex < 0 || rowIndex >= image.height) return -101;
  const int y = bitmap->orientation == OrientationTopDown ? rowIndex : image.height - 1 - rowIndex;
  std::memcpy(&image.rows[static_cast<std::size_t>(y) * load->fileRowBytes], row, load->fileRowBytes);
  ++load->loaded->rowsDelivered;
  return ResultSuccess;
}

std::uint8_t widen5(unsigned value) { return static_cast<std::uint8_t>((value & 31u) << 3); }

}  // namespace

int saveWithModule(const std::string& path, const NativeImage& image, bool rle, int sourceOrientation) {
  SaveContext context;
  context.image = &image;
  context.output.width = image.width;
  context.output.height = image.height;
  context.output.bitsPerPixel = image.depth;
  context.output.orientation = sourceOrientation;
  context.row.assign(image.rowBytes() + 4, 0);
  for (std::size_t i = 0; i < 256; ++i) context.palette.entries[i] = image.palette[i];
  context.palette.colorCount = 256;

  BitmapDescriptor source{};
  source.width = image.width;
  source.height = image.height;
  source.bitsPerPixel = image.depth;
  source.orientation = sourceOrientation;

  SaveRequest request{};
  request.fileName = path.c_str();
  request.bitmap = &source;
  request.bitsPerPixel = image.depth;
  request.format = rle ? FormatTgaRle : FormatTga;
  request.callbackContext = &context;
  request.beginSaveCallback = beginSave;
  request.fetchRowCallback = fetchRow;
  request.endSaveCallback = endSave;
  return tgatest::module().save(&request);
}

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
  fileClose(handle);
  if (loaded.infoResult != ResultSuccess) return loaded;

  NativeImage& image = loaded.image;
  image.width = loaded.info.width;
  image.height = loaded.info.height;
  image.depth = loaded.info.bitsPerPixel;
  image.rows.assign(image.rowBytes() * static_cast<std::size_t>(image.height), 0);

  loaded.bitmap.width = image.width;
  loaded.bitmap.height = image.height;
  loaded.bitmap.bitsPerPixel = image.depth;
  LoadContext context{&loaded, image.rowBytes()};
  LoadRequest request{};
  request.fileName = path.c_str();
  request.bitmap = &loaded.bitmap;
  request.rowCallback = takeRow;
  request.bufferSize = 4096;
  request.firstRow = 0;
  request.rowCount = image.height;
  request.callbackContext = &context;
  loaded.loadResult = tgatest::module().load(&request);
  for (std::size_t i = 0; i < 256; ++i) image.palette[i] = loaded.bitmap.palette[i];
  return loaded;
}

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
          const PaletteEntry& entry = image.palette[p[x]];
          q[0] = entry.red; q[1] = entry.green; q[2] = entry.blue; q[3] = 255;
          break;
        }
        case PixelMeaning::Rgb555:
        case PixelMeaning::Rgb555Alpha: {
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

Rgba toRgba(const Loaded& loaded, PixelMeaning meaning) { return toRgba(loaded.image, meaning); }

std::string compareImages(const Rgba& want, const Rgba& have, Precision precision) {
  std::ostringstream out;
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
        same = same && (precision == Precision::Exact ? w[c] == h[c] : (w[c] >> 3) == (h[c] >> 3));
      }
      if (same) continue;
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
