// SPDX-License-Identifier: MIT
// Saves a small image through the installed module, then describes and loads
// it back, and checks every row. Exit status 0 when all of it worked.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "kernel_services.h"
#include "oravik.h"
#include "tga_filter.h"

namespace {

constexpr int kWidth = 4;
constexpr int kHeight = 3;

// The largest value is 3 * 60 + 2 * 7 + 2 * 20 = 234, so nothing wraps in a byte, and all 36
// values of the 4 x 3 image differ. A swapped row, column or channel therefore can't pass for the
// right one.
std::uint8_t pixel(int x, int y, int channel) { return static_cast<std::uint8_t>(x * 60 + y * 7 + channel * 20); }

// Storage lent to the save through begin. It belongs to main, so it must outlive the save call,
// and end has nothing to release.
struct Image {
  BitmapDescriptor output{};
  PaletteSource palette{};
  std::vector<std::uint8_t> row = std::vector<std::uint8_t>(kWidth * 3);
};

int32_t begin(BitmapDescriptor*, BitmapDescriptor** output, int32_t, uint32_t*, uint8_t** row, int32_t, void* context,
              void*, PaletteSource** palette) {
  // The cast holds only because main sets callbackContext to an Image; the load's callback gets a
  // Check instead.
  auto* image = static_cast<Image*>(context);
  *output = &image->output;
  *row = image->row.data();
  *palette = &image->palette;
  return ResultSuccess;
}

// Computes the row from y alone and keeps no state, so the rows may be asked for in any order. It
// writes kWidth * 3 = 12 bytes, exactly the size of Image::row.
int32_t fetch(BitmapDescriptor*, BitmapDescriptor*, uint8_t* row, int32_t y, int32_t, uint32_t, void*, void*,
              PaletteSource*) {
  for (int x = 0; x < kWidth; ++x) {
    for (int c = 0; c < 3; ++c) row[x * 3 + c] = pixel(x, y, c);
  }
  return ResultSuccess;
}

int32_t end(BitmapDescriptor*, BitmapDescriptor**, uint32_t*, uint8_t**, PaletteSource**) { return ResultSuccess; }

// Both fields are needed: with no rows delivered, same would still be true, and only the count
// shows the loss.
struct Check {
  int rows = 0;
  bool same = true;
};

int32_t onRow(void* context, BitmapDescriptor* bitmap, uint8_t* row, int32_t, int32_t index, int32_t, void*) {
  auto* check = static_cast<Check*>(context);
  // Turns the delivery index into a picture row counted from the top: in a bitmap that isn't
  // top-down, index 0 is y = 2 and index 2 is y = 0.
  const int y = bitmap->orientation == OrientationTopDown ? index : kHeight - 1 - index;
  for (int x = 0; x < kWidth; ++x) {
    for (int c = 0; c < 3; ++c) check->same = check->same && row[x * 3 + c] == pixel(x, y, c);
  }
  // A mismatch doesn't stop the load; main reports it from Check once all is delivered.
  ++check->rows;
  return ResultSuccess;
}

int fail(const char* what, long value) {
  std::fprintf(stderr, "consumer: %s (%ld)\n", what, value);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: consumer OUT.tga", argc);
  // Compares the text of the two paths, so two spellings of one file count as different.
  if (std::strcmp(MODULE_PATH, MODULE_TARGET_FILE) != 0) return fail("TGAFILTER_MODULE and tgafilter::module differ", 0);
#if defined(_WIN32)
  HMODULE library = LoadLibraryA(MODULE_PATH);
  if (library == nullptr) return fail("LoadLibrary failed", static_cast<long>(GetLastError()));
  auto symbol = [library](const char* name) { return reinterpret_cast<void*>(GetProcAddress(library, name)); };
#else
  // RTLD_NOW makes an unresolved function fail here, not at its first call.
  void* library = dlopen(MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return fail(dlerror(), 0);
  auto symbol = [library](const char* name) { return dlsym(library, name); };
#endif
  auto info = reinterpret_cast<FltInfoFunction>(symbol("fltInfo"));
  auto load = reinterpret_cast<FltLoadFunction>(symbol("fltLoad"));
  auto save = reinterpret_cast<FltSaveFunction>(symbol("fltSave"));
  if (info == nullptr || load == nullptr || save == nullptr) return fail("missing entry point", 0);

  Image image;
  image.output.width = kWidth;
  image.output.height = kHeight;
  image.output.bitsPerPixel = 24;
  // Carries no pixels, only the size and orientation; the pixels come from fetch.
  BitmapDescriptor source{};
  source.width = kWidth;
  source.height = kHeight;
  source.orientation = OrientationTopDown;
  SaveRequest saving{};
  saving.fileName = argv[1];
  saving.bitmap = &source;
  saving.bitsPerPixel = 24;
  saving.format = FormatTgaRle;
  saving.callbackContext = &image;
  saving.beginSaveCallback = begin;
  saving.endSaveCallback = end;
  saving.fetchRowCallback = fetch;
  if (const int32_t result = save(&saving); result != ResultSuccess) return fail("fltSave", result);

  const int32_t handle = fileOpen(argv[1], ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  if (handle == -1) return fail("fileOpen", handle);
  FileInfo described{};
  InfoRequest asking{handle, &described};
  const int32_t described_result = info(&asking);
  // Closed before the result is looked at, so a failed fltInfo leaves no handle open.
  fileClose(handle);
  if (described_result != ResultSuccess) return fail("fltInfo", described_result);
  if (described.width != kWidth || described.height != kHeight || described.bitsPerPixel != 24 ||
      described.format != FormatTgaRle) {
    return fail("fltInfo described another image", described.width);
  }

  BitmapDescriptor destination{};
  destination.width = kWidth;
  destination.height = kHeight;
  destination.bitsPerPixel = 24;
  Check check;
  LoadRequest loading{};
  loading.fileName = argv[1];
  loading.bitmap = &destination;
  loading.rowCallback = onRow;
  loading.bufferSize = 4096;
  loading.rowCount = kHeight;
  loading.callbackContext = &check;
  if (const int32_t result = load(&loading); result != ResultSuccess) return fail("fltLoad", result);
  if (check.rows != kHeight || !check.same) return fail("the rows loaded differ from the rows saved", check.rows);
#if defined(_WIN32)
  FreeLibrary(library);
#else
  // Unloading comes before the count below, so info, load and save must not be called from here
  // on.
  dlclose(library);
#endif
  // A host's own check that the module gave back every block and file it took.
  if (oravikLiveBlocks() != 0 || oravikOpenFiles() != 0) return fail("kernel blocks or files left behind", oravikLiveBlocks());
  std::printf("consumer: saved, described and loaded %dx%d through %s\n", kWidth, kHeight, MODULE_PATH);
  return 0;
}
