// SPDX-License-Identifier: MIT
/*
 * tga_records.h - the records, callbacks, result codes and code values that
 * cross between an imaging host, the tgafilter module and the kernel library.
 *
 * The entry points that take these records are declared in tga_filter.h; the
 * kernel services that work on them in kernel_services.h. Both include this
 * header, and code that needs only the records (the format code, the kernel
 * library) includes it alone.
 *
 * Every record is owned by the host; the module touches a record only during
 * the call that hands it over and keeps no pointer to it afterwards.
 *
 * The layout of every record is fixed: members lie in the order given, with
 * natural alignment, and plugin/AbiLayout.cpp pins each offset and size for
 * 32-bit and 64-bit targets. Members marked "host side" are never read or
 * written by the module; they are there for the host and its kernel library.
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

/* One calling convention for everything that crosses the boundary: cdecl. */
#if defined(_WIN32)
#define TGAFLT_CALL __cdecl
#else
#define TGAFLT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------- Result codes ---------------- */

/* Every entry point returns one of these, or the unchanged result of a host
 * callback that stopped the operation. */
enum TgaResult {
  ResultSuccess = 1,          /* the operation completed */
  ResultNotRecognized = 0,    /* fltInfo: fewer than 18 bytes, or a depth other than 8/16/24/32 */
  ResultNoMemory = -1,        /* a buffer cannot be allocated */
  ResultWriteFailed = -5,     /* fltSave: a write of the header, color map or a row fell short,
                                 or closing the file reported an error */
  ResultReadFailed = -7,      /* fltLoad: the header, image ID or pixel data ends early */
  ResultNoFileName = -8,      /* fltLoad: fileName is null */
  ResultBadFormat = -9,       /* the header or the color map is not acceptable; fltSave: the
                                 output descriptor does not describe the file */
  ResultOpenFailed = -10,     /* fltLoad: the file cannot be opened */
  ResultBadImageType = -12,   /* kept for its value; never returned */
  ResultNullArgument = -13,   /* the request pointer is null, or a member the call needs is:
                                 fltInfo's fileInfo, fltLoad's bitmap or rowCallback, fltSave's
                                 bitmap or any of its three callbacks; checked before anything
                                 else, so no file is opened and no callback called. Also
                                 fltSave: beginSaveCallback left a pointer it must supply null */
  ResultCreateFailed = -14,   /* fltSave: the file cannot be created */
  ResultBadBitsPerPixel = -27 /* unsupported destination (load) or target (save) depth */
};

/* ---------------- Code values carried in the records ---------------- */

enum TgaFormat {
  FormatTga = 4,     /* uncompressed: image types 1, 2 and 3 */
  FormatTgaRle = 262 /* run-length encoded: image types 9, 10 and 11 */
};

enum TgaOrientation {
  OrientationTopDown = 1, /* row 0 is the top row */
  OrientationBottomUp = 4 /* row 0 is the bottom row */
};

enum TgaColorOrder {
  ColorOrderPalette = 0, /* color-mapped file of 8 bits per pixel or fewer: pixels index the palette */
  ColorOrderDirect = 1   /* every other file */
};

enum TgaFlag {
  InfoFlagSixteenBit = 0x800,  /* FileInfo.flags: the file has 16 bits per pixel */
  SaveFlagAbove8Bits = 0x1000, /* SaveRequest.flags: added when the target depth exceeds 8 */

  RowFlagAlways = 3,        /* bits 0 and 1: present on every row */
  RowFlagFirst = 4,         /* first row this fltLoad call delivers */
  RowFlagLast = 8,          /* last row of the range this fltLoad call delivers */
  RowFlagUncompressed = 32  /* the file is not RLE-compressed */
};

/* ---------------- Records ---------------- */

/* One palette color. */
typedef struct PaletteEntry {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved;
} PaletteEntry;

/* One of the host's bitmaps: the load destination, the save source, and the
 * shape of the outputDescriptor that beginSaveCallback supplies. */
typedef struct BitmapDescriptor {
  int32_t width;        /* pixels */
  int32_t height;       /* pixels */
  int32_t bitsPerPixel; /* load: must be 1, 4, 8, 16, 24 or 32; sizes the row buffer */
  int32_t colorCount;   /* load: written with the number of palette entries in use */
  int32_t orientation;  /* load: written from the file; save: order in which rows are fetched */
  int32_t colorOrder;   /* load: written from the file (TgaColorOrder) */
  int32_t paletteCount;         /* host side: entries that bitmapSetPalette stored */
  PaletteEntry palette[256];    /* host side: filled by the kernel's bitmapSetPalette */
  void* hostData;               /* host side */
} BitmapDescriptor;

/* The record beginSaveCallback supplies as palette source: the module reads
 * blue, green and red of all 256 entries, and only for 8-bit saves. */
typedef struct PaletteSource {
  int32_t size;       /* host side */
  int32_t colorCount; /* host side */
  PaletteEntry entries[256];
} PaletteSource;

