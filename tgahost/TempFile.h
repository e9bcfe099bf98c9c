// SPDX-License-Identifier: MIT
// The file a conversion writes before it becomes the output.
//
// It is created in the output's folder under a name nobody can predict
// (".<start of the output's name>.<random>.part", short enough for any
// folder), exclusively and never through a symbolic link, so that links
// planted in a shared folder cannot redirect it. It is registered with the
// cleanup handlers before it exists. On success it is renamed over the
// output with the permission bits of the file it replaces (a new file gets
// 0666 less the umask); an output that is a symbolic link is written through
// to its target, as cp does. Otherwise it is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Cleanup.h"
#include "Messages.h"
#include "Png.h"

namespace tgahost {

class TempFile final : public ByteSink {
 public:
  // Failures name `output`, as the user gave it. With `noClobber` an existing
  // output is refused, now and again when the file is put in place.
  static Status create(const std::string& output, bool noClobber, std::unique_ptr<TempFile>& file);
  ~TempFile() override;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // The temporary file's name, for a writer that opens it by name (the module).
  const std::string& path() const { return path_; }
  // The file it becomes: the output, or the target of the link the output is.
  const std::string& target() const { return target_; }
  // The folder it lives in, for scratch files.
  const std::string& folder() const { return folder_; }
  const std::string& output() const { return output_; }

  // Buffered writes through the handle created here.
  Status write(const void* data, std::size_t size) override;
  Status flush() override;

  // Flushes the file to stable storage before commit() renames it.
  void setSync(bool sync) { sync_ = sync; }

  // Puts the file in place: checks that the name still holds the file created
  // here (the module wrote it by name), gives it its permission bits, closes
  // it and renames it over the target.
  Status commit();

  // A failure of a write made by someone else into this file by name, with
  // the system's reason when it left one (errno, saved by the caller right
  // after the call that failed).
  Status writeFailure(int savedError) const;

 private:
  TempFile() = default;
  Status failure(const std::string& what, int error) const;
  Status writeBuffered();
  void closeHandle();

  std::string output_;
  std::string target_;
  std::string folder_;
  std::string path_;
  bool noClobber_ = false;
  bool sync_ = false;
  bool committed_ = false;
  bool targetExisted_ = false;
  unsigned targetMode_ = 0;
#if !defined(_WIN32)
  unsigned targetUid_ = static_cast<unsigned>(-1);
  unsigned targetGid_ = static_cast<unsigned>(-1);
#endif
  TemporaryRegistration registration_;
  std::vector<std::uint8_t> buffer_;
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// The umask of the process, read without changing it where the system allows.
unsigned processUmask();

}  // namespace tgahost
