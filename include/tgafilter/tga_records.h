// SPDX-License-Identifier: MIT
/**
 * @file tga_records.h
 * @brief The records, callbacks, result codes and code values that cross
 *        between an imaging host, the tgafilter module and the kernel library.
 *
 * The entry points that take these records are declared in tga_filter.h, the
 * kernel services that work on them in kernel_services.h; both include this
 * header, and code that needs only the records includes it alone.
 *
 * Ownership: every record, bitmap, palette and buffer named here belongs to
 * the host. The module touches a record only during the call that hands it
 * over and keeps no pointer to it afterwards. Its own buffers it takes from
 * the kernel's memAlloc and gives back with memFree before the call returns,
 * on every path; a host never frees anything of the module's.
 *
 * Layout: members lie in the order given, with natural alignment, and
 * plugin/AbiLayout.cpp pins each offset and size for 32-bit and 64-bit
 * targets. Members marked "host side" are never read or written by the
 * module; they are there for the host and its kernel library.
 *
 * Pixel bytes: rows cross in both directions exactly as a TGA file stores
 * them, with no conversion. Pixels of 8 bits are a palette index
 * (color-mapped files) or a gray level. 16-bit pixels are little-endian
 * 16-bit words (low byte first): blue in bits 0 to 4, green in 5 to 9, red in
 * 10 to 14 and the attribute (alpha) bit in 15; in a gray file (image type 3
 * or 11) they are a gray byte followed by an alpha byte. 24-bit pixels are
 * blue, green, red; 32-bit pixels blue, green, red, alpha, one byte each.
 *
 * Threads: the module keeps no state between calls and none shared between
 * calls, and the kernel's bookkeeping is under locks, so the entry points may
 * run on several threads at once, each call with its own records and its own
 * files. Callbacks run on the thread that made the call, before it returns.
 *
 * This header compiles as C (C11) and as C++.
 */
#ifndef TGA_RECORDS_H
#define TGA_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
/* char16_t is a keyword in C++. */
#else
#include <uchar.h>
#endif

/** One calling convention for everything that crosses the boundary: cdecl. */
#if defined(_WIN32)
#define TGAFLT_CALL __cdecl
#else
#define TGAFLT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** @name Result codes */
/** @{ */

/** What every entry point returns: one of these, or the unchanged result of a
 *  host callback that stopped the operation. */
enum TgaResult {
  ResultSuccess = 1,          /**< the operation completed */
  ResultNotRecognized = 0,    /**< fltInfo: fewer than 18 bytes, or a depth other than 8/16/24/32 */
  ResultNoMemory = -1,        /**< a buffer cannot be allocated */
  ResultWriteFailed = -5,     /**< fltSave: a write of the header, color map or a row fell short,
                                   or closing the file reported an error */
  ResultReadFailed = -7,      /**< fltLoad: the header, image ID or pixel data ends early */
  ResultNoFileName = -8,      /**< fltLoad: fileName is null */
  ResultBadFormat = -9,       /**< the header or the color map is not acceptable (a color map cut
                                   short included); fltSave: the
                                   output descriptor does not describe the file, or the source
                                   bitmap's height is negative */
  ResultOpenFailed = -10,     /**< fltLoad: the file cannot be opened */
  ResultBadImageType = -12,   /**< kept for its value; never returned */
  ResultNullArgument = -13,   /**< the request pointer is null, or a member the call needs is:
                                   fltInfo's fileInfo, fltLoad's bitmap or rowCallback, fltSave's
                                   bitmap or any of its three callbacks; checked before anything
                                   else, so no file is opened and no callback called. Also
                                   fltSave: beginSaveCallback left a pointer it must supply null */
  ResultCreateFailed = -14,   /**< fltSave: the file cannot be created */
  ResultBadBitsPerPixel = -27 /**< unsupported destination (load) or target (save) depth; checked
                                   before the file is opened */
};
/** @} */

/** @name Code values carried in the records */
/** @{ */

