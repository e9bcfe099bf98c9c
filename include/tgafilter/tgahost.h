// SPDX-License-Identifier: MIT
/**
 * @file tgahost.h
 * @brief libtgahost: what an imaging host needs beyond the module's three
 *        entry points.
 *
 * The module (tga_filter.h) hands over pixel rows exactly as a TGA file
 * stores them and leaves their meaning to the host. This library is that
 * host-side knowledge, written once: loading the module, describing a file
 * (kind, alpha, origin, color map, TGA 2.0 extension area), reading rows as
 * RGBA8, RGB8, GRAY8, GRAYA8 or the stored layout, saving from those layouts
 * into a temporary file that is committed by rename, PNG in and out, and the
 * cleanup of temporary files on a signal. tgatool, the Python package and the
 * desktop loader are all built on it.
 *
 * Conventions:
 *  - Every function that can fail returns a TgaHostStatus (TGAHOST_OK, 0, on
 *    success) and, when `error` is not null, fills it with the status, the
 *    module's result code, the system's error number and a one-line message
 *    that names the file and says why.
 *  - Every record starts with `uint32_t size`: TGAHOST_INIT(record) zero-fills
 *    it and sets the size. The library reads (and, for a record it fills,
 *    writes) only the members that size covers and takes the defaults for
 *    the rest, so that a program built against an older, smaller record keeps
 *    working. A size of 0 (a record zero-filled by hand) stands for the record
 *    as this version declares it. No record holds another by value.
 *  - A zero-filled options record asks for the defaults.
 *  - Every call that writes caller memory takes that memory's size and fails
 *    with TGAHOST_ERROR_ARGUMENT when it is too small; nothing is written past it.
 *  - Rows are counted from the top, pixels go left to right, whatever the
 *    file's origin.
 *  - Threads: every function may be called from several threads at once on
 *    different files. The only process-wide state is the default module
 *    (loaded once, on first use, and never unloaded) and the registry of
 *    temporary files to remove.
 *  - Signals: the library never installs a signal handler. A program that
 *    wants temporary files removed on SIGINT/SIGTERM/SIGHUP installs its own
 *    and calls tgahostRemoveTemporaryFiles() from it.
 *
 * This header compiles as C (C11) and as C++.
 */
#ifndef TGAFILTER_TGAHOST_H
#define TGAFILTER_TGAHOST_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tga_filter.h"

/** @def TGAHOST_API
 *  Marks the library's functions: exported from libtgahost, imported by its users. */
#if defined(_WIN32)
#if defined(TGAHOST_BUILDING)
#define TGAHOST_API __declspec(dllexport)
#else
#define TGAHOST_API __declspec(dllimport)
#endif
#else
#define TGAHOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------- Status and errors ---------------- */

/** What went wrong, in the host's terms. */
typedef enum TgaHostStatus {
  TGAHOST_OK = 0,
  TGAHOST_ERROR_ARGUMENT = 1,    /**< a null pointer or a value out of range */
  TGAHOST_ERROR_MODULE = 2,      /**< the module cannot be loaded or lacks an entry point */
  TGAHOST_ERROR_NOT_FOUND = 3,   /**< the file (or a folder on its path) does not exist */
  TGAHOST_ERROR_PERMISSION = 4,  /**< the system refused access */
  TGAHOST_ERROR_UNSUPPORTED = 5, /**< not a format this library reads, or a kind it declines */
  TGAHOST_ERROR_DAMAGED = 6,     /**< the file is cut short or its contents are not acceptable */
  TGAHOST_ERROR_NO_MEMORY = 7,
  TGAHOST_ERROR_IO = 8,          /**< a read, write, flush, close or rename failed */
  TGAHOST_ERROR_EXISTS = 9,      /**< the output exists and no-clobber was asked */
  TGAHOST_ERROR_STOPPED = 10     /**< a callback of the caller's stopped the operation */
} TgaHostStatus;

/**
 * Zero-fills a record and sets its size member: the one way to prepare a
 * record (options, descriptions, errors) before it is passed to the library.
 */
#define TGAHOST_INIT(record) (memset(&(record), 0, sizeof(record)), (record).size = (uint32_t)sizeof(record))

/** The details of a failure: the parts apart, and the one-line message built from them. */
typedef struct TgaHostError {
  uint32_t size;        /**< sizeof(TgaHostError) (TGAHOST_INIT); 0 stands for this version's size */
  int32_t status;       /**< TgaHostStatus */
  int32_t moduleResult; /**< the module's result code when the module decided, else 0 (ResultNotRecognized
                             is 0 too: status tells the two apart) */
  int32_t systemError;  /**< errno (POSIX) or GetLastError() (Windows) when the system gave a reason, else 0 */
  char message[1024];   /**< UTF-8, one line: "FILE: why", as tgatool prints it after "tgatool: ". FILE is
                             the name as given, control characters and all: escape them when printing */
  int32_t fileBytes;    /**< the bytes at the start of message that name the file (before ": "); 0 when
                             the message names none */
  char file[1024];      /**< the file as the caller gave it (a path, or the name given to a memory or
                             callback input), cut between UTF-8 characters to fit; empty when none */
  char reason[1024];    /**< why, without the file: "file ends early", "bad header", ... */
  int32_t notRecognized; /**< 1 when the module did not recognise the input as a TGA file it reads (status
                              TGAHOST_ERROR_UNSUPPORTED, moduleResult ResultNotRecognized): bytes that may be
                              another format, as against a TGA file of a kind that is declined */
} TgaHostError;

/**
 * A short English name of a status ("success", "damaged", "stopped", ...),
 * for logs and for bindings that map statuses to their own errors. A static
 * string; "unknown status" for a value that is none of TgaHostStatus.
 */
TGAHOST_API const char* tgahostStatusName(int32_t status);

/** The library's version, "MAJOR.MINOR.PATCH". */
TGAHOST_API const char* tgahostVersion(void);

/* ---------------- The module ---------------- */

/** A loaded module with its three entry points bound. */
typedef struct TgaHostModule TgaHostModule;

/**
 * Loads the module. `path` names the shared library; null looks, in order,
 * beside the calling program, beside this library, then in the installed
 * plug-in folder (PREFIX/lib/tgafilter/, found from the program's folder and
 * from the library's) and loads the first that exists. The message of a
 * failure names the file and says why ("PATH: why"); when none exists, it
 * names the first place and lists the others. Free the module with
 * tgahostCloseModule.
 */
