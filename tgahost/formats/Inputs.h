// SPDX-License-Identifier: MIT
// Files as the user names them: "-" for standard input, pipes, FIFOs and
// character devices read exactly once into a temporary copy (the module
// opens a file by name, more than once), and the formats other than TGA and
// PNG that a misnamed file turns out to be.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Cleanup.h"
#include "InputNames.h"
#include "Messages.h"

namespace tgahost {

class OpenInput;

// "PNG", "JPEG", "GIF", "BMP", "WebP" or "TIFF" when the first bytes of
// `path` are that format's signature (Formats.h); empty otherwise (TGA has no
// signature).
std::string signatureFormat(const std::string& path);
std::string signatureFormat(const std::uint8_t* bytes, std::size_t size);

// A readable input. For a regular file (or anything that is not a stream) it
// is the file itself; a stream is read once into memory (OpenInput.h), and
// path() is the name of the kernel memory file that holds it. TGA data is
// read no further than its header can account for, and not past 18 bytes
// the module would refuse, so an endless source ends.
class Input {
 public:
  Input() = default;
  ~Input();
  Input(Input&& other) noexcept;
  Input& operator=(Input&& other) noexcept;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  static Status open(const std::string& name, Input& input);

  const std::string& name() const { return name_; }  // as the user wrote it
  const std::string& path() const { return path_; }  // the file to read
  bool spooled() const { return spooled_; }
  bool png() const { return png_; }  // a spooled PNG (by its signature)

 private:
  void release();
  std::unique_ptr<TemporaryRegistration> registration_;
  std::unique_ptr<OpenInput> opened_;  // a stream's bytes, read once
  std::string name_;
  std::string path_;
  bool spooled_ = false;
  bool png_ = false;
};

// A new, empty file in the system's temporary folder, created exclusively
// (ExclusiveFile.h) and readable by this user only:
// "<folder>/tgatool-<tag>-XXXXXX<suffix>", registered in `registration`
// before it exists.
Status createTemporaryFile(const std::string& tag, const std::string& suffix, std::string& path,
                           TemporaryRegistration& registration);

}  // namespace tgahost