/** FileInfo::format and SaveRequest::format. */
enum TgaFormat {
  FormatTga = 4,     /**< uncompressed: image types 1, 2 and 3 */
  FormatTgaRle = 262 /**< run-length encoded: image types 9, 10 and 11 */
};

/** FileInfo::orientation and BitmapDescriptor::orientation: which image row
 *  a file, or a bitmap, holds first. */
enum TgaOrientation {
  OrientationTopDown = 1, /**< row 0 is the top row */
  OrientationBottomUp = 4 /**< row 0 is the bottom row */
};

/** FileInfo::colorOrder and BitmapDescriptor::colorOrder. */
enum TgaColorOrder {
  ColorOrderPalette = 0, /**< the file has a color map and 8 bits per pixel or fewer: the pixels
                              index the palette that the load stores */
  ColorOrderDirect = 1   /**< every other file: the pixels are the colors or gray levels */
};

/** Bits of FileInfo::flags, SaveRequest::flags and a row callback's flags. */
enum TgaFlag {
  InfoFlagSixteenBit = 0x800,  /**< FileInfo::flags: the file has 16 bits per pixel */
  SaveFlagAbove8Bits = 0x1000, /**< SaveRequest::flags: added when the target depth exceeds 8 */

  RowFlagAlways = 3,        /**< bits 0 and 1: present on every row */
  RowFlagFirst = 4,         /**< the first row this fltLoad call delivers */
  RowFlagLast = 8,          /**< the last row this fltLoad call delivers */
  RowFlagUncompressed = 32  /**< the file is not RLE-compressed */
};
/** @} */

/** @name Records */
/** @{ */

/** One palette color. */
typedef struct PaletteEntry {
  uint8_t blue;     /**< 0 to 255 */
  uint8_t green;    /**< 0 to 255 */
  uint8_t red;      /**< 0 to 255 */
  uint8_t reserved; /**< a load: the alpha byte of a 32-bit color map entry, 0 otherwise; a save
                         ignores it */
} PaletteEntry;

/** One of the host's bitmaps: the load destination, the save source, and the
 *  shape of the output descriptor that a BeginSaveCallback supplies.
 *
 *  A load reads bitsPerPixel and width and writes colorCount, orientation and
 *  colorOrder; it stores the palette through the kernel's bitmapSetPalette,
 *  which fills paletteCount and palette. It never reads or writes height or
 *  hostData. A save reads the source's height, width and orientation, and the
 *  output descriptor's width, height and bitsPerPixel. */
typedef struct BitmapDescriptor {
  int32_t width;        /**< pixels. Load: with the file's width, sizes the row buffer (the rows
                             delivered are always the file's width). Save, output descriptor:
                             the width the header declares, 0 to 65535 */
  int32_t height;       /**< pixels. Save: the source's height is the number of rows fetched (a
                             negative one is ResultBadFormat); the output descriptor's must equal it */
  int32_t bitsPerPixel; /**< load: must be 1, 4, 8, 16, 24 or 32 (ResultBadBitsPerPixel otherwise);
                             with the file's depth, sizes the row buffer. Save, output descriptor:
                             must equal SaveRequest::bitsPerPixel */
  int32_t colorCount;   /**< load: written with the palette entries in use: color map first index
                             plus length for a file that has its color map read, 256 for a gray
                             file, the color map length otherwise; at most 256 */
  int32_t orientation;  /**< load: written from the file (TgaOrientation). Save, source: with
                             OrientationBottomUp rows 0, 1, ... are fetched, with any other value
                             rows height - 1, height - 2, ...: the bottom row goes first */
  int32_t colorOrder;   /**< load: written from the file (TgaColorOrder) */
  int32_t paletteCount;      /**< host side: entries that bitmapSetPalette stored */
  PaletteEntry palette[256]; /**< host side: filled by the kernel's bitmapSetPalette, which a load
                                  calls for files of 8 bits per pixel or fewer: the color map's
                                  entries at their index (15- and 16-bit entries widened to 8 bits
                                  per color with the low bits clear), or a gray ramp */
  void* hostData;            /**< host side */
} BitmapDescriptor;

