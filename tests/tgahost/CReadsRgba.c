// SPDX-License-Identifier: MIT
/* The header compiles as C11, and a C host reads a file as RGBA with it:
 * open the module, describe, read into its own memory, close. */
#include <stdlib.h>

#include "tgahost.h"

int tgahostCReadsRgba(const char* module, const char* path, unsigned char* pixels, int width, int height);

int tgahostCReadsRgba(const char* module, const char* path, unsigned char* pixels, int width, int height) {
  TgaHostModule* loaded = NULL;
  TgaHostError error;
  TgaHostInfo* info = malloc(sizeof *info);
  TgaHostReadOptions options = {0};
  int status = tgahostOpenModule(module, &loaded, &error);
  if (info == NULL) return TGAHOST_ERROR_NO_MEMORY;
  if (status == TGAHOST_OK) status = tgahostDescribe(loaded, path, info, &error);
  if (status == TGAHOST_OK && (info->width != width || info->height != height)) status = TGAHOST_ERROR_ARGUMENT;
  options.layout = TGAHOST_LAYOUT_RGBA8;
  if (status == TGAHOST_OK) {
    status = tgahostReadImage(loaded, path, &options, pixels, tgahostRowBytes(info, TGAHOST_LAYOUT_RGBA8), &error);
  }
  free(info);
  tgahostCloseModule(loaded);
  return status;
}
