// SPDX-License-Identifier: MIT
#include "TempFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "Cleanup.h"
#include "ExclusiveFile.h"
#include "Platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace tgahost {

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr std::size_t kNameStartBytes = 32;
constexpr int kMostLinks = 40;

// The start of a file name, at most kNameStartBytes long, cut between UTF-8 characters.
std::string nameStart(const std::string& name) {
  if (name.size() <= kNameStartBytes) return name;
  std::size_t cut = kNameStartBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0u) == 0x80u) --cut;
  return name.substr(0, cut);
}

// The held files of this process by the name they are given under: the
// descriptor, the name they were made as, and their folder.
struct Held {
  int fd;
  std::string madeAs;
  std::string folder;
};
std::mutex heldLock;
std::map<std::string, Held>& heldFiles() {
  static std::map<std::string, Held> files;
  return files;
}

}  // namespace

std::string nameForFormat(const std::string& output) {
  std::lock_guard<std::mutex> lock(heldLock);
  const auto found = heldFiles().find(output);
  return found != heldFiles().end() ? found->second.madeAs : output;
}

Status HeldFile::create(const std::string& tag, const std::string& suffix) {
  std::error_code error;
  const fs::path folder = fs::temp_directory_path(error);
  if (error) return Status::failure("no temporary folder (" + reasonText(error) + ")");
  ExclusiveRequest request;
  request.folder = pathToUtf8(folder);
  request.prefix = "tgatool-" + tag + "-";
  request.randomLetters = 6;
  request.suffix = suffix;
  // Named as a pattern in failures: the name drawn last says nothing.
  const std::string pattern = pathToUtf8(folder / pathFromUtf8(request.prefix + "XXXXXX" + suffix));
  ExclusiveFile created;
  int reason = 0;
#if !defined(_WIN32)
  request.kind = ExclusiveRequest::Kind::Scratch;
  TemporaryRegistration none;
  if (createExclusive(request, none, created, reason) == ExclusiveOutcome::Created) {
    struct stat own {}, named {};
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(created.fd);
    if (::fstat(created.fd, &own) == 0 && ::stat(byDescriptor.c_str(), &named) == 0 && named.st_dev == own.st_dev &&
        named.st_ino == own.st_ino) {
      fd_ = created.fd;
      name_ = byDescriptor;
      madeAs_ = pathToUtf8(folder / pathFromUtf8(request.prefix + "XXXXXX" + suffix));
      std::lock_guard<std::mutex> lock(heldLock);
      heldFiles()[name_] = Held{fd_, madeAs_, request.folder};
      return Status();
    }
    ::close(created.fd);
  }
  // No /proc to name the descriptor by: a named file, as elsewhere.
  request.kind = ExclusiveRequest::Kind::Kept;
  created = ExclusiveFile();
#endif
  const ExclusiveOutcome outcome = createExclusive(request, registration_, created, reason);
  if (outcome == ExclusiveOutcome::Stopped) return Status::failure("interrupted");
  if (outcome == ExclusiveOutcome::NoFreeName) reason = EEXIST;
  if (outcome != ExclusiveOutcome::Created) return Status::failure(pattern + ": cannot create (" + systemMessage(reason) + ")");
#if defined(_WIN32)
  CloseHandle(static_cast<HANDLE>(created.handle));
#else
  struct stat own {};
  if (::fstat(created.fd, &own) == 0) {
    device_ = own.st_dev;
    inode_ = own.st_ino;
  }
  ::close(created.fd);
#endif
  name_ = created.path;
  madeAs_ = created.path;
  named_ = true;
  return Status();
}

HeldFile::~HeldFile() {
#if !defined(_WIN32)
  if (fd_ >= 0) {
    {
      std::lock_guard<std::mutex> lock(heldLock);
      heldFiles().erase(name_);
    }
    ::close(fd_);
  }
  // Only the file made here: a name someone else put in its place is theirs.
  struct stat there {};
  if (named_ && ::lstat(name_.c_str(), &there) == 0 && there.st_dev == device_ && there.st_ino == inode_) {
    ::unlink(name_.c_str());
  }
#else
  if (named_) removeQuietly(name_);
#endif
  registration_.release();
}

