// A recording host for fltLoad: it keeps a copy of every row the module hands
// to rowCallback with its flags and index, checks the arguments that must
// not vary, and can stop the load at a chosen row.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Module.h"
#include "TgaBuilder.h"
#include "tga_filter.h"

namespace loadtest {

struct LoadHost {
  BitmapDescriptor bitmap{};
  std::size_t rowBytes = 0;  // bytes of each row worth keeping: header width x bytes per pixel

  // Behaviour of the callback: the call with this index returns stopWith.
  int stopAtCall = -1;
  std::int32_t stopWith = ResultSuccess;
  std::function<void(const std::uint8_t* row)> onRow;  // runs inside the callback, before recording

  std::vector<tgatest::Bytes> rows;
  std::vector<std::int32_t> flags;
  std::vector<std::int32_t> indices;
  std::vector<std::string> problems;  // arguments that were not what the host passed in

  explicit LoadHost(std::int32_t bitsPerPixel = 32) {
    std::memset(&bitmap, 0xEE, sizeof bitmap);
    bitmap.width = 0;
    bitmap.height = 0;
    bitmap.bitsPerPixel = bitsPerPixel;
    bitmap.colorCount = kUntouched;
    bitmap.orientation = kUntouched;
    bitmap.colorOrder = kUntouched;
    bitmap.paletteCount = kUntouched;
    bitmap.hostData = this;
  }

  static constexpr std::int32_t kUntouched = -7777;

  std::int32_t load(const char* path, std::int32_t bufferSize = 4096, std::int32_t firstRow = 0,
                    std::int32_t rowCount = INT_MAX) {
    LoadRequest request{};
    request.fileName = path;
    request.bitmap = &bitmap;
    request.rowCallback = &LoadHost::callback;
    request.callbackUserData = &userDataTag;
    request.bufferSize = bufferSize;
    request.firstRow = firstRow;
    request.rowCount = rowCount;
    request.callbackContext = this;
    return tgatest::module().load(&request);
  }
  std::int32_t load(const std::string& path, std::int32_t bufferSize = 4096, std::int32_t firstRow = 0,
                    std::int32_t rowCount = INT_MAX) {
    return load(path.c_str(), bufferSize, firstRow, rowCount);
  }

 private:
  int userDataTag = 0;

  static std::int32_t TGAFLT_CALL callback(void* context, BitmapDescriptor* bitmap, std::uint8_t* row,
                                           std::int32_t flags, std::int32_t rowIndex, std::int32_t lineCount,
                                           void* userData) {
    auto& host = *static_cast<LoadHost*>(context);
    if (bitmap != &host.bitmap) host.problems.push_back("bitmap is not the request's");
    if (userData != &host.userDataTag) host.problems.push_back("callbackUserData is not the request's");
    if (lineCount != 1) host.problems.push_back("line count " + std::to_string(lineCount));
    if (host.onRow) host.onRow(row);
    host.rows.emplace_back(row, row + host.rowBytes);
    host.flags.push_back(flags);
    host.indices.push_back(rowIndex);
    const int call = static_cast<int>(host.rows.size()) - 1;
    return call == host.stopAtCall ? host.stopWith : ResultSuccess;
  }
};

}  // namespace loadtest