TGAHOST_API int tgahostOpenModule(const char* path, TgaHostModule** module, TgaHostError* error);
/** Unloads a module opened with tgahostOpenModule; null does nothing. */
TGAHOST_API void tgahostCloseModule(TgaHostModule* module);
/** The process-wide module, found as tgahostOpenModule(NULL) does on first use; never unloaded. */
TGAHOST_API int tgahostDefaultModule(TgaHostModule** module, TgaHostError* error);
/** The path the module was loaded from. */
TGAHOST_API const char* tgahostModulePath(const TgaHostModule* module);
/** The bound entry points, for a host that also calls the module directly. */
TGAHOST_API void tgahostEntryPoints(const TgaHostModule* module, FltInfoFunction* info, FltLoadFunction* load,
                                    FltSaveFunction* save);

/* Every function below that takes a module accepts null for the default module. */

/* ---------------- Describing a file ---------------- */

/** Formats the library reads and writes. */
typedef enum TgaHostFormat {
  TGAHOST_FORMAT_BY_NAME = 0, /**< output: from the name's extension; input: from the first bytes */
  TGAHOST_FORMAT_TGA = 1,
  TGAHOST_FORMAT_PNG = 2,
  TGAHOST_FORMAT_PAM = 3,
  TGAHOST_FORMAT_PPM = 4,
  TGAHOST_FORMAT_PGM = 5,
  TGAHOST_FORMAT_PBM = 6,     /**< read only */
  TGAHOST_FORMAT_PNM = 7      /**< output only: PGM for a gray image, PPM otherwise (the name .pnm) */
} TgaHostFormat;

/** What a TGA file's pixels are. */
typedef enum TgaHostKind {
  TGAHOST_KIND_TRUE_COLOR = 1,
  TGAHOST_KIND_GRAY = 2,
  TGAHOST_KIND_GRAY_ALPHA = 3,  /**< 16-bit gray: gray, then alpha */
  TGAHOST_KIND_COLOR_MAPPED = 4
} TgaHostKind;

/** How the fourth channel is to be taken. */
typedef enum TgaHostAlphaKind {
  TGAHOST_ALPHA_NONE = 0,         /**< opaque */
  TGAHOST_ALPHA_STRAIGHT = 1,
  TGAHOST_ALPHA_PREMULTIPLIED = 2 /**< colors are multiplied by alpha; reads divide it out */
} TgaHostAlphaKind;

/** The TGA 2.0 extension area and what the footer points at. Strings are UTF-8 (bytes above 127 read as Latin-1), trailing spaces and NULs removed. */
typedef struct TgaHostMetadata {
  uint32_t size;                 /**< sizeof(TgaHostMetadata) (TGAHOST_INIT); 0 stands for this version's size */
  int32_t present;               /**< the file has a footer and an extension area */
  char author[81];               /**< the author's name: UTF-8 of the file's 40 Latin-1 bytes at most */
  char comments[644];            /**< the four comment lines (80 Latin-1 bytes each) as UTF-8, joined with '\n',
                                      empty lines at the end dropped */
  int32_t year;                  /**< the date and time of saving; 0 when unset */
  int32_t month;                 /**< 1 to 12; 0 when unset */
  int32_t day;                   /**< 1 to 31; 0 when unset */
  int32_t hour;                  /**< 0 to 23 */
  int32_t minute;                /**< 0 to 59 */
  int32_t second;                /**< 0 to 59 */
  char jobName[81];              /**< the job's name (UTF-8; 40 Latin-1 bytes in the file) */
  int32_t jobHours;              /**< the job's time: hours */
  int32_t jobMinutes;            /**< minutes */
  int32_t jobSeconds;            /**< seconds */
  char software[81];             /**< the software that wrote the file (UTF-8; 40 Latin-1 bytes in the file) */
  int32_t softwareVersion;       /**< times 100 (4.10 is 410); 0 when unset */
  char softwareLetter;           /**< ' ' when unset */
  uint32_t keyColor;             /**< A:R:G:B, as stored */
  int32_t pixelAspectNumerator;  /**< pixel width over height; 0/0 when unset */
  int32_t pixelAspectDenominator; /**< see pixelAspectNumerator */
  int32_t gammaNumerator;        /**< the display gamma; 0/0 when unset */
  int32_t gammaDenominator;      /**< see gammaNumerator */
  int32_t attributesType;        /**< 0 to 4; -1 without an extension area */
  int32_t postageStampWidth;     /**< 0 when there is none */
  int32_t postageStampHeight;    /**< 0 when there is none */
  int32_t hasColorCorrectionTable; /**< 1 when the extension area points at a color correction table */
  int32_t hasScanLineTable;      /**< 1 when the extension area points at a scan line table */
  int32_t developerTags;         /**< tags in the developer area's directory; -1 without one */
} TgaHostMetadata;

/** Everything a host needs to know of a file before it reads the rows. */
typedef struct TgaHostInfo {
  int32_t format;          /**< TgaHostFormat the file is, by its first bytes */
  int32_t width;           /**< pixels */
  int32_t height;          /**< pixels */
  int32_t channels;        /**< of the stored pixels after palette expansion: 1 gray, 2 gray + alpha, 3, 4 */
  int32_t bitDepth;        /**< per channel: 8 for TGA; PNG and netpbm: as stored */
  int32_t hasAlpha;        /**< the read's alpha decision (see alphaKind) leaves a fourth channel */
  /* TGA only: */
  FileInfo fileInfo;       /**< what fltInfo gave */
  int32_t bitsPerPixel;    /**< 8, 16, 24 or 32 */
  int32_t imageType;       /**< header byte 2: 1, 2, 3, 9, 10 or 11 */
  int32_t kind;            /**< TgaHostKind */
  int32_t compressed;      /**< RLE */
  int32_t alphaBits;       /**< image descriptor bits 0-3 */
  int32_t topDown;         /**< descriptor bit 5: the first stored row is the top row */
  int32_t rightToLeft;     /**< descriptor bit 4 */
  int32_t colorMapType;    /**< header byte 1: 1 when a color map follows the image ID */
  int32_t colorMapFirst;   /**< the color map's first entry index */
  int32_t colorMapLength;  /**< the color map's entries */
  int32_t colorMapEntryBits; /**< bits per color map entry: 15, 16, 24 or 32 */
  int32_t imageIdLength;   /**< bytes of imageId in use, 0 to 255 */
  uint8_t imageId[255];    /**< the image ID field, as stored */
  int32_t paletteCount;    /**< entries in palette (color-mapped files) */
  uint8_t palette[256][4]; /**< R, G, B, A: what an RGBA read gives each index; indices at and past
                                paletteCount, which the map has no entry for, give 0, 0, 0, 0 */
  int32_t alphaKind;       /**< TgaHostAlphaKind the read with TGAHOST_ALPHA_AUTO uses */
  char alphaReason[64];    /**< why, e.g. "attributes type 3" */
  TgaHostMetadata metadata; /**< the extension area's facts */
  /* PNG only: */
  int32_t pngColorType;    /**< the color type of the PNG header */
  int32_t interlaced;      /**< 1 for an interlaced PNG */
} TgaHostInfo;

