// SPDX-License-Identifier: MIT
#include "OpenInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <system_error>

#include "Cleanup.h"
#include "Sniff.h"
#include "HeaderFacts.h"
#include "InputNames.h"
#include "Platform.h"
#include "kernel_services.h"
#include "tga_filter.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tgahost {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

// The memory files this library made, by name, with how to learn their size.
std::mutex registryMutex;
struct Registered {
  std::function<std::int64_t()> size;
  std::string display;
};
std::map<std::string, Registered>& registry() {
  static auto* names = new std::map<std::string, Registered>();
  return *names;
}

bool registeredSize(const std::string& name, std::function<std::int64_t()>& size) {
  const std::lock_guard<std::mutex> lock(registryMutex);
  const auto found = registry().find(name);
  if (found == registry().end()) return false;
  size = found->second.size;
  return true;
}

#if defined(__GLIBC__)
// A FILE over a kernel handle, for the readers that take one (PNG, netpbm).
struct KernelCookie {
  std::int32_t handle = -1;
  std::function<std::int64_t()> size;
};

ssize_t cookieRead(void* cookie, char* buffer, size_t size) {
  auto* file = static_cast<KernelCookie*>(cookie);
  const std::int32_t got =
      fileRead(file->handle, buffer, static_cast<std::uint32_t>(std::min<size_t>(size, std::size_t{1} << 30)));
  if (got < 0) errno = EIO;
  return got;
}

int cookieSeek(void* cookie, off64_t* offset, int whence) {
  auto* file = static_cast<KernelCookie*>(cookie);
  std::int64_t target = *offset;
  std::int32_t origin = ORAVIK_SEEK_START;
  if (whence == SEEK_CUR) {
    origin = ORAVIK_SEEK_CURRENT;
  } else if (whence == SEEK_END) {
    const std::int64_t size = file->size();
    if (size < 0) {
      errno = ESPIPE;
      return -1;
    }
    target += size;
  }
  const std::int64_t at = fileSeek(file->handle, target, origin);
  if (at < 0) {
    errno = EINVAL;
    return -1;
  }
  *offset = at;
  return 0;
}

int cookieClose(void* cookie) {
  auto* file = static_cast<KernelCookie*>(cookie);
  const int closed = fileClose(file->handle);
  delete file;
  return closed == 0 ? 0 : EOF;
}
#endif

std::string openReason(int error) { return reasonText(systemMessage(error)); }

bool isBlank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The most bytes a netpbm header may take before it counts as unusable.
constexpr std::size_t kNetpbmHeadLimit = std::size_t{1} << 20;
// A value past which no header field is taken (the readers refuse far less).
constexpr std::uint64_t kFieldLimit = std::uint64_t{1} << 24;

