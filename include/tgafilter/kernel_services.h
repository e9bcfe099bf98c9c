// SPDX-License-Identifier: MIT
/**
 * @file kernel_services.h
 * @brief The eleven services of the kernel library Oravik that the tgafilter
 *        module calls, and nothing else of the operating system.
 *
 * On Windows the module binds them by ordinal from Oravik.dll; on Linux by
 * name from liboravik.so.0 (linked as -loravik). The ordinals live in
 * ORAVIK_SERVICES below, the one list from which the export tables are made
 * and checked. What a host may ask beyond the services is in oravik.h.
 *
 * A host calls the same services for what it shares with the module: it opens
 * the file of an information query with fileOpen, and its bitmaps get their
 * palette through bitmapSetPalette.
 *
 * Ownership: a block from memAlloc is its caller's until it gives it to
 * memFree; a handle from fileOpen is its caller's until fileClose. Nothing is
 * released behind the caller's back, and a value the kernel did not give out
 * is refused, never acted on.
 *
 * Threads: every service may be called from any thread at once; blocks and
 * handles belong to the process, not to the thread that made them.
 */
#ifndef ORAVIK_KERNEL_SERVICES_H
#define ORAVIK_KERNEL_SERVICES_H

#include <stdint.h>

#include "tga_records.h"

/** @def ORAVIK_CALL
 *  The services' calling convention: cdecl. */
/** @def ORAVIK_API
 *  The services' export mark; on Windows the Oravik.def that
 *  oravik/Exports.cmake makes exports them instead. */
#if defined(_WIN32)
#define ORAVIK_CALL __cdecl
#define ORAVIK_API
#else
#define ORAVIK_CALL
#define ORAVIK_API __attribute__((visibility("default")))
#endif

/** @name Open flags and permissions (fileOpen), in the low-level runtime convention */
/** @{ */
#define ORAVIK_OPEN_READ_ONLY 0x0000  /**< read only: what a load and an information query need */
#define ORAVIK_OPEN_READ_WRITE 0x0002 /**< read and write */
#define ORAVIK_OPEN_CREATE 0x0100     /**< created when missing; with write access, an existing
                                           file's content is discarded */
#define ORAVIK_PERMISSION_READ 0x0100 /**< a file created is readable */
#define ORAVIK_PERMISSION_WRITE 0x0080 /**< a file created is writable too */
/** @} */

/** @name Seek origins (fileSeek) */
/** @{ */
#define ORAVIK_SEEK_START 0   /**< from the start of the file */
#define ORAVIK_SEEK_CURRENT 1 /**< from the current position */
/** @} */

/** X(name, ordinal) for each service, in ordinal order: the Windows ordinals
 *  the module imports, and the list every export table is checked against. */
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

/** @name Memory */
/** @{ */

/** A block of @p count x @p elementSize bytes (the product formed in 64 bits),
 *  64-byte aligned and not cleared; a size of 0 gives a valid block. Null when
 *  memory is short or the size is beyond what any image needs (just under
 *  2 GiB on 32-bit targets, 1 TiB on 64-bit ones). The block is recorded with @p sourceTag (UTF-16, zero-terminated,
 *  may be null) and @p sourceLine, for oravik.h's counts; give it back with
 *  memFree. */
ORAVIK_API void* ORAVIK_CALL memAlloc(uint32_t count, uint32_t elementSize, int32_t sourceLine,
                                      const char16_t* sourceTag);
/** Gives back a block from memAlloc. Null, a block freed already and a
 *  pointer memAlloc did not give out are ignored: nothing is freed twice.
 *  @p sourceLine and @p sourceTag are not used. */
ORAVIK_API void ORAVIK_CALL memFree(void* block, int32_t sourceLine, const char16_t* sourceTag);
/** Compares @p count bytes as memcmp does: negative, 0 or positive. */
ORAVIK_API int32_t ORAVIK_CALL memCompare(const void* first, const void* second, uint32_t count);
/** Copies @p count bytes; overlapping blocks copy as memmove would. */
ORAVIK_API void ORAVIK_CALL memCopy(void* destination, const void* source, uint32_t count);
/** Sets @p count bytes to the low byte of @p value. */
ORAVIK_API void ORAVIK_CALL memFill(void* destination, int32_t value, uint32_t count);
/** @} */

/** @name Files
 *  Files are always binary: no byte is translated. A handle is a value of 0
 *  or more that fileOpen gave out and fileClose has not taken back; every
 *  other value is refused with -1. */
/** @{ */

/** Opens @p path (zero-terminated UTF-8) with the low-level runtime flag
 *  convention: the access in the low two bits (ORAVIK_OPEN_READ_ONLY,
 *  ORAVIK_OPEN_READ_WRITE), ORAVIK_OPEN_CREATE to create a missing file.
 *  Opening for writing with create also discards the old content of an
 *  existing file, so that a save over a longer file leaves no stale bytes.
 *  @p permission (ORAVIK_PERMISSION_READ, ORAVIK_PERMISSION_WRITE) matters only
 *  for a file this call creates. Returns the handle, or -1 (a null path
 *  included). */
ORAVIK_API int32_t ORAVIK_CALL fileOpen(const char* path, int32_t openFlags, int32_t permission);
/** Reads up to @p count bytes, until the count or the end of the file, and
 *  returns the count moved (never more than asked, at most 2147483647), 0 at
 *  the end of the file, or -1 on failure. */
ORAVIK_API int32_t ORAVIK_CALL fileRead(int32_t handle, void* buffer, uint32_t count);
/** Writes up to @p count bytes and returns the count moved (a short count
 *  means failure), or -1. */
ORAVIK_API int32_t ORAVIK_CALL fileWrite(int32_t handle, const void* buffer, uint32_t count);
/** Moves from the start (ORAVIK_SEEK_START) or the current position
 *  (ORAVIK_SEEK_CURRENT) and returns the new position, or -1, in which case
 *  the position has not moved. */
ORAVIK_API int64_t ORAVIK_CALL fileSeek(int32_t handle, int64_t offset, int32_t origin);
/** Closes the file and takes the handle back: 0, or -1 when the handle is not
 *  one fileOpen gave out, or when the system reported an error at close (the
 *  handle is taken back all the same, and bytes written may be lost). */
ORAVIK_API int32_t ORAVIK_CALL fileClose(int32_t handle);
/** @} */

/** @name Bitmaps */
/** @{ */

/** Copies the first @p count entries (1 to 256) of @p palette into the
 *  bitmap's palette storage and sets its paletteCount, before it returns.
 *  Returns 1, or 0 with nothing changed for a null pointer or a count
 *  outside 1 to 256. */
ORAVIK_API int32_t ORAVIK_CALL bitmapSetPalette(BitmapDescriptor* bitmap, const PaletteEntry* palette,
                                                int32_t count);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* ORAVIK_KERNEL_SERVICES_H */
