// SPDX-License-Identifier: MIT
// Memory files: placeholders until the back end lands.
#include "oravik.h"

extern "C" {

int32_t ORAVIK_CALL oravikMemoryFileCreate(int32_t, const void*, uint64_t, OravikMemoryFile** file) {
  if (file != nullptr) *file = nullptr;
  return -1;
}

int32_t ORAVIK_CALL oravikMemoryFileFromCallbacks(const OravikFileCallbacks*, int64_t, OravikMemoryFile** file) {
  if (file != nullptr) *file = nullptr;
  return -1;
}

const char* ORAVIK_CALL oravikMemoryFileName(const OravikMemoryFile*) { return nullptr; }

int32_t ORAVIK_CALL oravikMemoryFileAppend(OravikMemoryFile*, const void*, uint64_t) { return -1; }

void ORAVIK_CALL oravikMemoryFileEnd(OravikMemoryFile*, int32_t) {}

int32_t ORAVIK_CALL oravikMemoryFileBytes(const OravikMemoryFile*, const uint8_t** data, uint64_t* size) {
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  return -1;
}

void ORAVIK_CALL oravikMemoryFileRelease(OravikMemoryFile*) {}

}  // extern "C"