// How many bytes a netpbm stream can use, from its first `size` bytes: the header and its raster
// (exactly for the raw forms; for the plain ones each sample at its widest, a blank after it, and
// kTrailerAllowance for wider spacing and comments); 0 while the header is still incomplete, -1
// for a header that no reader takes.
std::int64_t accountableNetpbmBytes(const std::uint8_t* b, std::size_t size) {
  if (size < 3) return 0;
  const char digit = static_cast<char>(b[1]);
  std::size_t at = 3;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t channels = digit == '3' || digit == '6' ? 3 : 1;
  std::uint64_t maxval = 1;
  std::size_t headerEnd = 0;
  if (digit == '7') {
    // Lines "KEY value" up to ENDHDR.
    bool ended = false;
    while (!ended) {
      const std::uint8_t* line = b + at;
      const auto* newline = static_cast<const std::uint8_t*>(std::memchr(line, '\n', size - at));
      if (newline == nullptr) return 0;
      std::string text(reinterpret_cast<const char*>(line), static_cast<std::size_t>(newline - line));
      at = static_cast<std::size_t>(newline - b) + 1;
      std::size_t k = 0;
      while (k < text.size() && isBlank(static_cast<std::uint8_t>(text[k]))) ++k;
      std::size_t e = k;
      while (e < text.size() && !isBlank(static_cast<std::uint8_t>(text[e]))) ++e;
      const std::string key = text.substr(k, e - k);
      if (key == "ENDHDR") {
        ended = true;
        continue;
      }
      std::uint64_t* field = key == "WIDTH" ? &width : key == "HEIGHT" ? &height : key == "DEPTH" ? &channels
                             : key == "MAXVAL" ? &maxval : nullptr;
      if (field == nullptr) continue;  // comments, TUPLTYPE, and what the reader refuses itself
      while (e < text.size() && isBlank(static_cast<std::uint8_t>(text[e]))) ++e;
      std::uint64_t value = 0;
      for (; e < text.size() && text[e] >= '0' && text[e] <= '9'; ++e) {
        value = value * 10 + static_cast<std::uint64_t>(text[e] - '0');
        if (value > kFieldLimit) return -1;
      }
      *field = value;
    }
    headerEnd = at;
  } else {
    // Width, height and (but for PBM) maxval, with blanks and comments between, then one blank.
    std::uint64_t* fields[] = {&width, &height, &maxval};
    const int count = digit == '1' || digit == '4' ? 2 : 3;
    for (int f = 0; f < count; ++f) {
      for (;;) {
        if (at >= size) return 0;
        if (b[at] == '#') {
          while (at < size && b[at] != '\n' && b[at] != '\r') ++at;
          continue;
        }
        if (!isBlank(b[at])) break;
        ++at;
      }
      std::uint64_t value = 0;
      std::size_t digits = 0;
      for (; at < size && b[at] >= '0' && b[at] <= '9'; ++at, ++digits) {
        value = value * 10 + static_cast<std::uint64_t>(b[at] - '0');
        if (value > kFieldLimit) return -1;
      }
      if (digits == 0) return -1;
      if (at >= size) return 0;  // the number may go on
      *fields[f] = value;
    }
    headerEnd = at + 1;  // the one blank after the last field
  }
  if (width == 0 || height == 0 || channels == 0 || channels > 4 || maxval == 0 || maxval > 65535) return -1;
  const std::uint64_t samples = width * height * channels;
  std::uint64_t raster = 0;
  if (digit >= '4') {
    raster = digit == '4' ? (width + 7) / 8 * height : samples * (maxval > 255 ? 2 : 1);
  } else {
    const std::uint64_t widest = digit == '1' ? 1 : std::to_string(maxval).size();
    raster = samples * (widest + 1) + static_cast<std::uint64_t>(kTrailerAllowance);
  }
  return static_cast<std::int64_t>(headerEnd + raster);
}

