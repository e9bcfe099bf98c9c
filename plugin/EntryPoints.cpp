// SPDX-License-Identifier: MIT
// The three exported entry points: reject a null request or a null member the
// work cannot go without, otherwise hand the request to its driver unchanged.
// The members are checked here, before any other check and before any file or
// callback is touched, so that a careless host gets an answer instead of a crash.
#include "tga_filter.h"

#include "LoadDriver.h"
#include "SaveDriver.h"
#include "TgaHeader.h"

extern "C" {

TGAFLT_API int32_t TGAFLT_CALL fltInfo(InfoRequest* request) {
  if (request == nullptr || request->fileInfo == nullptr) return ResultNullArgument;
  return tga::queryTgaInfo(*request);
}

TGAFLT_API int32_t TGAFLT_CALL fltLoad(LoadRequest* request) {
  if (request == nullptr || request->bitmap == nullptr || request->rowCallback == nullptr) return ResultNullArgument;
  return tga::loadTgaFile(*request);
}

TGAFLT_API int32_t TGAFLT_CALL fltSave(SaveRequest* request) {
  if (request == nullptr || request->bitmap == nullptr || request->beginSaveCallback == nullptr ||
      request->fetchRowCallback == nullptr || request->endSaveCallback == nullptr) {
    return ResultNullArgument;
  }
  return tga::saveTgaFile(*request);
}

}  // extern "C"