/**
 * Describes the file at `path`, TGA, PNG or netpbm by its first bytes. For a
 * TGA file whose alpha decision depends on whether every alpha value is zero,
 * the pixels are read once to tell. A thin wrapper, kept for one version:
 * tgahostReaderOpenPath, tgahostReaderDescribe, tgahostReaderDecideAlpha,
 * tgahostReaderPalette and tgahostReaderMetadata, then tgahostReaderClose.
 */
TGAHOST_API int tgahostDescribe(TgaHostModule* module, const char* path, TgaHostInfo* info, TgaHostError* error);

/**
 * The description as tgatool info --json prints one array element (UTF-8,
 * one object, no newline). Free it with tgahostFree. A file that cannot be
 * described gives the object with "file", "error" and "result", and the
 * failure's status.
 */
TGAHOST_API int tgahostDescribeJson(TgaHostModule* module, const char* path, char** json, TgaHostError* error);

/** What tgahostDescribeText gives. A zero-filled record asks for the JSON object of tgahostDescribeJson. */
typedef struct TgaHostDescribeOptions {
  int32_t scanAlpha;  /**< read every row to tell whether any pixel is less than opaque ("alphaUsed"),
                           as tgatool info --scan does; otherwise "alphaUsed" is "unknown" */
  int32_t line;       /**< 1: the line tgatool info prints after "FILE: " instead of the JSON object */
  const char* name;   /**< the file's name in the JSON object; null: `path` */
  int32_t longForm;   /**< with `line`: the "key: value" lines of tgatool info --long follow it, one a line */
} TgaHostDescribeOptions;

/**
 * tgahostDescribeJson with options: the same object (or, with `line`, the
 * one-line description). Free `text` with tgahostFree. A file that cannot be
 * described gives the JSON error object (null with `line`) and the failure's
 * status; a failure of the scan gives moduleResult ResultReadFailed.
 */
TGAHOST_API int tgahostDescribeText(TgaHostModule* module, const char* path, const TgaHostDescribeOptions* options,
                                    char** text, TgaHostError* error);

/**
 * Loads every row of the TGA file at `path` through the module, in the order
 * the file stores them, and keeps none: what tgatool check does. Sets
 * `rowsDelivered` (may be null) to the rows the module delivered; fewer than
 * the file's height is TGAHOST_ERROR_DAMAGED.
 */
TGAHOST_API int tgahostCheck(TgaHostModule* module, const char* path, int32_t* rowsDelivered, TgaHostError* error);

/**
 * The image format other than TGA that the first bytes of the file at `path`
 * are by their signature: "PNG", "JPEG", "GIF", "BMP", "WebP" or "TIFF"; ""
 * otherwise (TGA has no signature) and for anything that is not a regular
 * file. For saying what a file the TGA reader refuses is ("this is a JPEG
 * file, not TGA"). A static string.
 */
TGAHOST_API const char* tgahostSignatureFormat(const char* path);

/** tgahostSignatureFormat of bytes in memory (the first 16 are enough); "" for null. */
TGAHOST_API const char* tgahostSignatureOfBytes(const void* bytes, size_t size);

/**
 * The format a name stands for by its extension, case-insensitively:
 * TGAHOST_FORMAT_TGA for ".tga" (and ".targa", ".icb", ".vda", ".vst"),
 * TGAHOST_FORMAT_PNG for ".png", TGAHOST_FORMAT_PAM, _PPM, _PGM, _PNM and
 * _PBM for ".pam", ".ppm", ".pgm", ".pnm" and ".pbm";
 * TGAHOST_FORMAT_BY_NAME (0) for any other name.
 */
TGAHOST_API int tgahostFormatOfName(const char* path);

/**
 * The format bytes in memory are by their start, as every read takes a file:
 * TGAHOST_FORMAT_PNG for PNG's signature, _PBM, _PGM, _PPM or _PAM for a
 * netpbm magic number ("P1" to "P7", then any white space: space, tab, line
 * feed, carriage return, vertical tab, form feed), TGAHOST_FORMAT_TGA for
 * anything else (TGA has no signature); TGAHOST_FORMAT_BY_NAME (0) for no
 * bytes. The first 16 bytes are enough.
 */
TGAHOST_API int32_t tgahostFormatOfBytes(const void* bytes, size_t size);

/**
 * tgahostFormatOfBytes of the first bytes of the file at `path`;
 * TGAHOST_FORMAT_BY_NAME (0) when it is not a regular file or cannot be read.
 */
TGAHOST_API int tgahostFormatOfContent(const char* path);

/**
 * A format's name as messages give it: "TGA", "PNG", "PAM", "PPM", "PGM",
 * "PBM", and "netpbm" for TGAHOST_FORMAT_PNM; "" for any other value. A
 * static string.
 */
TGAHOST_API const char* tgahostFormatName(int32_t format);

/**
 * The extensions that name a format, lowercase and space-separated, the one
 * an output is given first (".tga .targa .icb .vda .vst" for TGA); "" for any
 * other value. A static string.
 */
TGAHOST_API const char* tgahostFormatExtensions(int32_t format);

/** Frees what the library allocated for the caller; null does nothing. */
TGAHOST_API void tgahostFree(void* memory);

