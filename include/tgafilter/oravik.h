// SPDX-License-Identifier: MIT
/**
 * @file oravik.h
 * @brief What a host may ask the kernel library beyond the eleven services of
 *        kernel_services.h: the memory blocks, bytes and files still held.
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

#ifdef __cplusplus
}
#endif

#endif /* ORAVIK_H */
