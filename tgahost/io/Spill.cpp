// SPDX-License-Identifier: MIT
#include "Spill.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ExclusiveFile.h"
#include "Platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tgahost {

// Keeps data in a nameless scratch file and moves exact byte ranges in and out at given offsets.
// create() takes over the handle or descriptor that createExclusive() opened, and the object owns
// it until close() or the destructor. Reads and writes need a successful create() first; they go
// through transferAll(), which repeats partial transfers until the range is complete. Each
// transfer carries its own offset, so the order of calls does not matter.
ScratchFile::~ScratchFile() { close(); }

Status ScratchFile::failure(const char* what, int error) const {
  // Messages name the folder, because the file itself has no name there to show.
  const std::string where = folder_.empty() ? std::string(".") : folder_;
  return fileFailure(where, std::string(what) + " (" + systemMessage(error) + ")").tag(statusOfSystemError(error), 0, error);
}

#if defined(_WIN32)

bool ScratchFile::isOpen() const { return handle_ != nullptr; }

void ScratchFile::close() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  // Cleared so that a second close, such as the destructor's, does nothing.
  handle_ = nullptr;
}

namespace {

// ReadFile and WriteFile differ only in the buffer's constness; both take
// 32-bit counts, so a large transfer goes in chunks. False on a failure or a
// transfer of nothing, with the reason in GetLastError().
template <typename Byte, typename Call>
bool transferAll(Call call, HANDLE handle, std::uint64_t offset, Byte* bytes, std::size_t size) {
  while (size > 0) {
    OVERLAPPED at{};
    // The offset travels in two 32-bit halves: 5 GiB is 1 in the high half and 0x40000000 in the
    // low one.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // At most 1 GiB at a time, well inside a DWORD: 2.5 GiB go as 1, 1 and 0.5.
    const DWORD chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
    DWORD moved = 0;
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

void ScratchFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// pread and pwrite differ only in the buffer's constness. 0, or the reason
// for a failure (`shortError` where the call moved nothing and said nothing).
template <typename Byte, typename Call>
int transferAll(Call call, int fd, std::uint64_t offset, Byte* bytes, std::size_t size, int shortError) {
  while (size > 0) {
    const ssize_t moved = call(fd, bytes, size, static_cast<off_t>(offset));
    if (moved < 0 && errno == EINTR) continue;
    // A call that moves nothing sets no errno, and repeating it could loop forever, so the
    // caller's `shortError` stands in.
    if (moved <= 0) return moved < 0 ? errno : shortError;
    bytes += moved;
    size -= static_cast<std::size_t>(moved);
    offset += static_cast<std::uint64_t>(moved);
  }
  return 0;
}

}  // namespace

Status ScratchFile::write(std::uint64_t offset, const void* data, std::size_t size) {
  // A write that moves nothing is reported as a full disk.
  const int error = transferAll(::pwrite, fd_, offset, static_cast<const std::uint8_t*>(data), size, ENOSPC);
  return error == 0 ? Status() : failure("cannot write a scratch file", error);
}

Status ScratchFile::read(std::uint64_t offset, void* data, std::size_t size) {
  // A read that moves nothing has met the end of the file: the range was never fully written,
  // which counts as an I/O error.
  const int error = transferAll(::pread, fd_, offset, static_cast<std::uint8_t*>(data), size, EIO);
  return error == 0 ? Status() : failure("cannot read a scratch file", error);
}

#endif

Status ScratchFile::create(const std::string& folder) {
  // Called again, this drops the earlier file and its contents before making a new one.
  close();
  // Set before anything can fail, since failure() names this folder.
  folder_ = folder;
  ExclusiveRequest request;
  request.kind = ExclusiveRequest::Kind::Scratch;
  request.folder = folder;
  request.prefix = ".tgatool-";
  request.randomLetters = 12;
  request.suffix = ".spill";
  ExclusiveFile created;
  TemporaryRegistration none;  // a scratch file is gone from the folder at once
  int error = 0;
  switch (createExclusive(request, none, created, error)) {
    case ExclusiveOutcome::Created:
#if defined(_WIN32)
      handle_ = created.handle;
#else
      fd_ = created.fd;
#endif
      return Status();
    case ExclusiveOutcome::NoFreeName:
#if defined(_WIN32)
      // Negated, as systemMessage() and statusOfSystemError() tell Windows codes from errno by the
      // sign.
      error = -static_cast<int>(ERROR_FILE_EXISTS);
#else
      error = EEXIST;
#endif
      break;
    case ExclusiveOutcome::Stopped: return Status::failure(folder_, "interrupted").tag(TGAHOST_ERROR_STOPPED);
    case ExclusiveOutcome::Failed: break;
  }
  return failure("cannot create a scratch file", error);
}

Status RowSpill::create(const std::string& folder, std::size_t rowBytes) {
  // The row size fixes where each row lies: with 3000 bytes a row, row 3 starts at byte 9000.
  // Indexes therefore start at 0, and rows can be put in any order.
  rowBytes_ = rowBytes;
  return file_.create(folder);
}

}  // namespace tgahost