bool TempFile::adopt(const std::string& output) {
#if defined(_WIN32)
  static_cast<void>(output);
  return false;
#else
  Held held{};
  {
    std::lock_guard<std::mutex> lock(heldLock);
    const auto found = heldFiles().find(output);
    if (found == heldFiles().end()) return false;
    held = found->second;
  }
  fd_ = ::fcntl(held.fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) return false;
  // Written from its start, whatever a save before left in it.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  adopted_ = true;
  target_ = output;
  folder_ = held.folder;
  path_ = "/proc/self/fd/" + std::to_string(fd_);
  identify(pathFromUtf8(held.folder));
  return true;
#endif
}

unsigned processUmask() {
#if defined(_WIN32)
  return 0;
#else
  static const unsigned value = [] {
    // Linux tells it without changing it; elsewhere it is set back at once.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0) return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    }
    const mode_t old = ::umask(022);
    ::umask(old);
    return static_cast<unsigned>(old);
  }();
  return value;
#endif
}

Status TempFile::failure(const std::string& what, int error) const {
  return fileFailure(output_, what + " (" + systemMessage(error) + ")").tag(statusOfSystemError(error), 0, error);
}

Status TempFile::create(const std::string& output, bool noClobber, std::unique_ptr<TempFile>& file) {
  std::unique_ptr<TempFile> self(new TempFile);
  self->output_ = output;
  self->noClobber_ = noClobber;
  if (self->adopt(output)) {
    // The caller's own staged file: written in place, never replaced by name.
    self->buffer_.reserve(kBufferBytes);
    file = std::move(self);
    return Status();
  }

  // Through symbolic links to the file the output name stands for.
  fs::path path = pathFromUtf8(output);
  bool throughLink = false;
  for (int depth = 0;; ++depth) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) break;
    if (error) return fileFailure(output, "cannot create (" + reasonText(error) + ")");
    if (status.type() != fs::file_type::symlink) {
      self->targetExisted_ = true;
      if (status.type() == fs::file_type::directory) return fileFailure(output, "cannot create (is a folder)");
      if (status.type() != fs::file_type::regular) {
        return fileFailure(output, "cannot replace it (not a regular file)");
      }
      self->targetMode_ = static_cast<unsigned>(status.permissions() & fs::perms::all);
#if !defined(_WIN32)
      struct stat owner {};
      if (::stat(path.c_str(), &owner) == 0) {
        self->targetUid_ = owner.st_uid;
        self->targetGid_ = owner.st_gid;
      }
#endif
      break;
    }
    if (depth == kMostLinks) return fileFailure(output, "cannot create (too many levels of symbolic links)");
    const fs::path link = fs::read_symlink(path, error);
    if (error) return fileFailure(output, "cannot create (" + reasonText(error) + ")");
    path = link.is_absolute() ? link : path.parent_path() / link;
    throughLink = true;
  }
  if (throughLink && !self->targetExisted_) {
    return fileFailure(output, "not written through a symbolic link to a file that does not exist");
  }
#if !defined(_WIN32)
  if (throughLink) {
    // The system decides whether the links may be followed for a write by
    // this user (fs.protected_symlinks, every permission on the way): the
    // name is opened for writing, nothing created or truncated, and never
    // waits on a FIFO. The file replaced is the one that open reached.
    const int reached = ::open(output.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (reached < 0) {
      const int error = errno;
      if (error == ENXIO || error == ENODEV) return fileFailure(output, "cannot replace it (not a regular file)");
      return fileFailure(output, "cannot write through the symbolic link (" + systemMessage(error) + ")")
          .tag(statusOfSystemError(error), 0, error);
    }
    struct stat opened {};
    const bool regular = ::fstat(reached, &opened) == 0 && S_ISREG(opened.st_mode);
    ::close(reached);
    if (!regular) return fileFailure(output, "cannot replace it (not a regular file)");
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
      return fileFailure(output, "cannot write through the symbolic link (it changed while it was followed)");
    }
    self->linkTargetDevice_ = static_cast<unsigned long long>(opened.st_dev);
    self->linkTargetInode_ = static_cast<unsigned long long>(opened.st_ino);
    self->targetLeaf_ = pathToUtf8(path.filename());
    self->throughLink_ = true;
  }
