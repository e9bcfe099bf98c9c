// SPDX-License-Identifier: MIT
/*
 * oravik.h - what a host may ask the kernel library beyond the eleven
 * services of kernel_services.h: how many memory blocks and files are still
 * held, so that a host can check that a module gave back all it took, and how
 * many bytes are held now and at most.
 *
 * Both counts cover the whole process, every thread and every module that
 * calls the services, and are safe to read from any thread. Read them when
 * no operation is running: a load or save in progress holds its buffers and
 * its file.
 */
#ifndef ORAVIK_H
#define ORAVIK_H

#include <stdint.h>

#include "kernel_services.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Blocks returned by memAlloc and not yet given to memFree. */
ORAVIK_API int32_t ORAVIK_CALL oravikLiveBlocks(void);
/* Files opened by fileOpen and not yet closed with fileClose. */
ORAVIK_API int32_t ORAVIK_CALL oravikOpenFiles(void);
/* Bytes in the live blocks, the kernel's own file buffers included. */
ORAVIK_API uint64_t ORAVIK_CALL oravikLiveBytes(void);
/* Largest oravikLiveBytes() seen since the last oravikResetPeak() (or since the library was loaded). */
ORAVIK_API uint64_t ORAVIK_CALL oravikPeakBytes(void);
/* Starts a new peak from the bytes live now. */
ORAVIK_API void ORAVIK_CALL oravikResetPeak(void);

#ifdef __cplusplus
}
#endif

#endif /* ORAVIK_H */
