// SPDX-License-Identifier: MIT
// The module, loaded at run time by path and bound by name, as any imaging host does.
#pragma once

#include <string>
#include <vector>

#include "tga_filter.h"

namespace tgahost {

class Module {
 public:
  Module() = default;
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Loads the shared library at `path` and binds fltInfo, fltLoad and fltSave;
  // false with a reason when the library cannot be loaded or lacks one of them.
  bool open(const std::string& path, std::string& reason);
  bool loaded() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }

  FltInfoFunction fltInfo = nullptr;
  FltLoadFunction fltLoad = nullptr;
  FltSaveFunction fltSave = nullptr;

 private:
  void* handle_ = nullptr;
  std::string path_;
};

// File name of the module on this platform: tgafilter.so or tgafilter.dll.
const char* moduleFileName();

// Where the module is looked for when no path is given, in order: beside the
// executable (the build tree, and Windows installs), beside this library,
// then the installed plug-in folder relative to either (<prefix>/lib/tgafilter/).
std::vector<std::string> defaultModuleCandidates();

}  // namespace tgahost
