// SPDX-License-Identifier: MIT
// Compile-time pins of every host record. If one of these fires, a host built
// against an earlier header would read the wrong bytes: change the header and
// these numbers together, on purpose, or not at all.
#include <cstddef>
#include <type_traits>

#include "tga_filter.h"

// Compares a member's offset with the column for the pointer size being built, so one table serves
// both targets and a single build checks only its own column. A mismatch stops the build with a
// text such as "BitmapDescriptor.palette moved".
#define TGAFLT_PIN(type, member, off32, off64)                                          \
  static_assert(offsetof(type, member) == (sizeof(void*) == 4 ? (off32) : (off64)), \
                #type "." #member " moved")
#define TGAFLT_SIZE(type, size32, size64) \
  static_assert(sizeof(type) == (sizeof(void*) == 4 ? (size32) : (size64)), #type " resized")

// Without this, a target with any other pointer size would be held to the 64-bit column, since the
// macros only ask whether a pointer has 4 bytes.
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "only 32- and 64-bit targets are pinned");
static_assert(sizeof(char16_t) == 2 && sizeof(int32_t) == 4);

TGAFLT_PIN(PaletteEntry, blue, 0, 0);
TGAFLT_PIN(PaletteEntry, green, 1, 1);
TGAFLT_PIN(PaletteEntry, red, 2, 2);
TGAFLT_PIN(PaletteEntry, reserved, 3, 3);
TGAFLT_SIZE(PaletteEntry, 4, 4);

TGAFLT_PIN(BitmapDescriptor, width, 0, 0);
TGAFLT_PIN(BitmapDescriptor, height, 4, 4);
TGAFLT_PIN(BitmapDescriptor, bitsPerPixel, 8, 8);
TGAFLT_PIN(BitmapDescriptor, colorCount, 12, 12);
TGAFLT_PIN(BitmapDescriptor, orientation, 16, 16);
TGAFLT_PIN(BitmapDescriptor, colorOrder, 20, 20);
TGAFLT_PIN(BitmapDescriptor, paletteCount, 24, 24);
TGAFLT_PIN(BitmapDescriptor, palette, 28, 28);
// The palette takes 256 entries of 4 bytes, so it ends at 28 + 1024 = 1052. That is a multiple of
// 4 but not of 8, so a 64-bit build pads to 1056 first.
TGAFLT_PIN(BitmapDescriptor, hostData, 1052, 1056);
TGAFLT_SIZE(BitmapDescriptor, 1056, 1064);

TGAFLT_PIN(PaletteSource, size, 0, 0);
TGAFLT_PIN(PaletteSource, colorCount, 4, 4);
TGAFLT_PIN(PaletteSource, entries, 8, 8);
// 8 + 256 * 4 = 1032 in both columns, as nothing in this record depends on the pointer size.
TGAFLT_SIZE(PaletteSource, 1032, 1032);

TGAFLT_PIN(FileInfo, format, 0, 0);
TGAFLT_PIN(FileInfo, width, 4, 4);
TGAFLT_PIN(FileInfo, height, 8, 8);
TGAFLT_PIN(FileInfo, bitsPerPixel, 12, 12);
TGAFLT_PIN(FileInfo, imageBytes, 16, 16);
TGAFLT_PIN(FileInfo, compressionName, 20, 20);
TGAFLT_PIN(FileInfo, orientation, 60, 60);
TGAFLT_PIN(FileInfo, colorOrder, 64, 64);
TGAFLT_PIN(FileInfo, flags, 68, 68);
TGAFLT_SIZE(FileInfo, 72, 72);
static_assert(sizeof(FileInfo::compressionName) == 40, "20 UTF-16 code units");

TGAFLT_PIN(InfoRequest, fileHandle, 0, 0);
TGAFLT_PIN(InfoRequest, fileInfo, 4, 8);
TGAFLT_SIZE(InfoRequest, 8, 16);

TGAFLT_PIN(LoadRequest, fileName, 0, 0);
TGAFLT_PIN(LoadRequest, bitmap, 4, 8);
TGAFLT_PIN(LoadRequest, rowCallback, 8, 16);
TGAFLT_PIN(LoadRequest, callbackUserData, 12, 24);
TGAFLT_PIN(LoadRequest, bufferSize, 16, 32);
TGAFLT_PIN(LoadRequest, firstRow, 20, 36);
TGAFLT_PIN(LoadRequest, rowCount, 24, 40);
// On 64-bit, rowCount ends at 44 and four bytes of padding follow before 48. A new 4-byte member
// placed there would not move what comes after it on 64-bit, but would on 32-bit.
TGAFLT_PIN(LoadRequest, callbackContext, 28, 48);
TGAFLT_SIZE(LoadRequest, 32, 56);

TGAFLT_PIN(SaveRequest, fileName, 0, 0);
TGAFLT_PIN(SaveRequest, bitmap, 4, 8);
TGAFLT_PIN(SaveRequest, bitsPerPixel, 8, 16);
TGAFLT_PIN(SaveRequest, format, 12, 20);
TGAFLT_PIN(SaveRequest, flags, 16, 24);
TGAFLT_PIN(SaveRequest, callbackContext, 20, 32);
TGAFLT_PIN(SaveRequest, callbackUserData, 24, 40);
TGAFLT_PIN(SaveRequest, beginSaveCallback, 28, 48);
TGAFLT_PIN(SaveRequest, endSaveCallback, 32, 56);
TGAFLT_PIN(SaveRequest, fetchRowCallback, 36, 64);
TGAFLT_SIZE(SaveRequest, 40, 72);

// Standard layout is what makes offsetof well defined for these records, and trivial copyability
// lets them be copied as plain bytes. A virtual function or a std::string member would break these
// lines.
static_assert(std::is_standard_layout_v<BitmapDescriptor> && std::is_trivially_copyable_v<BitmapDescriptor>);
static_assert(std::is_standard_layout_v<FileInfo> && std::is_trivially_copyable_v<FileInfo>);
static_assert(std::is_standard_layout_v<InfoRequest> && std::is_trivially_copyable_v<InfoRequest>);
static_assert(std::is_standard_layout_v<LoadRequest> && std::is_trivially_copyable_v<LoadRequest>);
static_assert(std::is_standard_layout_v<SaveRequest> && std::is_trivially_copyable_v<SaveRequest>);
static_assert(std::is_standard_layout_v<PaletteSource> && std::is_trivially_copyable_v<PaletteSource>);
