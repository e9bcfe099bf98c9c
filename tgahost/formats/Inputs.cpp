// SPDX-License-Identifier: MIT
#include "Inputs.h"

#include "Netpbm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "ExclusiveFile.h"
#include "Formats.h"
#include "HeaderFacts.h"
#include "OpenInput.h"
#include "Platform.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tgahost {

namespace {

// Turns a name given by the user into a path that can be read by name, and makes temporary files.
// Input::open passes a name that is no stream straight through; a stream is drained once through a
// raw descriptor into an OpenInput, whose name becomes the path. The Input owns that OpenInput,
// and moving the Input hands it over. The small descriptor functions hide the difference between
// Windows and POSIX.
std::string systemReason(int error) { return systemMessage(error); }

#if defined(_WIN32)
using Descriptor = int;
constexpr Descriptor kStandardInput = 0;
long long readSome(Descriptor fd, void* buffer, std::size_t size) {
  // _read takes an unsigned count and returns an int, so a request is cut to 1 GiB. A short result
  // is therefore not the end of the input; only 0 is.
  return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
int closeDescriptor(Descriptor fd) { return _close(fd); }
std::wstring wide(const std::string& utf8) { return pathFromUtf8(utf8).wstring(); }
// Without _O_BINARY the runtime would turn CR LF into LF and stop at a Ctrl-Z byte, which damages
// image data.
Descriptor openForReading(const std::string& path) { return _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY); }
#else
using Descriptor = int;
constexpr Descriptor kStandardInput = STDIN_FILENO;
long long readSome(Descriptor fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    // A signal that arrives before any data gives EINTR, which is no failure of the input, so the
    // read is tried again. The end (0) and other errors (-1) go to the caller.
    if (got >= 0 || errno != EINTR) return got;
  }
}
int closeDescriptor(Descriptor fd) { return ::close(fd); }
Descriptor openForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY); }
#endif

}  // namespace

std::string signatureFormat(const std::uint8_t* b, std::size_t size) { return signatureOfBytes(b, size); }

std::string signatureFormat(const std::string& path) {
  std::error_code error;
  // Only regular files and memory inputs are opened, so that a look at the signature cannot take
  // bytes from a pipe.
  if (!isMemoryInput(path) && !std::filesystem::is_regular_file(pathFromUtf8(path), error)) return {};
  std::FILE* file = openInputFile(path);
  if (file == nullptr) return {};
  std::uint8_t bytes[16] = {};
  const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
  std::fclose(file);
  return signatureFormat(bytes, got);
}

Status createTemporaryFile(const std::string& tag, const std::string& suffix, std::string& path,
                           TemporaryRegistration& registration) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return Status::failure("no temporary folder (" + reasonText(error) + ")");
  ExclusiveRequest request;
  request.folder = pathToUtf8(folder);
  request.prefix = "tgatool-" + tag + "-";
  request.randomLetters = 6;
  request.suffix = suffix;
  ExclusiveFile created;
  int reason = 0;
  const ExclusiveOutcome outcome = createExclusive(request, registration, created, reason);
  // An interruption has its own tag, so callers can tell it from a folder that cannot be written.
  if (outcome == ExclusiveOutcome::Stopped) return Status::failure("interrupted").tag(TGAHOST_ERROR_STOPPED);
  // Named as a pattern: the name drawn last says nothing.
  const std::string pattern = pathToUtf8(folder / pathFromUtf8(request.prefix + "XXXXXX" + suffix));
  // Running out of names sets no system error of its own here; EEXIST gives the message below a
  // reason.
  if (outcome == ExclusiveOutcome::NoFreeName) reason = EEXIST;
  if (outcome != ExclusiveOutcome::Created) return Status::failure(pattern + ": cannot create (" + systemReason(reason) + ")");
  // Written through a handle of its own by whoever takes it (a spooled copy, a staged output).
#if defined(_WIN32)
  CloseHandle(static_cast<HANDLE>(created.handle));
#else
  ::close(created.fd);
#endif
  // Set on success only: after a failure the caller's path is unchanged.
  path = created.path;
  return Status();
}

Input::~Input() { release(); }

// The members' initializers have already made this object empty, so the release() inside the
// assignment finds nothing to drop.
Input::Input(Input&& other) noexcept { *this = std::move(other); }

Input& Input::operator=(Input&& other) noexcept {
  if (this != &other) {
    // What this object holds is let go before the other's members replace it.
    release();
    registration_ = std::move(other.registration_);
    opened_ = std::move(other.opened_);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    spooled_ = other.spooled_;
    png_ = other.png_;
    // A moved-from string has an unspecified value, so the path is cleared explicitly and the
    // source no longer claims a spooled copy.
    other.spooled_ = false;
    other.path_.clear();
  }
  return *this;
}

void Input::release() {
  opened_.reset();
  registration_.reset();
  spooled_ = false;
}

Status Input::open(const std::string& name, Input& input) {
  // Built aside and moved into `input` only at the end, so a failed open leaves the caller's
  // object as it was.
  Input result;
  result.name_ = name;
  result.path_ = name;
  // Nothing is opened here for such a name, so success does not mean that the file exists or can
  // be read.
  if (!isStream(name)) {
    input = std::move(result);
    return Status();
  }
  const std::string shown = displayName(name);
  Descriptor fd = kStandardInput;
  if (name == "-") {
#if defined(_WIN32)
    // Standard input starts in text mode on Windows, which would alter binary bytes.
    _setmode(0, _O_BINARY);
#endif
  } else {
    // The one open of a FIFO: a second would wait for a second writer.
    fd = openForReading(name);
    if (fd < 0) {
      // Saved at once, since building the message may overwrite errno.
      const int error = errno;
      return fileFailure(shown, "cannot open (" + systemReason(error) + ")").tag(statusOfSystemError(error), 0, error);
    }
  }
  // Closes the descriptor on each return below, failures included. Standard input belongs to the
  // process and stays open.
  struct Closer {
    Descriptor fd;
    bool own;
    ~Closer() {
      if (own) closeDescriptor(fd);
    }
  } closer{fd, name != "-"};

  // Read once, into memory (past its limit into a scratch file no name reaches), and handed on by
  // the name of a kernel memory file: no copy in the temporary folder.
  InputSettings settings;
  settings.display = shown;
  Status status = OpenInput::openStream(
      [fd](void* buffer, std::size_t count) -> std::int64_t { return readSome(fd, buffer, count); }, settings,
      result.opened_);
  if (!status) return status;
  result.path_ = result.opened_->name();
  result.spooled_ = true;
  // Eight bytes are the full length of the PNG signature; a shorter stream passes on its smaller
  // count.
  const std::vector<std::uint8_t> first = result.opened_->firstBytes(8);
  result.png_ = signatureFormat(first.data(), first.size()) == "PNG";
  input = std::move(result);
  return Status();
}

}  // namespace tgahost