#endif
  if (noClobber && (self->targetExisted_ || throughLink)) {
    return fileFailure(output, "already exists (not replaced)").tag(TGAHOST_ERROR_EXISTS);
  }
  self->target_ = pathToUtf8(path);
  self->folder_ = pathToUtf8(path.parent_path());

  const fs::path folder = path.parent_path();
  // Appended piece by piece: GCC 12 warns falsely about "." + string + ".".
  std::string start(1, '.');
  start += nameStart(pathToUtf8(path.filename()));
  start += '.';
#if !defined(_WIN32)
  // The file is made in the folder held open here, so that the folder it is
  // in stays known, wherever another user moves it later.
  const std::string folderName = folder.empty() ? std::string(".") : pathToUtf8(folder);
#if defined(O_PATH)
  self->folderFd_ = ::open(folderName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  self->folderFd_ = ::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
#endif
  ExclusiveRequest request;
  request.folder = pathToUtf8(folder);
#if !defined(_WIN32)
  request.folderFd = self->folderFd_;
#endif
  request.prefix = start;
  request.randomLetters = 10;
  request.suffix = ".part";
  ExclusiveFile created;
  int error = 0;
  switch (createExclusive(request, self->registration_, created, error)) {
    case ExclusiveOutcome::Created: break;
    case ExclusiveOutcome::Stopped: return fileFailure(output, "interrupted").tag(TGAHOST_ERROR_STOPPED);
    case ExclusiveOutcome::NoFreeName: return fileFailure(output, "cannot create (no free temporary name)");
    case ExclusiveOutcome::Failed: {
#if defined(_WIN32)
      const bool noFolder = error == -static_cast<int>(ERROR_PATH_NOT_FOUND);
#else
      const bool noFolder = error == ENOENT || error == ENOTDIR;
#endif
      const std::string reason = noFolder ? createFailureReason(self->target_) : std::string();
      return fileFailure(output, "cannot create (" + (reason.empty() ? systemMessage(error) : reason) + ")")
          .tag(statusOfSystemError(error), 0, error);
    }
  }
  self->path_ = created.path;
#if defined(_WIN32)
  self->handle_ = created.handle;
#else
  self->fd_ = created.fd;
#endif
  self->identify(folder);
  self->buffer_.reserve(kBufferBytes);
  file = std::move(self);
  return Status();
}

void TempFile::identify(const fs::path& folder) {
#if defined(_WIN32)
  static_cast<void>(folder);
  BY_HANDLE_FILE_INFORMATION own{};
  if (GetFileInformationByHandle(static_cast<HANDLE>(handle_), &own) != 0) {
    volume_ = own.dwVolumeSerialNumber;
    indexHigh_ = own.nFileIndexHigh;
    indexLow_ = own.nFileIndexLow;
  }
  writerName_ = path_;
#else
  struct stat own {};
  if (::fstat(fd_, &own) == 0) {
    device_ = own.st_dev;
    inode_ = own.st_ino;
  }
  leaf_ = pathToUtf8(pathFromUtf8(path_).filename());
  const std::string folderName = folder.empty() ? std::string(".") : pathToUtf8(folder);
  // /proc/self/fd/N reopens this very file; no name in any folder is looked up.
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd_);
  struct stat named {};
  if (::stat(byDescriptor.c_str(), &named) == 0 && named.st_dev == own.st_dev && named.st_ino == own.st_ino) {
    writerName_ = byDescriptor;
    return;
  }
  struct stat folderStatus {};
  const bool shared = ::stat(folderName.c_str(), &folderStatus) != 0 ||
                      ((folderStatus.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folderStatus.st_mode & S_ISVTX) == 0);
  if (shared) {
    writerRefusal_ = "cannot write it safely here: other users may replace names in this folder, and without /proc "
                     "the file cannot be handed over by its descriptor";
  } else {
    writerName_ = path_;
  }
#endif
}

Status TempFile::nameForWriter(std::string& name) const {
  if (writerName_.empty()) return fileFailure(output_, writerRefusal_);
  name = writerName_;
  return Status();
}

