// SPDX-License-Identifier: MIT
// The few operating-system services tgatool needs beyond the kernel library:
// where the executable lives, UTF-8 paths, terminals, and replacing a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tgatool {

// Paths travel through tgatool as UTF-8 strings, as the kernel's fileOpen takes them.
std::filesystem::path pathFromUtf8(const std::string& utf8);
std::string pathToUtf8(const std::filesystem::path& path);

// The folder that holds the running executable; empty when it cannot be found.
std::filesystem::path executableFolder();

// The command line as UTF-8 strings (on Windows taken from the wide command line).
std::vector<std::string> commandLine(int argc, char** argv);

bool stderrIsTerminal();

// fopen with a UTF-8 path.
std::FILE* openFile(const std::string& path, const char* mode);

// Moves `from` over `to`, replacing it; false with a reason on failure.
bool replaceFile(const std::string& from, const std::string& to, std::string& reason);

// Removes a file if it exists; errors are ignored (used to clean up after a failure).
void removeQuietly(const std::string& path);

// A name in the same folder as `target`, hidden and unique to this process,
// that a conversion writes before it is renamed to `target`.
std::string temporaryNameFor(const std::string& target);

// Why `path` cannot be opened for reading, in a few words ("no such file",
// "is a folder", "permission denied"); empty when no reason is known.
std::string openFailureReason(const std::string& path);

// Why a file cannot be created at `path` ("no such folder", ...); empty when unknown.
std::string createFailureReason(const std::string& path);

// The size of a file in bytes, or -1.
std::int64_t fileSize(const std::string& path);

// The system's message for an error: an errno value, or on Windows the
// negated GetLastError() code.
std::string systemMessage(int error);

// `count` letters and digits from the system's random source, for names
// that other users of a shared folder cannot guess.
std::string randomToken(std::size_t count);

}  // namespace tgatool
