// SPDX-License-Identifier: MIT
/*
 * tga_rle_copy: a host on libtgahost. Reads a TGA file into RGBA pixels with
 * tgahostReadImage and writes them back as an RLE TGA file with tgahostSave
 * (32 bits per pixel when the file has alpha, else 24). Built against the
 * installed package:
 *
 *   cc tga_rle_copy.c $(pkg-config --cflags --libs tgahost) -o tga_rle_copy
 *   ./tga_rle_copy in.tga out.tga
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tgahost.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s IN.tga OUT.tga\n", argv[0]);
    return 2;
  }
  TgaHostError error;
  TgaHostInfo info;
  /* Null: the default module, found beside the program, the library or installed. */
  if (tgahostDescribe(NULL, argv[1], &info, &error) != TGAHOST_OK) {
    fprintf(stderr, "tga_rle_copy: %s\n", error.message);
    return 1;
  }

  TgaHostReadOptions read;
  memset(&read, 0, sizeof read); /* RGBA8, the file's own alpha, every row, top first */
  const size_t stride = tgahostRowBytes(&info, TGAHOST_LAYOUT_RGBA8);
  uint8_t* pixels = (uint8_t*)malloc(stride * (size_t)(info.height > 0 ? info.height : 1));
  if (pixels == NULL) {
    fprintf(stderr, "tga_rle_copy: out of memory\n");
    return 1;
  }
  if (tgahostReadImage(NULL, argv[1], &read, pixels, stride, &error) != TGAHOST_OK) {
    fprintf(stderr, "tga_rle_copy: %s\n", error.message);
    free(pixels);
    return 1;
  }

  TgaHostImage image;
  memset(&image, 0, sizeof image);
  image.width = info.width;
  image.height = info.height;
  image.layout = TGAHOST_LAYOUT_RGBA8;
  image.pixels = pixels;
  image.stride = stride;
  TgaHostSaveOptions save;
  memset(&save, 0, sizeof save);
  save.format = TGAHOST_FORMAT_TGA;
  save.depth = info.hasAlpha ? 32 : 24;
  save.rle = 1;
  const int saved = tgahostSave(NULL, argv[2], &image, &save, &error);
  free(pixels);
  if (saved != TGAHOST_OK) {
    fprintf(stderr, "tga_rle_copy: %s\n", error.message);
    return 1;
  }
  printf("%s: %d x %d, %s, written to %s as RLE at %d bits per pixel\n", argv[1], (int)info.width,
         (int)info.height, info.hasAlpha ? "with alpha" : "opaque", argv[2], (int)save.depth);
  return 0;
}
