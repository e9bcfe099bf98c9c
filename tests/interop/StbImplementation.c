// SPDX-License-Identifier: MIT
/* The stb reader and writer compiled from Debian's headers, for builds where
 * Debian's prebuilt library cannot be linked (the Windows cross build). */
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>
