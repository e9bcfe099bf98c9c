#include "RlePackets.h"

#include <algorithm>
#include <cstring>

#include "TgaBuilder.h"

namespace tgatest {

void appendRun(Bytes& out, int count, const std::uint8_t* pixel, std::size_t pixelBytes) {
  out.push_back(static_cast<std::uint8_t>(0x80 | (count - 1)));
  out.insert(out.end(), pixel, pixel + pixelBytes);
}

void appendRaw(Bytes& out, int count, const std::uint8_t* pixelValues, std::size_t bytes) {
  out.push_back(static_cast<std::uint8_t>(count - 1));
  out.insert(out.end(), pixelValues, pixelValues + bytes);
}

namespace {

// Specialised for the common depths: the benchmark packs images of many
// megabytes with this before it measures anything.
bool samePixel(const std::uint8_t* a, const std::uint8_t* b, std::size_t e) {
  switch (e) {
    case 1: return a[0] == b[0];
    case 2: return a[0] == b[0] && a[1] == b[1];
    case 3: return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    default: return std::memcmp(a, b, e) == 0;
  }
}

}  // namespace

std::size_t packRle(const std::uint8_t* pixels, std::size_t n, std::size_t e, std::uint8_t* out) {
  std::uint8_t* o = out;
  auto at = [&](std::size_t i) { return pixels + i * e; };
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = 1;
    while (i + run < n && run < 128 && samePixel(at(i), at(i + run), e)) ++run;
    if (run >= 2) {
      *o++ = static_cast<std::uint8_t>(0x80 | (run - 1));
      std::memcpy(o, at(i), e);
      o += e;
      i += run;
      continue;
    }
    // A raw packet ends where a pair of equal pixels begins.
    std::size_t j = i + 1;
    while (j < n && j - i < 128 && !(j + 1 < n && samePixel(at(j), at(j + 1), e))) ++j;
    *o++ = static_cast<std::uint8_t>(j - i - 1);
    std::memcpy(o, at(i), (j - i) * e);
    o += (j - i) * e;
    i = j;
  }
  return static_cast<std::size_t>(o - out);
}

void appendPacked(Bytes& out, const std::uint8_t* pixels, std::size_t count, std::size_t pixelBytes) {
  const std::size_t start = out.size();
  out.resize(start + count * (pixelBytes + 1));
  out.resize(start + packRle(pixels, count, pixelBytes, out.data() + start));
}

Bytes packRle(const Bytes& pixels, std::size_t pixelBytes) {
  Bytes out;
  appendPacked(out, pixels.data(), pixels.size() / pixelBytes, pixelBytes);
  return out;
}

Bytes packByRule(const Bytes& rowBytes, std::size_t pixelBytes) {
  const std::size_t n = rowBytes.size() / pixelBytes;
  auto pixel = [&](std::size_t i) { return rowBytes.data() + i * pixelBytes; };
  auto same = [&](std::size_t a, std::size_t b) { return std::memcmp(pixel(a), pixel(b), pixelBytes) == 0; };
  Bytes out;
  auto putRaw = [&](std::size_t first, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
      const std::size_t k = std::min<std::size_t>(128, count - done);
      appendRaw(out, static_cast<int>(k), pixel(first + done), k * pixelBytes);
      done += k;
    }
  };
  auto putRun = [&](std::size_t first, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
      const std::size_t k = std::min<std::size_t>(128, count - done);
      appendRun(out, static_cast<int>(k), pixel(first), pixelBytes);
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

Bytes mixedPackets(int pixels, int pixelBytes, std::uint32_t seed, int longest, int runEvery) {
  Bytes out;
  int done = 0;
  for (int step = 0; done < pixels; ++step) {
    const int want = 1 + static_cast<int>((seed * 7u + static_cast<unsigned>(step) * 13u) % static_cast<unsigned>(longest));
    const int count = want > pixels - done ? pixels - done : want;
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

bool RleReader::next(const std::uint8_t* data, std::size_t size, std::size_t n, Bytes& out) {
  if (remaining == 0) {
    if (pos >= size) return false;
    const std::uint8_t header = data[pos++];
    run = (header & 0x80) != 0;
    remaining = (header & 0x7F) + 1;
    if (run) {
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

bool decodeRle(const std::uint8_t* data, std::size_t size, std::size_t& pos, std::size_t pixels, std::size_t pixelBytes,
               Bytes& out, bool rowAligned, std::string* why) {
  RleReader reader;
  reader.pos = pos;
  for (std::size_t x = 0; x < pixels; ++x) {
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
  pos = reader.pos;
  return true;
}

}  // namespace tgatest
