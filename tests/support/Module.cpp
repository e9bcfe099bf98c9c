/*
 * Opens the library at TGA_MODULE_PATH on the first call of module(), binds its three entry points
 * by name and returns the same table from then on; a missing library or symbol is printed and
 * aborts the process.
 */
#include "Module.h"

#include <cstdio>
#include <cstdlib>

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

Module loadModule() {
#if defined(_WIN32)
  void* library = LoadLibraryA(TGA_MODULE_PATH);
#else
  // RTLD_NOW makes an unresolved symbol fail here rather than at a later call.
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
  // A function-local static, so loadModule runs once even when threads race here.
  static const Module m = loadModule();
  return m;
}

}  // namespace tgatest