/* ---------------- Reading rows ---------------- */

/** Row layouts, 8 bits a channel. */
typedef enum TgaHostLayout {
  TGAHOST_LAYOUT_RGBA8 = 0,
  TGAHOST_LAYOUT_RGB8 = 1,
  TGAHOST_LAYOUT_GRAY8 = 2,
  TGAHOST_LAYOUT_GRAYA8 = 3,
  TGAHOST_LAYOUT_STORED = 4, /**< read: each pixel's bytes as the TGA file stores them (BGR(A), 5-5-5
                                  little-endian, gray(+alpha), or a palette index) */
  TGAHOST_LAYOUT_INDEX8 = 5  /**< save: palette indices, with TgaHostImage.palette */
} TgaHostLayout;

/** What a read does with the fourth channel. */
typedef enum TgaHostAlphaMode {
  TGAHOST_ALPHA_AUTO = 0,  /**< as the file says (TgaHostInfo.alphaKind) */
  TGAHOST_ALPHA_KEEP = 1,  /**< the stored values, as straight alpha */
  TGAHOST_ALPHA_IGNORE = 2 /**< every pixel opaque */
} TgaHostAlphaMode;

/** A zero-filled record reads every row as RGBA8 with the file's own alpha. */
typedef struct TgaHostReadOptions {
  uint32_t size;    /**< sizeof(TgaHostReadOptions) (TGAHOST_INIT); 0 stands for this version's size */
  int32_t layout;   /**< TgaHostLayout (not INDEX8) */
  int32_t alpha;    /**< TgaHostAlphaMode */
  int32_t firstRow; /**< first row read, counted from the top */
  int32_t rowCount; /**< 0 or less: to the last row */
  /** tgahostReaderForEachRow: 1 hands a TGA file's rows in the order the file stores them (a bottom-up
      file's bottom row first), each with its own row number, in one pass through the file; 0, and
      every other format, top first */
  int32_t storedOrder;
} TgaHostReadOptions;

/** Bytes of one row of `width` pixels in `layout` (the stored layout: of the described file). */
TGAHOST_API size_t tgahostRowBytes(const TgaHostInfo* info, int32_t layout);

/**
 * Receives the rows, top first (or as stored: TgaHostReadOptions.storedOrder); `row` counts from the
 * first row read (0).
 * `pixels` is valid during the call only. A non-zero result stops the read
 * with TGAHOST_ERROR_STOPPED.
 */
typedef int (*TgaHostRowFunction)(void* user, int32_t row, const uint8_t* pixels, size_t bytes);

/**
 * Reads the rows of `path` (TGA, PNG or netpbm) and hands each to `onRow`. Holds a few rows at most: the
 * rows of a bottom-up RLE file, which decode bottom first, go through a scratch file in the system's
 * temporary folder (removed from it at once). GRAY8 and GRAYA8 of color pixels are the luma
 * (299 R + 587 G + 114 B) / 1000, rounded; the stored layout of a PNG is its channels at 8 bits
 * (TgaHostInfo.channels: gray, gray + alpha, RGB, RGBA). A thin wrapper, kept for one version, over
 * tgahostReaderOpenPath and tgahostReaderForEachRow.
 */
TGAHOST_API int tgahostReadRows(TgaHostModule* module, const char* path, const TgaHostReadOptions* options,
                                TgaHostRowFunction onRow, void* user, TgaHostError* error);

/**
 * The same into caller memory: row r at pixels + r * stride, stride at least tgahostRowBytes. A TGA
 * file's rows go straight to their places as they decode, whatever the file's origin: no scratch file.
 * A thin wrapper, kept for one version, over tgahostReaderOpenPath and tgahostReaderReadImage, without
 * the size of `pixels`: it writes as many rows as the file holds when it is opened here, so a buffer
 * sized from an earlier tgahostDescribe is safe only with `rowCount` set. Prefer
 * tgahostReaderReadImage, which takes the buffer's size.
 */
TGAHOST_API int tgahostReadImage(TgaHostModule* module, const char* path, const TgaHostReadOptions* options,
                                 uint8_t* pixels, size_t stride, TgaHostError* error);

/* ---------------- Saving ---------------- */

/**
 * Fills `pixels` with row `row` of the image (0 is the top) in the image's
 * layout; rows may be asked for in any order. A non-zero result stops the
 * save with TGAHOST_ERROR_STOPPED.
 */
typedef int (*TgaHostFetchFunction)(void* user, int32_t row, uint8_t* pixels, size_t bytes);

/** An image to save: caller memory, or rows fetched on demand. */
typedef struct TgaHostImage {
  uint32_t size;                 /**< sizeof(TgaHostImage) (TGAHOST_INIT); 0 stands for this version's size */
  int32_t width;                 /**< pixels */
  int32_t height;                /**< pixels */
  int32_t layout;                /**< RGBA8, RGB8, GRAY8, GRAYA8 or INDEX8 */
  const uint8_t* pixels;         /**< top row first; null: fetchRow supplies the rows */
  size_t stride;                 /**< bytes from one row to the next in pixels */
  TgaHostFetchFunction fetchRow; /**< supplies the rows when pixels is null */
  void* fetchUser;               /**< first argument of fetchRow */
  int32_t paletteCount;          /**< INDEX8: 1 to 256 entries */
  const uint8_t (*palette)[4];   /**< INDEX8: R, G, B, A */
} TgaHostImage;

/** A zero-filled record saves by the name's extension at the default depth and compression. */
typedef struct TgaHostSaveOptions {
  uint32_t size;        /**< sizeof(TgaHostSaveOptions) (TGAHOST_INIT); 0 stands for this version's size */
  int32_t format;       /**< TgaHostFormat; BY_NAME from the output's extension */
  int32_t depth;        /**< TGA: 8, 16, 24 or 32; 0 as tgatool picks for the layout (the input TGA's own
                             depth; 8 for palette and gray, 24 for RGB, 32 with alpha) */
  int32_t rle;          /**< TGA: 0 the default (tgahostSave: uncompressed; tgahostConvert: as the input
                             TGA, uncompressed from PNG), 1 RLE, 2 uncompressed */
  int32_t noExtension;  /**< TGA: neither extension area nor footer, descriptor left 0 */
  int32_t noClobber;    /**< an existing output is refused with TGAHOST_ERROR_EXISTS */
  int32_t sync;         /**< flush the output to stable storage before it is committed */
  const TgaHostMetadata* metadata; /**< fields to carry; null: none but the software and date (tgahostConvert:
                                        the input's); given, they replace the input's in tgahostConvert */
  const char* software; /**< the writer the output names (UTF-8; a TGA holds 40 bytes of it, in Latin-1), e.g.
                             "MyViewer 2.5.1": a last word MAJOR.MINOR[.PATCH] is also the TGA software version
                             (2.51); null: "libtgahost" and its version */
} TgaHostSaveOptions;

