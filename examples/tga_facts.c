// SPDX-License-Identifier: MIT
/*
 * tga_facts: a host on the module alone. Loads the module at run time, asks
 * fltInfo what a TGA file is, loads its rows with fltLoad and prints the
 * facts. Built against the installed headers and kernel library:
 *
 *   cc tga_facts.c $(pkg-config --cflags --libs tgafilter) -ldl -o tga_facts
 *   ./tga_facts "$(pkg-config --variable=module tgafilter)" image.tga
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "kernel_services.h" /* fileOpen, fileClose: the module reads the host's file through them */
#include "tga_filter.h"

/* What the row callback keeps: the rows it saw and the top row's first pixel. */
typedef struct Rows {
  int32_t count;
  int32_t bytesPerPixel;
  int32_t topIndex; /* rowIndex of the image's top row */
  uint8_t topLeft[4];
} Rows;

static int32_t TGAFLT_CALL onRow(void* context, BitmapDescriptor* bitmap, uint8_t* row, int32_t flags,
                                 int32_t rowIndex, int32_t lineCount, void* user) {
  Rows* rows = (Rows*)user;
  (void)context;
  (void)bitmap;
  (void)flags;
  (void)lineCount;
  /* Rows come in the file's order; the bitmap's orientation says which that is. */
  if (rowIndex == rows->topIndex) memcpy(rows->topLeft, row, (size_t)rows->bytesPerPixel);
  ++rows->count;
  return ResultSuccess;
}

/* An entry point by name, into a function pointer (dlsym's documented idiom:
 * ISO C has no conversion from void* to a function pointer). */
static int bindEntry(void* library, const char* name, void* entry) {
#if defined(_WIN32)
  FARPROC symbol = GetProcAddress((HMODULE)library, name);
  memcpy(entry, &symbol, sizeof symbol);
#else
  void* symbol = dlsym(library, name);
  memcpy(entry, &symbol, sizeof symbol);
#endif
  return symbol != NULL;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s MODULE FILE.tga\n", argv[0]);
    return 2;
  }
  const char* modulePath = argv[1];
  const char* path = argv[2];

#if defined(_WIN32)
  void* library = (void*)LoadLibraryA(modulePath);
#else
  void* library = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
#endif
  if (library == NULL) {
    fprintf(stderr, "%s: cannot load the module\n", modulePath);
    return 1;
  }
  FltInfoFunction info = NULL;
  FltLoadFunction load = NULL;
  if (!bindEntry(library, "fltInfo", &info) || !bindEntry(library, "fltLoad", &load)) {
    fprintf(stderr, "%s: not the tgafilter module (no fltInfo or fltLoad)\n", modulePath);
    return 1;
  }

  /* fltInfo reads a file the host opened, read-only, through the kernel. */
  const int32_t handle = fileOpen(path, ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  if (handle < 0) {
    fprintf(stderr, "%s: cannot open\n", path);
    return 1;
  }
  FileInfo facts;
  memset(&facts, 0, sizeof facts);
  InfoRequest query = {handle, &facts};
  const int32_t described = info(&query);
  fileClose(handle);
  if (described != ResultSuccess) {
    fprintf(stderr, "%s: not a TGA file the module reads (result %d)\n", path, (int)described);
    return 1;
  }
  printf("%s: %d x %d, %d bits per pixel, %s, %s, %s, %d bytes in memory\n", path, (int)facts.width,
         (int)facts.height, (int)facts.bitsPerPixel, facts.format == FormatTgaRle ? "RLE" : "uncompressed",
         facts.orientation == OrientationTopDown ? "top-down" : "bottom-up",
         facts.colorOrder == ColorOrderPalette ? "palette" : "direct color", (int)facts.imageBytes);

  /* Every row, into a bitmap of the file's own depth. */
  BitmapDescriptor bitmap;
  memset(&bitmap, 0, sizeof bitmap);
  bitmap.width = facts.width;
  bitmap.height = facts.height;
  bitmap.bitsPerPixel = facts.bitsPerPixel;
  Rows rows;
  memset(&rows, 0, sizeof rows);
  rows.bytesPerPixel = (facts.bitsPerPixel + 7) / 8;
  rows.topIndex = facts.orientation == OrientationTopDown ? 0 : facts.height - 1;
  LoadRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = path;
  request.bitmap = &bitmap;
  request.rowCallback = onRow;
  request.callbackUserData = &rows;
  request.bufferSize = 65536;
  request.firstRow = 0;
  request.rowCount = facts.height;
  const int32_t loaded = load(&request);
  if (loaded != ResultSuccess) {
    fprintf(stderr, "%s: the load failed (result %d) after %d rows\n", path, (int)loaded, (int)rows.count);
    return 1;
  }
  printf("rows delivered: %d; palette entries: %d\n", (int)rows.count, (int)bitmap.paletteCount);
  if (rows.count > 0 && facts.width > 0) {
    printf("top-left pixel, bytes as stored:");
    for (int32_t i = 0; i < rows.bytesPerPixel; ++i) printf(" %u", (unsigned)rows.topLeft[i]);
    printf("\n");
  }
  return 0;
}