// Where a stream stops being of use, learnt from its bytes as they come: a TGA file after what its
// header can account for, a PNG file after its IEND chunk, a netpbm file after its raster. Anything
// else has a header the module refuses, and nothing past its first bytes is of use.
class StreamBound {
 public:
  // Takes the stream's next `count` bytes.
  void feed(const std::uint8_t* data, std::size_t count) {
    if (bound_ >= 0) return;
    const std::uint64_t offset = seen_;
    seen_ += count;
    if (kind_ == Kind::Unknown || kind_ == Kind::Netpbm) {
      const std::size_t room = kNetpbmHeadLimit - std::min(kNetpbmHeadLimit, head_.size());
      head_.insert(head_.end(), data, data + std::min(count, room));
    }
    if (kind_ == Kind::Unknown) {
      // PNG and netpbm are known by their first bytes, a TGA header by all 18 of its.
      const int format = formatOfBytes(head_.data(), head_.size());
      if (format == TGAHOST_FORMAT_TGA && head_.size() < static_cast<std::size_t>(tga::kHeaderBytes)) return;
      if (format == TGAHOST_FORMAT_PNG) {
        kind_ = Kind::Png;
        walkPng(head_.data(), head_.size(), 0);
        head_.clear();
        return;
      }
      if (format != TGAHOST_FORMAT_TGA) {
        kind_ = Kind::Netpbm;
      } else {
        const std::int64_t accountable = accountableTgaBytes(head_.data(), head_.size());
        header_ = accountable >= 0;
        what_ = "all that its header can account for";
        bound_ = header_ ? accountable : tga::kHeaderBytes;
        return;
      }
    }
    if (kind_ == Kind::Png) {
      walkPng(data, count, offset);
    } else {
      // A header is parsed again from its start: at once while it is short, then each time it has
      // doubled, so that a long one fed in small pieces is not parsed once per piece.
      const bool blank = std::any_of(data, data + count, isBlank);
      if (!(blank && head_.size() <= 4096) && head_.size() < 2 * lastParse_ && head_.size() < kNetpbmHeadLimit) return;
      lastParse_ = head_.size();
      const std::int64_t accountable = accountableNetpbmBytes(head_.data(), head_.size());
      if (accountable > 0) {
        bound_ = accountable;
        header_ = true;
        what_ = "all that its header can account for";
        head_.clear();
      } else if (accountable < 0 || head_.size() >= kNetpbmHeadLimit) {
        bound_ = static_cast<std::int64_t>(seen_);  // a header no reader takes: nothing more is of use
      }
    }
  }
  // The bytes the stream can use, or -1 while unknown.
  std::int64_t bound() const { return bound_; }
  // Whether the bound is what the image's own structure accounts for (running past it is worth a
  // warning), and how to say so.
  bool fromImage() const { return header_; }
  const char* what() const { return what_; }

 private:
  // PNG chunks: 4 bytes of length, 4 of type, the data and 4 of CRC. Only their headers are looked at.
  void walkPng(const std::uint8_t* data, std::size_t count, std::uint64_t offset) {
    for (;;) {
      const std::uint64_t need = chunkAt_ + chunkHave_;
      if (need < offset || need >= offset + count) return;
      const std::size_t take = std::min<std::size_t>(8 - chunkHave_, static_cast<std::size_t>(offset + count - need));
      std::memcpy(chunk_ + chunkHave_, data + (need - offset), take);
      chunkHave_ += take;
      if (chunkHave_ < 8) return;
      const std::uint64_t length = std::uint64_t{chunk_[0]} << 24 | std::uint64_t{chunk_[1]} << 16 |
                                   std::uint64_t{chunk_[2]} << 8 | chunk_[3];
      if (length > 0x7FFFFFFFu) {
        bound_ = static_cast<std::int64_t>(chunkAt_ + 8);  // a chunk no PNG holds: the decoder refuses it
        return;
      }
      const std::uint64_t next = chunkAt_ + 12 + length;
      if (std::memcmp(chunk_ + 4, "IEND", 4) == 0) {
        bound_ = static_cast<std::int64_t>(next);
        header_ = true;
        what_ = "the end of its last chunk";
        return;
      }
      chunkAt_ = next;
      chunkHave_ = 0;
    }
  }

  enum class Kind { Unknown, Png, Netpbm };
  Kind kind_ = Kind::Unknown;
  std::vector<std::uint8_t> head_;
  std::uint64_t seen_ = 0;
  std::size_t lastParse_ = 0;  // the header's bytes when it was last parsed
  std::int64_t bound_ = -1;
  bool header_ = false;
  const char* what_ = "";
  std::uint64_t chunkAt_ = 8;  // the next chunk, past the signature
  std::uint8_t chunk_[8] = {};
  std::size_t chunkHave_ = 0;
};

}  // namespace

