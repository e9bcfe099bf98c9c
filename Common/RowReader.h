// SPDX-License-Identifier: MIT
// The buffered row reader: rows of an uncompressed file, read through a
// window so that the file is read in window-sized pieces, not once per row.
#pragma once

#include <cstdint>

namespace tga {

// The read window of one load. The load driver owns the bytes (from
// memAlloc) and releases them; readRowBytes only updates length and
// readPosition.
struct RowWindow {
  std::uint8_t* bytes = nullptr;  // the window's storage
  std::int32_t length = 0;        // bytes of the window that hold file data
  std::int32_t readPosition = 0;  // next window byte to hand out; at or past length: refill first
};

// Copies wanted bytes from the window to destination, refilling the window
// from the file's current position with one fileRead of windowLength bytes
// whenever it is used up; the count a refill brings becomes the new length.
//
// Returns the bytes delivered: wanted, or fewer when the file has ended or a
// read failed (a refill that brings nothing ends the call and changes neither
// the length nor the data, so the next call tries to refill again rather
// than hand out old bytes). A request of 0 returns 0 and touches nothing.
//
// destination must hold wanted bytes; window must hold windowLength bytes.
// Start a window with windowLength = its size and readPosition past it.
[[nodiscard]] std::uint32_t readRowBytes(std::int32_t file, std::uint8_t* destination, std::uint32_t wanted,
                                         std::uint8_t* window, std::int32_t& windowLength,
                                         std::int32_t& readPosition);

}  // namespace tga
