// SPDX-License-Identifier: MIT
#include "RleDecoder.h"

#include <bit>
#include <cstring>

#include "Kernel.h"

namespace tga {

namespace {

constexpr std::uint32_t kMinRequestedWindow = 2048;

// One fileRead of capacity bytes from the file's current position. Only the
// bytes it brought count as window contents, so nothing left over from an
// earlier fill is ever taken for packet data. False when it brought nothing.
bool refill(RleDecoder& decoder, std::int32_t file) {
  const std::int32_t brought = fileRead(file, decoder.window, decoder.capacity);
  decoder.readPosition = 0;
  decoder.windowLength = brought > 0 ? static_cast<std::uint32_t>(brought) : 0;
  return decoder.windowLength != 0;
}

bool takeByte(RleDecoder& decoder, std::int32_t file, std::uint8_t& byte) {
  if (decoder.readPosition >= decoder.windowLength && !refill(decoder, file)) return false;
  byte = decoder.window[decoder.readPosition++];
  return true;
}

}  // namespace

std::int32_t initRleDecoder(RleDecoder& decoder, std::uint32_t requestedSize, std::int32_t pixelSize) {
  std::uint32_t size = requestedSize;
  if (size > kMaxDecoderWindow) size = kMaxDecoderWindow;
  if (size < kMinRequestedWindow) size = kMinRequestedWindow;

  decoder.capacity = size;
  decoder.window = static_cast<std::uint8_t*>(allocate(decoder.capacity, 1));
  // Short of memory: settle for a smaller window rather than fail the load.
  while (decoder.window == nullptr && decoder.capacity >= kMinDecoderWindow) {
    decoder.capacity /= 2;
    decoder.window = static_cast<std::uint8_t*>(allocate(decoder.capacity, 1));
  }
  if (decoder.capacity < kMinDecoderWindow) {
    if (decoder.window != nullptr) release(decoder.window);
    decoder.window = nullptr;
    decoder.runFlag = -1;  // nothing to release
    return ResultNoMemory;
  }

  decoder.windowLength = decoder.capacity;
  decoder.readPosition = decoder.capacity + 1;  // empty: the first byte taken fills the window
  decoder.pixelSize = pixelSize;
  decoder.remaining = 0;
  decoder.runFlag = 0;
  for (auto& byte : decoder.runPixel) byte = 0;
  return 0;
}

namespace {

// The 24 bytes of a run's value repeated, as three 8-byte words in memory order.
template <std::uint32_t PixelBytes>
inline void runPattern(const std::uint8_t* value, std::uint64_t (&words)[3]) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t v = 0;
    for (std::uint32_t i = 0; i < PixelBytes; ++i) v |= static_cast<std::uint64_t>(value[i]) << (8 * i);
    if constexpr (PixelBytes == 3) {
      words[0] = v | v << 24 | v << 48;
      words[1] = v >> 16 | v << 8 | v << 32 | v << 56;
      words[2] = v >> 8 | v << 16 | v << 40;
    } else {
      constexpr std::uint64_t spread = PixelBytes == 1 ? 0x0101010101010101ull
                                       : PixelBytes == 2 ? 0x0001000100010001ull
                                                         : 0x0000000100000001ull;
      words[0] = words[1] = words[2] = v * spread;
    }
  } else {
    std::uint8_t pattern[24];
    for (std::uint32_t i = 0; i < 24; ++i) pattern[i] = value[i % PixelBytes];
    std::memcpy(words, pattern, sizeof words);
  }
}

