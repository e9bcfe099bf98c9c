// SPDX-License-Identifier: MIT
/* Built with nothing but `pkg-config --cflags --libs tgafilter`: the headers
 * compile as C, the kernel library links as -loravik, and the module named by
 * the .pc file loads and binds. */
#include <dlfcn.h>
#include <stdio.h>

#include "kernel_services.h"
#include "oravik.h"
#include "tga_filter.h"

int main(int argc, char** argv) {
  void* block;
  void* library;
  if (argc != 2) return 1;
  block = memAlloc(16, 1, __LINE__, u".\\consumer");
  if (block == NULL) return 2;
  memFill(block, 0, 16);
  memFree(block, __LINE__, u".\\consumer");
  if (fileOpen("/nonexistent/tgafilter", ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ) != -1) return 3;
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL || dlsym(library, "fltInfo") == NULL) {
    fprintf(stderr, "pkgconfig_consumer: %s\n", dlerror());
    return 4;
  }
  dlclose(library);
  if (oravikLiveBlocks() != 0 || oravikOpenFiles() != 0) return 5;
  return 0;
}
