/*
 * Keeps paths as UTF-8 strings and converts them to the system's form only where a call needs it.
 * A Windows half and a POSIX half define the same functions, and the code after them builds on
 * whichever was compiled. Output is written under a name from temporaryNameFor, then moved into
 * place by replaceFile, or deleted by removeQuietly after a failure. The two reason functions look
 * at a path again after an open or create has failed, so they describe its state at that later
 * moment. The counter behind temporary names is the only state kept between calls.
 */
#include "Platform.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace tgatool {

#if defined(_WIN32)
namespace {

std::wstring widen(const std::string& utf8) {
  // A length of zero is an error to MultiByteToWideChar, so empty text returns early. Otherwise
  // the first call measures and the second converts; with an explicit length no terminator is
  // counted.
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

}  // namespace

fs::path pathFromUtf8(const std::string& utf8) { return fs::path(widen(utf8)); }
std::string pathToUtf8(const fs::path& path) { return narrow(path.wstring()); }

fs::path executableFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A result equal to the buffer's size means the path was cut off, so the buffer doubles, from
    // 260 to 520 and so on, until the path fits.
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The arguments are ignored because Windows passes them in the ANSI code page, which can lose
// characters; the wide command line has them all.
std::vector<std::string> commandLine(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

std::FILE* openFile(const std::string& path, const char* mode) {
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

bool replaceFile(const std::string& from, const std::string& to, std::string& reason) {
  // Without MOVEFILE_REPLACE_EXISTING the move would fail whenever the target is already there.
  if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  reason = std::system_category().message(static_cast<int>(GetLastError()));
  return false;
}

static long processId() { return static_cast<long>(_getpid()); }

#else

fs::path pathFromUtf8(const std::string& utf8) { return fs::path(utf8); }
std::string pathToUtf8(const fs::path& path) { return path.string(); }

fs::path executableFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path();
}

std::vector<std::string> commandLine(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool replaceFile(const std::string& from, const std::string& to, std::string& reason) {
  std::error_code error;
  // On POSIX rename replaces an existing file in one step, but only within one file system, which
  // is why temporary names stay in the target's folder.
  fs::rename(from, to, error);
  if (!error) return true;
  reason = error.message();
  return false;
}

static long processId() { return static_cast<long>(getpid()); }

#endif

void removeQuietly(const std::string& path) {
  // Passing an error code selects the overload that reports failure there instead of throwing; the
  // code is then dropped.
  std::error_code error;
  fs::remove(pathFromUtf8(path), error);
}

// For "out/a.png" in process 4242 the first call gives "out/.a.png.4242-0.part" and the next ends
// in "4242-1.part". The process number separates concurrent runs, and the atomic counter separates
// threads and repeated calls.
std::string temporaryNameFor(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  const fs::path path = pathFromUtf8(target);
  std::string name(".");
  name += pathToUtf8(path.filename());
  name += '.';
  name += std::to_string(processId());
  name += '-';
  name += std::to_string(counter.fetch_add(1));
  name += ".part";
  return pathToUtf8(path.parent_path() / pathFromUtf8(name));
}

std::string openFailureReason(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(pathFromUtf8(path), error);
  // The type is tested before the error, because a missing file may set both and would otherwise
  // get the system's longer message.
  if (status.type() == fs::file_type::not_found) return "no such file";
  if (status.type() == fs::file_type::directory) return "is a folder";
  if (error) return error.message();
  // The status does not tell whether this user may read the file, so it is opened to find out. If
  // that works, no reason is known and the text is empty.
  std::FILE* probe = openFile(path, "rb");
  if (probe == nullptr) {
    if (errno == EACCES) return "permission denied";
    return {};
  }
  std::fclose(probe);
  return {};
}

std::string createFailureReason(const std::string& path) {
  std::error_code error;
  const fs::path target = pathFromUtf8(path);
  fs::path folder = target.parent_path();
  // A bare name such as "a.tga" has no parent path; it would be created in the current folder, so
  // that is the one examined.
  if (folder.empty()) folder = ".";
  const fs::file_status status = fs::status(folder, error);
  if (status.type() == fs::file_type::not_found) return "no such folder";
  if (status.type() != fs::file_type::directory && !error) return "not in a folder";
  if (fs::is_directory(target, error)) return "is a folder";
  return {};
}

std::int64_t fileSize(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(pathFromUtf8(path), error);
  // -1 keeps a failure apart from an empty file, whose size is 0.
  if (error) return -1;
  return static_cast<std::int64_t>(size);
}

}  // namespace tgatool