/**
 * Writes `image` to `path`: into an exclusively created temporary file in
 * the output's folder, committed by rename over `path` only when complete;
 * on failure nothing is left and an old file at `path` is untouched.
 */
TGAHOST_API int tgahostSave(TgaHostModule* module, const char* path, const TgaHostImage* image,
                            const TgaHostSaveOptions* options, TgaHostError* error);

/* ---------------- The reader: one open input ---------------- */

/**
 * An open input: a file, caller memory, the caller's callbacks or a stream
 * fed piece by piece. The input is opened once; the description, the
 * palette, the metadata and every read come from that same open input, so a
 * file renamed over the path meanwhile plays no part (POSIX: the module is
 * handed the descriptor held; Windows: the handle is held without write or
 * delete sharing; elsewhere the header a read meets is compared with the
 * described one and a difference is TGAHOST_ERROR_DAMAGED).
 *
 * One reader serves one thread at a time, except tgahostReaderAppend and
 * tgahostReaderEndInput, which may be called from another thread while a
 * read on the first waits for the bytes.
 */
typedef struct TgaHostReader TgaHostReader;

/** How a reader takes its input. A zero-filled record (or null) asks for the defaults. */
typedef struct TgaHostReaderOptions {
  uint32_t size;         /**< sizeof(TgaHostReaderOptions) (TGAHOST_INIT); 0 stands for this version's size */
  const char* name;      /**< the input's name in messages; null: the path, or "memory", "callbacks", "stream" */
  uint64_t memoryLimit;  /**< a stream (callbacks without seek, standard input) is held in memory up to these
                              bytes and goes on into an anonymous scratch file past them; 0: 64 MiB */
  /** Told, in one line that names the input, what the reader gives up on its way (a stream cut where its
      header can account for no more bytes); null: nothing is said. */
  void (*warning)(void* user, const char* message);
  void* warningUser;     /**< first argument of warning */
  int32_t progressive;   /**< tgahostReaderOpenStream: describe from the header alone, without waiting
                              for the end of the input, so that rows can be pulled as their bytes
                              arrive. Until the input ends the extension area is unknown: no metadata,
                              no image ID, and the alpha decision goes by the header's alpha bits.
                              Once it has ended, a describe (and every read started then) reads the
                              image ID, the extension area and the footer as for a whole file, and
                              tgahostReaderDecideAlpha waits for the end to give the file's decision */
} TgaHostReaderOptions;

/** Opens the file at `path` (UTF-8), TGA, PNG or netpbm by its first bytes; "-" is standard input, read as a stream. */
TGAHOST_API TgaHostStatus tgahostReaderOpenPath(TgaHostModule* module, const char* path,
                                                const TgaHostReaderOptions* options, TgaHostReader** reader,
                                                TgaHostError* error);

/** Reads `size` bytes at `data`, which must stay unchanged until the reader is closed; nothing is copied. */
TGAHOST_API TgaHostStatus tgahostReaderOpenMemory(TgaHostModule* module, const void* data, size_t size,
                                                  const TgaHostReaderOptions* options, TgaHostReader** reader,
                                                  TgaHostError* error);

/** The caller's input functions. `read` is required; `seek` and `length` together make the input seekable. */
typedef struct TgaHostReadCallbacks {
  uint32_t size; /**< sizeof(TgaHostReadCallbacks) (TGAHOST_INIT); 0 stands for this version's size */
  /** Reads up to `count` bytes at the current position: the bytes read, 0 at the end, -1 on failure. */
  int64_t (*read)(void* user, void* buffer, size_t count);
  /** Moves to `offset` bytes from the start: 0, or -1 on failure. Null: the input is read once, as a stream. */
  int32_t (*seek)(void* user, int64_t offset);
  /** The input's length in bytes, or -1 when unknown (then it is read once, as a stream). Null: unknown. */
  int64_t (*length)(void* user);
  void* user;    /**< first argument of every function */
} TgaHostReadCallbacks;

/**
 * Reads through the caller's functions, which must stay callable until the
 * reader is closed. A seekable input is read where it is needed; one that
 * cannot seek is read once to its end (never past what its header can
 * account for) into memory, and past TgaHostReaderOptions.memoryLimit into
 * an anonymous scratch file that no name reaches.
 */
TGAHOST_API TgaHostStatus tgahostReaderOpenCallbacks(TgaHostModule* module, const TgaHostReadCallbacks* callbacks,
                                                     const TgaHostReaderOptions* options, TgaHostReader** reader,
                                                     TgaHostError* error);

/**
 * A reader whose bytes are handed over piece by piece with
 * tgahostReaderAppend and ended with tgahostReaderEndInput, from this thread
 * or another. A call that needs bytes not yet handed over waits for them (or
 * for the end); a TGA file's extension area sits at its end, so
 * tgahostReaderDescribe waits for the end of the input, unless
 * TgaHostReaderOptions.progressive asks for a description from the header alone.
 */
TGAHOST_API TgaHostStatus tgahostReaderOpenStream(TgaHostModule* module, const TgaHostReaderOptions* options,
                                                  TgaHostReader** reader, TgaHostError* error);
/** Hands over the next `size` bytes of a stream reader (copied). */
TGAHOST_API TgaHostStatus tgahostReaderAppend(TgaHostReader* reader, const void* data, size_t size,
                                              TgaHostError* error);
/** Ends a stream reader's input: `failed` non-zero when the source broke off (reads past it fail). */
TGAHOST_API void tgahostReaderEndInput(TgaHostReader* reader, int32_t failed);

