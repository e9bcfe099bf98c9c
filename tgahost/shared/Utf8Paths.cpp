// SPDX-License-Identifier: MIT
#include "Utf8Paths.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace tgahost {

#if defined(_WIN32)

// Converts in two calls: the first, given no buffer, returns the length needed, the second fills
// the string. Sizes are passed explicitly, so no terminator is counted: the 6 bytes of "é.tga"
// give 5 wide characters. Empty input returns early because the system call rejects a length of 0.
std::wstring wideFromUtf8(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string utf8FromWide(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

fs::path pathFromUtf8(const std::string& utf8) { return fs::path(wideFromUtf8(utf8)); }
std::string pathToUtf8(const fs::path& path) { return utf8FromWide(path.wstring()); }

// _wfopen wants the mode wide as well as the path.
std::FILE* openFile(const std::string& path, const char* mode) {
  return _wfopen(wideFromUtf8(path).c_str(), wideFromUtf8(mode).c_str());
}

#else

// Paths are byte strings here, so the UTF-8 passes through unchanged.
fs::path pathFromUtf8(const std::string& utf8) { return fs::path(utf8); }
std::string pathToUtf8(const fs::path& path) { return path.string(); }

// Null on failure, as from fopen; the caller closes the file.
std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

#endif

}  // namespace tgahost
