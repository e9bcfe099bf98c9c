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

// The installed plug-in folder, relative to the programs' folder and to the library's.
#ifndef TGAHOST_MODULE_FOLDER_FROM_BIN
#define TGAHOST_MODULE_FOLDER_FROM_BIN "../lib/tgafilter"
#endif
#ifndef TGAHOST_MODULE_FOLDER_FROM_LIB
#define TGAHOST_MODULE_FOLDER_FROM_LIB "tgafilter"
#endif

namespace tgahost {

namespace {

#if defined(_WIN32)
// Finds the filter library and binds its three entry points by name, hiding the Windows and dlopen
// loaders behind the same three helpers. Module::open gathers the library and its functions in
// locals and changes the object only once everything is found; the object then owns the handle
// until it is reopened or destroyed. The candidate list only builds paths, without loading or
// checking them, so trying them in order is left to the caller.
void* openLibrary(const std::string& path, std::string& reason) {
  HMODULE library = LoadLibraryW(pathFromUtf8(path).wstring().c_str());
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
  // RTLD_NOW resolves undefined symbols during the load, so a missing dependency fails here with a
  // reason and not at a first call later. RTLD_LOCAL keeps the module's symbols from serving
  // libraries loaded afterwards.
  void* library = dlopen(named.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    reason = error != nullptr ? error : "unknown error";
  }
  return library;
}
void* findSymbol(void* library, const char* name) { return dlsym(library, name); }
void closeLibrary(void* library) { dlclose(library); }
#endif

template <typename Function>
Function bind(void* library, const char* name) {
  // Converting an object pointer to a function pointer is how both loaders hand symbols out.
  return reinterpret_cast<Function>(findSymbol(library, name));
}

}  // namespace

// Unloading makes the three function pointers invalid, so no copy of them may outlive the Module.
Module::~Module() {
  if (handle_ != nullptr) closeLibrary(handle_);
}

bool Module::open(const std::string& path, std::string& reason) {
  void* library = openLibrary(path, reason);
  if (library == nullptr) return false;
  auto infoFunction = bind<FltInfoFunction>(library, "fltInfo");
  auto loadFunction = bind<FltLoadFunction>(library, "fltLoad");
  auto saveFunction = bind<FltSaveFunction>(library, "fltSave");
  if (infoFunction == nullptr || loadFunction == nullptr || saveFunction == nullptr) {
    // The library did load, so it has to be closed on this path; no member refers to it yet.
    reason = "it does not export fltInfo, fltLoad and fltSave";
    closeLibrary(library);
    return false;
  }
  // The earlier library is released only now, so a failed open leaves the previous module and its
  // pointers working.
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

std::vector<std::string> defaultModuleCandidates() {
  std::vector<std::string> candidates;
  const auto add = [&](const std::filesystem::path& folder, const char* below) {
    if (folder.empty()) return;
    const std::string path = pathToUtf8((folder / pathFromUtf8(below) / moduleFileName()).lexically_normal());
    // Paths are compared after normalizing. With the default folders, a program in /opt/x/bin and
    // a library in /opt/x/lib both lead to /opt/x/lib/tgafilter/, which is listed once, at its
    // first position.
    for (const std::string& known : candidates) {
      if (known == path) return;
    }
    candidates.push_back(path);
  };
  const std::filesystem::path program = executableFolder();
  const std::filesystem::path library = libraryFolder();
  add(program, ".");
  add(library, ".");
  add(program, TGAHOST_MODULE_FOLDER_FROM_BIN);
  add(library, TGAHOST_MODULE_FOLDER_FROM_LIB);
  // With neither folder known, the bare name remains; openLibrary on POSIX systems turns it into a
  // path in the current directory.
  if (candidates.empty()) candidates.push_back(moduleFileName());
  return candidates;
}

}  // namespace tgahost
