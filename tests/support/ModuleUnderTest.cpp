// SPDX-License-Identifier: MIT
#include "ModuleUnderTest.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tgatest {
namespace {

template <typename F>
F bind(void* library, const char* name) {
#if defined(_WIN32)
  auto symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  void* symbol = dlsym(library, name);
#endif
  if (symbol == nullptr) {
    std::fprintf(stderr, "module %s has no entry point %s\n", TGA_MODULE_PATH, name);
    std::abort();
  }
  return reinterpret_cast<F>(symbol);
}

#if defined(_WIN32)
// A Windows host finds the module beside itself, whatever path the build used
// (under Wine TGA_MODULE_PATH is a path of the build machine).
void* loadBesideExecutable() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return nullptr;
  path.resize(length);
  path.erase(path.find_last_of(L"\\/") + 1);
  const std::string built = TGA_MODULE_PATH;
  for (char c : built.substr(built.find_last_of("\\/") + 1)) path.push_back(static_cast<wchar_t>(c));
  return LoadLibraryW(path.c_str());
}
#endif

Module loadModule() {
#if defined(_WIN32)
  void* library = loadBesideExecutable();
#else
  void* library = dlopen(TGA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load module %s\n", TGA_MODULE_PATH);
    std::abort();
  }
  Module m;
  m.info = bind<FltInfoFunction>(library, "fltInfo");
  m.load = bind<FltLoadFunction>(library, "fltLoad");
  m.save = bind<FltSaveFunction>(library, "fltSave");
  return m;  // never unloaded: the process ends first
}

}  // namespace

const Module& module() {
  static const Module m = loadModule();
  return m;
}

}  // namespace tgatest
