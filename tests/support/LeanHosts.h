// SPDX-License-Identifier: MIT
// Hosts that check and record nothing, for loops that are timed, where the
// recording hosts' bookkeeping would be measured along with the module: a
// load that copies each row into the next row of the caller's memory, and a
// save that hands the module rows from the caller's memory. Each costs a row
// copy per call, and each stops a module that asks past the rows it holds
// rather than run off the memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tga_filter.h"

namespace tgatest {

class CopyingLoadHost {
 public:
  // Answers a row past rowCapacity: the load stops there.
  static constexpr std::int32_t kTooManyRows = -4243;

  // Delivered row n goes to rows + n x rowBytes, for n below rowCapacity.
  CopyingLoadHost(std::uint8_t* rows, std::size_t rowBytes, std::int32_t rowCapacity)
      : rows_(rows), rowBytes_(rowBytes), capacity_(rowCapacity) {}
  CopyingLoadHost(const CopyingLoadHost&) = delete;
  CopyingLoadHost& operator=(const CopyingLoadHost&) = delete;

  BitmapDescriptor bitmap{};        // handed to the module as the caller set it
  FltLoadFunction entry = nullptr;  // null: the module loaded at run time (ModuleUnderTest.h)
  std::int32_t delivered = 0;       // rows copied

  std::int32_t load(const char* path, std::int32_t bufferSize, std::int32_t firstRow, std::int32_t rowCount);

 private:
  std::uint8_t* rows_;
  std::size_t rowBytes_;
  std::int32_t capacity_;

  static std::int32_t TGAFLT_CALL callback(void* context, BitmapDescriptor* bitmap, std::uint8_t* row,
                                           std::int32_t flags, std::int32_t rowIndex, std::int32_t lineCount,
                                           void* userData);
};

class MemorySaveHost {
 public:
  // Answers a fetch of a row it does not hold: the save stops there.
  static constexpr std::int32_t kRowOutOfRange = -4242;

  // Row r of the source bitmap is rows + r x rowBytes, for r below rowCount.
  // The source and output descriptors start as width x height at
  // bitsPerPixel in that orientation; the palette starts empty.
  MemorySaveHost(const std::uint8_t* rows, std::size_t rowBytes, std::int32_t rowCount, std::int32_t width,
                 std::int32_t height, std::int32_t bitsPerPixel, std::int32_t orientation);
  MemorySaveHost(const MemorySaveHost&) = delete;
  MemorySaveHost& operator=(const MemorySaveHost&) = delete;

  BitmapDescriptor source{};
  BitmapDescriptor output{};
  PaletteSource palette{};
  FltSaveFunction entry = nullptr;  // null: the module loaded at run time (ModuleUnderTest.h)

  std::int32_t save(const char* path, std::int32_t bitsPerPixel, std::int32_t format, std::uint32_t flags = 0);

  // What begin hands the module as the row buffer: rowBytes (at least 1), page aligned.
  std::uint8_t* rowBuffer() { return rowStore_.data() + rowOffset_; }

 private:
  const std::uint8_t* rows_;
  std::size_t rowBytes_;
  std::int32_t rowCount_;
  std::vector<std::uint8_t> rowStore_;
  std::size_t rowOffset_ = 0;

  static std::int32_t TGAFLT_CALL begin(BitmapDescriptor* bitmap, BitmapDescriptor** outputDescriptor,
                                        std::int32_t bitsPerPixel, std::uint32_t* flags, std::uint8_t** rowBuffer,
                                        std::int32_t lineCount, void* callbackContext, void* callbackUserData,
                                        PaletteSource** paletteSource);
  static std::int32_t TGAFLT_CALL fetch(BitmapDescriptor* bitmap, BitmapDescriptor* outputDescriptor,
                                        std::uint8_t* rowBuffer, std::int32_t row, std::int32_t lineCount,
                                        std::uint32_t flags, void* callbackContext, void* callbackUserData,
                                        PaletteSource* paletteSource);
  static std::int32_t TGAFLT_CALL end(BitmapDescriptor* bitmap, BitmapDescriptor** outputDescriptor,
                                      std::uint32_t* flags, std::uint8_t** rowBuffer, PaletteSource** paletteSource);
};

}  // namespace tgatest