/** The record a BeginSaveCallback supplies as palette source: the module
 *  reads blue, green and red of all 256 entries, and only for 8-bit saves,
 *  which write all 256 as a 24-bit color map. */
typedef struct PaletteSource {
  int32_t size;              /**< host side */
  int32_t colorCount;        /**< host side */
  PaletteEntry entries[256]; /**< the colors of pixel values 0 to 255 */
} PaletteSource;

/** Filled by fltInfo. A query that fails writes none of these members, and a
 *  successful one writes all of them but compressionName and flags, which it
 *  changes only as said below: clear the record first. */
typedef struct FileInfo {
  int32_t format;       /**< FormatTga or FormatTgaRle */
  int32_t width;        /**< 0 to 65535 */
  int32_t height;       /**< 0 to 65535 */
  int32_t bitsPerPixel; /**< 8, 16, 24 or 32 */
  int32_t imageBytes;   /**< what the image takes in memory at bitsPerPixel, each row padded to a
                             multiple of 4 bytes, times height; 2147483647 when it does not fit */
  char16_t compressionName[20]; /**< u"Run Length", zero-terminated, for RLE files; untouched otherwise */
  int32_t orientation;  /**< TgaOrientation: top-down when the file's first stored row is the top
                             row (descriptor bit 5 alone decides) */
  int32_t colorOrder;   /**< TgaColorOrder */
  uint32_t flags;       /**< InfoFlagSixteenBit is added for 16-bit files; no other bit changes */
} FileInfo;

/** The argument of fltInfo. */
typedef struct InfoRequest {
  int32_t fileHandle; /**< a file the host opened with the kernel's fileOpen: opening it read-only
                           (ORAVIK_OPEN_READ_ONLY; the permission argument then does not matter)
                           is enough. The module seeks it to offset 0 and reads the 18 header
                           bytes; it never writes or closes it, and leaves the position after
                           what it read */
  FileInfo* fileInfo; /**< filled on success; null gives ResultNullArgument */
} InfoRequest;

/** Receives one row per call during fltLoad.
 *
 *  @p row holds the file's width times bytes per pixel of pixel data exactly
 *  as stored (see the file's description of pixel bytes), pixels left to
 *  right: a file stored right to left has each row's pixels reversed, each
 *  pixel kept whole. The buffer is the module's and is valid only during the
 *  call; the host copies what it keeps.
 *
 *  Rows come in the order the file stores them: top row first when the
 *  bitmap's orientation (written before the first row) is OrientationTopDown,
 *  bottom row first when it is OrientationBottomUp. @p rowIndex counts the
 *  rows this call of fltLoad has delivered, from 0, whatever LoadRequest::firstRow
 *  says; @p flags holds RowFlagAlways and, as they apply, RowFlagFirst,
 *  RowFlagLast and RowFlagUncompressed. @p lineCount is always 1.
 *
 *  Return ResultSuccess to receive the next row; any other value stops the
 *  load at once and becomes fltLoad's result. */
typedef int32_t(TGAFLT_CALL* RowCallback)(void* callbackContext, BitmapDescriptor* bitmap,
                                          uint8_t* row, int32_t flags, int32_t rowIndex,
                                          int32_t lineCount, void* callbackUserData);

/** The argument of fltLoad. */
typedef struct LoadRequest {
  const char* fileName;        /**< zero-terminated UTF-8 path, opened read-only; null gives
                                    ResultNoFileName */
  BitmapDescriptor* bitmap;    /**< the destination (see BitmapDescriptor for what is read and written) */
  RowCallback rowCallback;     /**< receives the rows */
  void* callbackUserData;      /**< last argument of rowCallback */
  int32_t bufferSize;          /**< uncompressed files: the bytes the module reads from the file at a
                                    time; give 1 or more (0 fails a file that has pixels with
                                    ResultReadFailed; a negative value is not supported). RLE files:
                                    clamped to 2048..65536 */
  int32_t firstRow;            /**< uncompressed files only: the first image row wanted, counted from
                                    the top whatever the file's orientation */
  int32_t rowCount;            /**< uncompressed files only: the rows wanted. The range is cut to the
                                    image; an empty range delivers no row and succeeds. An RLE file
                                    delivers every row, from the first stored, whatever the range */
  void* callbackContext;       /**< first argument of rowCallback */
} LoadRequest;

