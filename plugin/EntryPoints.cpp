// SPDX-License-Identifier: MIT
// The three exported entry points: reject a null request, otherwise hand the
// request to its driver unchanged.
#include "tga_filter.h"

#include "LoadDriver.h"
#include "SaveDriver.h"
#include "TgaHeader.h"

extern "C" {

TGAFLT_API int32_t TGAFLT_CALL fltInfo(InfoRequest* request) {
  if (request == nullptr) return ResultNullArgument;
  return tga::queryTgaInfo(*request);
}

TGAFLT_API int32_t TGAFLT_CALL fltLoad(LoadRequest* request) {
  if (request == nullptr) return ResultNullArgument;
  return tga::loadTgaFile(*request);
}

TGAFLT_API int32_t TGAFLT_CALL fltSave(SaveRequest* request) {
  if (request == nullptr) return ResultNullArgument;
  return tga::saveTgaFile(*request);
}

}  // extern "C"
