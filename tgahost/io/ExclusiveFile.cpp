// SPDX-License-Identifier: MIT
#include "ExclusiveFile.h"

#include <cerrno>
#include <filesystem>

#include "Platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tgahost {

namespace {

constexpr int kAttempts = 100;

#if defined(_WIN32)

// The open file, INVALID_HANDLE_VALUE with the reason in GetLastError().
HANDLE createNew(ExclusiveRequest::Kind kind, const std::filesystem::path& name) {
  if (kind == ExclusiveRequest::Kind::Scratch) {
    // Removed when the last handle closes, even if the process is killed.
    return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  // Held open without FILE_SHARE_DELETE: while the module writes it by
  // name, nobody can rename, delete or replace it.
  return CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

#endif

}  // namespace

ExclusiveOutcome createExclusive(const ExclusiveRequest& request, TemporaryRegistration& registration,
                                 ExclusiveFile& file, int& error) {
  const bool kept = request.kind == ExclusiveRequest::Kind::Kept;
  error = 0;
  file = ExclusiveFile();
  registration.release();
  StopHold hold;
  if (kept && cleanupRequested()) return ExclusiveOutcome::Stopped;
#if !defined(_WIN32) && defined(O_TMPFILE)
  if (!kept) {
    // A file with no name at all, where the file system offers it.
    const std::string base = request.folder.empty() ? std::string(".") : request.folder;
    const int fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file.fd = fd;
      return ExclusiveOutcome::Created;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      error = errno;
      return ExclusiveOutcome::Failed;
    }
  }
#endif
  const std::filesystem::path folder = pathFromUtf8(request.folder);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string leaf = request.prefix;
    leaf += randomToken(request.randomLetters);
    leaf += request.suffix;
    const std::filesystem::path name = folder / pathFromUtf8(leaf);
    file.leaf = leaf;
    file.path = pathToUtf8(name);
    // Registered before it exists, so that no moment passes with a file the handlers do not know.
    if (kept) registration.reset(file.path);
#if defined(_WIN32)
    HANDLE handle = createNew(request.kind, name);
    if (handle != INVALID_HANDLE_VALUE) {
      file.handle = handle;
      return ExclusiveOutcome::Created;
    }
    error = -static_cast<int>(GetLastError());
    registration.release();
    if (error == -static_cast<int>(ERROR_FILE_EXISTS) || error == -static_cast<int>(ERROR_ALREADY_EXISTS)) continue;
#else
    const int flags = O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (kept ? O_WRONLY : O_RDWR);
    const int fd = kept && request.folderFd >= 0 ? ::openat(request.folderFd, leaf.c_str(), flags, 0600)
                                                 : ::open(file.path.c_str(), flags, 0600);
    if (fd >= 0) {
      // A scratch file leaves the folder at once.
      if (!kept) ::unlink(file.path.c_str());
      file.fd = fd;
      return ExclusiveOutcome::Created;
    }
    error = errno;
    registration.release();
    if (error == EEXIST) continue;
#endif
    return ExclusiveOutcome::Failed;
  }
  return ExclusiveOutcome::NoFreeName;
}

}  // namespace tgahost
