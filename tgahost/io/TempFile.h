// SPDX-License-Identifier: MIT
// The file a conversion writes before it becomes the output.
//
// It is created in the output's folder under a name nobody can predict
// (".<start of the output's name>.<random>.part", short enough for any
// folder), exclusively and never through a symbolic link, so that links
// planted in a shared folder cannot redirect it, in the folder held open
// (so that it is found there, wherever the folder is moved). It is registered
// with the cleanup handlers before it exists. A writer that opens it by name
// is handed /proc/self/fd/N on Linux, so that a name swapped meanwhile leads
// it nowhere; before the rename the name must still hold this very file
// (device and inode; file index on Windows, where the file is held open
// without delete sharing). On success it is renamed over the
// output with the permission bits of the file it replaces (a new file gets
// 0666 less the umask). An output that is a symbolic link is written through
// to its target exactly when the system lets this user open the name for
// writing (fs.protected_symlinks and every permission apply, as for cp), and
// the file replaced must be the one that open reached; a link to nothing is
// not written through (as cp refuses a dangling link), nor one to a FIFO or
// device. Otherwise it is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Cleanup.h"
#include "Messages.h"
#include "Output.h"
#include "ByteSink.h"

namespace tgahost {

class TempFile final : public OutputFile {
 public:
  // Failures name `output`, as the user gave it. With `noClobber` an existing
  // output is refused, now and again when the file is put in place.
  static Status create(const std::string& output, bool noClobber, std::unique_ptr<TempFile>& file);
  ~TempFile() override;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // The temporary file's name in its folder.
  const std::string& path() const { return path_; }
  // The name a writer that opens the file by name (the module) is to use: on
  // Linux /proc/self/fd/N, which names the open file itself, so that nobody
  // can swap what it leads to; elsewhere the path, unless the folder lets
  // other users replace names in it (writable by them, not sticky), which is
  // refused with the reason.
  Status nameForWriter(std::string& name) const override;
  // The file it becomes: the output, or the target of the link the output is.
  const std::string& target() const { return target_; }
  // The folder it lives in, for scratch files.
  const std::string& folder() const override { return folder_; }
  const std::string& output() const override { return output_; }

  // Buffered writes through the handle created here.
  Status write(const void* data, std::size_t size) override;
  Status flush() override;

  // Writes `size` bytes at `offset` of the file, and its size after that;
  // for what the host adds to a file the module wrote by name.
  Status writeAt(std::uint64_t offset, const void* data, std::size_t size) override;
  Status size(std::uint64_t& bytes) const override;

  // Flushes the file to stable storage before commit() renames it.
  void setSync(bool sync) { sync_ = sync; }

  // Puts the file in place: checks that the name still holds the file created
  // here (the module wrote it by name), gives it its permission bits, closes
  // it and renames it over the target.
  Status commit() override;

  // A failure of a write made by someone else into this file by name, with
  // the system's reason when it left one (errno, saved by the caller right
  // after the call that failed).
  Status writeFailure(int savedError) const override;

 private:
  TempFile() = default;
  // Remembers which file was created, the folder it is in, and the name a writer is given.
  void identify(const std::filesystem::path& folder);
  Status failure(const std::string& what, int error) const;
  Status writeBuffered();
  void closeHandle();
  // True when the temporary name still leads to the file created here.
  bool nameHoldsOwnFile() const;
#if !defined(_WIN32)
  // True when the target of the output's link is still the file the open in create() reached.
  bool targetHoldsLinkedFile() const;
#endif
  void removeOwnFile();

  // Becomes a held file given as the output: written in place through its descriptor.
  bool adopt(const std::string& output);

  std::string output_;
  std::string target_;
  bool adopted_ = false;
  std::string folder_;
  std::string path_;
  std::string writerName_;     // what nameForWriter gives, when it gives a name
  std::string writerRefusal_;  // why it refuses, otherwise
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
  unsigned long volume_ = 0, indexHigh_ = 0, indexLow_ = 0;  // the file created here
#else
  int fd_ = -1;
  int folderFd_ = -1;  // the folder it was created in, wherever that is moved
  std::string leaf_;
  unsigned long long device_ = 0, inode_ = 0;  // the file created here
  // An output that is a link: the file its target was when opened for writing, and its name in the folder.
  bool throughLink_ = false;
  unsigned long long linkTargetDevice_ = 0, linkTargetInode_ = 0;
  std::string targetLeaf_;
#endif
};

// A file in the system's temporary folder that a caller stages an output in
// before copying it to a stream. Made exclusively and held open for its whole
// life: on Linux it has no name at all (or loses it at once) and is named
// /proc/self/fd/N of the held descriptor, so that another user of a shared
// temporary folder has nothing to swap. Given as the output of a save, a
// conversion or a thumbnail, it is written in place through that descriptor
// (TempFile::create adopts it): never reopened by a name in the folder, never
// renamed. Elsewhere (and on Windows, whose temporary folder is the user's
// own) it is a named file, closed, that a save replaces by rename as any
// output. Removed when destroyed.
class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // "<temporary folder>/tgatool-<tag>-XXXXXX<suffix>", or the nameless file made as it.
  Status create(const std::string& tag, const std::string& suffix);
  // What to open it by, and what to hand a save as its output.
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string madeAs_;  // the name it was made under (gone, when nameless)
  TemporaryRegistration registration_;
  bool named_ = false;  // a file with a name in the folder, removed by name at the end
#if !defined(_WIN32)
  int fd_ = -1;
  unsigned long long device_ = 0, inode_ = 0;
#endif
};

// The name that says a held file's format (the one it was made under, with
// its suffix); any other output as it is.
std::string nameForFormat(const std::string& output);

// The umask of the process, read without changing it where the system allows.
unsigned processUmask();

}  // namespace tgahost
