// SPDX-License-Identifier: MIT
/**
 * @file tga_filter.h
 * @brief The tgafilter module's three entry points, the contract between an
 *        imaging host and the module.
 *
 * The host loads the module at run time (tgafilter.so, tgafilter.dll: it is
 * never linked), binds fltInfo, fltLoad and fltSave by name, fills one request
 * record per call and waits for the int32 result, one of TgaResult. The
 * records, callbacks and codes are in tga_records.h, which this header
 * includes. The module calls only the kernel services of kernel_services.h:
 * the process must have the kernel library (liboravik.so.0, Oravik.dll) that
 * the module binds to, and a host that opens a file for fltInfo opens it with
 * that kernel's fileOpen.
 *
 * Every call runs to its end on the calling thread, callbacks included; calls
 * on different threads may overlap, each with its own records and files (see
 * tga_records.h).
 *
 * This header compiles as C (C11) and as C++.
 */
#ifndef TGA_FILTER_H
#define TGA_FILTER_H

#include <stdint.h>

#include "tga_records.h"

/** Marks the entry points. On Windows the names are exported by a .def file, so
 *  nothing is marked dllexport here; on ELF targets only these three symbols
 *  are visible. */
#if defined(_WIN32)
#define TGAFLT_API
#else
#define TGAFLT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** @name Entry points
 *  Each returns ResultNullArgument for a null request, or a null member named
 *  at that code, and touches nothing else. */
/** @{ */

/** Describes a TGA file from its 18 header bytes.
 *  @param request the host's file handle and the FileInfo to fill.
 *  @return ResultSuccess; ResultNotRecognized for fewer than 18 bytes or a
 *          depth other than 8, 16, 24 or 32; ResultBadFormat for a header that
 *          is not acceptable; ResultNullArgument. */
TGAFLT_API int32_t TGAFLT_CALL fltInfo(InfoRequest* request);

/** Opens a TGA file, stores its palette in the bitmap (files of 8 bits per
 *  pixel or fewer) and hands its pixel rows
 *  to the row callback, then closes the file.
 *  @param request the file name, the destination bitmap, the callback and the
 *         row range.
 *  @return ResultSuccess once every row wanted was delivered, the callback's
 *          result if it stopped the load, or the failure (TgaResult). */
TGAFLT_API int32_t TGAFLT_CALL fltLoad(LoadRequest* request);

/** Creates (or replaces) a TGA file from rows the host's callbacks supply.
 *  @param request the file name, the source bitmap, the target depth and
 *         format, and the three callbacks.
 *  @return ResultSuccess once every row was written and the file closed, the
 *          result of a callback that stopped the save, or the failure
 *          (TgaResult). */
TGAFLT_API int32_t TGAFLT_CALL fltSave(SaveRequest* request);

/** fltInfo as a pointer type, for hosts that bind the entry points by name. */
typedef int32_t(TGAFLT_CALL* FltInfoFunction)(InfoRequest* request);
/** fltLoad as a pointer type. */
typedef int32_t(TGAFLT_CALL* FltLoadFunction)(LoadRequest* request);
/** fltSave as a pointer type. */
typedef int32_t(TGAFLT_CALL* FltSaveFunction)(SaveRequest* request);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* TGA_FILTER_H */
