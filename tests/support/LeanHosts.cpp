// SPDX-License-Identifier: MIT
#include "LeanHosts.h"

#include <algorithm>
#include <cstring>

#include "ModuleUnderTest.h"

namespace tgatest {

// ---------------- Loads

std::int32_t CopyingLoadHost::load(const char* path, std::int32_t bufferSize, std::int32_t firstRow,
                                   std::int32_t rowCount) {
  // The callback uses this count as its write position, so without the reset a second load would
  // carry on after the rows of the first.
  delivered = 0;
  LoadRequest request{};
  request.fileName = path;
  request.bitmap = &bitmap;
  request.rowCallback = &CopyingLoadHost::callback;
  request.callbackContext = this;
  request.bufferSize = bufferSize;
  request.firstRow = firstRow;
  request.rowCount = rowCount;
  // With entry set, module() is not evaluated, so this call does not load the library.
  return (entry != nullptr ? entry : module().load)(&request);
}

std::int32_t TGAFLT_CALL CopyingLoadHost::callback(void* context, BitmapDescriptor*, std::uint8_t* row, std::int32_t,
                                                   std::int32_t, std::int32_t, void*) {
  auto& host = *static_cast<CopyingLoadHost*>(context);
  // Tested before the copy: with a capacity of 3, calls 1 to 3 copy rows and call 4 answers
  // kTooManyRows with nothing written.
  if (host.delivered >= host.capacity_) return kTooManyRows;
  // The order of arrival picks the place, not the row index the module reports: with 12-byte rows
  // the third delivery lands at byte 24, whatever firstRow was.
  std::memcpy(host.rows_ + host.rowBytes_ * static_cast<std::size_t>(host.delivered), row, host.rowBytes_);
  ++host.delivered;
  return ResultSuccess;
}

// ---------------- Saves

MemorySaveHost::MemorySaveHost(const std::uint8_t* rows, std::size_t rowBytes, std::int32_t rowCount,
                               std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel,
                               std::int32_t orientation)
    : rows_(rows), rowBytes_(rowBytes), rowCount_(rowCount) {
  source.width = width;
  source.height = height;
  source.bitsPerPixel = bitsPerPixel;
  source.orientation = orientation;
  output = source;
  // Page aligned, as a host's own allocation of a row would be: the kernel's
  // transfers depend on where in a page the bytes sit.
  constexpr std::size_t kPage = 4096;
  // The spare page leaves room for rowBytes after the aligned start, which lies at most 4095 bytes
  // in.
  rowStore_.assign(std::max<std::size_t>(rowBytes, 1) + kPage, 0);
  const auto address = reinterpret_cast<std::uintptr_t>(rowStore_.data());
  // An address 16 bytes into a page gives 4080; the outer remainder turns the 4096 of an already
  // aligned one into 0. The offset fits only this allocation, so it must be worked out again if
  // rowStore_ is ever resized.
  rowOffset_ = (kPage - address % kPage) % kPage;
}

std::int32_t MemorySaveHost::save(const char* path, std::int32_t bitsPerPixel, std::int32_t format,
                                  std::uint32_t flags) {
  SaveRequest request{};
  request.fileName = path;
  request.bitmap = &source;
  request.bitsPerPixel = bitsPerPixel;
  request.format = format;
  request.flags = flags;
  request.callbackContext = this;
  request.beginSaveCallback = &MemorySaveHost::begin;
  request.fetchRowCallback = &MemorySaveHost::fetch;
  request.endSaveCallback = &MemorySaveHost::end;
  return (entry != nullptr ? entry : module().save)(&request);
}

std::int32_t TGAFLT_CALL MemorySaveHost::begin(BitmapDescriptor*, BitmapDescriptor** outputDescriptor, std::int32_t,
                                               std::uint32_t*, std::uint8_t** rowBuffer, std::int32_t,
                                               void* callbackContext, void*, PaletteSource** paletteSource) {
  auto& host = *static_cast<MemorySaveHost*>(callbackContext);
  *outputDescriptor = &host.output;
  *rowBuffer = host.rowBuffer();
  *paletteSource = &host.palette;
  return ResultSuccess;
}

std::int32_t TGAFLT_CALL MemorySaveHost::fetch(BitmapDescriptor*, BitmapDescriptor*, std::uint8_t*, std::int32_t row,
                                               std::int32_t, std::uint32_t, void* callbackContext, void*,
                                               PaletteSource*) {
  auto& host = *static_cast<MemorySaveHost*>(callbackContext);
  // A negative row has to be caught before the cast to std::size_t, which would make it a huge
  // offset.
  if (row < 0 || row >= host.rowCount_) return kRowOutOfRange;
  // Into the host's own buffer, whatever pointer the module passes back.
  std::memcpy(host.rowBuffer(), host.rows_ + host.rowBytes_ * static_cast<std::size_t>(row), host.rowBytes_);
  return ResultSuccess;
}

std::int32_t TGAFLT_CALL MemorySaveHost::end(BitmapDescriptor*, BitmapDescriptor**, std::uint32_t*, std::uint8_t**,
                                             PaletteSource**) {
  // Nothing to release: what begin handed out are members of the host, which stay for the next
  // save.
  return ResultSuccess;
}

}  // namespace tgatest
