// SPDX-License-Identifier: MIT
/* The public header compiles as C, and C sees the same layout as C++. */
#include <stddef.h>

#include "tga_filter.h"

static int32_t TGAFLT_CALL cRowCallback(void* context, BitmapDescriptor* bitmap, uint8_t* row, int32_t flags,
                                        int32_t rowIndex, int32_t lineCount, void* userData) {
  (void)context; (void)bitmap; (void)row; (void)flags; (void)rowIndex; (void)lineCount; (void)userData;
  return ResultSuccess;
}

/* Sizes and a few offsets as this C compiler lays the records out. */
void tgaCLayout(size_t out[12]) {
  LoadRequest request = {0};
  request.rowCallback = cRowCallback;
  out[0] = sizeof(InfoRequest);
  out[1] = sizeof(FileInfo);
  out[2] = sizeof(LoadRequest);
  out[3] = sizeof(SaveRequest);
  out[4] = sizeof(BitmapDescriptor);
  out[5] = sizeof(PaletteSource);
  out[6] = sizeof(PaletteEntry);
  out[7] = offsetof(FileInfo, compressionName);
  out[8] = offsetof(LoadRequest, callbackContext);
  out[9] = offsetof(SaveRequest, fetchRowCallback);
  out[10] = offsetof(BitmapDescriptor, hostData);
  out[11] = request.rowCallback != NULL ? (size_t)1 : (size_t)0;
}