/* Filled by fltInfo. A query that fails writes none of these members. */
typedef struct FileInfo {
  int32_t format;       /* FormatTga or FormatTgaRle */
  int32_t width;        /* 0 to 65535 */
  int32_t height;       /* 0 to 65535 */
  int32_t bitsPerPixel; /* 8, 16, 24 or 32 */
  int32_t imageBytes;   /* rows padded to 4 bytes, times height; 2147483647 when it does not fit */
  char16_t compressionName[20]; /* u"Run Length" for RLE files; untouched otherwise */
  int32_t orientation;  /* TgaOrientation: top-down when the file's first stored row is the top row */
  int32_t colorOrder;   /* TgaColorOrder */
  uint32_t flags;       /* InfoFlagSixteenBit is added for 16-bit files; no other bit changes */
} FileInfo;

/* The argument of fltInfo. */
typedef struct InfoRequest {
  int32_t fileHandle; /* opened by the host for reading (kernel fileOpen); rewound and read, never closed */
  FileInfo* fileInfo;
} InfoRequest;

/* Receives one row per call. row holds header width x bytes per pixel of file
 * data exactly as stored, pixels left to right (a file stored right to left
 * has each row's pixels reversed, each pixel kept whole); it is valid only
 * during the call. Return
 * ResultSuccess to receive the next row; any other value stops the load and
 * becomes fltLoad's result. lineCount is always 1. */
typedef int32_t(TGAFLT_CALL* RowCallback)(void* callbackContext, BitmapDescriptor* bitmap,
                                          uint8_t* row, int32_t flags, int32_t rowIndex,
                                          int32_t lineCount, void* callbackUserData);

/* The argument of fltLoad. */
typedef struct LoadRequest {
  const char* fileName;        /* zero-terminated UTF-8 path; null gives ResultNoFileName */
  BitmapDescriptor* bitmap;    /* destination */
  RowCallback rowCallback;
  void* callbackUserData;      /* last argument of rowCallback */
  int32_t bufferSize;          /* bytes of the read window (RLE: clamped to 2048..65536) */
  int32_t firstRow;            /* uncompressed only: first row, counted from the top */
  int32_t rowCount;            /* uncompressed only: rows to deliver */
  void* callbackContext;       /* first argument of rowCallback */
} LoadRequest;

/* Called once before the file is created. Store the output descriptor, the
 * row buffer and the palette source in the three pointers (they start null);
 * *flags may be changed and is copied back into the request. A result of 1 or
 * more lets the save go on; below 1 ends it with that result. On success the
 * output descriptor and the row buffer must be set, and at 8 bits the palette
 * source (ResultNullArgument otherwise); the output descriptor's bitsPerPixel
 * must be the request's and its height the source bitmap's (ResultBadFormat
 * otherwise). Either refusal comes before the file is created. */
typedef int32_t(TGAFLT_CALL* BeginSaveCallback)(BitmapDescriptor* bitmap,
                                                BitmapDescriptor** outputDescriptor,
                                                int32_t bitsPerPixel, uint32_t* flags,
                                                uint8_t** rowBuffer, int32_t lineCount,
                                                void* callbackContext, void* callbackUserData,
                                                PaletteSource** paletteSource);

/* Fills rowBuffer with source row `row`, converted to the output depth.
 * Anything but ResultSuccess ends the save with that result. */
typedef int32_t(TGAFLT_CALL* FetchRowCallback)(BitmapDescriptor* bitmap,
                                               BitmapDescriptor* outputDescriptor,
                                               uint8_t* rowBuffer, int32_t row,
                                               int32_t lineCount, uint32_t flags,
                                               void* callbackContext, void* callbackUserData,
                                               PaletteSource* paletteSource);

/* Called exactly once for every beginSaveCallback, as the last thing the save
 * does; releases what beginSaveCallback supplied. Its result is ignored. */
typedef int32_t(TGAFLT_CALL* EndSaveCallback)(BitmapDescriptor* bitmap,
                                              BitmapDescriptor** outputDescriptor,
                                              uint32_t* flags, uint8_t** rowBuffer,
                                              PaletteSource** paletteSource);

/* The argument of fltSave. */
typedef struct SaveRequest {
  const char* fileName;      /* zero-terminated UTF-8 path; created, or overwritten */
  BitmapDescriptor* bitmap;  /* source: height rows are fetched, in the order its orientation gives */
  int32_t bitsPerPixel;      /* 8, 16, 24 or 32 */
  int32_t format;            /* FormatTgaRle writes RLE; any other value writes uncompressed */
  uint32_t flags;            /* in and out: holds what beginSaveCallback left in its copy */
  void* callbackContext;
  void* callbackUserData;
  BeginSaveCallback beginSaveCallback;
  EndSaveCallback endSaveCallback;
  FetchRowCallback fetchRowCallback;
} SaveRequest;

#ifdef __cplusplus
}
#endif

#endif /* TGA_RECORDS_H */