bool TempFile::nameHoldsOwnFile() const {
#if defined(_WIN32)
  // Opened as it is, a link or junction not followed, and compared by file index.
  HANDLE named = CreateFileW(pathFromUtf8(path_).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION now{};
  const bool same = GetFileInformationByHandle(named, &now) != 0 && (now.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                    now.dwVolumeSerialNumber == volume_ && now.nFileIndexHigh == indexHigh_ &&
                    now.nFileIndexLow == indexLow_;
  CloseHandle(named);
  return same;
#else
  struct stat named {};
  return ::lstat(path_.c_str(), &named) == 0 && S_ISREG(named.st_mode) && named.st_dev == device_ &&
         named.st_ino == inode_;
#endif
}

#if !defined(_WIN32)
bool TempFile::targetHoldsLinkedFile() const {
  struct stat there {};
  const int got = folderFd_ >= 0 ? ::fstatat(folderFd_, targetLeaf_.c_str(), &there, AT_SYMLINK_NOFOLLOW)
                                 : ::lstat(target_.c_str(), &there);
  return got == 0 && S_ISREG(there.st_mode) && static_cast<unsigned long long>(there.st_dev) == linkTargetDevice_ &&
         static_cast<unsigned long long>(there.st_ino) == linkTargetInode_;
}
#endif

// Only the file created here is removed: a name someone else put in its
// place is theirs, and a file whose folder was moved is found through the
// folder itself.
void TempFile::removeOwnFile() {
#if defined(_WIN32)
  DeleteFileW(pathFromUtf8(path_).c_str());
#else
  struct stat there {};
  if (folderFd_ >= 0) {
    if (::fstatat(folderFd_, leaf_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == device_ &&
        there.st_ino == inode_) {
      ::unlinkat(folderFd_, leaf_.c_str(), 0);
    }
  } else if (nameHoldsOwnFile()) {
    ::unlink(path_.c_str());
  }
#endif
}

TempFile::~TempFile() {
#if !defined(_WIN32)
  // A held file that was not finished holds nothing.
  if (adopted_ && !committed_ && fd_ >= 0) (void)::ftruncate(fd_, 0);
#endif
  closeHandle();
  if (!committed_ && !path_.empty() && !adopted_) removeOwnFile();
  registration_.release();
#if !defined(_WIN32)
  if (folderFd_ >= 0) ::close(folderFd_);
#endif
}

void TempFile::closeHandle() {
#if defined(_WIN32)
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
#else
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
#endif
}

Status TempFile::writeBuffered() {
  const std::uint8_t* bytes = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
#if defined(_WIN32)
    DWORD moved = 0;
    const DWORD chunk = static_cast<DWORD>(left);
    if (WriteFile(static_cast<HANDLE>(handle_), bytes, chunk, &moved, nullptr) == 0 || moved == 0) {
      const int error = -static_cast<int>(GetLastError());
      buffer_.clear();
      return failure("write failed", error);
    }
#else
    const ssize_t moved = ::write(fd_, bytes, left);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) {
      const int error = moved < 0 ? errno : ENOSPC;
      buffer_.clear();
      return failure("write failed", error);
    }
#endif
    bytes += moved;
    left -= static_cast<std::size_t>(moved);
  }
  buffer_.clear();
  return Status();
}

Status TempFile::write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const std::size_t room = kBufferBytes - buffer_.size();
    const std::size_t take = size < room ? size : room;
    buffer_.insert(buffer_.end(), bytes, bytes + take);
    bytes += take;
    size -= take;
    if (buffer_.size() == kBufferBytes) {
      Status status = writeBuffered();
      if (!status) return status;
    }
  }
  return Status();
}

Status TempFile::flush() { return writeBuffered(); }

Status TempFile::size(std::uint64_t& bytes) const {
#if !defined(_WIN32)
  // Of the file held here, not of whatever the name leads to now.
  struct stat own {};
  if (::fstat(fd_, &own) != 0) return failure("cannot read the size of the temporary file", errno);
  bytes = static_cast<std::uint64_t>(own.st_size);
  return Status();
#else
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(pathFromUtf8(path_), error);
  if (error) return failure("cannot read the size of the temporary file", error.value());
  bytes = size;
  return Status();
#endif
}

Status TempFile::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
  Status status = writeBuffered();
  if (!status) return status;
#if defined(_WIN32)
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (SetFilePointerEx(static_cast<HANDLE>(handle_), position, nullptr, FILE_BEGIN) == 0) {
    return failure("cannot seek", -static_cast<int>(GetLastError()));
  }