/** What a reader's input is: the image, without palette or metadata (see below). */
typedef struct TgaHostImageInfo {
  uint32_t size;             /**< sizeof(TgaHostImageInfo) (TGAHOST_INIT); 0 stands for this version's size */
  int32_t format;            /**< TgaHostFormat the input is, by its first bytes */
  int32_t width;             /**< pixels */
  int32_t height;            /**< pixels */
  int32_t channels;          /**< of the stored pixels after palette expansion: 1 gray, 2 gray + alpha, 3, 4 */
  int32_t bitDepth;          /**< per channel: 8 for TGA; PNG and netpbm: as stored */
  int32_t hasAlpha;          /**< the alpha decision (alphaKind) leaves a fourth channel */
  int32_t alphaKind;         /**< TgaHostAlphaKind a read with TGAHOST_ALPHA_AUTO uses */
  int32_t alphaPending;      /**< 1: the decision depends on whether every stored alpha is 0, which the first
                                  read with TGAHOST_ALPHA_AUTO (or tgahostReaderDecideAlpha) finds out by one
                                  pass over the pixels; alphaKind is then the ruling for some alpha not 0 */
  char alphaReason[64];      /**< why, e.g. "attributes type 3" */
  int32_t storedRowBytes;    /**< bytes of one row in TGAHOST_LAYOUT_STORED */
  /* TGA only: */
  int32_t bitsPerPixel;      /**< 8, 16, 24 or 32 */
  int32_t imageType;         /**< header byte 2: 1, 2, 3, 9, 10 or 11 */
  int32_t kind;              /**< TgaHostKind */
  int32_t compressed;        /**< RLE */
  int32_t alphaBits;         /**< image descriptor bits 0-3 */
  int32_t topDown;           /**< descriptor bit 5: the first stored row is the top row */
  int32_t rightToLeft;       /**< descriptor bit 4 */
  int32_t colorMapType;      /**< header byte 1 */
  int32_t colorMapFirst;     /**< the color map's first entry index */
  int32_t colorMapLength;    /**< the color map's entries */
  int32_t colorMapEntryBits; /**< bits per color map entry */
  int32_t imageIdLength;     /**< bytes of the image ID (tgahostReaderImageId) */
  int32_t paletteCount;      /**< entries tgahostReaderPalette gives (color-mapped files) */
  int32_t hasMetadata;       /**< the file has a footer and an extension area (tgahostReaderMetadata) */
  /* PNG only: */
  int32_t pngColorType;      /**< the color type of the PNG header */
  int32_t interlaced;        /**< 1 for an interlaced PNG */
} TgaHostImageInfo;

/**
 * Describes the input; the first call reads the header and the end of the file, later ones repeat it
 * (a progressive stream's, described from its header, is completed by the first call after its end).
 */
TGAHOST_API TgaHostStatus tgahostReaderDescribe(TgaHostReader* reader, TgaHostImageInfo* info, TgaHostError* error);

/**
 * Decides the alpha of a read with TGAHOST_ALPHA_AUTO now (one pass over the pixels where it depends on
 * them, once per reader). A progressive stream's decision waits for the end of its input and goes by the
 * whole file (a stream that broke off is TGAHOST_ERROR_DAMAGED).
 */
TGAHOST_API TgaHostStatus tgahostReaderDecideAlpha(TgaHostReader* reader, int32_t* alphaKind, TgaHostError* error);

/**
 * The palette of a color-mapped input, R, G, B, A as an RGBA read gives each
 * index, into `rgba` of `capacityBytes` bytes: TGAHOST_ERROR_ARGUMENT when
 * fewer than 4 * paletteCount. `count` gets the entries (0 without a palette).
 */
TGAHOST_API TgaHostStatus tgahostReaderPalette(TgaHostReader* reader, uint8_t (*rgba)[4], size_t capacityBytes,
                                               int32_t* count, TgaHostError* error);

/** The image ID's bytes into `bytes` of `capacity` bytes (255 always suffice); `length` gets their count. */
TGAHOST_API TgaHostStatus tgahostReaderImageId(TgaHostReader* reader, uint8_t* bytes, size_t capacity,
                                               int32_t* length, TgaHostError* error);

/** The extension area's facts (TgaHostMetadata.present 0 when the file has none); fills what metadata->size covers. */
TGAHOST_API TgaHostStatus tgahostReaderMetadata(TgaHostReader* reader, TgaHostMetadata* metadata,
                                                TgaHostError* error);

/**
 * Starts a pull read with `options` (layout, alpha, band of rows; null:
 * every row as RGBA8). A read already started is abandoned.
 */
TGAHOST_API TgaHostStatus tgahostReaderStart(TgaHostReader* reader, const TgaHostReadOptions* options,
                                             TgaHostError* error);

/**
 * Hands the next rows of the started read, top first, into `pixels` (row
 * k at pixels + k * stride, `capacity` bytes in all): at most `maxRows`,
 * as many as fit. `firstRow` gets the first one's row counted from the
 * band's top, `rowsRead` how many were written; 0 rows and TGAHOST_OK at the
 * end. A stride less than a row's bytes, or room for no row, is
 * TGAHOST_ERROR_ARGUMENT with nothing written.
 */
TGAHOST_API TgaHostStatus tgahostReaderReadRows(TgaHostReader* reader, uint8_t* pixels, size_t capacity,
                                                size_t stride, int32_t maxRows, int32_t* firstRow,
                                                int32_t* rowsRead, TgaHostError* error);

/** Reads with `options` and hands each row to `onRow`, top first (the push form of the pull read). */
TGAHOST_API TgaHostStatus tgahostReaderForEachRow(TgaHostReader* reader, const TgaHostReadOptions* options,
                                                  TgaHostRowFunction onRow, void* user, TgaHostError* error);

/**
 * Reads with `options` into `pixels` of `capacityBytes` bytes, row r at
 * pixels + r * stride. Fewer bytes than (rows - 1) * stride + a row's bytes,
 * or a stride less than a row's bytes, is TGAHOST_ERROR_ARGUMENT before
 * anything is read; whatever the input turns out to hold, nothing is
 * written past `capacityBytes`. A TGA file's rows go straight to their
 * places as they decode, whatever its origin.
 */
