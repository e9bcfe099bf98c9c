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

// Input::open() copies a stream in pieces of at most this size, so the memory it takes does not
// grow with the stream.
constexpr std::size_t kChunkBytes = 64 * 1024;

std::string systemReason(int error) { return systemMessage(error); }

#if defined(_WIN32)
using Descriptor = int;
constexpr Descriptor kStandardInput = 0;
// _read takes an unsigned count and returns an int, so a request is cut to 1 << 30 bytes, which
// fits both. A short count is normal for callers, which loop.
long long readSome(Descriptor fd, void* buffer, std::size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
long long writeSome(Descriptor fd, const void* buffer, std::size_t size) {
  return _write(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
int closeDescriptor(Descriptor fd) { return _close(fd); }
std::wstring wide(const std::string& utf8) { return pathFromUtf8(utf8).wstring(); }
// Without _O_BINARY the runtime would turn CR LF pairs into LF and take a 0x1A byte for the end,
// which ruins image data.
Descriptor openForReading(const std::string& path) { return _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY); }
#else
using Descriptor = int;
constexpr Descriptor kStandardInput = STDIN_FILENO;
// A signal that arrives before any byte makes read() fail with EINTR; trying again keeps that from
// looking like a broken input.
long long readSome(Descriptor fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}
long long writeSome(Descriptor fd, const void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t put = ::write(fd, buffer, size);
    if (put >= 0 || errno != EINTR) return put;
  }
}
int closeDescriptor(Descriptor fd) { return ::close(fd); }
Descriptor openForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY); }
#endif

// Reads until `size` bytes or the end; the count read, or -1 with errno set.
long long readFully(Descriptor fd, std::uint8_t* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    const long long got = readSome(fd, buffer + total, size - total);
    if (got < 0) return -1;
    // The end of the stream is no error: the caller gets a count below `size` and can tell a short
    // input by it.
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(total);
}

// Goes on behind whatever each call accepted, so a partial write is continued and not repeated. On
// false a part of the bytes may already be in the file.
bool writeFully(Descriptor fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const long long put = writeSome(fd, bytes, size);
    // A count of 0 also ends the loop; with no progress made it could otherwise run forever.
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// How many bytes of a TGA stream the module can use, from its first 18
// bytes: through the last pixel an RLE file can hold (a packet of one pixel
// is the longest per pixel), or just those bytes when they are refused.
std::int64_t usefulTgaBytes(const std::uint8_t* header, std::size_t got) {
  // The stream has already ended inside the header, so there is nothing more to copy.
  if (got < tga::kHeaderBytes) return static_cast<std::int64_t>(got);
  std::uint8_t bytes[tga::kHeaderBytes];
  std::memcpy(bytes, header, sizeof bytes);
  tga::HeaderFacts facts;
  if (tga::describeHeaderBytes(bytes, facts) != ResultSuccess) return tga::kHeaderBytes;
  // Widened before the multiplication: 65535 x 65535 pixels is about 4.29 billion, more than a
  // signed 32-bit integer holds.
  const std::int64_t pixels = std::int64_t{facts.width} * facts.height;
  // An RLE packet costs one extra byte, at worst for every single pixel. With 100 x 50 pixels of 3
  // bytes and pixel data at offset 18, that is 18 + 5000 * 4 = 20018 bytes; uncompressed it is
  // 15018.
  const std::int64_t perPixel = facts.bytesPerPixel + (facts.compressed ? 1 : 0);
  return facts.pixelDataOffset + pixels * perPixel;
}

}  // namespace

std::string signatureFormat(const std::uint8_t* b, std::size_t size) { return signatureOfBytes(b, size); }

// Only regular files are opened, because opening a FIFO could block and reading it would use up
// its bytes. An empty result covers an unreadable file as well as an unknown signature.
std::string signatureFormat(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(pathFromUtf8(path), error)) return {};
  std::FILE* file = openFile(path, "rb");
  if (file == nullptr) return {};
  std::uint8_t bytes[16] = {};
  const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
  std::fclose(file);
  return signatureFormat(bytes, got);
}

std::string displayName(const std::string& name) { return name == "-" ? "standard input" : name; }

// Decides whether Input::open() makes a copy. A name that stat() cannot find counts as no stream,
// so the failure shows up where the path is opened later. stat() follows links, so a link to a
// FIFO is a stream too.
bool isStream(const std::string& name) {
  if (name == "-") return true;
#if defined(_WIN32)
  return false;
#else
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode);
#endif
}

// Leaves an empty, closed file on disk and sets `path` only on success; removing the file is then
// up to the caller. Tag "input" and suffix ".png" give a name of "tgatool-input-", six drawn
// letters and ".png".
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
  if (outcome == ExclusiveOutcome::Stopped) return Status::failure("interrupted");
  // Named as a pattern: the name drawn last says nothing.
  const std::string pattern = pathToUtf8(folder / pathFromUtf8(request.prefix + "XXXXXX" + suffix));
  // Running out of names gets EEXIST as its reason, so the message below has a cause to print.
  if (outcome == ExclusiveOutcome::NoFreeName) reason = EEXIST;
  if (outcome != ExclusiveOutcome::Created) return Status::failure(pattern + ": cannot create (" + systemReason(reason) + ")");
  // Written through a handle of its own by whoever takes it (a spooled copy, a staged output).
#if defined(_WIN32)
  CloseHandle(static_cast<HANDLE>(created.handle));
#else
  ::close(created.fd);
#endif
  path = created.path;
  return Status();
}

Input::~Input() { release(); }

