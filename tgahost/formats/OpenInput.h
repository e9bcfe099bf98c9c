// SPDX-License-Identifier: MIT
// An input opened once, whatever it is: a file (held open, and handed on by
// a name that leads to the open file itself), caller memory, the caller's
// read callbacks, or a stream (standard input, a pipe, callbacks that cannot
// seek, or bytes handed over piece by piece). Every later reader of it (the
// module's fltInfo and fltLoad, the host's own reads of the header and the
// end of the file, PNG and netpbm decoding) opens name(): a path, or the
// name of a kernel memory file, which openInputFile() and inputSize() know.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Messages.h"
#include "Spill.h"
#include "oravik.h"

namespace tgahost {

// The bytes a stream is held in memory up to, unless the host says otherwise.
constexpr std::uint64_t kDefaultMemoryLimit = std::uint64_t{64} << 20;
// What a TGA stream may hold past its pixels at their worst packing (the
// extension area, the developer area and whatever they point at).
constexpr std::int64_t kTrailerAllowance = std::int64_t{64} << 20;

struct InputSettings {
  std::string display;                 // the input's name in messages
  std::uint64_t memoryLimit = kDefaultMemoryLimit;
  std::function<void(const std::string&)> warn;  // unset: nothing is said
  // A growing stream is described from its header alone while it is growing (its size, and so its
  // end of file, is unknown until it ends), so that rows can be read as their bytes arrive.
  bool progressive = false;
};

class OpenInput {
 public:
  ~OpenInput();
  OpenInput(const OpenInput&) = delete;
  OpenInput& operator=(const OpenInput&) = delete;

  // A file by its path; "-", pipes, FIFOs, sockets and character devices are read as streams.
  static Status openPath(const std::string& path, const InputSettings& settings, std::unique_ptr<OpenInput>& input);
  // `size` bytes at `data`, not copied.
  static Status openMemory(const void* data, std::size_t size, const InputSettings& settings,
                           std::unique_ptr<OpenInput>& input);
  // Positional reads of `size` bytes through `read` (offset, buffer, count: the bytes read, 0 at the end, -1).
  using ReadAt = std::function<std::int64_t(std::int64_t offset, void* buffer, std::size_t count)>;
  static Status openReadAt(ReadAt read, std::int64_t size, const InputSettings& settings,
                           std::unique_ptr<OpenInput>& input);
  // A stream read through `read` (buffer, count: the bytes read, 0 at the end, -1 with errno) to its end,
  // never past what a TGA header can account for.
  using ReadNext = std::function<std::int64_t(void* buffer, std::size_t count)>;
  static Status openStream(const ReadNext& read, const InputSettings& settings, std::unique_ptr<OpenInput>& input);
  // A stream whose bytes come through append() and end(), from any thread.
  static Status openGrowing(const InputSettings& settings, std::unique_ptr<OpenInput>& input);
  Status append(const void* data, std::size_t size);
  void end(bool failed);
  // A growing stream described from its header alone until it ends (InputSettings::progressive).
  bool progressive() const { return growing_ && settings_.progressive; }
  // Whether a growing stream has ended (always true for other inputs), and whether it broke off.
  bool ended();
  bool brokenOff();
  // Waits until a growing stream ends; returns at once for other inputs.
  void waitForEnd();

  const std::string& display() const { return settings_.display; }
  const std::string& name() const { return name_; }
  // The first bytes (up to `count`), for telling the format; waits for them on a growing stream.
  std::vector<std::uint8_t> firstBytes(std::size_t count);

 private:
  OpenInput() = default;
  Status publish(OravikMemoryFile* file, std::function<std::int64_t()> size);
  Status keepInMemory(const std::uint8_t* data, std::size_t size);
  std::int64_t readAt(std::int64_t offset, void* buffer, std::size_t count);

  InputSettings settings_;
  std::string name_;
  OravikMemoryFile* memory_ = nullptr;
  bool registered_ = false;
#if defined(_WIN32)
  void* handle_ = nullptr;  // the file, held without write or delete sharing
#else
  int fd_ = -1;             // the file, handed on as /proc/self/fd/N
#endif
  // Read through callbacks (the caller's, or the stream's spill to a scratch file).
  ReadAt readAt_;
  OravikFileCallbacks callbacks_{};
  std::vector<std::uint8_t> held_;  // a stream under the memory limit
  ScratchFile scratch_;             // a stream past it
  // A growing stream: the bytes handed over so far, and whether it ended.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t appended_ = 0;
  bool growing_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

// Opens an input by the name an OpenInput gave (or any path) for reading.
std::FILE* openInputFile(const std::string& name);
// The size of the input an OpenInput's name stands for (waiting for the end of a growing
// stream), or of the file at a path; -1 when unknown.
std::int64_t inputSize(const std::string& name);
// The name the caller gave the input an OpenInput's name stands for; any other name as it is.
std::string displayOfInput(const std::string& name);
// True for the name of a memory file an OpenInput made.
bool isMemoryInput(const std::string& name);

// How many bytes a TGA stream can use, from its first bytes (18 at least): through the last
// pixel at the worst packing, the image ID and color map, and kTrailerAllowance; -1 when the
// header is no TGA header (then the stream is another format and is read whole).
std::int64_t accountableTgaBytes(const std::uint8_t* header, std::size_t size);

}  // namespace tgahost
