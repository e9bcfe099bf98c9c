// SPDX-License-Identifier: MIT
#include "Messages.h"

#include <cerrno>

#include "Platform.h"
#include "tga_filter.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tgahost {

// Turns result codes and system error numbers into the words and the TgaHostStatus a caller sees.
// moduleFailure() ties the two together: for a failed open or create it looks at the path again
// for a precise reason, and otherwise falls back on describeResult() and statusOfResult(). A code
// missing from either switch still gets an answer, the bare number as text and the general I/O
// status.
std::string describeResult(std::int32_t result) {
  switch (result) {
    case ResultSuccess: return "succeeded";
    case ResultNotRecognized: return "not a TGA file the module reads";
    case ResultNoMemory: return "out of memory";
    case ResultWriteFailed: return "write failed";
    case ResultReadFailed: return "file ends early";
    case ResultNoFileName: return "no file name given";
    case ResultBadFormat: return "bad header (or an unusable color map)";
    case ResultOpenFailed: return "cannot open";
    case ResultBadImageType: return "unsupported image type";
    case ResultNullArgument: return "no request given";
    case ResultCreateFailed: return "cannot create";
    case ResultBadBitsPerPixel: return "unsupported bits per pixel";
    case HostEnoughRows: return "stopped after the rows wanted";
    case HostOutputFailed: return "writing the output failed";
    case HostNoMemory: return "out of memory in the host";
    case HostInputFailed: return "reading the input failed";
    case HostUnexpectedRow: return "the module delivered a row outside the image";
    default: return "failed with result code " + std::to_string(result);
  }
}

int statusOfResult(std::int32_t result) {
  switch (result) {
    case ResultSuccess: return TGAHOST_OK;
    case ResultNotRecognized:
    case ResultBadImageType:
    case ResultBadBitsPerPixel: return TGAHOST_ERROR_UNSUPPORTED;
    case ResultReadFailed:
    case ResultBadFormat:
    case HostUnexpectedRow: return TGAHOST_ERROR_DAMAGED;
    case ResultNoMemory:
    case HostNoMemory: return TGAHOST_ERROR_NO_MEMORY;
    case ResultNoFileName:
    case ResultNullArgument: return TGAHOST_ERROR_ARGUMENT;
    // Besides unknown codes this takes the open, create and write failures and HostEnoughRows, so
    // a caller that stopped a load on purpose has to test for that result before asking for a
    // status.
    default: return TGAHOST_ERROR_IO;
  }
}

int statusOfSystemError(int error) {
#if defined(_WIN32)
  // The sign tells the two number spaces apart: -5 is ERROR_ACCESS_DENIED and gives the permission
  // status, while 5 is errno's EIO and gives the I/O status.
  if (error < 0) {
    switch (static_cast<DWORD>(-error)) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND: return TGAHOST_ERROR_NOT_FOUND;
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION: return TGAHOST_ERROR_PERMISSION;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS: return TGAHOST_ERROR_EXISTS;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY: return TGAHOST_ERROR_NO_MEMORY;
      default: return TGAHOST_ERROR_IO;
    }
  }
#endif
  switch (error) {
    case ENOENT:
    case ENOTDIR: return TGAHOST_ERROR_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return TGAHOST_ERROR_PERMISSION;
    case EEXIST: return TGAHOST_ERROR_EXISTS;
    case ENOMEM: return TGAHOST_ERROR_NO_MEMORY;
    default: return TGAHOST_ERROR_IO;
  }
}

Status moduleFailure(const std::string& path, std::int32_t result) {
  if (result == ResultOpenFailed) {
    int code = TGAHOST_ERROR_IO;
    const std::string reason = openFailureReason(path, &code);
    // The reason is found after the fact, so it can be empty, for instance when the file opens by
    // now; the general wording below then serves.
    if (!reason.empty()) return fileFailure(path, "cannot open (" + reason + ")").tag(code, result);
  }
  if (result == ResultCreateFailed) {
    int code = TGAHOST_ERROR_IO;
    const std::string reason = createFailureReason(path, &code);
    if (!reason.empty()) return fileFailure(path, "cannot create (" + reason + ")").tag(code, result);
  }
  Status failure = fileFailure(path, describeResult(result)).tag(statusOfResult(result), result);
  // Marked apart from the status, which an unsupported image type or pixel depth shares.
  if (result == ResultNotRecognized) failure.markNotRecognized();
  return failure;
}

}  // namespace tgahost