// A run's pixels are stored here, in place: the value is 1 to 4 bytes, and a
// kernel call per pixel (or per doubling of the span) would cost more than
// the stores. The value is read once into registers (the window and the
// destination could overlap as far as the compiler knows), then stored in
// 8-byte words: for 1, 2 and 4 bytes one repeated word, whose last store may
// overlap the one before as the pattern's period divides 8; for 3 bytes
// three words per 24 bytes and whole pixels after them.
template <std::uint32_t PixelBytes>
inline void fillRun(std::uint8_t* out, const std::uint8_t* value, std::uint32_t pixels) {
  const std::uint32_t bytes = pixels * PixelBytes;
  std::uint64_t words[3];
  runPattern<PixelBytes>(value, words);
  std::uint8_t* const end = out + bytes;
  if constexpr (PixelBytes != 3) {
    if (bytes >= 8) {
      for (; out + 8 <= end; out += 8) std::memcpy(out, &words[0], 8);
      if (out != end) std::memcpy(end - 8, &words[0], 8);
    } else if (bytes >= 4) {
      std::memcpy(out, &words[0], 4);
      std::memcpy(end - 4, &words[0], 4);
    } else {
      std::memcpy(out, &words[0], PixelBytes);
      if (bytes > PixelBytes) std::memcpy(end - PixelBytes, &words[0], PixelBytes);
      if constexpr (PixelBytes == 1) out[1 % bytes] = static_cast<std::uint8_t>(words[0]);
    }
  } else {
    for (; out + 24 <= end; out += 24) {
      std::memcpy(out, &words[0], 8);
      std::memcpy(out + 8, &words[1], 8);
      std::memcpy(out + 16, &words[2], 8);
    }
    std::uint8_t pixel[8];
    std::memcpy(pixel, &words[0], 8);
    for (; out != end; out += 3) {
      out[0] = pixel[0];
      out[1] = pixel[1];
      out[2] = pixel[2];
    }
  }
}

