// SPDX-License-Identifier: MIT
// Where a save writes: a temporary file committed by rename (TempFile.h), or
// memory that the caller receives or that goes on through the caller's write
// function once the save is complete (MemoryOutput). The TGA writer hands
// the module a name to write to (nameForWriter) and then adds what the host
// writes itself (writeAt); the PNG and netpbm writers write through write().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Messages.h"
#include "ByteSink.h"
#include "oravik.h"

namespace tgahost {

class OutputFile : public ByteSink {
 public:
  // The output as the caller named it, for messages.
  virtual const std::string& output() const = 0;
  // A folder on the output's disk, for scratch files.
  virtual const std::string& folder() const = 0;
  // The name the module is to write to.
  virtual Status nameForWriter(std::string& name) const = 0;
  virtual Status writeAt(std::uint64_t offset, const void* data, std::size_t size) = 0;
  virtual Status size(std::uint64_t& bytes) const = 0;
  // A failure of the module's writes to nameForWriter, with the system's reason (errno) when it left one.
  virtual Status writeFailure(int savedError) const = 0;
  // Puts the complete output in place.
  virtual Status commit() = 0;
};

// An output held in memory: the module writes into a kernel memory sink, whose bytes the host then
// takes over to add its own. With `deliver` set, commit() hands every byte to it, first to last.
class MemoryOutput final : public OutputFile {
 public:
  using Deliver = std::function<Status(const std::uint8_t* data, std::size_t size)>;
  MemoryOutput(std::string name, Deliver deliver);
  ~MemoryOutput() override;
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;

  const std::string& output() const override { return name_; }
  const std::string& folder() const override { return folder_; }
  Status nameForWriter(std::string& name) const override;
  Status write(const void* data, std::size_t size) override;
  Status flush() override { return Status(); }
  Status writeAt(std::uint64_t offset, const void* data, std::size_t size) override;
  Status size(std::uint64_t& bytes) const override;
  Status writeFailure(int savedError) const override;
  Status commit() override;

  bool committed() const { return committed_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  // Takes over what the module wrote into the sink.
  Status absorb() const;

  std::string name_;
  std::string folder_;
  Deliver deliver_;
  mutable OravikMemoryFile* sink_ = nullptr;
  mutable std::vector<std::uint8_t> bytes_;
  bool committed_ = false;
};

}  // namespace tgahost
