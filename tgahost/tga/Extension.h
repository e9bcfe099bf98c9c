// SPDX-License-Identifier: MIT
// The end of a TGA file: the 26-byte footer, the 495-byte extension area it
// points at, the developer area's directory, and what the area points at in
// turn (postage stamp, color-correction table, scan-line table). The reader
// trusts no offset or size in them: whatever lies outside the file, over the
// pixels or over the footer is left out, with a note saying why, and the
// file is still read. The writer makes the area and footer that follow the
// pixels of a file we save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Latin1.h"
#include "tgahost.h"

namespace tgahost {

inline constexpr std::size_t kExtensionAreaBytes = 495;
inline constexpr std::size_t kFooterBytes = 26;
inline constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";  // and a NUL: 18 bytes

// The extension area's fields. Text is UTF-8 (the file's bytes are Latin-1),
// without the trailing spaces and NULs that pad the fields.
struct ExtensionFields {
  std::string author;    // at most 40 characters in the file
  std::string comments;  // the four lines of 80 joined with '\n', empty lines at the end dropped
  // The lines as a TGA file held them (a line may hold a '\n' of its own):
  // written back as they are. Empty: `comments` split at each '\n'.
  std::vector<std::string> commentLines;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // all 0: unset
  std::string jobName;
  int jobHours = 0, jobMinutes = 0, jobSeconds = 0;
  std::string software;
  int softwareVersion = 0;    // times 100; 0: unset
  char softwareLetter = ' ';  // ' ': unset
  std::uint32_t keyColor = 0; // A:R:G:B, as stored
  int aspectNumerator = 0, aspectDenominator = 0;  // pixel width over height; 0/0: unset
  int gammaNumerator = 0, gammaDenominator = 0;    // the display gamma; 0/0: unset
  int attributesType = -1;    // the byte as stored (0 to 4 defined); -1: no area

  bool hasDate() const { return year != 0 || month != 0 || day != 0 || hour != 0 || minute != 0 || second != 0; }
  bool hasJobTime() const { return jobHours != 0 || jobMinutes != 0 || jobSeconds != 0; }
  bool hasAspect() const { return aspectNumerator != 0 && aspectDenominator != 0; }
  bool hasGamma() const { return gammaNumerator != 0 && gammaDenominator != 0; }
};

// Where the file's parts may lie, from its header.
struct TrailerLimits {
  std::uint64_t fileSize = 0;
  // The first offset past the pixel data (for RLE pixels, the least they can
  // take): nothing the footer points at may start before it.
  std::uint64_t dataEnd = 0;
  int bytesPerPixel = 0;  // of the postage stamp's pixels, as of the image's
  int height = 0;         // entries of the scan-line table
};

// What the end of a file says.
struct Trailer {
  bool footer = false;        // the last 26 bytes end in the signature
  bool extension = false;     // an extension area was read
  int areaBytes = 0;          // its size field: 495, or the 494 some writers give
  std::uint32_t extensionOffset = 0;  // as the footer gives them
  std::uint32_t developerOffset = 0;
  ExtensionFields fields;
  // Usable parts only: 0 (and no stamp) when absent or left out.
  std::uint64_t postageStampOffset = 0;  // of the stamp's pixels, after its two size bytes
  int postageStampWidth = 0, postageStampHeight = 0;
  bool colorCorrectionTable = false;
  bool scanLineTable = false;
  int developerTags = -1;  // tags in the developer directory; -1 without a usable one
  std::vector<std::string> notes;  // each part left out, and why
};

// Reads `bytes` bytes at `offset` into `out`; false unless all of them came.
using ReadAt = std::function<bool(std::uint64_t offset, void* out, std::size_t bytes)>;

// Reads the footer and what it points at, within limits. Never fails: a
// file without a usable footer simply has none.
Trailer readTrailer(const ReadAt& read, const TrailerLimits& limits);

// The same over a file held in memory.
Trailer readTrailer(const std::uint8_t* file, std::size_t size, const TrailerLimits& limits);

// The postage stamp's stored pixels, rows as the image stores them
// (width x height x bytesPerPixel, never compressed); false when the file has
// no usable stamp or it cannot be read.
bool readPostageStamp(const ReadAt& read, const Trailer& trailer, int bytesPerPixel, std::vector<std::uint8_t>& pixels);

// The 495-byte extension area holding `fields` (no stamp or tables, and the
// attributes type as given, 0 when it is -1), then the 26-byte footer that
// points at it at `areaOffset`, the file offset the area will start at.
std::vector<std::uint8_t> buildTrailer(const ExtensionFields& fields, std::uint32_t areaOffset);

// The fields and what the trailer says of the rest, into the C record
// (text cut at a whole character where a field of the record is shorter).
void toMetadata(const Trailer& trailer, TgaHostMetadata& metadata);

// The fields of a C record (a host's, to be carried into a file we save).
ExtensionFields fieldsOf(const TgaHostMetadata& metadata);

// What of the text fields a TGA file cannot hold as they are (author, job
// name, software: 40 Latin-1 bytes; comments: 4 lines of 80), one line each,
// saying what is written instead: cut, or '?' for a character Latin-1 lacks.
std::vector<std::string> textFieldLosses(const ExtensionFields& fields);

// The date and time a file is written, in UTC: SOURCE_DATE_EPOCH when it is
// set (so outputs can be reproduced), else now. False, with `error` set,
// when SOURCE_DATE_EPOCH is set to something other than a count of seconds.
bool dateOfWriting(ExtensionFields& fields, std::string& error);

}  // namespace tgahost
