// SPDX-License-Identifier: MIT
// The module's only way to the operating system: the kernel services, with
// the source tag and line of every allocation filled in at the call site.
#pragma once

#include <cstdint>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include "kernel_services.h"

namespace tga {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 over libstdc++ 12 (the fuzzing build) has no std::source_location;
// the builtin gives the same caller's line.
struct SourceLocation {
  static constexpr SourceLocation current(std::uint_least32_t line = __builtin_LINE()) {
    SourceLocation where;
    where.line_ = line;
    return where;
  }
  constexpr std::uint_least32_t line() const { return line_; }
  std::uint_least32_t line_ = 0;
};
#endif

// Every allocation and release names the module's source as its origin.
inline constexpr char16_t kSourceTag[] = u".\\Common\\Tga";

// count x elementSize bytes, or null. The line recorded is the caller's.
[[nodiscard]] inline void* allocate(std::uint32_t count, std::uint32_t elementSize,
                                    SourceLocation where = SourceLocation::current()) {
  return memAlloc(count, elementSize, static_cast<std::int32_t>(where.line()), kSourceTag);
}

// A byte count formed in 64 bits: null when it does not fit what memAlloc takes.
[[nodiscard]] inline void* allocateBytes(std::uint64_t bytes,
                                         SourceLocation where = SourceLocation::current()) {
  if (bytes > 0xFFFFFFFFull) return nullptr;
  return memAlloc(static_cast<std::uint32_t>(bytes), 1, static_cast<std::int32_t>(where.line()), kSourceTag);
}

inline void release(void* block, SourceLocation where = SourceLocation::current()) {
  memFree(block, static_cast<std::int32_t>(where.line()), kSourceTag);
}

// Owns one kernel block. Release explicitly where the order matters; the
// destructor is only a backstop.
class Block {
 public:
  Block() = default;
  explicit Block(void* block) : block_(block) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { reset(); }

  explicit operator bool() const { return block_ != nullptr; }
  std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(block_); }
  void reset(SourceLocation where = SourceLocation::current()) {
    if (block_ != nullptr) release(block_, where);
    block_ = nullptr;
  }

 private:
  void* block_ = nullptr;
};

// Owns one handle from fileOpen.
class File {
 public:
  File() = default;
  explicit File(std::int32_t handle) : handle_(handle) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool isOpen() const { return handle_ != -1; }
  std::int32_t handle() const { return handle_; }
  // Takes over a handle from fileOpen (or -1), closing the one held before.
  void reset(std::int32_t handle) {
    close();
    handle_ = handle;
  }
  // False when the kernel reported the close as failed; a file system that
  // defers write errors reports them here. True when nothing was held.
  bool close() {
    const bool closed = handle_ == -1 || fileClose(handle_) == 0;
    handle_ = -1;
    return closed;
  }

 private:
  std::int32_t handle_ = -1;
};

}  // namespace tga
