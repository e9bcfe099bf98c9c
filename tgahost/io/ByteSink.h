// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

#include "Messages.h"

namespace tgahost {

// Where an encoder's bytes go: a file the library created itself (TempFile), so
// that the writer never opens an output by name.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all `size` bytes; a failure carries the system's reason.
  virtual Status write(const void* data, std::size_t size) = 0;
  // Hands buffered bytes on to the system.
  virtual Status flush() = 0;
};

}  // namespace tgahost
