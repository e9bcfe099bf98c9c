// SPDX-License-Identifier: MIT
// Scratch files for tests: each test gets its own folder, removed afterwards.
#pragma once

#include <filesystem>
#include <string>

#include "TgaBuilder.h"

namespace tgatest {

// A fresh folder under the build tree's scratch area, named after the running test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Writes bytes to name in the folder and returns the full path.
  std::string write(const std::string& name, const Bytes& bytes) const;

 private:
  std::filesystem::path path_;
};

void writeFile(const std::string& path, const Bytes& bytes);
// Opened through the path itself, so that a name beyond ASCII reaches the
// wide-character API on Windows rather than the ANSI code page.
Bytes readFile(const std::filesystem::path& path);

// The UTF-8 bytes of a path, as a host hands them to the module.
std::string utf8(const std::filesystem::path& path);

// "ResultBadFormat (-9)" for a known code, the number otherwise: for have/want messages.
std::string resultName(int code);

}  // namespace tgatest
