// SPDX-License-Identifier: MIT
#include "LoadDriver.h"

#include "ColorMap.h"
#include "HeaderFacts.h"
#include "Kernel.h"
#include "RleDecoder.h"
#include "RowReader.h"
#include "TgaHeader.h"

namespace tga {

namespace {

constexpr std::int32_t kOpenReadOnly = ORAVIK_OPEN_READ_ONLY;
constexpr std::int32_t kPermissionRead = ORAVIK_PERMISSION_READ;

constexpr bool isDestinationDepth(std::int32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Rows [start, end) in the order the file stores them.
struct FileRows {
  std::int32_t start;
  std::int32_t end;
};

// The file rows that hold the image rows [firstRow, firstRow + rowCount) that
// lie inside the image: a request reaching past either edge is cut to the
// image, so no byte outside the pixel data is ever handed over as a row.
// Formed in 64 bits, so no sum of host values can overflow.
FileRows requestedFileRows(std::int32_t height, std::int32_t orientation, std::int32_t firstRow,
                           std::int32_t rowCount) {
  const std::int64_t wantedEnd = static_cast<std::int64_t>(firstRow) + rowCount;
  const std::int64_t top = firstRow > 0 ? firstRow : 0;                 // first image row, from the top
  const std::int64_t bottom = wantedEnd < height ? wantedEnd : height;  // one past the last
  if (top >= bottom) return {0, 0};
  // A bottom-up file stores the bottom row first: image row i is file row height - 1 - i.
  if (orientation == OrientationTopDown) return {static_cast<std::int32_t>(top), static_cast<std::int32_t>(bottom)};
  return {static_cast<std::int32_t>(height - bottom), static_cast<std::int32_t>(height - top)};
}

// Reverses the order of the pixels of a row in place, each pixel of
// pixelBytes bytes kept whole: a right-to-left file's row becomes left to right.
// The pixel size is fixed at compile time for the depths hosts read, so that
// each swap is a few register moves rather than a byte loop.
template <std::int32_t PixelBytes>
void reversePixelsOf(std::uint8_t* row, std::int32_t pixelCount) {
  std::uint8_t* left = row;
  std::uint8_t* right = row + static_cast<std::int64_t>(pixelCount - 1) * PixelBytes;
  for (; left < right; left += PixelBytes, right -= PixelBytes) {
    // Both pixels are read before either is written, so the compiler may move each whole.
    std::uint8_t leftPixel[PixelBytes];
    std::uint8_t rightPixel[PixelBytes];
    for (std::int32_t i = 0; i < PixelBytes; ++i) leftPixel[i] = left[i];
    for (std::int32_t i = 0; i < PixelBytes; ++i) rightPixel[i] = right[i];
    for (std::int32_t i = 0; i < PixelBytes; ++i) left[i] = rightPixel[i];
    for (std::int32_t i = 0; i < PixelBytes; ++i) right[i] = leftPixel[i];
  }
}

// Any other size: uncompressed depths above 32 bits.
void reverseWidePixels(std::uint8_t* row, std::int32_t pixelCount, std::int32_t pixelBytes) {
  std::uint8_t* left = row;
  std::uint8_t* right = row + static_cast<std::int64_t>(pixelCount - 1) * pixelBytes;
  for (; left < right; left += pixelBytes, right -= pixelBytes) {
    for (std::int32_t i = 0; i < pixelBytes; ++i) {
      const std::uint8_t byte = left[i];
      left[i] = right[i];
      right[i] = byte;
    }
  }
}

void reversePixels(std::uint8_t* row, std::int32_t pixelCount, std::int32_t pixelBytes) {
  if (pixelCount < 2 || pixelBytes < 1) return;
  switch (pixelBytes) {
    case 1: return reversePixelsOf<1>(row, pixelCount);
    case 2: return reversePixelsOf<2>(row, pixelCount);
    case 3: return reversePixelsOf<3>(row, pixelCount);
    case 4: return reversePixelsOf<4>(row, pixelCount);
    default: return reverseWidePixels(row, pixelCount, pixelBytes);
  }
}

// Rows start..end-1 to the host, each decoded or read into rowBuffer first
// and, for a right-to-left file, turned left to right. The result is
// ResultSuccess, ResultReadFailed for a row cut short (not handed over), or
// the callback's stopping result.
template <typename ReadRow>
std::int32_t deliverRows(const LoadRequest& request, const HeaderFacts& facts, FileRows rows,
                         std::uint8_t* rowBuffer, ReadRow readRow) {
  std::int32_t delivered = 0;
  for (std::int32_t fileRow = rows.start; fileRow < rows.end; ++fileRow) {
    if (!readRow()) return ResultReadFailed;
    if (facts.rightToLeft) reversePixels(rowBuffer, facts.width, facts.bytesPerPixel);
    std::int32_t flags = RowFlagAlways;
    if (fileRow == rows.start) flags |= RowFlagFirst;
    if (fileRow == rows.end - 1) flags |= RowFlagLast;
    if (!facts.compressed) flags |= RowFlagUncompressed;
    const std::int32_t result = request.rowCallback(request.callbackContext, request.bitmap, rowBuffer, flags,
                                                    delivered, 1, request.callbackUserData);
    if (result != ResultSuccess) return result;
    ++delivered;
  }
  return ResultSuccess;
}

std::int32_t loadOpenFile(const LoadRequest& request, std::int32_t file) {
  BitmapDescriptor& bitmap = *request.bitmap;

  TgaHeader header;
  if (fileRead(file, &header, sizeof header) != kHeaderBytes) return ResultReadFailed;
  if (validateTgaHeader(header) != ResultSuccess) return ResultBadFormat;
  const HeaderFacts facts = describeHeader(header);
  const bool compressed = facts.compressed;
  // The decoder holds a pixel value of 1 to 4 bytes; refuse any other before
  // anything is allocated.
  if (compressed && (facts.bitsPerPixel == 0 || facts.bitsPerPixel > 32)) return ResultBadFormat;

  std::uint8_t imageId[256];  // up to 255 bytes and a terminating zero; nothing reads it
  if (facts.idLength != 0 && fileRead(file, imageId, static_cast<std::uint32_t>(facts.idLength)) != facts.idLength) {
    return ResultReadFailed;
  }
  imageId[facts.idLength] = 0;

  if (readColorMap(file, facts, bitmap) != ResultSuccess) return ResultBadFormat;

  const std::int32_t width = facts.width;
  const std::int32_t height = facts.height;
  const std::int32_t fileRowBytes = width * facts.bytesPerPixel;  // at most 65535 x 32

  static_cast<void>(fileSeek(file, facts.pixelDataOffset, ORAVIK_SEEK_START));
  bitmap.orientation = orientationCode(facts);
  bitmap.colorOrder = colorOrderCode(facts);

  // Room for the wider and deeper of the file's row and the bitmap's row. The
  // bitmap's width is the host's and may be anything, hence 64 bits; a size
  // memAlloc cannot take is out of memory, never a wrapped small buffer.
  const std::int64_t bufferWidth = bitmap.width > width ? bitmap.width : width;
  const std::int64_t bufferDepth = bitmap.bitsPerPixel > facts.bitsPerPixel ? bitmap.bitsPerPixel : facts.bitsPerPixel;
  Block rowBuffer(allocateBytes(static_cast<std::uint64_t>((bufferWidth + 4) * ((bufferDepth + 7) / 8))));
  if (!rowBuffer) return ResultNoMemory;

  std::int32_t result = ResultSuccess;
  if (compressed) {
    RleDecoder decoder{};
    if (initRleDecoder(decoder, static_cast<std::uint32_t>(request.bufferSize), facts.bytesPerPixel) < 0) {
      rowBuffer.reset();
      return ResultNoMemory;
    }
    // Packets are not tied to rows: every row is decoded, from the first.
    result = deliverRows(request, facts, {0, height}, rowBuffer.bytes(), [&] {
      return decodeRlePixels(decoder, file, rowBuffer.bytes(), static_cast<std::uint32_t>(width)) == 0;
    });
    releaseRleDecoder(decoder);
  } else {
    Block windowBytes(allocate(static_cast<std::uint32_t>(request.bufferSize), 1));
    if (!windowBytes) {
      rowBuffer.reset();
      return ResultNoMemory;
    }
    RowWindow window;
    window.bytes = windowBytes.bytes();
    window.length = request.bufferSize;
    // Past the length, so that the first request refills.
    window.readPosition = request.bufferSize < 0x7FFFFFFF ? request.bufferSize + 1 : request.bufferSize;

    const FileRows rows = requestedFileRows(height, bitmap.orientation, request.firstRow, request.rowCount);
    if (rows.start != 0) {
      static_cast<void>(fileSeek(file, static_cast<std::int64_t>(rows.start) * fileRowBytes, ORAVIK_SEEK_CURRENT));
    }
    const auto rowBytes = static_cast<std::uint32_t>(fileRowBytes);
    result = deliverRows(request, facts, rows, rowBuffer.bytes(), [&] {
      return readRowBytes(file, rowBuffer.bytes(), rowBytes, window.bytes, window.length, window.readPosition) ==
             rowBytes;
    });
    windowBytes.reset();
  }
  rowBuffer.reset();
  return result;
}

}  // namespace

std::int32_t loadTgaFile(const LoadRequest& request) {
  if (!isDestinationDepth(request.bitmap->bitsPerPixel)) return ResultBadBitsPerPixel;
  if (request.fileName == nullptr) return ResultNoFileName;
  File file(fileOpen(request.fileName, kOpenReadOnly, kPermissionRead));
  if (!file.isOpen()) return ResultOpenFailed;
  const std::int32_t result = loadOpenFile(request, file.handle());
  file.close();
  return result;
}

}  // namespace tga
