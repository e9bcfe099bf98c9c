// SPDX-License-Identifier: MIT
/*
 * tga_write_memory: a host on libtgahost's writer. Draws a small RGBA image,
 * saves it as an RLE TGA file into memory the writer holds, and writes those
 * bytes where the host wants them (here: a file). Built against the
 * installed package:
 *
 *   cc tga_write_memory.c $(pkg-config --cflags --libs tgahost) -o tga_write_memory
 *   ./tga_write_memory out.tga
 */
#include <stdint.h>
#include <stdio.h>

#include "tgahost.h"

enum { WIDTH = 64, HEIGHT = 32 };

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT.tga\n", argv[0]);
    return 2;
  }
  /* Bands of color, half transparent in the lower half: long runs for RLE. */
  static uint8_t rgba[HEIGHT][WIDTH][4];
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      rgba[y][x][0] = (uint8_t)(x / 16 * 80);
      rgba[y][x][1] = (uint8_t)(y * 8);
      rgba[y][x][2] = 200;
      rgba[y][x][3] = y < HEIGHT / 2 ? 255 : 128;
    }
  }
  TgaHostImage image;
  TGAHOST_INIT(image);
  image.width = WIDTH;
  image.height = HEIGHT;
  image.layout = TGAHOST_LAYOUT_RGBA8;
  image.pixels = &rgba[0][0][0];
  image.stride = WIDTH * 4;
  TgaHostSaveOptions options;
  TGAHOST_INIT(options);
  options.format = TGAHOST_FORMAT_TGA;
  options.rle = 1; /* 32 bits per pixel, as the image has alpha */

  TgaHostError error;
  TGAHOST_INIT(error);
  TgaHostWriter* writer = NULL;
  const uint8_t* bytes = NULL;
  size_t size = 0;
  if (tgahostWriterOpenMemory(NULL, NULL, &writer, &error) != TGAHOST_OK ||
      tgahostWriterSave(writer, &image, &options, &error) != TGAHOST_OK ||
      tgahostWriterBytes(writer, &bytes, &size, &error) != TGAHOST_OK) {
    fprintf(stderr, "tga_write_memory: %s\n", error.message);
    tgahostWriterClose(writer);
    return 1;
  }
  /* The bytes stay valid until the writer is closed. */
  FILE* out = fopen(argv[1], "wb");
  const int written = out != NULL && fwrite(bytes, 1, size, out) == size;
  if (out != NULL && fclose(out) != 0) return 1;
  tgahostWriterClose(writer);
  if (!written) {
    fprintf(stderr, "tga_write_memory: cannot write %s\n", argv[1]);
    return 1;
  }
  printf("%zu bytes of RLE TGA for %d x %d pixels\n", size, WIDTH, HEIGHT);
  return 0;
}
