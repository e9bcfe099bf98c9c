// SPDX-License-Identifier: MIT
/*
 * kernel_services.h - the eleven services of the kernel library Oravik that
 * the tgafilter module calls, and nothing else of the operating system.
 *
 * On Windows the module binds them by ordinal from Oravik.dll; on Linux by
 * name from liboravik.so.0 (linked as -loravik). The ordinals live in
 * ORAVIK_SERVICES below, the one list from which the .def file and the export
 * tests are checked. What a host may ask beyond the services is in oravik.h.
 *
 * Contract the module relies on:
 *  - memAlloc returns a block of count x elementSize bytes, or null when that
 *    product overflows or memory is short. Blocks are 64-byte aligned and are
 *    not cleared. Every block is recorded with its source tag and line.
 *  - memFree of null does nothing.
 *  - fileOpen takes a zero-terminated UTF-8 path and the low-level runtime
 *    flag convention: 0 read only; 0x102 read and write, created when
 *    missing. Opening for writing with create also discards the old content
 *    of an existing file, so that a save over a longer file leaves no stale
 *    bytes behind. Files are always binary: no byte is translated.
 *  - fileRead and fileWrite return the count moved (never more than asked),
 *    or -1 on failure; a short count means end of file or failure.
 *  - fileSeek moves from the start (origin 0) or the current position
 *    (origin 1) and returns the new position, or -1.
 *  - bitmapSetPalette copies the first count entries into the bitmap's
 *    palette storage before it returns.
 */
#ifndef ORAVIK_KERNEL_SERVICES_H
#define ORAVIK_KERNEL_SERVICES_H

#include <stdint.h>

#include "tga_records.h"

#if defined(_WIN32)
#define ORAVIK_CALL __cdecl
#define ORAVIK_API /* exported by the Oravik.def that oravik/Exports.cmake makes */
#else
#define ORAVIK_CALL
#define ORAVIK_API __attribute__((visibility("default")))
#endif

/* Open flags and permissions, in the low-level runtime convention. */
#define ORAVIK_OPEN_READ_ONLY 0x0000
#define ORAVIK_OPEN_READ_WRITE 0x0002
#define ORAVIK_OPEN_CREATE 0x0100
#define ORAVIK_PERMISSION_READ 0x0100
#define ORAVIK_PERMISSION_WRITE 0x0080

/* Seek origins. */
#define ORAVIK_SEEK_START 0
#define ORAVIK_SEEK_CURRENT 1

/* X(name, ordinal) for each service, in ordinal order. */
#define ORAVIK_SERVICES(X)  \
  X(memAlloc, 135)          \
  X(memFree, 137)           \
  X(memCompare, 142)        \
  X(memCopy, 144)           \
  X(memFill, 146)           \
  X(fileClose, 183)         \
  X(fileOpen, 184)          \
  X(fileRead, 185)          \
  X(fileSeek, 187)          \
  X(fileWrite, 188)         \
  X(bitmapSetPalette, 216)

#ifdef __cplusplus
extern "C" {
#endif

ORAVIK_API void* ORAVIK_CALL memAlloc(uint32_t count, uint32_t elementSize, int32_t sourceLine,
                                      const char16_t* sourceTag);
ORAVIK_API void ORAVIK_CALL memFree(void* block, int32_t sourceLine, const char16_t* sourceTag);
ORAVIK_API int32_t ORAVIK_CALL memCompare(const void* first, const void* second, uint32_t count);
ORAVIK_API void ORAVIK_CALL memCopy(void* destination, const void* source, uint32_t count);
ORAVIK_API void ORAVIK_CALL memFill(void* destination, int32_t value, uint32_t count);

ORAVIK_API int32_t ORAVIK_CALL fileOpen(const char* path, int32_t openFlags, int32_t permission);
ORAVIK_API int32_t ORAVIK_CALL fileRead(int32_t handle, void* buffer, uint32_t count);
ORAVIK_API int32_t ORAVIK_CALL fileWrite(int32_t handle, const void* buffer, uint32_t count);
ORAVIK_API int64_t ORAVIK_CALL fileSeek(int32_t handle, int64_t offset, int32_t origin);
ORAVIK_API int32_t ORAVIK_CALL fileClose(int32_t handle);

ORAVIK_API int32_t ORAVIK_CALL bitmapSetPalette(BitmapDescriptor* bitmap, const PaletteEntry* palette,
                                                int32_t count);

#ifdef __cplusplus
}
#endif

#endif /* ORAVIK_KERNEL_SERVICES_H */
