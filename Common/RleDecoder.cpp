#include "RleDecoder.h"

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

// The decoding loop with the pixel size E as a constant: a run's per-pixel
// memCopy then takes its count in an immediate, and the loop's state stays
// in registers across the calls.
template <std::uint32_t E>
std::int32_t decodePixels(RleDecoder& decoder, std::int32_t file, std::uint8_t* destination,
                          std::uint32_t pixelCount) {
  std::uint32_t owed = pixelCount;
  std::uint8_t* out = destination;
  while (owed > 0) {
    // Refill at every pass, also with a packet under way. A run under way
    // needs no byte, so an empty result is an error only where a byte is taken.
    if (decoder.readPosition >= decoder.windowLength) static_cast<void>(refill(decoder, file));

    if (decoder.remaining == 0) {
      // A header and run value wholly inside the window are taken in place;
      // otherwise byte by byte, as the value may straddle a refill.
      const std::uint32_t position = decoder.readPosition;
      if (position + 1 + E <= decoder.windowLength) {
        const std::uint8_t header = decoder.window[position];
        decoder.runFlag = header & 0x80;
        decoder.remaining = (header & 0x7Fu) + 1;
        decoder.readPosition = position + 1;
        if (decoder.runFlag != 0) {
          for (std::uint32_t i = 0; i < E; ++i) decoder.runPixel[i] = decoder.window[position + 1 + i];
          decoder.readPosition = position + 1 + E;
        }
      } else {
        std::uint8_t header = 0;
        if (!takeByte(decoder, file, header)) return ResultReadFailed;
        decoder.runFlag = header & 0x80;
        decoder.remaining = (header & 0x7Fu) + 1;
        if (decoder.runFlag != 0) {
          for (std::uint32_t i = 0; i < E; ++i) {
            if (!takeByte(decoder, file, decoder.runPixel[i])) {
              decoder.remaining = 0;
              return ResultReadFailed;
            }
          }
        }
      }
    }

    const std::uint32_t pixels = decoder.remaining < owed ? decoder.remaining : owed;
    decoder.remaining -= pixels;
    owed -= pixels;

    if (decoder.runFlag != 0) {
      const std::uint8_t* const value = decoder.runPixel;
      for (std::uint8_t* const end = out + static_cast<std::size_t>(pixels) * E; out != end; out += E) {
        memCopy(out, value, E);
      }
      continue;
    }

    // Raw packet: one copy per stretch of the window that its bytes occupy.
    std::uint32_t bytes = pixels * E;
    for (;;) {
      const std::uint32_t held =
          decoder.readPosition < decoder.windowLength ? decoder.windowLength - decoder.readPosition : 0;
      if (bytes <= held) break;
      if (held > 0) {
        memCopy(out, decoder.window + decoder.readPosition, held);
        out += held;
        bytes -= held;
        decoder.readPosition += held;
      }
      if (!refill(decoder, file)) return ResultReadFailed;
    }
    memCopy(out, decoder.window + decoder.readPosition, bytes);
    out += bytes;
    decoder.readPosition += bytes;
  }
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