/** Called once by fltSave, before the file is created.
 *
 *  Store the output descriptor, the row buffer and the palette source in the
 *  three pointers (they start null). They are the host's: the module reads
 *  them until the end callback, and the row buffer must hold a row of the
 *  output descriptor's width at @p bitsPerPixel. @p flags points to a copy of
 *  SaveRequest::flags (with SaveFlagAbove8Bits added above 8 bits); it may be
 *  changed, and is copied back into the request and handed to every fetch.
 *  @p lineCount is always 1.
 *
 *  A result of 1 or more lets the save go on; below 1 ends it with that
 *  result. On success the output descriptor and the row buffer must be set,
 *  and at 8 bits the palette source (ResultNullArgument otherwise); the output
 *  descriptor's bitsPerPixel must be the request's and its height the source
 *  bitmap's, with width and height at most 65535 and the width not negative
 *  (ResultBadFormat otherwise). Either refusal
 *  comes before the file is created. */
typedef int32_t(TGAFLT_CALL* BeginSaveCallback)(BitmapDescriptor* bitmap,
                                                BitmapDescriptor** outputDescriptor,
                                                int32_t bitsPerPixel, uint32_t* flags,
                                                uint8_t** rowBuffer, int32_t lineCount,
                                                void* callbackContext, void* callbackUserData,
                                                PaletteSource** paletteSource);

/** Fills @p rowBuffer with source row @p row (the source bitmap's own row
 *  number; see BitmapDescriptor::orientation for the order), in the pixel
 *  bytes of a TGA file at the output depth, pixels left to right; the module
 *  writes them as they are. @p lineCount is always 1; @p flags is what the
 *  begin callback left. Anything but ResultSuccess ends the save with that
 *  result. */
typedef int32_t(TGAFLT_CALL* FetchRowCallback)(BitmapDescriptor* bitmap,
                                               BitmapDescriptor* outputDescriptor,
                                               uint8_t* rowBuffer, int32_t row,
                                               int32_t lineCount, uint32_t flags,
                                               void* callbackContext, void* callbackUserData,
                                               PaletteSource* paletteSource);

/** Called exactly once for every BeginSaveCallback, whatever its result and
 *  however the save ends, as the last thing the save does (after the file is
 *  closed); releases what the begin callback supplied. Its result is ignored. */
typedef int32_t(TGAFLT_CALL* EndSaveCallback)(BitmapDescriptor* bitmap,
                                              BitmapDescriptor** outputDescriptor,
                                              uint32_t* flags, uint8_t** rowBuffer,
                                              PaletteSource** paletteSource);

/** The argument of fltSave. The file written has the bottom-left origin and
 *  declares no alpha bits; at 8 bits it is color-mapped (image type 1 or 9,
 *  256 entries of 24 bits), otherwise true color (type 2 or 10). A save that
 *  fails after the file was created leaves what was written in place. */
typedef struct SaveRequest {
  const char* fileName;      /**< zero-terminated UTF-8 path; created, or an existing file's content
                                  replaced */
  BitmapDescriptor* bitmap;  /**< the source: height rows are fetched, in the order its orientation gives */
  int32_t bitsPerPixel;      /**< 8, 16, 24 or 32 (ResultBadBitsPerPixel otherwise) */
  int32_t format;            /**< FormatTgaRle writes RLE; any other value writes uncompressed */
  uint32_t flags;            /**< in and out: holds what the begin callback left in its copy */
  void* callbackContext;     /**< handed to the begin and fetch callbacks */
  void* callbackUserData;    /**< handed to the begin and fetch callbacks */
  BeginSaveCallback beginSaveCallback; /**< supplies the output descriptor, row buffer and palette */
  EndSaveCallback endSaveCallback;     /**< releases them */
  FetchRowCallback fetchRowCallback;   /**< supplies each row */
} SaveRequest;
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* TGA_RECORDS_H */