TGAHOST_API TgaHostStatus tgahostReaderReadImage(TgaHostReader* reader, const TgaHostReadOptions* options,
                                                 uint8_t* pixels, size_t capacityBytes, size_t stride,
                                                 TgaHostError* error);

/**
 * Loads every row of the reader's TGA input through the module, in the
 * order the file stores them, and keeps none (tgahostCheck on the open
 * input). `rowsDelivered` (may be null) gets the rows the module delivered;
 * fewer than the height is TGAHOST_ERROR_DAMAGED. An input of another format
 * fails as the module refuses it.
 */
TGAHOST_API TgaHostStatus tgahostReaderCheck(TgaHostReader* reader, int32_t* rowsDelivered, TgaHostError* error);

/** tgahostSignatureOfBytes of the input's first bytes: "PNG", "JPEG", ...; "" for none (and for TGA). */
TGAHOST_API const char* tgahostReaderSignatureFormat(TgaHostReader* reader);

/**
 * tgahostFormatOfBytes of the input's first bytes, whether or not it
 * describes: TGAHOST_FORMAT_PNG, a netpbm format or TGAHOST_FORMAT_TGA;
 * TGAHOST_FORMAT_BY_NAME for a null reader.
 */
TGAHOST_API int32_t tgahostReaderFormat(TgaHostReader* reader);

/**
 * tgahostDescribeText of the reader's input: the JSON object, or with
 * `line` the one-line description (and with `longForm` its "key: value"
 * lines). `options->name` null: the reader's name for the input. Free
 * `text` with tgahostFree. The description is the reader's own (made once);
 * `scanAlpha` reads the pixels once more.
 */
TGAHOST_API TgaHostStatus tgahostReaderDescribeText(TgaHostReader* reader, const TgaHostDescribeOptions* options,
                                                    char** text, TgaHostError* error);

/** tgahostSaveThumbnail of the reader's TGA input, read from the input held open. */
TGAHOST_API TgaHostStatus tgahostReaderSaveThumbnail(TgaHostReader* reader, const char* output, int32_t noClobber,
                                                     TgaHostError* error);

/** Ends any read, releases the input and frees the reader; null does nothing. */
TGAHOST_API void tgahostReaderClose(TgaHostReader* reader);

/* ---------------- The writer: one output ---------------- */

/** An output: a file, a memory sink the caller receives, or the caller's write function. */
typedef struct TgaHostWriter TgaHostWriter;

/** How a writer delivers its output. A zero-filled record (or null) asks for the defaults. */
typedef struct TgaHostWriterOptions {
  uint32_t size;     /**< sizeof(TgaHostWriterOptions) (TGAHOST_INIT); 0 stands for this version's size */
  const char* name;  /**< the output's name in messages, and by its extension its format when the save
                          options name none; null: the path, or "memory", "callbacks" */
} TgaHostWriterOptions;

/**
 * Writes to `path`: into an exclusively created temporary file in its
 * folder, renamed over `path` only when the save is complete (what
 * tgahostSave does); on failure nothing is left and an old file is untouched.
 */
TGAHOST_API TgaHostStatus tgahostWriterOpenPath(TgaHostModule* module, const char* path,
                                                const TgaHostWriterOptions* options, TgaHostWriter** writer,
                                                TgaHostError* error);

/** Writes into memory the writer owns; tgahostWriterBytes gives it after the save. */
TGAHOST_API TgaHostStatus tgahostWriterOpenMemory(TgaHostModule* module, const TgaHostWriterOptions* options,
                                                  TgaHostWriter** writer, TgaHostError* error);

/** The caller's output function. */
typedef struct TgaHostWriteCallbacks {
  uint32_t size; /**< sizeof(TgaHostWriteCallbacks) (TGAHOST_INIT); 0 stands for this version's size */
  /** Writes `count` bytes after those written before: `count`, or -1 on failure. */
  int64_t (*write)(void* user, const void* data, size_t count);
  void* user;    /**< first argument of write */
} TgaHostWriteCallbacks;

/**
 * Writes through `callbacks`, in order from the first byte to the last, and
 * only once the save is complete (a failed save writes nothing).
 */
TGAHOST_API TgaHostStatus tgahostWriterOpenCallbacks(TgaHostModule* module, const TgaHostWriteCallbacks* callbacks,
                                                     const TgaHostWriterOptions* options, TgaHostWriter** writer,
                                                     TgaHostError* error);

/** Saves `image` with `options` (null: the defaults) to the writer's output. One save per writer. */
TGAHOST_API TgaHostStatus tgahostWriterSave(TgaHostWriter* writer, const TgaHostImage* image,
                                            const TgaHostSaveOptions* options, TgaHostError* error);

/**
 * The bytes a memory writer's save produced, valid until the writer is
 * closed; TGAHOST_ERROR_ARGUMENT for another writer or before a successful save.
 */
TGAHOST_API TgaHostStatus tgahostWriterBytes(const TgaHostWriter* writer, const uint8_t** data, size_t* size,
                                             TgaHostError* error);

/** Frees the writer (and a memory writer's bytes); a save that did not succeed leaves nothing. Null does nothing. */
TGAHOST_API void tgahostWriterClose(TgaHostWriter* writer);

/* ---------------- Converting ---------------- */

/** Reports rows written so far. */
typedef void (*TgaHostProgressFunction)(void* user, int64_t rowsDone, int64_t rowsTotal);

/** A zero-filled record converts as tgatool convert does without options. */
typedef struct TgaHostConvertOptions {
  TgaHostSaveOptions save;  /**< the output's format, depth, compression, ... */
  int32_t alpha;            /**< TgaHostAlphaMode of a TGA input, as a read takes it: AUTO as the file says,
                                 KEEP the stored values as straight alpha, IGNORE every pixel opaque (the output
                                 then has no alpha). PNG and netpbm inputs keep their own alpha whatever it says.
                                 A value outside the three is refused with TGAHOST_ERROR_ARGUMENT */
  int32_t firstRow;         /**< a band of rows, counted from the top; rowCount 0: all rows */
  int32_t rowCount;         /**< rows of the band; 0 or less: to the last row */
  TgaHostProgressFunction progress; /**< called as rows are written; may be null */
  void* progressUser;       /**< first argument of progress */
  /** Told, in one line that names the file, what the conversion gives up on its
      way (a PPM or PGM output drops alpha); null: nothing is said. */
  void (*warning)(void* user, const char* message);
  void* warningUser;        /**< first argument of warning */
} TgaHostConvertOptions;

