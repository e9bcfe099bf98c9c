// SPDX-License-Identifier: MIT
#include "Spill.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Cleanup.h"
#include "Platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tgahost {

ScratchFile::~ScratchFile() { close(); }

// Names the folder, not the scratch file, whose random name would tell the user nothing. error is
// an errno value or, on Windows, a negated GetLastError() code, the form statusOfSystemError
// expects.
Status ScratchFile::failure(const char* what, int error) const {
  const std::string where = folder_.empty() ? std::string(".") : folder_;
  return fileFailure(where, std::string(what) + " (" + systemMessage(error) + ")").tag(statusOfSystemError(error), 0, error);
}

#if defined(_WIN32)

bool ScratchFile::isOpen() const { return handle_ != nullptr; }

void ScratchFile::close() {
  // Closing is also what deletes the file, as it was opened with FILE_FLAG_DELETE_ON_CLOSE. A
  // second close finds nullptr and does nothing.
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

Status ScratchFile::create(const std::string& folder) {
  close();
  folder_ = folder;
  const std::filesystem::path base = folder.empty() ? std::filesystem::path(L".") : pathFromUtf8(folder);
  // Only a name that is already taken leads to another try with a new random one; any other error
  // would come back each time and is reported at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path name = base / pathFromUtf8(".tgatool-" + randomToken(12) + ".spill");
    // Removed when the last handle closes, even if the process is killed.
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = handle;
      return Status();
    }
    // Read straight after the failed call, before another system call can replace it.
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return failure("cannot create a scratch file", -static_cast<int>(error));
    }
  }
  return failure("cannot create a scratch file", -static_cast<int>(ERROR_FILE_EXISTS));
}

namespace {

// ReadFile and WriteFile differ only in the buffer's constness; both take
// 32-bit counts, so a large transfer goes in chunks. False on a failure or a
// transfer of nothing, with the reason in GetLastError().
template <typename Byte, typename Call>
bool transferAll(Call call, HANDLE handle, std::uint64_t offset, Byte* bytes, std::size_t size) {
  while (size > 0) {
    // Carries the position with each call, split into two 32-bit halves: 5 GiB is 0x140000000, so
    // Offset is 0x40000000 and OffsetHigh is 1.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // At most 1 GiB per call, so the count fits a DWORD; 3 GiB take at least three rounds.
    const DWORD chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
    DWORD moved = 0;
    // A call that moves nothing must end the loop, or it would repeat forever.
    if (call(handle, bytes, chunk, &moved, &at) == 0 || moved == 0) return false;
    bytes += moved;
    size -= moved;
    offset += moved;
  }
  return true;
}

}  // namespace

Status ScratchFile::write(std::uint64_t offset, const void* data, std::size_t size) {
  if (!transferAll(WriteFile, static_cast<HANDLE>(handle_), offset, static_cast<const std::uint8_t*>(data), size)) {
    return failure("cannot write a scratch file", -static_cast<int>(GetLastError()));
  }
  return Status();
}

Status ScratchFile::read(std::uint64_t offset, void* data, std::size_t size) {
  if (!transferAll(ReadFile, static_cast<HANDLE>(handle_), offset, static_cast<std::uint8_t*>(data), size)) {
    return failure("cannot read a scratch file", -static_cast<int>(GetLastError()));
  }
  return Status();
}

#else

bool ScratchFile::isOpen() const { return fd_ >= 0; }

// -1 marks a closed file because 0 is a valid descriptor. The file has no name in the folder by
// then, so closing it also frees its space.
void ScratchFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status ScratchFile::create(const std::string& folder) {
  close();
  folder_ = folder;
  const std::string base = folder.empty() ? std::string(".") : folder;
#if defined(O_TMPFILE)
  // A file with no name at all, where the file system offers it.
  fd_ = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ >= 0) return Status();
  // These errors can mean that the system or file system does not offer unnamed files, so the
  // named way below is tried. A folder that really is missing fails there again with ENOENT and is
  // reported. Others, such as EACCES, end here.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
    return failure("cannot create a scratch file", errno);
  }
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = base + "/.tgatool-" + randomToken(12) + ".spill";
    // No stop between its creation and its removal from the folder.
    StopHold hold;
    // O_EXCL refuses a name that exists and O_NOFOLLOW a symbolic link, so the descriptor belongs
    // to a file made by this call. Mode 0600 keeps other users out.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::unlink(name.c_str());
      // The file lives on through the descriptor after its name is gone, and the system removes it
      // even if the process is killed.
      fd_ = fd;
      return Status();
    }
    if (errno != EEXIST) return failure("cannot create a scratch file", errno);
  }
  return failure("cannot create a scratch file", EEXIST);
}

namespace {

// pread and pwrite differ only in the buffer's constness. 0, or the reason
// for a failure (`shortError` where the call moved nothing and said nothing).
template <typename Byte, typename Call>
int transferAll(Call call, int fd, std::uint64_t offset, Byte* bytes, std::size_t size, int shortError) {
  // A partial transfer continues where it stopped: of 10 bytes at offset 100, if 6 are moved, the
  // next call asks for 4 at offset 106. A size of 0 succeeds without any call.
  while (size > 0) {
    const ssize_t moved = call(fd, bytes, size, static_cast<off_t>(offset));
    // A signal interrupted the call before it moved anything, so the same piece is asked for
    // again.
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return moved < 0 ? errno : shortError;
    bytes += moved;
    size -= static_cast<std::size_t>(moved);
    offset += static_cast<std::uint64_t>(moved);
  }
  return 0;
}

}  // namespace

Status ScratchFile::write(std::uint64_t offset, const void* data, std::size_t size) {
  // A write that moves nothing without an error is reported as a full disk.
  const int error = transferAll(::pwrite, fd_, offset, static_cast<const std::uint8_t*>(data), size, ENOSPC);
  return error == 0 ? Status() : failure("cannot write a scratch file", error);
}

Status ScratchFile::read(std::uint64_t offset, void* data, std::size_t size) {
  // Reaching the end of the file early sets no errno, so it is reported as EIO: the bytes asked
  // for were never written.
  const int error = transferAll(::pread, fd_, offset, static_cast<std::uint8_t*>(data), size, EIO);
  return error == 0 ? Status() : failure("cannot read a scratch file", error);
}

#endif

Status RowSpill::create(const std::string& folder, std::size_t rowBytes) {
  // Kept as given even when the file cannot be created; the returned status tells whether there is
  // a file behind it.
  rowBytes_ = rowBytes;
  return file_.create(folder);
}

}  // namespace tgahost
