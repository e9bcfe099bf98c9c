// SPDX-License-Identifier: MIT
#include "Module.h"

#include <filesystem>
#include <system_error>

#include "Platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef TGATOOL_INSTALLED_MODULE_FOLDER
// Taken relative to the executable's folder, unless the build defines another: from /usr/bin it
// leads to /usr/lib/tgafilter.
#define TGATOOL_INSTALLED_MODULE_FOLDER "../lib/tgafilter"
#endif

namespace tgatool {

namespace {

#if defined(_WIN32)
void* openLibrary(const std::string& path, std::string& reason) {
  HMODULE library = LoadLibraryW(pathFromUtf8(path).wstring().c_str());
  // GetLastError is read at once, since a later system call may overwrite the code.
  if (library == nullptr) reason = std::system_category().message(static_cast<int>(GetLastError()));
  return reinterpret_cast<void*>(library);
}
void* findSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
void* openLibrary(const std::string& path, std::string& reason) {
  // A bare name would make dlopen search the library path; the module is always named by path.
  const std::string named = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves the module's undefined symbols here, so a missing one fails with a reason
  // instead of at the first call into it. RTLD_LOCAL keeps its symbols from satisfying libraries
  // loaded later.
  void* library = dlopen(named.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror may return null, which must not be assigned to a std::string.
    const char* error = dlerror();
    reason = error != nullptr ? error : "unknown error";
  }
  return library;
}
void* findSymbol(void* library, const char* name) { return dlsym(library, name); }
void closeLibrary(void* library) { dlclose(library); }
#endif

// Nothing checks the type: Function must match the export's real signature and calling convention.
// A missing export comes back as null, which open tests.
template <typename Function>
Function bind(void* library, const char* name) {
  // Converting an object pointer to a function pointer is how both loaders hand symbols out.
  return reinterpret_cast<Function>(findSymbol(library, name));
}

}  // namespace

// The three function pointers are dead once the library is closed, so no call may outlive the
// Module.
Module::~Module() {
  if (handle_ != nullptr) closeLibrary(handle_);
}

// All or nothing: the new library is loaded and its three exports found before any member changes,
// so a failed open leaves an earlier module usable.
bool Module::open(const std::string& path, std::string& reason) {
  void* library = openLibrary(path, reason);
  if (library == nullptr) return false;
  auto infoFunction = bind<FltInfoFunction>(library, "fltInfo");
  auto loadFunction = bind<FltLoadFunction>(library, "fltLoad");
  auto saveFunction = bind<FltSaveFunction>(library, "fltSave");
  if (infoFunction == nullptr || loadFunction == nullptr || saveFunction == nullptr) {
    reason = "it does not export fltInfo, fltLoad and fltSave";
    closeLibrary(library);
    return false;
  }
  // Opening the same file again is fine, because the loader counts references and the new handle
  // keeps the library mapped.
  if (handle_ != nullptr) closeLibrary(handle_);
  handle_ = library;
  path_ = path;
  fltInfo = infoFunction;
  fltLoad = loadFunction;
  fltSave = saveFunction;
  return true;
}

const char* moduleFileName() {
#if defined(_WIN32)
  return "tgafilter.dll";
#else
  return "tgafilter.so";
#endif
}

// The order is the order of preference: beside the executable first, then the installed folder.
// Without a known executable folder only the bare name is left, which openLibrary on POSIX turns
// into "./tgafilter.so".
std::vector<std::string> defaultModuleCandidates() {
  const std::filesystem::path folder = executableFolder();
  if (folder.empty()) return {moduleFileName()};
  std::vector<std::string> candidates{pathToUtf8(folder / moduleFileName())};
  const std::filesystem::path installed =
      (folder / pathFromUtf8(TGATOOL_INSTALLED_MODULE_FOLDER) / moduleFileName()).lexically_normal();
  candidates.push_back(pathToUtf8(installed));
  return candidates;
}

}  // namespace tgatool