// Packet data of 1 to 16 bytes (a raw packet of a few pixels, or what is left
// of one at a window edge) is moved here, in place: a kernel call would cost
// more than the bytes. Two loads that overlap in the middle cover any count
// from one width to twice it, with every byte loaded before any is stored.
inline void moveShort(std::uint8_t* to, const std::uint8_t* from, std::uint32_t count) {
  if (count >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else {
    // 1 to 3 bytes: the first, middle and last cover them.
    const std::uint8_t a = from[0], b = from[count >> 1], c = from[count - 1];
    to[0] = a;
    to[count >> 1] = b;
    to[count - 1] = c;
  }
}

constexpr std::uint32_t kInPlaceBytes = 16;

// Longer stretches go through memCopy, as every block move of the module does.
inline void movePacketData(std::uint8_t* to, const std::uint8_t* from, std::uint32_t count) {
  if (count <= kInPlaceBytes) {
    moveShort(to, from, count);
  } else {
    memCopy(to, from, count);
  }
}

// The decoding loop with the pixel size as a constant, so that a run's
// stores take no loop over the value's bytes. The window position and the
// packet state live in locals, written back to the decoder only where a
// refill needs them and on return: the decoder is reachable by the kernel
// calls, so fields would be stored and reloaded around every one of them.
template <std::uint32_t E>
std::int32_t decodePixels(RleDecoder& decoder, std::int32_t file, std::uint8_t* destination,
                          std::uint32_t pixelCount) {
  const std::uint8_t* const window = decoder.window;
  std::uint32_t position = decoder.readPosition;
  std::uint32_t length = decoder.windowLength;
  std::uint32_t remaining = decoder.remaining;
  std::int32_t runFlag = decoder.runFlag;
  const auto store = [&] {
    decoder.readPosition = position;
    decoder.windowLength = length;
    decoder.remaining = remaining;
    decoder.runFlag = runFlag;
  };
  const auto refillHere = [&] {
    const bool brought = refill(decoder, file);
    position = decoder.readPosition;
    length = decoder.windowLength;
    return brought;
  };
  const auto takeHere = [&](std::uint8_t& byte) {
    decoder.readPosition = position;
    decoder.windowLength = length;
    const bool taken = takeByte(decoder, file, byte);
    position = decoder.readPosition;
    length = decoder.windowLength;
    return taken;
  };

  std::uint32_t owed = pixelCount;
  std::uint8_t* out = destination;
  while (owed > 0) {
    // Whole packets that lie inside the window and that the row still wants
    // whole: the passes below would make the same calls for them, with
    // every refill test false, but keep more state live across each call.
    while (remaining == 0 && position + 1 + 128 * E <= length) {
      const std::uint8_t header = window[position];
      const std::uint32_t pixels = (header & 0x7Fu) + 1;
      if (pixels > owed) break;
      ++position;
      owed -= pixels;
      runFlag = header & 0x80;
      const std::uint32_t bytes = pixels * E;
      if (bytes <= 16 && owed * E >= 16 - bytes) {
        // A packet of up to 16 bytes with 16 bytes of the row still ahead:
        // both readings of the bytes after the header (a run's value
        // repeated, or the raw data) are made and one is kept, and all 16
        // bytes are stored, the ones past the packet to be overwritten by
        // the packets after it. No branch on the packet's kind, which no
        // order of the data predicts.
        std::uint64_t pattern[3];
        runPattern<E>(window + position, pattern);
        std::uint64_t raw[2];
        std::memcpy(raw, window + position, 16);
        const std::uint64_t keepRun = 0 - static_cast<std::uint64_t>(header >> 7);
        const std::uint64_t word0 = (pattern[0] & keepRun) | (raw[0] & ~keepRun);
        const std::uint64_t word1 = (pattern[1] & keepRun) | (raw[1] & ~keepRun);
        std::memcpy(out, &word0, 8);
        std::memcpy(out + 8, &word1, 8);
        out += bytes;
        position += bytes + ((E - bytes) & static_cast<std::uint32_t>(keepRun));
        continue;
      }
      if (runFlag != 0) {
        // The packet ends in this call, so its value need not outlive it.
        fillRun<E>(out, window + position, pixels);
        out += static_cast<std::size_t>(pixels) * E;
        position += E;
      } else if (pixels == 1) {
        // A raw packet of one pixel is one pixel value, moved in place as a run's is.
        for (std::uint32_t i = 0; i < E; ++i) out[i] = window[position + i];
        out += E;
        position += E;
      } else {
        movePacketData(out, window + position, pixels * E);
        out += pixels * E;
        position += pixels * E;
      }
    }
    if (owed == 0) break;

    // Refill at every pass, also with a packet under way. A run under way
    // needs no byte, so an empty result is an error only where a byte is taken.
    if (position >= length) static_cast<void>(refillHere());

    if (remaining == 0) {
      // A header and run value wholly inside the window are taken in place;
      // otherwise byte by byte, as the value may straddle a refill.
      if (position + 1 + E <= length) {
        const std::uint8_t header = window[position];
        runFlag = header & 0x80;
        remaining = (header & 0x7Fu) + 1;
        ++position;
        if (runFlag != 0) {
          for (std::uint32_t i = 0; i < E; ++i) decoder.runPixel[i] = window[position + i];
          position += E;
        }
      } else {
        std::uint8_t header = 0;
        if (!takeHere(header)) {
          store();
          return ResultReadFailed;
        }
        runFlag = header & 0x80;
        remaining = (header & 0x7Fu) + 1;
        if (runFlag != 0) {
          for (std::uint32_t i = 0; i < E; ++i) {
            if (!takeHere(decoder.runPixel[i])) {
              remaining = 0;
              store();
              return ResultReadFailed;
            }
          }
        }
      }
    }

    const std::uint32_t pixels = remaining < owed ? remaining : owed;
    remaining -= pixels;
    owed -= pixels;

    if (runFlag != 0) {
      fillRun<E>(out, decoder.runPixel, pixels);
      out += static_cast<std::size_t>(pixels) * E;
      continue;
    }

    // Raw packet: one move per stretch of the window that its bytes occupy.
    std::uint32_t bytes = pixels * E;
    for (;;) {
      const std::uint32_t held = position < length ? length - position : 0;
      if (bytes <= held) break;
      if (held > 0) {
        movePacketData(out, window + position, held);
        out += held;
        bytes -= held;
        position += held;
      }
      if (!refillHere()) {
        store();
        return ResultReadFailed;
      }
    }
    if (bytes != 0) movePacketData(out, window + position, bytes);
    out += bytes;
    position += bytes;
  }
  store();
  return 0;
}

}  // namespace

std::int32_t decodeRlePixels(RleDecoder& decoder, std::int32_t file, std::uint8_t* destination,
                             std::uint32_t pixelCount) {
  switch (decoder.pixelSize) {
    case 1: return decodePixels<1>(decoder, file, destination, pixelCount);
    case 2: return decodePixels<2>(decoder, file, destination, pixelCount);
    case 3: return decodePixels<3>(decoder, file, destination, pixelCount);
    default: return decodePixels<4>(decoder, file, destination, pixelCount);
  }
}

void releaseRleDecoder(RleDecoder& decoder) {
  if (decoder.runFlag != -1) release(decoder.window);
  decoder.window = nullptr;
  decoder.runFlag = -1;
}

}  // namespace tga
