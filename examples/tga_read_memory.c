// SPDX-License-Identifier: MIT
/*
 * tga_read_memory: a host on libtgahost's reader. Takes a TGA (or PNG, or
 * netpbm) file's bytes from memory, describes them and reads every row as
 * RGBA, into a buffer whose size the read is told. Built against the
 * installed package:
 *
 *   cc tga_read_memory.c $(pkg-config --cflags --libs tgahost) -o tga_read_memory
 *   ./tga_read_memory image.tga
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "tgahost.h"

/* The whole file, as a host that already holds the bytes would have them. */
static unsigned char* slurp(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  unsigned char* bytes = NULL;
  size_t used = 0, room = 0;
  for (;;) {
    if (used == room) {
      room = room ? room * 2 : 65536;
      unsigned char* grown = realloc(bytes, room);
      if (grown == NULL) break;
      bytes = grown;
    }
    const size_t got = fread(bytes + used, 1, room - used, file);
    used += got;
    if (got == 0) break;
  }
  fclose(file);
  *size = used;
  return bytes;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
    return 2;
  }
  size_t size = 0;
  unsigned char* bytes = slurp(argv[1], &size);
  if (bytes == NULL) {
    fprintf(stderr, "tga_read_memory: cannot read %s\n", argv[1]);
    return 1;
  }

  TgaHostError error;
  TGAHOST_INIT(error);
  TgaHostReaderOptions options;
  TGAHOST_INIT(options);
  options.name = argv[1]; /* what messages call the bytes */
  TgaHostReader* reader = NULL;
  TgaHostImageInfo info;
  TGAHOST_INIT(info);
  /* Null: the default module, found beside the program, the library or installed. */
  if (tgahostReaderOpenMemory(NULL, bytes, size, &options, &reader, &error) != TGAHOST_OK ||
      tgahostReaderDescribe(reader, &info, &error) != TGAHOST_OK) {
    fprintf(stderr, "tga_read_memory: %s\n", error.message);
    tgahostReaderClose(reader);
    free(bytes);
    return 1;
  }

  const size_t stride = (size_t)info.width * 4;
  const size_t capacity = stride * (size_t)info.height;
  uint8_t* rgba = malloc(capacity ? capacity : 1);
  TgaHostReadOptions read;
  TGAHOST_INIT(read); /* RGBA8, the file's own alpha, every row */
  int status = rgba == NULL ? TGAHOST_ERROR_NO_MEMORY
                            : tgahostReaderReadImage(reader, &read, rgba, capacity, stride, &error);
  if (status == TGAHOST_OK) {
    printf("%d x %d, %s", info.width, info.height, info.hasAlpha ? "with alpha" : "opaque");
    if (capacity >= 4) printf(", top-left pixel %u %u %u %u", rgba[0], rgba[1], rgba[2], rgba[3]);
    printf("\n");
  } else {
    fprintf(stderr, "tga_read_memory: %s (%s)\n", error.message, tgahostStatusName(status));
  }
  free(rgba);
  tgahostReaderClose(reader);
  free(bytes);
  return status == TGAHOST_OK ? 0 : 1;
}