#else
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return failure("cannot seek", errno);
#endif
  status = write(data, size);
  if (status) status = writeBuffered();
  return status;
}

Status TempFile::writeFailure(int savedError) const {
  if (savedError != 0) return failure("write failed", savedError);
  return fileFailure(output_, describeResult(ResultWriteFailed));
}

Status TempFile::commit() {
  Status status = writeBuffered();
  if (!status) return status;
#if defined(_WIN32)
  // A write the system deferred fails at the latest in the flush; CloseHandle may not say.
  if (sync_ && FlushFileBuffers(static_cast<HANDLE>(handle_)) == 0) {
    return failure("cannot flush to storage", -static_cast<int>(GetLastError()));
  }
  HANDLE own = static_cast<HANDLE>(handle_);
  handle_ = nullptr;
  if (CloseHandle(own) == 0) return failure("write failed", -static_cast<int>(GetLastError()));
  StopHold hold;
  if (!nameHoldsOwnFile()) {
    return fileFailure(output_, "the temporary file was replaced while it was written; nothing was written");
  }
  const DWORD flags = noClobber_ ? 0 : MOVEFILE_REPLACE_EXISTING;
  if (MoveFileExW(pathFromUtf8(path_).c_str(), pathFromUtf8(target_).c_str(), flags) == 0) {
    const DWORD error = GetLastError();
    if (noClobber_ && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
      return fileFailure(output_, "already exists (not replaced)").tag(TGAHOST_ERROR_EXISTS);
    }
    return failure("cannot rename into place", -static_cast<int>(error));
  }
#else
  if (adopted_) {
    // Written in place: nothing to rename, and its permissions are the caller's.
    if (sync_ && ::fsync(fd_) != 0) return failure("cannot flush to storage", errno);
    committed_ = true;
    return Status();
  }
  struct stat own {};
  if (::fstat(fd_, &own) != 0) return failure("cannot check the temporary file", errno);
  // A replaced file keeps its owner and group where this user may give them
  // (root, or a group the user is in), and its permission bits.
  if (targetExisted_ && (targetUid_ != own.st_uid || targetGid_ != own.st_gid)) {
    if (::fchown(fd_, targetUid_, targetGid_) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), targetGid_);
  }
  const mode_t mode = targetExisted_ ? static_cast<mode_t>(targetMode_) : static_cast<mode_t>(0666u & ~processUmask());
  if (::fchmod(fd_, mode) != 0) return failure("cannot set the permissions", errno);
  if (sync_ && ::fsync(fd_) != 0) return failure("cannot flush to storage", errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return failure("write failed", errno);
  // From here until the output is settled no stop is taken in this thread.
  StopHold hold;
  // What is renamed must be the file created here (same device and inode),
  // whatever another user of the folder did to its name or the folder.
  if (!nameHoldsOwnFile()) {
    return fileFailure(output_, "the temporary file was replaced while it was written; nothing was written");
  }
  if (noClobber_) {
    // Refuses an existing name, which rename() would replace; link() where
    // the file system cannot rename so.
    int error = EINVAL;
#if defined(RENAME_NOREPLACE)
    error = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
#endif
    if (error != 0) {
      if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        error = ::link(path_.c_str(), target_.c_str()) == 0 ? 0 : errno;
        if (error == 0) ::unlink(path_.c_str());
      }
    }
    if (error == EEXIST) return fileFailure(output_, "already exists (not replaced)").tag(TGAHOST_ERROR_EXISTS);
    if (error != 0) return failure("cannot rename into place", error);
  } else {
    if (throughLink_ && !targetHoldsLinkedFile()) {
      return fileFailure(output_, "the file the symbolic link leads to was replaced meanwhile; nothing was written");
    }
    const int renamed = folderFd_ >= 0 && throughLink_
                            ? ::renameat(folderFd_, leaf_.c_str(), folderFd_, targetLeaf_.c_str())
                            : ::rename(path_.c_str(), target_.c_str());
    if (renamed != 0) return failure("cannot rename into place", errno);
  }
#endif
  committed_ = true;
  registration_.release();
  return Status();
}

}  // namespace tgahost