std::FILE* openInputFile(const std::string& name) {
  std::function<std::int64_t()> size;
  if (!registeredSize(name, size)) return openFile(name, "rb");
#if defined(__GLIBC__)
  const std::int32_t handle = fileOpen(name.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  if (handle < 0) return nullptr;
  auto* cookie = new (std::nothrow) KernelCookie{handle, size};
  if (cookie == nullptr) {
    fileClose(handle);
    return nullptr;
  }
  cookie_io_functions_t functions{};
  functions.read = &cookieRead;
  functions.seek = &cookieSeek;
  functions.close = &cookieClose;
  std::FILE* file = fopencookie(cookie, "rb", functions);
  if (file == nullptr) {
    fileClose(handle);
    delete cookie;
  }
  return file;
#elif defined(_WIN32)
  // No FILE over memory here: the bytes go into a file of the temporary folder that is deleted when
  // it is closed (and with the process), open to no one else meanwhile.
  const std::int32_t handle = fileOpen(name.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  if (handle < 0) return nullptr;
  wchar_t folder[MAX_PATH + 1] = {};
  wchar_t path[MAX_PATH + 1] = {};
  std::FILE* file = nullptr;
  if (GetTempPathW(MAX_PATH, folder) != 0 && GetTempFileNameW(folder, L"tga", 0, path) != 0) {
    HANDLE scratch = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (scratch == INVALID_HANDLE_VALUE) {
      DeleteFileW(path);
    } else {
      const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(scratch), _O_RDWR | _O_BINARY);
      if (fd < 0) CloseHandle(scratch);
      file = fd < 0 ? nullptr : _fdopen(fd, "w+b");
      if (file == nullptr && fd >= 0) _close(fd);
    }
  }
  std::vector<char> chunk(kChunkBytes);
  bool copied = file != nullptr;
  for (std::int32_t got = 0; copied && (got = fileRead(handle, chunk.data(), static_cast<std::uint32_t>(chunk.size()))) != 0;) {
    copied = got > 0 && std::fwrite(chunk.data(), 1, static_cast<std::size_t>(got), file) == static_cast<std::size_t>(got);
  }
  fileClose(handle);
  if (copied) copied = std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
  if (!copied && file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
  return file;
#else
  errno = ENOTSUP;
  return nullptr;
#endif
}

std::int64_t inputSize(const std::string& name) {
  std::function<std::int64_t()> size;
  if (registeredSize(name, size)) return size();
  return fileSize(name);
}

std::string displayOfInput(const std::string& name) {
  const std::lock_guard<std::mutex> lock(registryMutex);
  const auto found = registry().find(name);
  return found == registry().end() ? name : found->second.display;
}

bool isMemoryInput(const std::string& name) {
  std::function<std::int64_t()> size;
  return registeredSize(name, size);
}

std::int64_t accountableTgaBytes(const std::uint8_t* header, std::size_t size) {
  if (size < static_cast<std::size_t>(tga::kHeaderBytes)) return -1;
  std::uint8_t bytes[tga::kHeaderBytes];
  std::memcpy(bytes, header, sizeof bytes);
  tga::HeaderFacts facts;
  if (tga::describeHeaderBytes(bytes, facts) != ResultSuccess) return -1;
  const std::int64_t pixels = std::int64_t{facts.width} * facts.height;
  // A run of one pixel is the longest an RLE file can spell a pixel.
  const std::int64_t perPixel = facts.bytesPerPixel + (facts.compressed ? 1 : 0);
  return facts.pixelDataOffset + pixels * perPixel + kTrailerAllowance;
}

OpenInput::~OpenInput() {
  if (registered_) {
    const std::lock_guard<std::mutex> lock(registryMutex);
    registry().erase(name_);
  }
  // Handles the module or the host still hold keep working; the name goes now.
  oravikMemoryFileRelease(memory_);
#if defined(_WIN32)
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
#else
  if (fd_ >= 0) ::close(fd_);
#endif
}

Status OpenInput::publish(OravikMemoryFile* file, std::function<std::int64_t()> size) {
  memory_ = file;
  name_ = oravikMemoryFileName(file);
  const std::lock_guard<std::mutex> lock(registryMutex);
  registry()[name_] = Registered{std::move(size), settings_.display};
  registered_ = true;
  return Status();
}

Status OpenInput::openPath(const std::string& path, const InputSettings& settings, std::unique_ptr<OpenInput>& input) {
  std::unique_ptr<OpenInput> self(new OpenInput);
  self->settings_ = settings;
  if (self->settings_.display.empty()) self->settings_.display = displayName(path);
  if (isStream(path)) {
#if defined(_WIN32)
    const int fd = path == "-" ? 0 : _wopen(pathFromUtf8(path).wstring().c_str(), _O_RDONLY | _O_BINARY);
    if (path == "-") _setmode(0, _O_BINARY);
#else
    const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
#endif
    if (fd < 0) return moduleFailure(path, ResultOpenFailed);
    const ReadNext read = [fd](void* buffer, std::size_t count) -> std::int64_t {
      for (;;) {
#if defined(_WIN32)
        const long long got = _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
#else
        const long long got = ::read(fd, buffer, count);
#endif
        if (got >= 0 || errno != EINTR) return got;
      }
    };
    Status status = openStream(read, self->settings_, input);
#if defined(_WIN32)
    if (path != "-") _close(fd);
#else
    if (path != "-") ::close(fd);
#endif
    return status;
  }
  std::error_code error;
  if (std::filesystem::is_directory(pathFromUtf8(path), error)) return moduleFailure(path, ResultOpenFailed);
#if defined(_WIN32)
  // Held without write or delete sharing: nobody changes, renames or removes it while it is read.
  HANDLE handle = CreateFileW(pathFromUtf8(path).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return moduleFailure(path, ResultOpenFailed);
  self->handle_ = handle;
  self->name_ = path;
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return moduleFailure(path, ResultOpenFailed);
  self->fd_ = fd;
  struct stat own {};
  if (::fstat(fd, &own) != 0 || S_ISDIR(own.st_mode)) return moduleFailure(path, ResultOpenFailed);
  // /proc/self/fd/N opens this very file again, whatever is renamed over the path meanwhile. Without
  // it the path serves, and the loads compare what they meet with the description.
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
  struct stat named {};
  const bool same = ::stat(byDescriptor.c_str(), &named) == 0 && named.st_dev == own.st_dev &&
                    named.st_ino == own.st_ino;
  self->name_ = same ? byDescriptor : path;
#endif
  input = std::move(self);
  return Status();
}

Status OpenInput::openMemory(const void* data, std::size_t size, const InputSettings& settings,
                             std::unique_ptr<OpenInput>& input) {
  std::unique_ptr<OpenInput> self(new OpenInput);
  self->settings_ = settings;
  if (self->settings_.display.empty()) self->settings_.display = "memory";
  OravikMemoryFile* file = nullptr;
  if (oravikMemoryFileCreate(ORAVIK_MEMORY_BUFFER, size == 0 ? nullptr : data, size, &file) != 0) {
    return fileFailure(self->settings_.display, "cannot make a memory file").tag(TGAHOST_ERROR_NO_MEMORY);
  }
  const auto bytes = static_cast<std::int64_t>(size);
  self->publish(file, [bytes] { return bytes; });
  input = std::move(self);
  return Status();
}

std::int64_t OpenInput::readAt(std::int64_t offset, void* buffer, std::size_t count) {
  return readAt_ ? readAt_(offset, buffer, count) : -1;
}

Status OpenInput::openReadAt(ReadAt read, std::int64_t size, const InputSettings& settings,
                             std::unique_ptr<OpenInput>& input) {
  std::unique_ptr<OpenInput> self(new OpenInput);
  self->settings_ = settings;
  if (self->settings_.display.empty()) self->settings_.display = "callbacks";
  self->readAt_ = std::move(read);
  self->callbacks_.read = [](void* user, std::int64_t offset, void* buffer, std::uint32_t count) -> std::int64_t {
    try {
      return static_cast<OpenInput*>(user)->readAt(offset, buffer, count);
    } catch (...) {
      return -1;
    }
  };
  self->callbacks_.write = nullptr;
  self->callbacks_.user = self.get();
  OravikMemoryFile* file = nullptr;
  if (oravikMemoryFileFromCallbacks(&self->callbacks_, size, &file) != 0) {
    return fileFailure(self->settings_.display, "cannot make a memory file").tag(TGAHOST_ERROR_NO_MEMORY);
  }
  self->publish(file, [size] { return size; });
  input = std::move(self);
  return Status();
}

Status OpenInput::keepInMemory(const std::uint8_t* data, std::size_t size) {
  if (!scratch_.isOpen() && held_.size() + size <= settings_.memoryLimit) {
    held_.insert(held_.end(), data, data + size);
    return Status();
  }
  if (!scratch_.isOpen()) {
    // Past the limit the stream goes on in a scratch file that no name reaches.
    std::error_code error;
    const std::string folder = pathToUtf8(std::filesystem::temp_directory_path(error));
    Status status = scratch_.create(error ? std::string() : folder);
    if (status && !held_.empty()) status = scratch_.write(0, held_.data(), held_.size());
    if (!status) return status;
    appended_ = held_.size();
    held_.clear();
    held_.shrink_to_fit();
  }
  Status status = scratch_.write(appended_, data, size);
  if (status) appended_ += size;
  return status;
}

Status OpenInput::openStream(const ReadNext& read, const InputSettings& settings, std::unique_ptr<OpenInput>& input) {
  std::unique_ptr<OpenInput> self(new OpenInput);
  self->settings_ = settings;
  if (self->settings_.display.empty()) self->settings_.display = "stream";
  const std::string& shown = self->settings_.display;
  std::vector<std::uint8_t> chunk(kChunkBytes);
  StreamBound bounds;
  std::uint64_t total = 0;
  for (;;) {
    if (cleanupRequested()) return fileFailure(shown, "interrupted").tag(TGAHOST_ERROR_STOPPED);
    std::size_t want = chunk.size();
    std::int64_t bound = bounds.bound();
    if (bound >= 0) {
      // One byte past the bound tells whether the stream goes on beyond it.
      const std::uint64_t left = static_cast<std::uint64_t>(bound) + 1 - total;
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
    }
    const std::int64_t got = read(chunk.data(), want);
    if (got < 0) {
      const int saved = errno;
      return fileFailure(shown, "cannot read (" + openReason(saved) + ")").tag(statusOfSystemError(saved), 0, saved);
    }
    if (got == 0) break;
    auto count = static_cast<std::size_t>(got);
    bounds.feed(chunk.data(), count);
    bound = bounds.bound();
    const bool past = bound >= 0 && total + count > static_cast<std::uint64_t>(bound);
    if (past) count = bound > static_cast<std::int64_t>(total) ? static_cast<std::size_t>(bound - static_cast<std::int64_t>(total)) : 0;
    Status kept = self->keepInMemory(chunk.data(), count);
    if (!kept) return kept;
    total += count;
    if (past) {
      if (bounds.fromImage() && self->settings_.warn) {
        self->settings_.warn(shown + ": read no further than " + std::to_string(total) + " bytes, " + bounds.what());
      }
      break;
    }
  }
  if (total == 0) return Status::failure(shown + " is empty").tag(TGAHOST_ERROR_DAMAGED);
  OravikMemoryFile* file = nullptr;
  const auto size = static_cast<std::int64_t>(total);
  if (!self->scratch_.isOpen()) {
    if (oravikMemoryFileCreate(ORAVIK_MEMORY_BUFFER, self->held_.data(), self->held_.size(), &file) != 0) {
      return fileFailure(shown, "cannot make a memory file").tag(TGAHOST_ERROR_NO_MEMORY);
    }
    self->publish(file, [size] { return size; });
    input = std::move(self);
    return Status();
  }
  OpenInput* raw = self.get();
  self->readAt_ = [raw, size](std::int64_t offset, void* buffer, std::size_t count) -> std::int64_t {
    if (offset < 0) return -1;
    if (offset >= size) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), size - offset));
    return raw->scratch_.read(static_cast<std::uint64_t>(offset), buffer, n) ? static_cast<std::int64_t>(n) : -1;
  };
  self->callbacks_.read = [](void* user, std::int64_t offset, void* buffer, std::uint32_t count) -> std::int64_t {
    try {
      return static_cast<OpenInput*>(user)->readAt(offset, buffer, count);
    } catch (...) {
      return -1;
    }
  };
  self->callbacks_.user = raw;
  if (oravikMemoryFileFromCallbacks(&self->callbacks_, size, &file) != 0) {
    return fileFailure(shown, "cannot make a memory file").tag(TGAHOST_ERROR_NO_MEMORY);
  }
  self->publish(file, [size] { return size; });
  input = std::move(self);
  return Status();
}

