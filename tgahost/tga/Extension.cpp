// SPDX-License-Identifier: MIT
#include "Extension.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "CivilTime.h"
#include "Latin1.h"

namespace tgahost {

namespace {

// Offsets of the extension area's fields.
constexpr std::size_t kAuthor = 2;
// Four lines of 81 bytes follow from here: 43 + 4 * 81 = 367, where the date starts.
constexpr std::size_t kComments = 43;
constexpr std::size_t kCommentLine = 81;
constexpr std::size_t kDateTime = 367;  // month, day, year, hour, minute, second
constexpr std::size_t kJobName = 379;
constexpr std::size_t kJobTime = 420;   // hours, minutes, seconds
constexpr std::size_t kSoftware = 426;
constexpr std::size_t kSoftwareVersion = 467;
constexpr std::size_t kSoftwareLetter = 469;
constexpr std::size_t kKeyColor = 470;
constexpr std::size_t kAspect = 474;
constexpr std::size_t kGamma = 478;
constexpr std::size_t kColorCorrectionOffset = 482;
constexpr std::size_t kStampOffset = 486;
constexpr std::size_t kScanLineOffset = 490;
constexpr std::size_t kAttributesType = 494;
constexpr std::size_t kTextField = 41;  // 40 characters and a NUL

// 2048 bytes: 256 entries of four 16-bit values.
constexpr std::uint64_t kColorCorrectionBytes = 256 * 4 * 2;
// A 16-bit tag, then a 32-bit offset and a 32-bit size.
constexpr std::uint64_t kDirectoryEntryBytes = 10;
// Some writers give the area one byte short, without the attributes type;
// other readers take such areas, and so do we.
constexpr int kShortAreaBytes = 494;

// Read byte by byte, so neither the host's byte order nor alignment matters. The result is 0 to
// 65535, never negative: bytes EF 01 give 495.
int le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void put16(std::uint8_t* p, int v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// put16 keeps only the low 16 bits, so without this 65537 would be stored as 1. Here it becomes
// 65535, and a negative value 0.
int clamp16(int v) { return std::clamp(v, 0, 0xFFFF); }

// A fixed text field: the bytes before the first NUL, trailing spaces dropped.
// Its last byte is the NUL, so at most size - 1 bytes are text even where a
// writer filled it.
std::string textField(const std::uint8_t* field, std::size_t size) {
  std::size_t length = 0;
  while (length + 1 < size && field[length] != 0) ++length;
  while (length > 0 && field[length - 1] == ' ') --length;
  // The length counts file bytes; the UTF-8 result can be longer, as a Latin-1 byte from 0x80 up
  // takes two.
  return latin1ToUtf8(field, length);
}

// Writes neither a NUL nor padding: the field must be all zeros beforehand, as in buildTrailer's
// fresh buffer. The limit of size - 1 leaves the last byte as the NUL.
void putText(std::uint8_t* field, std::size_t size, const std::string& text) {
  const std::string latin1 = utf8ToLatin1(text, size - 1);
  std::memcpy(field, latin1.data(), latin1.size());
}

// The comment lines to write: as a TGA file held them, else the text split at each '\n'.
std::vector<std::string> commentLinesOf(const ExtensionFields& f) {
  // The stored lines win over `comments`, so changing `comments` alone has no effect on the output
  // while commentLines is filled.
  if (!f.commentLines.empty()) return f.commentLines;
  std::vector<std::string> lines;
  std::size_t start = 0;
  // start may equal the size, so that a final '\n' yields a last empty line: "a\n" gives "a" and
  // "". An empty text gives no lines at all.
  while (start <= f.comments.size() && !f.comments.empty()) {
    // Without a further '\n', find returns npos, which min turns into the end of the text.
    const std::size_t end = std::min(f.comments.find('\n', start), f.comments.size());
    lines.push_back(f.comments.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string at(std::uint64_t offset) { return " at " + std::to_string(offset); }

// The byte range [offset, offset + bytes) against the part of the file that
// may hold what the footer points at: after the pixel data, before the footer,
// and clear of `other` (the extension area). Empty when it is usable, else why not.
struct Span {
  std::uint64_t offset = 0, bytes = 0;
};
// The reasons are worded to follow "left out: it " in the notes. An `other` of 0 bytes means there
// is no extension area to keep clear of.
std::string misplaced(const Span& part, std::uint64_t dataEnd, std::uint64_t footerStart, const Span& other) {
  if (part.offset < dataEnd) return "lies over the pixel data";
  // The offset is tested first, so the subtraction cannot wrap, and offset + bytes is never formed
  // here. With footerStart 974, a part at 900 may have 74 bytes but not 75.
  if (part.offset > footerStart || part.bytes > footerStart - part.offset) return "runs past the end of the file";
  // The ranges are half-open: for an area at 500 with 495 bytes, a part starting at 995 is clear
  // of it and one at 994 is not.
  if (other.bytes != 0 && part.offset < other.offset + other.bytes && other.offset < part.offset + part.bytes) {
    return "overlaps the extension area";
  }
  return "";
}

bool readBytes(const ReadAt& read, std::uint64_t offset, std::uint8_t* out, std::size_t bytes) {
  return read(offset, out, bytes);
}

// Expects `f` fresh, since the comments are appended to it. A date or job time out of range is
// cleared as a whole group with a note, and the other fields are kept.
void readFields(const std::uint8_t* area, int areaBytes, ExtensionFields& f, std::vector<std::string>& notes) {
  f.author = textField(area + kAuthor, kTextField);
  std::vector<std::string> lines;
  for (std::size_t line = 0; line < 4; ++line) lines.push_back(textField(area + kComments + line * kCommentLine, kCommentLine));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Only empty lines at the end were dropped, so one in the middle survives: "a", "", "b", ""
  // becomes "a\n\nb".
  for (std::size_t i = 0; i < lines.size(); ++i) f.comments += (i ? "\n" : "") + lines[i];
  f.commentLines = lines;

  const std::uint8_t* date = area + kDateTime;
  f.month = le16(date);
  f.day = le16(date + 2);
  f.year = le16(date + 4);
  f.hour = le16(date + 6);
  f.minute = le16(date + 8);
  f.second = le16(date + 10);
  // All zeros mean unset and pass without a note. The month is tested before daysInMonth is asked
  // about it, and le16 gives no negative values, so the time needs upper limits only.
  if (f.hasDate() && (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month) ||
                      f.hour > 23 || f.minute > 59 || f.second > 59)) {
    notes.push_back("date and time left out: out of range");
    f.year = f.month = f.day = f.hour = f.minute = f.second = 0;
  }
  f.jobName = textField(area + kJobName, kTextField);
  f.jobHours = le16(area + kJobTime);
  f.jobMinutes = le16(area + kJobTime + 2);
  f.jobSeconds = le16(area + kJobTime + 4);
  // The hours have no limit of their own because this is a time spent, not a time of day.
  if (f.jobMinutes > 59 || f.jobSeconds > 59) {
    notes.push_back("job time left out: out of range");
    f.jobHours = f.jobMinutes = f.jobSeconds = 0;
  }
  f.software = textField(area + kSoftware, kTextField);
  f.softwareVersion = le16(area + kSoftwareVersion);
  const std::uint8_t letter = area[kSoftwareLetter];
  // Only printable ASCII is kept as a letter; a NUL, a space or any other byte becomes ' ', the
  // unset value.
  f.softwareLetter = letter > ' ' && letter < 0x7F ? static_cast<char>(letter) : ' ';
  f.keyColor = le32(area + kKeyColor);
  f.aspectNumerator = le16(area + kAspect);
  f.aspectDenominator = le16(area + kAspect + 2);
  // A ratio with one half 0 is no ratio: 4/0 is stored as 0/0, like an unset one. The gamma below
  // is treated the same way.
  if (!f.hasAspect()) f.aspectNumerator = f.aspectDenominator = 0;
  f.gammaNumerator = le16(area + kGamma);
  f.gammaDenominator = le16(area + kGamma + 2);
  if (!f.hasGamma()) f.gammaNumerator = f.gammaDenominator = 0;
  // A 494-byte area ends just before this byte, so its type is taken as 0. That differs from the
  // -1 that stands for no area.
  f.attributesType = areaBytes > static_cast<int>(kAttributesType) ? area[kAttributesType] : 0;
}

// Copies UTF-8 text into a C field of `size` bytes, cut at a whole character.
void copyText(char* field, std::size_t size, const std::string& text) {
  std::size_t length = std::min(text.size(), size - 1);
  while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// The search stops at the field's size, so a host's field filled without a NUL is taken whole and
// not read past.
std::string fromField(const char* field, std::size_t size) {
  std::size_t length = 0;
  while (length < size && field[length] != '\0') ++length;
  return std::string(field, length);
}

}  // namespace

std::vector<std::string> textFieldLosses(const ExtensionFields& f) {
  std::vector<std::string> losses;
  // One text can give two lines, one for characters it cannot keep and one for its length.
  auto check = [&](const std::string& name, const std::string& text, std::size_t limit) {
    bool exact = true;
    // The text's own size is limit enough, as Latin-1 needs no more bytes than UTF-8. Nothing is
    // cut here, and the length below counts characters as the file would hold them.
    const std::string all = utf8ToLatin1(text, text.size(), &exact);
    if (!exact) {
      losses.push_back(name + " has characters outside Latin-1, the only text a TGA file holds (written as ?)");
    }
    if (all.size() > limit) {
      losses.push_back(name + " is " + std::to_string(all.size()) + " characters; a TGA file holds " +
                       std::to_string(limit) + " (cut)");
    }
  };
  check("author", f.author, kTextField - 1);
  check("job name", f.jobName, kTextField - 1);
  check("software", f.software, kTextField - 1);
  // The same lines buildTrailer writes, so the losses reported match the output.
  const std::vector<std::string> lines = commentLinesOf(f);
  for (std::size_t i = 0; i < lines.size() && i < 4; ++i) {
    // Appended piece by piece: GCC 12 warns falsely about a literal + std::to_string.
    std::string name = "comment line ";
    name += std::to_string(i + 1);
    check(name, lines[i], kCommentLine - 1);
  }
  if (lines.size() > 4) {
    std::string loss = "comments are ";
    loss += std::to_string(lines.size());
    loss += " lines; a TGA file holds 4 (the rest dropped)";
    losses.push_back(loss);
  }
  return losses;
}

// Works from the end inward: footer, extension area, the parts the area points at, then the
// developer directory. Each part is checked before it is used, and a bad one adds a note and
// leaves its defaults, without stopping the parts that do not depend on it.
Trailer readTrailer(const ReadAt& read, const TrailerLimits& limits) {
  Trailer t;
  // Also keeps the unsigned subtraction below from wrapping on a file shorter than a footer.
  if (limits.fileSize < kFooterBytes) return t;
  const std::uint64_t footerStart = limits.fileSize - kFooterBytes;
  std::uint8_t footer[kFooterBytes];
  if (!readBytes(read, footerStart, footer, kFooterBytes)) return t;
  // The signature's 17 characters; the NUL after them is not insisted on.
  if (std::memcmp(footer + 8, kFooterSignature, sizeof kFooterSignature - 1) != 0) return t;
  if (footerStart < limits.dataEnd) {
    t.notes.push_back("footer left out: it lies over the pixel data");
    return t;
  }
  t.footer = true;
  // The offsets are kept as found even if their parts are left out below; `extension` and
  // `developerTags` tell what was usable.
  t.extensionOffset = le32(footer);
  t.developerOffset = le32(footer + 4);

  // Stays at 0 bytes unless the area is accepted, so a rejected area does not count as an overlap
  // for the developer directory.
  Span area;
  if (t.extensionOffset != 0) {
    std::uint8_t areaBytes[kExtensionAreaBytes] = {};
    // Only the two size bytes are checked and read at first, because the size they give decides
    // how much more must fit.
    std::string why = misplaced({t.extensionOffset, 2}, limits.dataEnd, footerStart, {});
    int size = 0;
    if (why.empty()) {
      if (!readBytes(read, t.extensionOffset, areaBytes, 2)) why = "cannot be read";
      size = le16(areaBytes);
    }
    if (why.empty() && size != static_cast<int>(kExtensionAreaBytes) && size != kShortAreaBytes) {
      why = "gives its size as " + std::to_string(size) + " bytes, not 495";
    }
    // The size is now 494 or 495, so it fits the buffer, but the area's end has not been checked
    // against the footer yet.
    if (why.empty()) why = misplaced({t.extensionOffset, static_cast<std::uint64_t>(size)}, limits.dataEnd, footerStart, {});
    if (why.empty() && !readBytes(read, t.extensionOffset, areaBytes, static_cast<std::size_t>(size))) why = "cannot be read";
    if (!why.empty()) {
      t.notes.push_back("extension area" + at(t.extensionOffset) + " left out: it " + why);
    } else {
      t.extension = true;
      t.areaBytes = size;
      area = {t.extensionOffset, static_cast<std::uint64_t>(size)};
      readFields(areaBytes, size, t.fields, t.notes);

      const std::uint32_t stamp = le32(areaBytes + kStampOffset);
      if (stamp != 0) {
        std::uint8_t dims[2] = {};
        // The same two steps as for the area: the width and height bytes first, then the whole
        // stamp once its size is known.
        why = misplaced({stamp, 2}, limits.dataEnd, footerStart, area);
        if (why.empty() && !readBytes(read, stamp, dims, 2)) why = "cannot be read";
        // A 64 x 48 stamp at 3 bytes per pixel takes 9216 bytes, and 9218 with its two size bytes.
        const std::uint64_t pixels = static_cast<std::uint64_t>(dims[0]) * dims[1] *
                                     static_cast<std::uint64_t>(std::max(limits.bytesPerPixel, 0));
        if (why.empty() && limits.bytesPerPixel <= 0) why = "has pixels of no known size";
        if (why.empty()) why = misplaced({stamp, 2 + pixels}, limits.dataEnd, footerStart, area);
        if (!why.empty()) {
          // A stamp with a width or height of 0 that lies in a usable place gets neither a note
          // nor an offset: it counts as absent.
          t.notes.push_back("postage stamp" + at(stamp) + " left out: it " + why);
        } else if (pixels != 0) {
          t.postageStampOffset = static_cast<std::uint64_t>(stamp) + 2;
          t.postageStampWidth = dims[0];
          t.postageStampHeight = dims[1];
        }
      }
      const std::uint32_t table = le32(areaBytes + kColorCorrectionOffset);
      if (table != 0) {
        // Only the table's place is checked; its values are not read, and the trailer just says
        // that it is there.
        why = misplaced({table, kColorCorrectionBytes}, limits.dataEnd, footerStart, area);
        if (why.empty()) t.colorCorrectionTable = true;
        else t.notes.push_back("color-correction table" + at(table) + " left out: it " + why);
      }
      const std::uint32_t scanLines = le32(areaBytes + kScanLineOffset);
      if (scanLines != 0) {
        // One 32-bit offset for each row: 480 rows make a table of 1920 bytes.
        const std::uint64_t bytes = 4ull * static_cast<std::uint64_t>(std::max(limits.height, 0));
        why = misplaced({scanLines, bytes}, limits.dataEnd, footerStart, area);
        if (why.empty()) t.scanLineTable = true;
        else t.notes.push_back("scan-line table" + at(scanLines) + " left out: it " + why);
      }
    }
  }

  if (t.developerOffset != 0) {
    std::uint8_t count[2] = {};
    std::string why = misplaced({t.developerOffset, 2}, limits.dataEnd, footerStart, area);
    if (why.empty() && !readBytes(read, t.developerOffset, count, 2)) why = "cannot be read";
    const int tags = le16(count);
    // Three tags need 2 + 3 * 10 = 32 bytes. This covers the directory alone, not the data its
    // entries point at.
    if (why.empty()) why = misplaced({t.developerOffset, 2 + kDirectoryEntryBytes * static_cast<std::uint64_t>(tags)},
                                     limits.dataEnd, footerStart, area);
    // A usable directory may hold 0 tags, which is why -1 is the value for none.
    if (why.empty()) t.developerTags = tags;
    else t.notes.push_back("developer directory" + at(t.developerOffset) + " left out: it " + why);
  }
  return t;
}

Trailer readTrailer(const std::uint8_t* file, std::size_t size, const TrailerLimits& limits) {
  TrailerLimits bounded = limits;
  // The smaller size wins, so the footer is looked for inside the buffer even if the caller's
  // limits name a larger file.
  bounded.fileSize = std::min<std::uint64_t>(limits.fileSize, size);
  return readTrailer(
      [file, size](std::uint64_t offset, void* out, std::size_t bytes) {
        // Written as a subtraction after the offset test, since offset + bytes could overflow and
        // pass.
        if (offset > size || bytes > size - offset) return false;
        if (bytes != 0) std::memcpy(out, file + offset, bytes);
        return true;
      },
      bounded);
}

// The trailer and bytesPerPixel must be those of the same file: readTrailer checked the stamp's
// range with the pixel size in its limits. After a failed read `pixels` has its full size but no
// usable content.
bool readPostageStamp(const ReadAt& read, const Trailer& trailer, int bytesPerPixel, std::vector<std::uint8_t>& pixels) {
  if (trailer.postageStampOffset == 0 || bytesPerPixel <= 0) return false;
  pixels.assign(static_cast<std::size_t>(trailer.postageStampWidth) * static_cast<std::size_t>(trailer.postageStampHeight) *
                    static_cast<std::size_t>(bytesPerPixel),
                0);
  return read(trailer.postageStampOffset, pixels.data(), pixels.size());
}

std::vector<std::uint8_t> buildTrailer(const ExtensionFields& f, std::uint32_t areaOffset) {
  // The zeros matter: they are the NULs and padding of the text fields, the unset aspect and
  // gamma, and the offsets of 0 that say there is no stamp, table or developer area.
  std::vector<std::uint8_t> out(kExtensionAreaBytes + kFooterBytes, 0);
  std::uint8_t* a = out.data();
  put16(a, static_cast<int>(kExtensionAreaBytes));
  putText(a + kAuthor, kTextField, f.author);
  const std::vector<std::string> lines = commentLinesOf(f);
  // A fifth line would start at 367 and run over the date.
  for (std::size_t line = 0; line < lines.size() && line < 4; ++line) {
    putText(a + kComments + line * kCommentLine, kCommentLine, lines[line]);
  }
  // In the file's order, month first, not the order of the struct.
  const int date[] = {f.month, f.day, f.year, f.hour, f.minute, f.second};
  for (std::size_t i = 0; i < 6; ++i) put16(a + kDateTime + 2 * i, clamp16(date[i]));
  putText(a + kJobName, kTextField, f.jobName);
  const int job[] = {f.jobHours, f.jobMinutes, f.jobSeconds};
  for (std::size_t i = 0; i < 3; ++i) put16(a + kJobTime + 2 * i, clamp16(job[i]));
  putText(a + kSoftware, kTextField, f.software);
  put16(a + kSoftwareVersion, clamp16(f.softwareVersion));
  // An unset letter is stored as a space, so a NUL is turned into one.
  a[kSoftwareLetter] = static_cast<std::uint8_t>(f.softwareLetter == '\0' ? ' ' : f.softwareLetter);
  put32(a + kKeyColor, f.keyColor);
  if (f.hasAspect()) {
    put16(a + kAspect, clamp16(f.aspectNumerator));
    put16(a + kAspect + 2, clamp16(f.aspectDenominator));
  }
  if (f.hasGamma()) {
    put16(a + kGamma, clamp16(f.gammaNumerator));
    put16(a + kGamma + 2, clamp16(f.gammaDenominator));
  }
  a[kAttributesType] = static_cast<std::uint8_t>(f.attributesType < 0 ? 0 : f.attributesType);

  std::uint8_t* footer = a + kExtensionAreaBytes;
  // The four bytes after this offset stay 0: no developer area.
  put32(footer, areaOffset);
  // 8 bytes of offsets and 18 of signature fill the footer's 26 exactly.
  std::memcpy(footer + 8, kFooterSignature, sizeof kFooterSignature);  // with its NUL
  return out;
}

// Every field is set anew, so nothing of the record's earlier content stays. Without an area
// `present` is 0 and the fields hold their defaults.
void toMetadata(const Trailer& t, TgaHostMetadata& m) {
  std::memset(&m, 0, sizeof m);
  const ExtensionFields& f = t.fields;
  m.present = t.extension ? 1 : 0;
  copyText(m.author, sizeof m.author, f.author);
  copyText(m.comments, sizeof m.comments, f.comments);
  m.year = f.year;
  m.month = f.month;
  m.day = f.day;
  m.hour = f.hour;
  m.minute = f.minute;
  m.second = f.second;
  copyText(m.jobName, sizeof m.jobName, f.jobName);
  m.jobHours = f.jobHours;
  m.jobMinutes = f.jobMinutes;
  m.jobSeconds = f.jobSeconds;
  copyText(m.software, sizeof m.software, f.software);
  m.softwareVersion = f.softwareVersion;
  m.softwareLetter = f.softwareLetter;
  m.keyColor = f.keyColor;
  m.pixelAspectNumerator = f.aspectNumerator;
  m.pixelAspectDenominator = f.aspectDenominator;
  m.gammaNumerator = f.gammaNumerator;
  m.gammaDenominator = f.gammaDenominator;
  // -1 keeps "no area" apart from an area whose type is 0.
  m.attributesType = t.extension ? f.attributesType : -1;
  m.postageStampWidth = t.postageStampWidth;
  m.postageStampHeight = t.postageStampHeight;
  m.hasColorCorrectionTable = t.colorCorrectionTable ? 1 : 0;
  m.hasScanLineTable = t.scanLineTable ? 1 : 0;
  m.developerTags = t.developerTags;
}

// commentLines stays empty, as the record has only the joined text; commentLinesOf splits it at
// each '\n' when the file is written.
ExtensionFields fieldsOf(const TgaHostMetadata& m) {
  ExtensionFields f;
  f.author = fromField(m.author, sizeof m.author);
  f.comments = fromField(m.comments, sizeof m.comments);
  f.year = m.year;
  f.month = m.month;
  f.day = m.day;
  f.hour = m.hour;
  f.minute = m.minute;
  f.second = m.second;
  f.jobName = fromField(m.jobName, sizeof m.jobName);
  f.jobHours = m.jobHours;
  f.jobMinutes = m.jobMinutes;
  f.jobSeconds = m.jobSeconds;
  f.software = fromField(m.software, sizeof m.software);
  f.softwareVersion = m.softwareVersion;
  // A host that cleared its record with zeros has a NUL here, which means unset like ' '.
  f.softwareLetter = m.softwareLetter == '\0' ? ' ' : m.softwareLetter;
  f.keyColor = m.keyColor;
  f.aspectNumerator = m.pixelAspectNumerator;
  f.aspectDenominator = m.pixelAspectDenominator;
  f.gammaNumerator = m.gammaNumerator;
  f.gammaDenominator = m.gammaDenominator;
  f.attributesType = m.attributesType;
  return f;
}

// Sets only the six date fields, and only on success; on failure `f` is as it was.
bool dateOfWriting(ExtensionFields& f, std::string& error) {
  std::int64_t seconds = 0;
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch != nullptr) {
    // Reproducible builds' convention: a decimal count of seconds since 1970, UTC.
    const std::size_t length = std::strlen(epoch);
    // At most 12 digits always fit strtoll's 64 bits, so it cannot overflow below. An empty value,
    // a sign or a space is refused.
    bool digits = length > 0 && length <= 12;
    for (std::size_t i = 0; digits && i < length; ++i) digits = epoch[i] >= '0' && epoch[i] <= '9';
    if (!digits) {
      error = "SOURCE_DATE_EPOCH is not a count of seconds: " + std::string(epoch);
      return false;
    }
    seconds = std::strtoll(epoch, nullptr, 10);
  } else {
    seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  const CivilTime t = civilFromUnix(seconds);
  // Refused here because buildTrailer would otherwise clamp the year and write a wrong date
  // without a word.
  if (t.year < 1 || t.year > 0xFFFF) {
    error = "the date of writing does not fit the file's year field";
    return false;
  }
  f.year = t.year;
  f.month = t.month;
  f.day = t.day;
  f.hour = t.hour;
  f.minute = t.minute;
  f.second = t.second;
  return true;
}

}  // namespace tgahost
