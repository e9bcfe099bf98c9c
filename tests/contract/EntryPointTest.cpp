// SPDX-License-Identifier: MIT
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ModuleUnderTest.h"
#include "Ordinals.h"
#include "TestFiles.h"
#include "kernel_services.h"
#include "oravik_test.h"

using tgatest::kernelCalls;
using tgatest::module;
using tgatest::resultName;
using tgatest::ScratchDir;

// A null request is answered at once: no kernel service is called at all.
TEST(EntryPoints, NullRequestIsRejectedAndNothingElseHappens) {
  oravikCountCalls(1);
  oravikResetCallCounts();
  EXPECT_EQ(module().info(nullptr), ResultNullArgument);
  EXPECT_EQ(module().load(nullptr), ResultNullArgument);
  EXPECT_EQ(module().save(nullptr), ResultNullArgument);
  EXPECT_EQ(kernelCalls(), 0);
  oravikCountCalls(0);
}

namespace {

// Every callback a careless host might hand over counts its calls here; a
// null member must stop the call before any of them runs.
int gCallbacks = 0;

int32_t TGAFLT_CALL countRow(void*, BitmapDescriptor*, uint8_t*, int32_t, int32_t, int32_t, void*) {
  ++gCallbacks;
  return ResultSuccess;
}
int32_t TGAFLT_CALL countBegin(BitmapDescriptor*, BitmapDescriptor**, int32_t, uint32_t*, uint8_t**, int32_t, void*,
                               void*, PaletteSource**) {
  ++gCallbacks;
  return 0;  // stop at once, should it ever be called
}
int32_t TGAFLT_CALL countFetch(BitmapDescriptor*, BitmapDescriptor*, uint8_t*, int32_t, int32_t, uint32_t, void*, void*,
                               PaletteSource*) {
  ++gCallbacks;
  return ResultSuccess;
}
int32_t TGAFLT_CALL countEnd(BitmapDescriptor*, BitmapDescriptor**, uint32_t*, uint8_t**, PaletteSource**) {
  ++gCallbacks;
  return 0;
}

}  // namespace

// Null members a call cannot go without give ResultNullArgument before every
// other check: no kernel service is called (so no file is opened or created),
// no callback runs, and a request that is wrong in other ways too still gets
// this code. The rows with otherwise sound requests would have read through
// the null pointer.
TEST(EntryPoints, NullMembersAreRejectedBeforeAnythingElse) {
  ScratchDir dir;
  // 2 x 2 pixels at 24 bits, uncompressed: a file every call would accept.
  tgatest::Bytes image = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
  image.resize(18 + 12, 0x40);
  const std::string input = dir.write("in.tga", image);
  const std::string output = dir.file("out.tga");
  const int32_t handle = fileOpen(input.c_str(), ORAVIK_OPEN_READ_ONLY, ORAVIK_PERMISSION_READ);
  ASSERT_GE(handle, 0);
  BitmapDescriptor bitmap{};
  bitmap.bitsPerPixel = 24;
  bitmap.width = 2;
  bitmap.height = 2;

  auto load = [&](const char* name, BitmapDescriptor* target, RowCallback row) {
    LoadRequest request{name, target, row, nullptr, 4096, 0, 2, nullptr};
    return module().load(&request);
  };
  auto save = [&](BitmapDescriptor* source, int32_t bits, BeginSaveCallback begin, FetchRowCallback fetch,
                  EndSaveCallback end) {
    SaveRequest request{output.c_str(), source, bits, FormatTga, 0, nullptr, nullptr, begin, end, fetch};
    return module().save(&request);
  };
  auto info = [&](int32_t file) {
    InfoRequest request{file, nullptr};
    return module().info(&request);
  };
  struct Case {
    const char* name;
    std::function<int32_t()> call;
  };
  const Case cases[] = {
      {"fltInfo: no fileInfo", [&] { return info(handle); }},
      {"fltInfo: no fileInfo, no file either", [&] { return info(-1); }},
      {"fltLoad: no bitmap", [&] { return load(input.c_str(), nullptr, countRow); }},
      {"fltLoad: no rowCallback", [&] { return load(input.c_str(), &bitmap, nullptr); }},
      {"fltLoad: neither", [&] { return load(input.c_str(), nullptr, nullptr); }},
      {"fltLoad: no bitmap and no fileName", [&] { return load(nullptr, nullptr, countRow); }},
      {"fltLoad: no rowCallback, a file that is not there", [&] { return load("/nonexistent/x.tga", &bitmap, nullptr); }},
      {"fltSave: no bitmap", [&] { return save(nullptr, 24, countBegin, countFetch, countEnd); }},
      {"fltSave: no beginSaveCallback", [&] { return save(&bitmap, 24, nullptr, countFetch, countEnd); }},
      {"fltSave: no fetchRowCallback", [&] { return save(&bitmap, 24, countBegin, nullptr, countEnd); }},
      {"fltSave: no endSaveCallback", [&] { return save(&bitmap, 24, countBegin, countFetch, nullptr); }},
      {"fltSave: no callbacks at all", [&] { return save(&bitmap, 24, nullptr, nullptr, nullptr); }},
      {"fltSave: no bitmap at an unsupported depth", [&] { return save(nullptr, 12, countBegin, countFetch, countEnd); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gCallbacks = 0;
    oravikCountCalls(1);
    oravikResetCallCounts();
    const int32_t result = c.call();
    const int64_t calls = kernelCalls();
    oravikCountCalls(0);
    EXPECT_EQ(result, ResultNullArgument) << resultName(result);
    EXPECT_EQ(calls, 0) << "no kernel service, so no file opened";
    EXPECT_EQ(gCallbacks, 0) << "no callback called";
    EXPECT_FALSE(std::filesystem::exists(output));
  }
  EXPECT_EQ(fileSeek(handle, 0, ORAVIK_SEEK_CURRENT), 0) << "the info handle was not read";
  fileClose(handle);
}
