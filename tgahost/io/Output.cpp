// SPDX-License-Identifier: MIT
#include "Output.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "Platform.h"

namespace tgahost {

// Gathers a whole output in memory, in two stages: the module fills a kernel memory sink by name,
// then absorb() moves those bytes into a vector that the host extends. Writing, sizing and
// committing each absorb first, so they see what the module wrote. The module has to write before
// the host does, because absorbing a sink replaces the vector's contents.
MemoryOutput::MemoryOutput(std::string name, Deliver deliver) : name_(std::move(name)), deliver_(std::move(deliver)) {
  std::error_code error;
  // Without a temporary folder the error code keeps this from throwing and the path comes back
  // empty.
  folder_ = pathToUtf8(std::filesystem::temp_directory_path(error));
}

MemoryOutput::~MemoryOutput() { oravikMemoryFileRelease(sink_); }

Status MemoryOutput::nameForWriter(std::string& name) const {
  // Asking again before the sink is absorbed gives the same sink.
  if (sink_ == nullptr && oravikMemoryFileCreate(ORAVIK_MEMORY_SINK, nullptr, 0, &sink_) != 0) {
    sink_ = nullptr;
    return fileFailure(name_, "out of memory for the output").tag(TGAHOST_ERROR_NO_MEMORY);
  }
  name = oravikMemoryFileName(sink_);
  return Status();
}

Status MemoryOutput::absorb() const {
  if (sink_ == nullptr) return Status();
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  if (oravikMemoryFileBytes(sink_, &data, &size) != 0) return fileFailure(name_, "the output's memory is gone");
  try {
    bytes_.assign(data, data + size);
  } catch (const std::bad_alloc&) {
    return fileFailure(name_, "out of memory for the output").tag(TGAHOST_ERROR_NO_MEMORY);
  }
  // Released only once the copy has succeeded; after a failed one the sink still holds the bytes.
  oravikMemoryFileRelease(sink_);
  sink_ = nullptr;
  return Status();
}

Status MemoryOutput::write(const void* data, std::size_t size) {
  Status status = absorb();
  if (!status) return status;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  bytes_.insert(bytes_.end(), bytes, bytes + size);
  return Status();
}

Status MemoryOutput::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
  Status status = absorb();
  if (!status) return status;
  // Compared by subtraction, since offset + size could wrap around.
  if (offset > bytes_.max_size() - size) return fileFailure(name_, "too large for memory").tag(TGAHOST_ERROR_NO_MEMORY);
  const auto end = static_cast<std::size_t>(offset) + size;
  // With 10 bytes held, 4 bytes at offset 16 grow the vector to 20 and leave bytes 10 to 15 zero.
  if (bytes_.size() < end) bytes_.resize(end, 0);
  if (size > 0) std::memcpy(bytes_.data() + offset, data, size);
  return Status();
}

Status MemoryOutput::size(std::uint64_t& bytes) const {
  Status status = absorb();
  bytes = bytes_.size();
  return status;
}

Status MemoryOutput::writeFailure(int savedError) const {
  if (savedError != 0) {
    return fileFailure(name_, "cannot write (" + reasonText(systemMessage(savedError)) + ")")
        .tag(statusOfSystemError(savedError), 0, savedError);
  }
  return fileFailure(name_, "cannot write into memory").tag(TGAHOST_ERROR_NO_MEMORY);
}

Status MemoryOutput::commit() {
  Status status = absorb();
  if (!status) return status;
  if (deliver_) {
    // A refused delivery leaves committed_ false.
    status = deliver_(bytes_.data(), bytes_.size());
    if (!status) return status;
  }
  committed_ = true;
  return Status();
}

}  // namespace tgahost
