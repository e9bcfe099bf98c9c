// SPDX-License-Identifier: MIT
/**
 * @file oravik.h
 * @brief What a host may ask the kernel library beyond the eleven services of
 *        kernel_services.h: the memory blocks, bytes and files still held,
 *        and files held in memory that the file services open by name.
 *
 * A host checks with them that a module gave back all it took, and measures
 * what an operation needs. Every count covers the whole process, every thread
 * and every module that calls the services, and is safe to read from any
 * thread. Read them when no operation is running: a load or save in progress
 * holds its buffers and its file. Link the kernel library (-loravik,
 * tgafilter::oravik) to call them.
 */
#ifndef ORAVIK_H
#define ORAVIK_H

#include <stdint.h>

#include "kernel_services.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Blocks returned by memAlloc and not yet given to memFree, and the
 *  kernel's own buffers of files still open. */
ORAVIK_API int32_t ORAVIK_CALL oravikLiveBlocks(void);
/** Files opened by fileOpen and not yet closed with fileClose. */
ORAVIK_API int32_t ORAVIK_CALL oravikOpenFiles(void);
/** Bytes in the blocks oravikLiveBlocks() counts. */
ORAVIK_API uint64_t ORAVIK_CALL oravikLiveBytes(void);
/** The largest oravikLiveBytes() since the last oravikResetPeak(), or since
 *  the library was loaded. */
ORAVIK_API uint64_t ORAVIK_CALL oravikPeakBytes(void);
/** Starts a new peak from the bytes live now. */
ORAVIK_API void ORAVIK_CALL oravikResetPeak(void);

/** @name Memory files
 *  A memory file is opened by fileOpen under the name oravikMemoryFileName
 *  gives, and every file service treats it as a file: a module that opens
 *  files only by name reads an image held in memory, a stream arriving in
 *  pieces, or writes into an output sink. Each handle has its own position.
 *  The kernel's own bytes of a sink or a stream count in oravikLiveBlocks,
 *  oravikLiveBytes and the peak; open handles count in oravikOpenFiles.
 *  Every call is thread-safe. */
/** @{ */

/** A file held in memory that the file services treat as a file, under a name the kernel hands out. */
typedef struct OravikMemoryFile OravikMemoryFile;

/** Positional callbacks of a callback-backed memory file (oravikMemoryFileFromCallbacks). */
typedef struct OravikFileCallbacks {
  /** Reads up to count bytes at offset; returns the bytes read (0 at the end), or -1 on failure. Null: not readable. */
  int64_t (ORAVIK_CALL *read)(void* user, int64_t offset, void* buffer, uint32_t count);
  /** Writes count bytes at offset; returns count, or -1 on failure. Null: not writable. */
  int64_t (ORAVIK_CALL *write)(void* user, int64_t offset, const void* buffer, uint32_t count);
  void* user;  /**< first argument of both */
} OravikFileCallbacks;

/** The kinds of memory file (oravikMemoryFileCreate). */
enum {
  ORAVIK_MEMORY_BUFFER = 0, /**< read-only view of caller memory (not copied; must outlive the file) */
  ORAVIK_MEMORY_STREAM = 1, /**< a growing input: bytes come by oravikMemoryFileAppend; a read past them waits
                                 until more arrive or oravikMemoryFileEnd is called */
  ORAVIK_MEMORY_SINK = 2    /**< an output: opened for writing (with or without create) it starts empty and
                                 grows; seeks and overwrites work as on a file */
};

/** Creates a memory file of `kind`; for ORAVIK_MEMORY_BUFFER `data`/`size` give the bytes, otherwise they
 *  must be null/0. Returns 0, or -1 (no memory, bad arguments). */
ORAVIK_API int32_t ORAVIK_CALL oravikMemoryFileCreate(int32_t kind, const void* data, uint64_t size,
                                                      OravikMemoryFile** file);
/** Creates a memory file whose reads and writes go to `callbacks` (copied); `size` is the file's size when
 *  known, else -1. */
ORAVIK_API int32_t ORAVIK_CALL oravikMemoryFileFromCallbacks(const OravikFileCallbacks* callbacks, int64_t size,
                                                             OravikMemoryFile** file);
/** The name to pass to fileOpen (and so to fltLoad/fltSave): "oravik-memory:<random token>:<serial>", valid
 *  until the file is released; any other name, however alike, reaches the real file system. */
ORAVIK_API const char* ORAVIK_CALL oravikMemoryFileName(const OravikMemoryFile* file);
/** STREAM: adds bytes (copied) and wakes waiting reads. Returns 0, or -1 (no memory, ended, wrong kind). */
ORAVIK_API int32_t ORAVIK_CALL oravikMemoryFileAppend(OravikMemoryFile* file, const void* data, uint64_t size);
/** STREAM: no more bytes will come; `failed` non-zero makes waiting and later reads past the bytes return -1
 *  instead of 0. */
ORAVIK_API void ORAVIK_CALL oravikMemoryFileEnd(OravikMemoryFile* file, int32_t failed);
/** The bytes held so far (SINK: written; STREAM: appended; BUFFER: the buffer), valid until the next write,
 *  append or the release. Returns 0, or -1 for a callback file. */
ORAVIK_API int32_t ORAVIK_CALL oravikMemoryFileBytes(const OravikMemoryFile* file, const uint8_t** data,
                                                     uint64_t* size);
/** Releases the file: its name stops working at once; handles still open on it keep working until closed,
 *  and the memory goes with the last of them. Null does nothing. */
ORAVIK_API void ORAVIK_CALL oravikMemoryFileRelease(OravikMemoryFile* file);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* ORAVIK_H */