// Assignment calls release() on this new object first, so it relies on spooled_ starting out
// false.
Input::Input(Input&& other) noexcept { *this = std::move(other); }

// Hands over the duty to delete the copy: clearing other.spooled_ keeps the source's destructor
// from removing a file that now belongs here. The self check matters because release() would
// delete the very copy being kept.
Input& Input::operator=(Input&& other) noexcept {
  if (this != &other) {
    release();
    registration_ = std::move(other.registration_);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    spooled_ = other.spooled_;
    png_ = other.png_;
    other.spooled_ = false;
    other.path_.clear();
  }
  return *this;
}

// The file goes before its registration, so the copy never exists unregistered. Clearing spooled_
// makes a second call harmless.
void Input::release() {
  if (spooled_) removeQuietly(path_);
  registration_.reset();
  spooled_ = false;
}

// An ordinary name passes through unopened and unchecked. A stream is read once into a temporary
// file, so that later readers get a path they can seek in and reopen. `input` is replaced only on
// success; on failure it keeps what it held, and `result` cleans up after itself.
Status Input::open(const std::string& name, Input& input) {
  Input result;
  result.name_ = name;
  result.path_ = name;
  if (!isStream(name)) {
    input = std::move(result);
    return Status();
  }
  const std::string shown = displayName(name);
  Descriptor fd = kStandardInput;
  if (name == "-") {
#if defined(_WIN32)
    // Standard input starts in text mode on Windows, which would alter CR LF pairs and stop at a
    // 0x1A byte.
    _setmode(0, _O_BINARY);
#endif
  } else {
    // The one open of a FIFO: a second would wait for a second writer.
    fd = openForReading(name);
    if (fd < 0) {
      const int error = errno;
      return fileFailure(shown, "cannot open (" + systemReason(error) + ")").tag(statusOfSystemError(error), 0, error);
    }
  }
  // Closes the stream on every return below, except standard input, which was not opened here.
  struct Closer {
    Descriptor fd;
    bool own;
    ~Closer() {
      if (own) closeDescriptor(fd);
    }
  } closer{fd, name != "-"};

  // These bytes cannot be read a second time from a stream, so they are kept and written to the
  // copy first.
  std::uint8_t header[tga::kHeaderBytes];
  const long long got = readFully(fd, header, sizeof header);
  if (got < 0) return fileFailure(shown, "cannot read (" + systemReason(errno) + ")");
  const auto headerBytes = static_cast<std::size_t>(got);
  // Must come before the sniff, which takes anything without a signature for TGA, even no bytes at
  // all.
  if (headerBytes == 0) return Status::failure(shown + " is empty").tag(TGAHOST_ERROR_DAMAGED);
  const int format = formatOfBytes(header, headerBytes);
  result.png_ = format == TGAHOST_FORMAT_PNG;
  // PNG and netpbm streams are copied whole; a TGA stream as far as its header reaches.
  const bool whole = format != TGAHOST_FORMAT_TGA;
  const std::int64_t useful = whole ? std::numeric_limits<std::int64_t>::max() : usefulTgaBytes(header, headerBytes);

  std::string spool;
  // Held through a pointer, so the registration keeps its address when the Input around it is
  // moved.
  result.registration_ = std::make_unique<TemporaryRegistration>();
  Status status =
      createTemporaryFile("input", result.png_ ? ".png" : whole ? ".pnm" : ".tga", spool, *result.registration_);
  if (!status) return fileFailure(shown, "cannot copy it: " + status.message());
  result.path_ = spool;
  result.spooled_ = true;  // from here on the copy is removed on every way out
#if defined(_WIN32)
  const Descriptor out = _wopen(wide(spool).c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
#else
  // No O_CREAT: this opens the file just created, and fails if it has vanished in the meantime.
  const Descriptor out = ::open(spool.c_str(), O_WRONLY | O_TRUNC);
#endif
  // Failures of the copy name what the user gave, not the copy, which is gone by then.
  if (out < 0) return fileFailure(shown, "cannot copy it (" + systemReason(errno) + ")");
  bool written = writeFully(out, header, headerBytes);
  std::int64_t total = static_cast<std::int64_t>(headerBytes);
  std::vector<std::uint8_t> buffer(kChunkBytes);
  int readError = 0;
  // A header cut short means that the stream has ended, and another read could wait on a terminal.
  // If the header is refused, `useful` equals the bytes already written and nothing more is read.
  while (written && total < useful && headerBytes == tga::kHeaderBytes) {
    // Never asks for more than is still useful: with 20018 useful bytes and 18 written, one
    // request for 20000.
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(useful - total, kChunkBytes));
    const long long chunk = readSome(fd, buffer.data(), want);
    if (chunk < 0) {
      readError = errno;
      break;
    }
    // An early end is not a failure here; a truncated image is copied as it is.
    if (chunk == 0) break;
    written = writeFully(out, buffer.data(), static_cast<std::size_t>(chunk));
    total += chunk;
  }
  // Saved before the close below, which may overwrite errno. That close is the left operand of its
  // test, so it runs even after a failed write.
  int writeError = written ? 0 : errno;
  // A write the file system refuses only at close loses the copy all the same.
  if (closeDescriptor(out) != 0 && written) {
    written = false;
    writeError = errno;
  }
  // The read error is reported first, since it concerns the user's input and not the copy.
  if (readError != 0) return fileFailure(shown, "cannot read (" + systemReason(readError) + ")");
  if (!written) return fileFailure(shown, "cannot copy it (" + systemReason(writeError) + ")");
  // From here `input` owns the copy; whatever copy it held before is removed by the move.
  input = std::move(result);
  return Status();
}

}  // namespace tgahost
