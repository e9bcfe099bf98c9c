// SPDX-License-Identifier: MIT
// Paths as UTF-8 strings, the form the library's C API and tgatool's command
// line carry them in, and files opened by such a name. Shared by the library
// and tgatool; no state.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace tgahost {

std::filesystem::path pathFromUtf8(const std::string& utf8);
std::string pathToUtf8(const std::filesystem::path& path);

// fopen with a UTF-8 path.
std::FILE* openFile(const std::string& path, const char* mode);

#if defined(_WIN32)
// UTF-8 and the wide strings of Windows' own calls.
std::wstring wideFromUtf8(const std::string& utf8);
std::string utf8FromWide(const std::wstring& wide);
#endif

}  // namespace tgahost
