// SPDX-License-Identifier: MIT
/*
 * tga_filter.h - the contract between an imaging host and the tgafilter module:
 * its three entry points. The records they take are in tga_records.h.
 *
 * The host loads the module at run time, binds fltInfo, fltLoad and fltSave by
 * name, fills one request record per call and waits for the int32 result.
 *
 * This header compiles as C (C11) and as C++.
 */
#ifndef TGA_FILTER_H
#define TGA_FILTER_H

#include <stdint.h>

#include "tga_records.h"

/* On Windows the names are exported by a .def file, so nothing is marked
 * dllexport here; on ELF targets only these three symbols are visible. */
#if defined(_WIN32)
#define TGAFLT_API
#else
#define TGAFLT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------- Entry points ---------------- */

/* Each returns ResultNullArgument for a null request, or a null member named
 * at that code, and touches nothing else. */
TGAFLT_API int32_t TGAFLT_CALL fltInfo(InfoRequest* request);
TGAFLT_API int32_t TGAFLT_CALL fltLoad(LoadRequest* request);
TGAFLT_API int32_t TGAFLT_CALL fltSave(SaveRequest* request);

/* The same, as pointer types for hosts that bind the entry points by name. */
typedef int32_t(TGAFLT_CALL* FltInfoFunction)(InfoRequest* request);
typedef int32_t(TGAFLT_CALL* FltLoadFunction)(LoadRequest* request);
typedef int32_t(TGAFLT_CALL* FltSaveFunction)(SaveRequest* request);

#ifdef __cplusplus
}
#endif

#endif /* TGA_FILTER_H */