Status OpenInput::openGrowing(const InputSettings& settings, std::unique_ptr<OpenInput>& input) {
  std::unique_ptr<OpenInput> self(new OpenInput);
  self->settings_ = settings;
  if (self->settings_.display.empty()) self->settings_.display = "stream";
  OravikMemoryFile* file = nullptr;
  if (oravikMemoryFileCreate(ORAVIK_MEMORY_STREAM, nullptr, 0, &file) != 0) {
    return fileFailure(self->settings_.display, "cannot make a memory file").tag(TGAHOST_ERROR_NO_MEMORY);
  }
  self->growing_ = true;
  OpenInput* raw = self.get();
  // The size is known at the end: whoever asks for it waits until then (or, progressive, is told
  // it is unknown).
  self->publish(file, [raw]() -> std::int64_t {
    std::unique_lock<std::mutex> lock(raw->mutex_);
    if (raw->settings_.progressive && !raw->ended_) return -1;
    raw->changed_.wait(lock, [raw] { return raw->ended_; });
    return static_cast<std::int64_t>(raw->appended_);
  });
  input = std::move(self);
  return Status();
}

Status OpenInput::append(const void* data, std::size_t size) {
  if (memory_ == nullptr || readAt_) return Status::failure("not a stream reader").tag(TGAHOST_ERROR_ARGUMENT);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return fileFailure(display(), "bytes handed over after the end of the input").tag(TGAHOST_ERROR_ARGUMENT);
    if (size > 0 && oravikMemoryFileAppend(memory_, data, size) != 0) {
      return fileFailure(display(), "out of memory for the stream").tag(TGAHOST_ERROR_NO_MEMORY);
    }
    appended_ += size;
  }
  changed_.notify_all();
  return Status();
}

void OpenInput::end(bool failed) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (ended_ || memory_ == nullptr) return;
    ended_ = true;
    failed_ = failed;
    oravikMemoryFileEnd(memory_, failed ? 1 : 0);
  }
  changed_.notify_all();
}

bool OpenInput::ended() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return !growing_ || ended_;
}

bool OpenInput::brokenOff() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return growing_ && failed_;
}

void OpenInput::waitForEnd() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !growing_ || ended_; });
}

std::vector<std::uint8_t> OpenInput::firstBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes;
  const std::int32_t handle = fileOpen(name_.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  if (handle < 0) return bytes;
  bytes.resize(count);
  std::size_t got = 0;
  while (got < count) {
    const std::int32_t n = fileRead(handle, bytes.data() + got, static_cast<std::uint32_t>(count - got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  fileClose(handle);
  return bytes;
}

}  // namespace tgahost
