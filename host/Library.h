// SPDX-License-Identifier: MIT
// tgatool's side of libtgahost: the library's handles, owned, and its errors
// as tgatool's Status. Everything tgatool does with the module goes through
// the library's C API.
#pragma once

#include <string>

#include "Status.h"
#include "tgahost.h"

namespace tgatool {

// A step's outcome, the library's own record (which the C API's errors fill).
using tgahost::fileFailure;
using tgahost::Status;

// The failure a library call reported, split into the file and the why.
Status libraryFailure(const TgaHostError& error);

// A status from a library call's result and error.
inline Status fromLibrary(int result, const TgaHostError& error) {
  return result == TGAHOST_OK ? Status() : libraryFailure(error);
}

enum class FileFormat { Unknown, Tga, Png, Netpbm };
// By extension, case-insensitively: .tga (.targa, .icb, .vda, .vst), .png,
// .pam, .ppm, .pgm, .pnm (and .pbm, which is read only).
FileFormat formatOf(const std::string& path);
// "TGA", "PNG", "PAM", "PPM", "PGM", "PBM" or "netpbm" (.pnm) for a name's
// extension; "" for a name that says nothing.
std::string formatNameOf(const std::string& path);
// The same for what the file's first bytes are; "" when it cannot be read.
std::string contentFormatOf(const std::string& path);

// True for "-" and for a path that names a pipe, FIFO, socket or character device.
bool isStream(const std::string& name);

// An input as the library reads it: the file itself, or a stream's copy.
class Input {
 public:
  Input() = default;
  ~Input() { tgahostCloseInput(input_); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  Status open(const std::string& name);
  const std::string& name() const { return name_; }  // as the user wrote it
  std::string path() const { return input_ != nullptr ? tgahostInputPath(input_) : name_; }
  bool spooled() const { return input_ != nullptr && tgahostInputSpooled(input_) != 0; }
  bool png() const { return input_ != nullptr && tgahostInputFormat(input_) == TGAHOST_FORMAT_PNG; }

 private:
  std::string name_;
  TgaHostInput* input_ = nullptr;
};

// An input opened once (a file held open, or a stream read as it comes):
// every description, check and read of a command comes from it.
class Reader {
 public:
  Reader() = default;
  ~Reader() { tgahostReaderClose(reader_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Status open(TgaHostModule* module, const std::string& name);
  const std::string& name() const { return name_; }  // as the user wrote it
  TgaHostReader* get() const { return reader_; }

 private:
  std::string name_;
  TgaHostReader* reader_ = nullptr;
};

// A file in the system's temporary folder, removed with its owner (and by
// the signal handlers, through the library's registry).
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() { tgahostRemoveTemporaryFile(file_); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  Status create(const std::string& tag, const std::string& suffix);
  std::string path() const { return file_ != nullptr ? tgahostTemporaryFilePath(file_) : std::string(); }

 private:
  TgaHostTemporaryFile* file_ = nullptr;
};

}  // namespace tgatool