/** What tgatool convert does for one file: any input the library reads to TGA, PNG or netpbm, in bounded memory. */
TGAHOST_API int tgahostConvert(TgaHostModule* module, const char* input, const char* output,
                               const TgaHostConvertOptions* options, TgaHostError* error);

/**
 * Asked by a conversion between rows, from the converting thread: non-zero
 * stops it. Keep it quick (read a flag the caller's signal handler or
 * another thread sets): it is called once for every row of every pass.
 */
typedef int (*TgaHostStopFunction)(void* user);

/** The caller's hold on a running conversion. A zero-filled record (or null) leaves it to run to its end. */
typedef struct TgaHostConvertControl {
  uint32_t size;            /**< sizeof(TgaHostConvertControl) (TGAHOST_INIT); 0 stands for this version's size */
  TgaHostStopFunction stop; /**< asked before each row is read or written; may be null */
  void* stopUser;           /**< first argument of stop */
} TgaHostConvertControl;

/**
 * tgahostConvert that the caller can stop: when `control->stop` returns
 * non-zero, the conversion ends before its next row with
 * TGAHOST_ERROR_STOPPED ("OUTPUT: stopped by the caller") and commits
 * nothing: its temporary output is removed and a file already at `output`
 * is untouched. `control` may be null (then it is tgahostConvert).
 */
TGAHOST_API TgaHostStatus tgahostConvertControlled(TgaHostModule* module, const char* input, const char* output,
                                                   const TgaHostConvertOptions* options,
                                                   const TgaHostConvertControl* control, TgaHostError* error);

/**
 * Writes the postage stamp of the TGA file `input` (the small image its
 * extension area points at) to `output` in the format its name says (PNG,
 * TGA, PAM, PPM, PGM or PNM; another name is refused with
 * TGAHOST_ERROR_UNSUPPORTED), decoded as the image's own pixels are. A file without a usable stamp gives TGAHOST_ERROR_UNSUPPORTED
 * and a message that says so. `noClobber`: an existing output is refused.
 */
TGAHOST_API int tgahostSaveThumbnail(TgaHostModule* module, const char* input, const char* output, int32_t noClobber,
                                     TgaHostError* error);

/* ---------------- Temporary files ---------------- */

/**
 * Removes every temporary file the library has created and not yet
 * committed or removed. Async-signal-safe: call it from a signal handler,
 * then end the process. From then on every operation still running stops at
 * its next row with TGAHOST_ERROR_STOPPED and removes its own files (Windows
 * cannot remove a file that is open), and every later one stops likewise.
 * A thread that is creating and registering a temporary file, or renaming
 * an output into place, holds SIGINT, SIGTERM and SIGHUP off meanwhile; a
 * call from another thread waits for it (at most two seconds) and removes
 * again, so that no file is left that was created a moment before.
 */
TGAHOST_API void tgahostRemoveTemporaryFiles(void);

/**
 * How many temporary files are registered for removal: async-signal-safe,
 * for a handler that waits for running operations to remove theirs.
 */
TGAHOST_API int tgahostTemporaryFilesPending(void);

/** A file read once: a regular file itself, or a stream's bytes held in memory. */
typedef struct TgaHostInput TgaHostInput;

/**
 * Opens `name` for the functions above, which open files by name, more than
 * once. "-" (standard input), pipes, FIFOs, sockets and character devices
 * are read exactly once into memory (past 64 MiB on into an anonymous
 * scratch file that no name reaches), and tgahostInputPath gives a name the
 * library's calls open that memory by, valid until tgahostCloseInput. TGA
 * data is read no further than its header can account for (the pixels at
 * their worst packing, the image ID and color map, and 64 MiB after them),
 * so an endless source ends. Messages call "-" "standard input". The
 * reader (tgahostReaderOpenPath with "-") does the same for one reader.
 */
TGAHOST_API int tgahostOpenInput(const char* name, TgaHostInput** input, TgaHostError* error);
/** Releases the bytes held, if any, and frees `input`; null does nothing. */
TGAHOST_API void tgahostCloseInput(TgaHostInput* input);
/** The file to read: the name itself, or the name of the bytes held in memory. */
TGAHOST_API const char* tgahostInputPath(const TgaHostInput* input);
/** 1 when the input is a stream read into memory. */
TGAHOST_API int tgahostInputSpooled(const TgaHostInput* input);
/** A stream's format by its first bytes, as tgahostFormatOfBytes gives it (TGAHOST_FORMAT_PNG, a netpbm format
    or TGAHOST_FORMAT_TGA); TGAHOST_FORMAT_BY_NAME for a file. */
TGAHOST_API int tgahostInputFormat(const TgaHostInput* input);
/** 1 for "-" and for a path that names a pipe, FIFO, socket or character device. */
TGAHOST_API int tgahostIsStream(const char* name);

/** An empty file in the system's temporary folder, registered for removal. */
typedef struct TgaHostTemporaryFile TgaHostTemporaryFile;

/**
 * Creates "<temporary folder>/tgatool-<tag>-XXXXXX<suffix>" exclusively,
 * readable by this user only, for output staged before it is copied to a
 * stream. `tag` and `suffix` may be null. On Linux the file has no name in
 * the folder and is held open: tgahostTemporaryFilePath gives
 * /proc/self/fd/N of that descriptor, and tgahostSave, tgahostConvert and
 * tgahostSaveThumbnail given that path write into this very file through the
 * descriptor (from its start, its format by `suffix` unless asked for), so
 * that another user of a shared temporary folder has no name to swap.
 */
TGAHOST_API int tgahostCreateTemporaryFile(const char* tag, const char* suffix, TgaHostTemporaryFile** file,
                                           TgaHostError* error);
/** The name to open the file by and to give a save as its output. */
TGAHOST_API const char* tgahostTemporaryFilePath(const TgaHostTemporaryFile* file);
/** Removes the file and frees `file`; null does nothing. */
TGAHOST_API void tgahostRemoveTemporaryFile(TgaHostTemporaryFile* file);

#ifdef __cplusplus
}
#endif

#endif /* TGAFILTER_TGAHOST_H */
