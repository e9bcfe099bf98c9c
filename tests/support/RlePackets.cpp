// SPDX-License-Identifier: MIT
#include "RlePackets.h"

#include <algorithm>
#include <cstring>

#include "TgaBuilder.h"

namespace tgatest {

// The count is stored less one in the low seven bits and the top bit marks a run, so 3 pixels give
// 0x82 and 128 give 0xFF. A count outside 1 to 128 doesn't fit the header, and nothing here checks
// it.
void appendRun(Bytes& out, int count, const std::uint8_t* pixel, std::size_t pixelBytes) {
  out.push_back(static_cast<std::uint8_t>(0x80 | (count - 1)));
  out.insert(out.end(), pixel, pixel + pixelBytes);
}

// Here `bytes` is the size of the whole body, not of one pixel. It must equal count times the
// pixel size, or a reader takes the next header from the wrong place.
void appendRaw(Bytes& out, int count, const std::uint8_t* pixelValues, std::size_t bytes) {
  out.push_back(static_cast<std::uint8_t>(count - 1));
  out.insert(out.end(), pixelValues, pixelValues + bytes);
}

namespace {

// Specialised for the common depths: the benchmark packs images of many
// megabytes with this before it measures anything.
bool samePixel(const std::uint8_t* first, const std::uint8_t* second, std::size_t pixelBytes) {
  switch (pixelBytes) {
    case 1: return first[0] == second[0];
    case 2: return first[0] == second[0] && first[1] == second[1];
    case 3: return first[0] == second[0] && first[1] == second[1] && first[2] == second[2];
    default: return std::memcmp(first, second, pixelBytes) == 0;
  }
}

}  // namespace

// Greedy, one packet per turn of the loop. The size bound holds because a packet costs one header
// byte and carries at least one whole pixel; the worst case is one-pixel raw packets throughout.
// 129 equal pixels give a run of 128, and the pixel left over starts a raw packet.
std::size_t packRle(const std::uint8_t* pixels, std::size_t count, std::size_t pixelBytes, std::uint8_t* out) {
  std::uint8_t* next = out;
  auto at = [&](std::size_t index) { return pixels + index * pixelBytes; };
  std::size_t start = 0;
  while (start < count) {
    std::size_t run = 1;
    while (start + run < count && run < 128 && samePixel(at(start), at(start + run), pixelBytes)) ++run;
    if (run >= 2) {
      *next++ = static_cast<std::uint8_t>(0x80 | (run - 1));
      std::memcpy(next, at(start), pixelBytes);
      next += pixelBytes;
      start += run;
      continue;
    }
    // A raw packet ends where a pair of equal pixels begins.
    std::size_t rawEnd = start + 1;
    // Pixel `start` is known to differ from its successor, so the search for a pair begins one
    // further on. For A B B it stops at once with rawEnd at 1: A goes out raw and the next turn
    // packs B B as a run.
    while (rawEnd < count && rawEnd - start < 128 &&
           !(rawEnd + 1 < count && samePixel(at(rawEnd), at(rawEnd + 1), pixelBytes))) {
      ++rawEnd;
    }
    *next++ = static_cast<std::uint8_t>(rawEnd - start - 1);
    std::memcpy(next, at(start), (rawEnd - start) * pixelBytes);
    next += (rawEnd - start) * pixelBytes;
    start = rawEnd;
  }
  return static_cast<std::size_t>(next - out);
}

// Grows out to the worst case, packs in place, then trims to the bytes written. The resize may
// move the buffer, so `pixels` must not point into out.
void appendPacked(Bytes& out, const std::uint8_t* pixels, std::size_t count, std::size_t pixelBytes) {
  const std::size_t start = out.size();
  out.resize(start + count * (pixelBytes + 1));
  out.resize(start + packRle(pixels, count, pixelBytes, out.data() + start));
}

// pixelBytes must not be zero; trailing bytes that don't fill a pixel are dropped by the division.
Bytes packRle(const Bytes& pixels, std::size_t pixelBytes) {
  Bytes out;
  appendPacked(out, pixels.data(), pixels.size() / pixelBytes, pixelBytes);
  return out;
}

Bytes packByRule(const Bytes& rowBytes, std::size_t pixelBytes) {
  const std::size_t pixelCount = rowBytes.size() / pixelBytes;
  auto pixel = [&](std::size_t index) { return rowBytes.data() + index * pixelBytes; };
  auto same = [&](std::size_t left, std::size_t right) { return std::memcmp(pixel(left), pixel(right), pixelBytes) == 0; };
  Bytes out;
  auto putRaw = [&](std::size_t first, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
      const std::size_t packet = std::min<std::size_t>(128, count - done);
      appendRaw(out, static_cast<int>(packet), pixel(first + done), packet * pixelBytes);
      done += packet;
    }
  };
  // Unlike packRle, a run's leftover stays a run: 129 equal pixels become run packets of 128 and
  // 1.
  auto putRun = [&](std::size_t first, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
      const std::size_t packet = std::min<std::size_t>(128, count - done);
      appendRun(out, static_cast<int>(packet), pixel(first), pixelBytes);
      done += packet;
    }
  };
  std::size_t i = 0;
  while (i < pixelCount) {
    std::size_t end = i + 1;
    while (end < pixelCount && same(end - 1, end)) ++end;
    if (end - i >= 2) {
      putRun(i, end - i);
      i = end;
      continue;
    }
    // A raw stretch: up to the first pixel that starts a run, or the row's end.
    std::size_t stop = i + 1;
    while (stop < pixelCount && !(stop + 1 < pixelCount && same(stop, stop + 1))) ++stop;
    // The row ended outside a run, so A B C becomes raw A B, then raw C. If the last pixel stands
    // alone, the first call gets a count of zero and writes nothing.
    if (stop == pixelCount) {
      putRaw(i, pixelCount - 1 - i);
      putRaw(pixelCount - 1, 1);
    } else {
      putRaw(i, stop - i);
    }
    i = stop;
  }
  return out;
}

