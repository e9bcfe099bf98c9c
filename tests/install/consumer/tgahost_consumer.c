// SPDX-License-Identifier: MIT
/* A host on libtgahost alone, built from the installed header: it finds the
 * installed module by itself, reads a TGA file into RGBA, writes it back RLE
 * and reads that back. Arguments: the input, the output. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tgahost.h"

static int fail(const char* what, const TgaHostError* error) {
  fprintf(stderr, "tgahost_consumer: %s: %s\n", what, error->message);
  return 1;
}

int main(int argc, char** argv) {
  TgaHostInfo* info;
  TgaHostError error;
  TgaHostImage image;
  TgaHostSaveOptions options;
  size_t stride;
  uint8_t* pixels;
  uint8_t* again;
  int same;
  if (argc != 3) return 2;
  info = malloc(sizeof *info);
  if (info == NULL) return 3;
  if (tgahostDescribe(NULL, argv[1], info, &error) != TGAHOST_OK) return fail("describe", &error);
  stride = tgahostRowBytes(info, TGAHOST_LAYOUT_RGBA8);
  pixels = malloc(stride * (size_t)info->height);
  again = malloc(stride * (size_t)info->height);
  if (pixels == NULL || again == NULL) return 3;
  if (tgahostReadImage(NULL, argv[1], NULL, pixels, stride, &error) != TGAHOST_OK) return fail("read", &error);
  memset(&image, 0, sizeof image);
  image.width = info->width;
  image.height = info->height;
  image.layout = TGAHOST_LAYOUT_RGBA8;
  image.pixels = pixels;
  image.stride = stride;
  memset(&options, 0, sizeof options);
  options.rle = 1;
  if (tgahostSave(NULL, argv[2], &image, &options, &error) != TGAHOST_OK) return fail("save", &error);
  if (tgahostReadImage(NULL, argv[2], NULL, again, stride, &error) != TGAHOST_OK) return fail("read back", &error);
  if (tgahostDescribe(NULL, argv[2], info, &error) != TGAHOST_OK) return fail("describe the output", &error);
  same = memcmp(pixels, again, stride * (size_t)info->height) == 0;
  printf("tgahost %s: %d x %d, kind %d, %s, %s\n", tgahostVersion(), info->width, info->height, info->kind,
         info->compressed ? "RLE" : "uncompressed", same ? "read back the same" : "read back DIFFERENT");
  free(pixels);
  free(again);
  free(info);
  return same ? 0 : 4;
}
