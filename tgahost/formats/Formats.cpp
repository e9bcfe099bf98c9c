// SPDX-License-Identifier: MIT
#include "Formats.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Netpbm.h"
#include "OpenInput.h"
#include "Platform.h"
#include "tgahost.h"

namespace tgahost {

namespace {

// Translates between format codes, display names and extension lists through one constant table,
// and finds a file's format from its first bytes or from its name. Content goes through
// formatOfFile to the shared sniffer and never touches the table; names go through formatOfName,
// which scans the table. Code lookups share entryOf. A miss is no error: it gives
// TGAHOST_FORMAT_BY_NAME or an empty string, never a null pointer.
struct FormatEntry {
  int format;
  const char* name;
  const char* extensions;
};

// Extensions need the leading dot, lower case and single spaces between them, since formatOfName
// lowers only the path's side before comparing. Rows are tried top to bottom and the first match
// wins.
constexpr FormatEntry kFormats[] = {
    {TGAHOST_FORMAT_TGA, "TGA", ".tga .targa .icb .vda .vst"},
    {TGAHOST_FORMAT_PNG, "PNG", ".png"},
    {TGAHOST_FORMAT_PAM, "PAM", ".pam"},
    {TGAHOST_FORMAT_PPM, "PPM", ".ppm"},
    {TGAHOST_FORMAT_PGM, "PGM", ".pgm"},
    {TGAHOST_FORMAT_PBM, "PBM", ".pbm"},
    {TGAHOST_FORMAT_PNM, "netpbm", ".pnm"},
};

const FormatEntry* entryOf(int format) {
  for (const FormatEntry& entry : kFormats) {
    if (entry.format == format) return &entry;
  }
  return nullptr;
}

// Whether `extension` is one of the space-separated `list`.
bool listed(const char* list, const std::string& extension) {
  const std::size_t length = extension.size();
  // Compares whole items, so ".pn" does not match ".png". For ".icb" in the TGA list, ".tga" has
  // the right length but other letters, ".targa" fails on length, and the third item matches.
  for (const char* at = list; *at != '\0';) {
    const char* end = std::strchr(at, ' ');
    const std::size_t size = end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
    if (size == length && extension.compare(0, length, at, size) == 0) return true;
    if (end == nullptr) break;
    at = end + 1;
  }
  return false;
}

}  // namespace

int formatOfFile(const std::string& path) {
  std::error_code error;
  // Tested before the open, because opening a FIFO could block and reading it would use up its
  // bytes. With the error argument a missing path gives false instead of throwing.
  if (!isMemoryInput(path) && !std::filesystem::is_regular_file(pathFromUtf8(path), error)) return TGAHOST_FORMAT_BY_NAME;
  std::FILE* file = openInputFile(path);
  if (file == nullptr) return TGAHOST_FORMAT_BY_NAME;
  std::uint8_t bytes[kSniffBytes] = {};
  const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
  std::fclose(file);
  // A short file passes on only the count really read, so the zero padding is not taken for
  // content.
  return formatOfBytes(bytes, got);
}

int formatOfName(const std::string& path) {
  std::string extension = pathToUtf8(pathFromUtf8(path).extension());
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A name that is only ".tga" ends here too: std::filesystem sees a leading dot as part of the
  // stem.
  if (extension.empty()) return TGAHOST_FORMAT_BY_NAME;
  for (const FormatEntry& entry : kFormats) {
    if (listed(entry.extensions, extension)) return entry.format;
  }
  return TGAHOST_FORMAT_BY_NAME;
}

const char* formatName(int format) {
  const FormatEntry* entry = entryOf(format);
  return entry != nullptr ? entry->name : "";
}

const char* formatExtensions(int format) {
  const FormatEntry* entry = entryOf(format);
  return entry != nullptr ? entry->extensions : "";
}

}  // namespace tgahost
