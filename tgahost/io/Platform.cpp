// SPDX-License-Identifier: MIT
// rand_s, on Windows, only with this defined before the C runtime's headers.
#if defined(_WIN32) && !defined(_CRT_RAND_S)
#define _CRT_RAND_S
#endif
#include <stdlib.h>

#include "Platform.h"

#include <cctype>
#include <random>
#include <cerrno>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/random.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace tgahost {

#if defined(_WIN32)

namespace {

// Answers the library's questions to the operating system: where its own code lies, why a path
// cannot be opened or created, what an error number means, and which random letters to put in a
// name. The functions keep no state between calls and report a failure through an empty or
// negative result. System messages all pass through reasonText(), so that they can stand in
// brackets inside a longer message.
fs::path moduleFolder(HMODULE module) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A name that does not fit is cut and the full buffer size returned, so only a smaller length
    // is a whole name; otherwise the buffer doubles, from 260 to 520 and on.
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

fs::path libraryFolder() {
  HMODULE self = nullptr;
  // Finds the module by an address inside it, whatever the file is called, and takes no reference
  // that would have to be given back.
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&libraryFolder), &self) == 0) {
    return {};
  }
  return moduleFolder(self);
}

fs::path executableFolder() { return moduleFolder(nullptr); }

#else

fs::path libraryFolder() {
  Dl_info where{};
  // The address of a function linked into this library leads to the file it was loaded from.
  if (dladdr(reinterpret_cast<void*>(&libraryFolder), &where) == 0 || where.dli_fname == nullptr) return {};
  std::error_code error;
  const fs::path self = fs::weakly_canonical(fs::path(where.dli_fname), error);
  if (error) return {};
  return self.parent_path();
}

fs::path executableFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path();
}

#endif

void removeQuietly(const std::string& path) {
  std::error_code error;
  fs::remove(pathFromUtf8(path), error);
}

std::string openFailureReason(const std::string& path, int* code) {
  int ignored = 0;
  // Lets the code below set the status without testing for a null `code` each time.
  int& kind = code != nullptr ? *code : ignored;
  kind = TGAHOST_ERROR_IO;
  std::error_code error;
  const fs::file_status status = fs::status(pathFromUtf8(path), error);
  // The type is tested before the error, as a missing file can set both.
  if (status.type() == fs::file_type::not_found) {
    kind = TGAHOST_ERROR_NOT_FOUND;
    return "no such file";
  }
  if (status.type() == fs::file_type::directory) return "is a folder";
  if (error) return reasonText(error);
  // Looking up the status needs no right to read the file, so only a real open shows a refusal.
  std::FILE* probe = openFile(path, "rb");
  if (probe == nullptr) {
    const int why = errno;
    if (why == EACCES) {
      kind = TGAHOST_ERROR_PERMISSION;
      return "permission denied";
    }
    if (why == 0) return {};
    // The system's own words, as the other reasons read: "too many open files".
    std::string reason = systemMessage(why);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
  }
  std::fclose(probe);
  return {};
}

std::string createFailureReason(const std::string& path, int* code) {
  int ignored = 0;
  int& kind = code != nullptr ? *code : ignored;
  kind = TGAHOST_ERROR_IO;
  std::error_code error;
  const fs::path target = pathFromUtf8(path);
  fs::path folder = target.parent_path();
  // A bare name such as "a.tga" has no parent part and means the current folder.
  if (folder.empty()) folder = ".";
  const fs::file_status status = fs::status(folder, error);
  if (status.type() == fs::file_type::not_found) {
    kind = TGAHOST_ERROR_NOT_FOUND;
    return "no such folder";
  }
  if (status.type() != fs::file_type::directory && !error) return "not in a folder";
  if (fs::is_directory(target, error)) return "is a folder";
  return {};
}

std::int64_t fileSize(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(pathFromUtf8(path), error);
  if (error) return -1;
  return static_cast<std::int64_t>(size);
}

std::string reasonText(std::string message) {
  // Windows ends its messages with a stop and a line break: "Access is denied.\r\n" becomes
  // "access is denied".
  while (!message.empty() && (message.back() == '.' || message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ')) {
    message.pop_back();
  }
  // Only ASCII capitals change, so the first byte of a UTF-8 character stays whole.
  if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z') message[0] = static_cast<char>(message[0] - 'A' + 'a');
  return message;
}

std::string systemMessage(int error) {
#if defined(_WIN32)
  if (error < 0) return reasonText(std::system_category().message(-error));
#endif
  return reasonText(std::generic_category().message(error));
}

namespace {

// Fills `bytes` from the system's random source; false when it has none.
bool systemRandom(unsigned char* bytes, std::size_t count) {
#if defined(_WIN32)
  for (std::size_t i = 0; i < count; i += sizeof(unsigned int)) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) return false;
    // Each draw gives four bytes and the last may be used in part: 10 bytes take 4, 4 and 2.
    for (std::size_t k = 0; k < sizeof value && i + k < count; ++k) bytes[i + k] = static_cast<unsigned char>(value >> (8 * k));
  }
  return true;
#else
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = getrandom(bytes + done, count - done, 0);
    // A signal can interrupt the call before it delivers anything, which is no failure; a short
    // delivery is continued from `done`.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
#endif
}

}  // namespace

std::string randomToken(std::size_t count) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string token(count, '0');
  std::vector<unsigned char> bytes(count);
  if (!systemRandom(bytes.data(), count)) {
    // Without the system's source, random_device still differs between runs.
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  // 62 letters: 248 and up are drawn again, so that every letter is as likely.
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char b = bytes[i];
    // 248 is 4 times 62. Keeping 248 to 255 would give the first eight letters five byte values
    // each and the others four.
    while (b >= 248) {
      // If the source fails, the byte folds to 0 to 7 (250 becomes 2), which ends the loop.
      if (!systemRandom(&b, 1)) b = static_cast<unsigned char>(b - 248);
    }
    token[i] = kAlphabet[b % 62];
  }
  return token;
}

}  // namespace tgahost
