// SPDX-License-Identifier: MIT
// A test process runs on the test kernel, and so does the module it loads:
// the module binds to the kernel by library name, and the name is taken by
// the test kernel before the module comes. Were the release kernel found
// first, the module's calls would bypass every armed fault and count.
#include <gtest/gtest.h>

#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "ModuleUnderTest.h"

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
fs::path fileOf(HMODULE library) {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(library, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return fs::path(path);
}
#else
fs::path fileOf(void* symbol) {
  Dl_info info{};
  if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
  return fs::canonical(info.dli_fname);
}
#endif

}  // namespace

TEST(KernelChoice, TheTestAndTheModuleItLoadsCallTheTestKernel) {
  tgatest::module();  // the module is loaded, as every other test has it
#if defined(_WIN32)
  // One Oravik.dll in the process: the one beside the test, which has the test calls.
  HMODULE kernel = GetModuleHandleW(L"Oravik.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(fileOf(kernel).parent_path(), fileOf(nullptr).parent_path());
  EXPECT_NE(GetProcAddress(kernel, "oravikFailNextOpen"), nullptr) << "the release kernel was loaded";
#else
  void* self = dlopen(TGA_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  const fs::path moduleKernel = fileOf(dlsym(self, "memAlloc"));  // what the module's imports resolve to
  dlclose(self);
  const fs::path testHook = fileOf(dlsym(RTLD_DEFAULT, "oravikFailNextOpen"));
  ASSERT_FALSE(testHook.empty()) << "no test kernel in this process";
  EXPECT_EQ(moduleKernel, testHook);
  EXPECT_EQ(testHook.parent_path(), fs::canonical(TGA_TEST_KERNEL_DIR));
#endif
}
