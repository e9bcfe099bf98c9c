// SPDX-License-Identifier: MIT
#include "Query.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "Platform.h"
#include "kernel_services.h"

namespace tgahost {

std::int32_t queryTga(const Module& module, const std::string& path, InfoRecord& record) {
  std::error_code error;
  // A folder opens for reading on POSIX systems, and would read as a file too short to be a TGA.
  if (std::filesystem::is_directory(pathFromUtf8(path), error)) return ResultOpenFailed;
  const std::int32_t handle = fileOpen(path.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  if (handle == -1) return ResultOpenFailed;
  InfoRequest request{handle, &record.info};
  const std::int32_t result = module.fltInfo(&request);
  std::uint8_t header[tga::kHeaderBytes] = {};
  const bool haveHeader =
      fileSeek(handle, 0, ORAVIK_SEEK_START) == 0 && fileRead(handle, header, tga::kHeaderBytes) == tga::kHeaderBytes;
  fileClose(handle);
  if (haveHeader) std::memcpy(record.header, header, sizeof record.header);
  if (result != ResultSuccess) return result;
  // The module accepted the header, so it describes; anything else is the module's fault.
  if (!haveHeader || tga::describeHeaderBytes(header, record.facts) != ResultSuccess) return ResultBadFormat;
  return ResultSuccess;
}

Status describeTga(const Module& module, const std::string& path, InfoRecord& record) {
  const std::int32_t result = queryTga(module, path, record);
  // The module declines 15-bit pixels (so that a host may try another
  // filter); the file is a TGA file all the same, and the message says so.
  const int type = record.header[2];
  if (result == ResultNotRecognized && record.header[16] == 15 && (type == 2 || type == 10)) {
    return fileFailure(path, "15-bit pixels, which the module does not read").tag(TGAHOST_ERROR_UNSUPPORTED, result);
  }
  if (result != ResultSuccess) return moduleFailure(path, result);
  // Gray-scale pixels are 8 bits (16 with alpha): deeper ones are no gray any reader knows.
  if (record.facts.kind == tga::ImageKind::Gray && record.facts.bitsPerPixel > 16) {
    return fileFailure(path, "gray-scale pixels of " + std::to_string(record.facts.bitsPerPixel) +
                                 " bits, which are not a gray layout (8 bits, or 16 with alpha)")
        .tag(TGAHOST_ERROR_UNSUPPORTED, ResultBadFormat);
  }
  return Status();
}

}  // namespace tgahost
