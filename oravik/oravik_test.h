// SPDX-License-Identifier: MIT
/*
 * oravik_test.h - accounting details, call counting and fault injection of
 * the test kernel (oravik/CMakeLists.txt), for tests and fuzzers only: the
 * release kernel exports none of these, this header is not installed, and no
 * product (the module, tgatool) includes it. What a host may use is in oravik.h.
 *
 * Accounting is always on and thread-safe. Call counting is off until
 * oravikCountCalls(1), so that the services stay cheap in normal use.
 * Faults are process-wide: arm them only while one operation runs.
 */
#ifndef ORAVIK_TEST_H
#define ORAVIK_TEST_H

#include <stdint.h>

#include "oravik.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OravikBlockInfo {
  uint64_t bytes;
  int32_t sourceLine;
  char sourceTag[64]; /* the tag as ASCII/UTF-8, cut to 63 bytes */
} OravikBlockInfo;

enum OravikFailMode {
  OravikFailOnce = 0,   /* only the chosen call fails */
  OravikFailForever = 1 /* the chosen call and every later one fail */
};

/* ---- Accounting (oravik.h has the counts of blocks and files, live and peak bytes) ---- */
/* Fills *info for the index-th live block (0-based, in no fixed order); returns 1, or 0 past the end. */
ORAVIK_API int32_t ORAVIK_CALL oravikLiveBlockInfo(int32_t index, OravikBlockInfo* info);

/* ---- Call counting ---- */
ORAVIK_API void ORAVIK_CALL oravikCountCalls(int32_t enabled);
/* Calls of the service with this ordinal since the last reset (0 for an unknown ordinal). */
ORAVIK_API int64_t ORAVIK_CALL oravikCallCount(int32_t ordinal);
/* Clears the counts and the allocation log. */
ORAVIK_API void ORAVIK_CALL oravikResetCallCounts(void);
/* The index-th memAlloc call since the last reset (the first 256 are kept):
 * bytes asked (count x size, before any failure) and whether it got a block. Returns 0 past the end. */
ORAVIK_API int32_t ORAVIK_CALL oravikAllocationLog(int32_t index, uint64_t* bytes, int32_t* succeeded);

/* ---- Fault injection ---- */
/* The nth memAlloc from now (1 = the next) returns null; nth <= 0 clears. */
ORAVIK_API void ORAVIK_CALL oravikFailAllocation(int32_t nth, int32_t mode);
/* The nth memAlloc from now and the count - 1 after it return null; the ones after those succeed again. */
ORAVIK_API void ORAVIK_CALL oravikFailAllocations(int32_t nth, int32_t count);
/* From now on reads (of every file) deliver at most `bytes` more bytes in all, then 0; -1 clears. */
ORAVIK_API void ORAVIK_CALL oravikLimitReads(int64_t bytes);
/* Likewise for writes. */
ORAVIK_API void ORAVIK_CALL oravikLimitWrites(int64_t bytes);
/* Below the service call: the kernel's own writes to the system (a file's
 * gathered bytes, or a write passed straight through) put at most `bytes`
 * more bytes into files in all, as a full file system would; -1 clears. */
ORAVIK_API void ORAVIK_CALL oravikLimitSystemWrites(int64_t bytes);
/* The nth fileRead from now (1 = the next) moves at most `count` bytes; mode as for allocations.
 * A negative count shortens by that much: the read moves at most (bytes asked + count), never below 0. */
ORAVIK_API void ORAVIK_CALL oravikShortenRead(int32_t nth, int32_t count, int32_t mode);
/* The nth fileWrite from now moves at most `count` bytes (negative: as for reads); mode as for allocations. */
ORAVIK_API void ORAVIK_CALL oravikShortenWrite(int32_t nth, int32_t count, int32_t mode);
/* The next fileOpen returns -1. */
ORAVIK_API void ORAVIK_CALL oravikFailNextOpen(void);
/* The next fileClose closes the file and returns -1, as a file system does
 * that reports a refused write only when the file is closed. */
ORAVIK_API void ORAVIK_CALL oravikFailNextClose(void);
/* 1 once any armed fault has taken effect since the last oravikResetFaults(). */
ORAVIK_API int32_t ORAVIK_CALL oravikFaultTriggered(void);
ORAVIK_API void ORAVIK_CALL oravikResetFaults(void);

/* New blocks are filled with 0xA5 and released ones with 0x5A while enabled,
 * so that code which relies on cleared memory shows up in tests. */
ORAVIK_API void ORAVIK_CALL oravikSetPoison(int32_t enabled);

#ifdef __cplusplus
}
#endif

#endif /* ORAVIK_TEST_H */
