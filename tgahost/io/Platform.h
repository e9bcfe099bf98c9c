// SPDX-License-Identifier: MIT
// The io room: bytes and files: the platform's paths and errors, temporary and
// exclusive files, spill, outputs, cleanup and the messages every room uses. It
// includes no other room.
//
// The few operating-system services the library needs beyond the kernel
// library: where the executable and the library live, UTF-8 paths, reasons.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Paths travel through the library as UTF-8 strings, as the kernel's fileOpen takes them.
#include "Utf8Paths.h"
#include "tgahost.h"

namespace tgahost {

// The folder that holds the running executable; empty when it cannot be found.
std::filesystem::path executableFolder();

// The folder that holds this library (the shared library or DLL that the
// code is linked into); empty when it cannot be found.
std::filesystem::path libraryFolder();

// Removes a file if it exists; errors are ignored (used to clean up after a failure).
void removeQuietly(const std::string& path);

// Why `path` cannot be opened for reading, in a few words ("no such file",
// "is a folder", "permission denied"); empty when no reason is known.
// `code` (may be null) gets the TgaHostStatus the reason stands for.
std::string openFailureReason(const std::string& path, int* code = nullptr);

// Why a file cannot be created at `path` ("no such folder", ...); empty when unknown.
std::string createFailureReason(const std::string& path, int* code = nullptr);

// The size of a file in bytes, or -1.
std::int64_t fileSize(const std::string& path);

// The system's message for an error: an errno value, or on Windows the
// negated GetLastError() code.
std::string systemMessage(int error);
// A system's message in the form every reason takes: the first letter in
// lower case, no full stop or line end ("no such file or directory").
std::string reasonText(std::string message);
inline std::string reasonText(const std::error_code& error) { return reasonText(error.message()); }

// `count` letters and digits from the system's random source, for names
// that other users of a shared folder cannot guess.
std::string randomToken(std::size_t count);

}  // namespace tgahost