Bytes mixedPackets(int pixels, int pixelBytes, std::uint32_t seed, int longest, int runEvery) {
  Bytes out;
  int done = 0;
  for (int step = 0; done < pixels; ++step) {
    // Yields 1 to `longest`. With seed 1 and longest 5, the first steps give 3, 1 and 4 pixels.
    const int want = 1 + static_cast<int>((seed * 7u + static_cast<unsigned>(step) * 13u) % static_cast<unsigned>(longest));
    const int count = want > pixels - done ? pixels - done : want;
    // A run uses just the first pixel of these values; a raw packet uses them all.
    const Bytes values = patternBytes(static_cast<std::size_t>(count * pixelBytes), seed + static_cast<unsigned>(step));
    if (step % runEvery == 0) {
      appendRun(out, count, values.data(), static_cast<std::size_t>(pixelBytes));
    } else {
      appendRaw(out, count, values);
    }
    done += count;
  }
  return out;
}

// Reads a header only when the previous packet is used up, then hands out one pixel per call. A
// run's pixel is kept in runPixel, since its bytes are passed once, while raw pixels are copied
// straight from the stream.
bool RleReader::next(const std::uint8_t* data, std::size_t size, std::size_t n, Bytes& out) {
  if (remaining == 0) {
    if (pos >= size) return false;
    const std::uint8_t header = data[pos++];
    run = (header & 0x80) != 0;
    remaining = (header & 0x7F) + 1;
    if (run) {
      // pos can't exceed size here, so the subtraction doesn't wrap. `remaining` is already set
      // when this fails, which lets decodeRle tell a cut body from a stream that ended between
      // packets.
      if (size - pos < n || n > sizeof runPixel) return false;
      std::memcpy(runPixel, data + pos, n);
      pos += n;
    }
  }
  if (run) {
    out.insert(out.end(), runPixel, runPixel + n);
  } else {
    if (size - pos < n) return false;
    out.insert(out.end(), data + pos, data + pos + n);
    pos += n;
  }
  --remaining;
  return true;
}

// pos must be at a packet header. It is updated only on success, but pixels decoded before a
// failure stay in out.
bool decodeRle(const std::uint8_t* data, std::size_t size, std::size_t& pos, std::size_t pixels, std::size_t pixelBytes,
               Bytes& out, bool rowAligned, std::string* why) {
  RleReader reader;
  reader.pos = pos;
  for (std::size_t x = 0; x < pixels; ++x) {
    // Peeks at the next header without consuming it. With 10 pixels wanted, a packet of 3 at pixel
    // 8 would reach 11 and is refused; one of 2 ends exactly at the edge and passes.
    if (rowAligned && reader.remaining == 0 && reader.pos < size) {
      const std::size_t count = (data[reader.pos] & 0x7Fu) + 1;
      if (x + count > pixels) {
        if (why) *why = "packet of " + std::to_string(count) + " pixels at pixel " + std::to_string(x) + " crosses the row end";
        return false;
      }
    }
    if (!reader.next(data, size, pixelBytes, out)) {
      if (why) *why = reader.pos >= size && reader.remaining == 0 ? "packet stream ends after " + std::to_string(x) + " pixels"
                                                                : "packet body cut short";
      return false;
    }
  }
  // Without rowAligned the last packet may have pixels left. They are lost with the reader, and
  // for a raw packet pos then stands inside its body.
  pos = reader.pos;
  return true;
}

}  // namespace tgatest
