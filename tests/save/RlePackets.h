// Test-side TGA run-length packets, written from the packet format alone and
// independent of the module: a decoder that refuses packets crossing a row,
// and a packer that follows the module's documented packing rule literally
// (maximal runs, raw stretches, the last raw pixel of a row on its own).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "TgaBuilder.h"

namespace savetest {

using tgatest::Bytes;

// Decodes one row of `pixels` pixels of `pixelBytes` bytes from data at pos,
// advancing pos. Empty when the bytes end first or a packet would reach past
// the row's last pixel; `why` says which.
inline std::optional<Bytes> decodeRow(const Bytes& data, std::size_t& pos, std::size_t pixels, std::size_t pixelBytes,
                                      std::string* why = nullptr) {
  Bytes row;
  row.reserve(pixels * pixelBytes);
  std::size_t produced = 0;
  while (produced < pixels) {
    if (pos >= data.size()) {
      if (why) *why = "packet stream ends after " + std::to_string(produced) + " pixels";
      return std::nullopt;
    }
    const std::uint8_t header = data[pos++];
    const std::size_t count = (header & 0x7Fu) + 1;
    if (produced + count > pixels) {
      if (why) *why = "packet of " + std::to_string(count) + " pixels at pixel " + std::to_string(produced) + " crosses the row end";
      return std::nullopt;
    }
    const std::size_t bodyBytes = (header & 0x80u) != 0 ? pixelBytes : count * pixelBytes;
    if (data.size() - pos < bodyBytes) {
      if (why) *why = "packet body cut short";
      return std::nullopt;
    }
    const auto body = data.begin() + static_cast<std::ptrdiff_t>(pos);
    if ((header & 0x80u) != 0) {
      for (std::size_t i = 0; i < count; ++i) row.insert(row.end(), body, body + static_cast<std::ptrdiff_t>(pixelBytes));
    } else {
      row.insert(row.end(), body, body + static_cast<std::ptrdiff_t>(bodyBytes));
    }
    pos += bodyBytes;
    produced += count;
  }
  return row;
}

// The packing rule, stretch by stretch: runs of two or more equal pixels
// become run packets, everything else raw packets; stretches are cut into
// packets of 128 from their start; a row that ends outside a run has its
// last pixel in a raw packet of its own.
inline Bytes packByRule(const Bytes& rowBytes, std::size_t pixelBytes) {
  const std::size_t n = rowBytes.size() / pixelBytes;
  auto pixel = [&](std::size_t i) { return rowBytes.begin() + static_cast<std::ptrdiff_t>(i * pixelBytes); };
  auto same = [&](std::size_t a, std::size_t b) { return std::equal(pixel(a), pixel(a) + static_cast<std::ptrdiff_t>(pixelBytes), pixel(b)); };
  Bytes out;
  auto putRaw = [&](std::size_t first, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
      const std::size_t k = std::min<std::size_t>(128, count - done);
      out.push_back(static_cast<std::uint8_t>(k - 1));
      out.insert(out.end(), pixel(first + done), pixel(first + done + k));
      done += k;
    }
  };
  auto putRun = [&](std::size_t first, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
      const std::size_t k = std::min<std::size_t>(128, count - done);
      out.push_back(static_cast<std::uint8_t>(0x80 | (k - 1)));
      out.insert(out.end(), pixel(first), pixel(first) + static_cast<std::ptrdiff_t>(pixelBytes));
      done += k;
    }
  };
  std::size_t i = 0;
  while (i < n) {
    std::size_t end = i + 1;
    while (end < n && same(end - 1, end)) ++end;
    if (end - i >= 2) {
      putRun(i, end - i);
      i = end;
      continue;
    }
    // A raw stretch: up to the first pixel that starts a run, or the row's end.
    std::size_t stop = i + 1;
    while (stop < n && !(stop + 1 < n && same(stop, stop + 1))) ++stop;
    if (stop == n) {
      putRaw(i, n - 1 - i);
      putRaw(n - 1, 1);
    } else {
      putRaw(i, stop - i);
    }
    i = stop;
  }
  return out;
}

}  // namespace savetest
