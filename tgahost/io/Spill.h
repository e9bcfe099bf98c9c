// SPDX-License-Identifier: MIT
// Scratch files for rows that must be read back in another order than they
// were decoded in. One lives in the output's folder (a /tmp on tmpfs would
// hold it in memory), is created under a name nobody can predict, never
// through a link, and is removed from the folder at once: it disappears with
// its last handle, however the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Messages.h"

namespace tgahost {

class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Creates the file in `folder` ("" for the current folder).
  Status create(const std::string& folder);
  bool isOpen() const;
  // Writes or reads exactly `size` bytes at `offset`; a failure carries the system's reason.
  Status write(std::uint64_t offset, const void* data, std::size_t size);
  Status read(std::uint64_t offset, void* data, std::size_t size);
  void close();

 private:
  Status failure(const char* what, int error) const;
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::string folder_;
};

// Rows of equal size in a scratch file, by index.
class RowSpill {
 public:
  Status create(const std::string& folder, std::size_t rowBytes);
  Status put(std::int64_t index, const std::uint8_t* row) {
    return file_.write(static_cast<std::uint64_t>(index) * rowBytes_, row, rowBytes_);
  }
  Status get(std::int64_t index, std::uint8_t* row) {
    return file_.read(static_cast<std::uint64_t>(index) * rowBytes_, row, rowBytes_);
  }
  bool isOpen() const { return file_.isOpen(); }
  std::size_t rowBytes() const { return rowBytes_; }

 private:
  ScratchFile file_;
  std::size_t rowBytes_ = 0;
};

}  // namespace tgahost
