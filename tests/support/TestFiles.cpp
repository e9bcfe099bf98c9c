// SPDX-License-Identifier: MIT
#include "TestFiles.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tga_filter.h"

namespace tgatest {

namespace fs = std::filesystem;

// Builds the folder name from the running test's suite and name plus a serial number, so several
// ScratchDirs in one test don't share a folder.
ScratchDir::ScratchDir() {
  static std::atomic<int> serial{0};
  // Null when no test is running, for instance in a static initialiser.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  // Parameterised tests have a slash in their names, which would otherwise nest folders.
  for (auto& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
  }
  path_ = fs::path(TGA_TEST_SCRATCH) / (name + "." + std::to_string(serial++));
  // The serial restarts at 0 in each process, so a folder left by an earlier run can have this
  // very name.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

// The error_code overload reports failure instead of throwing; an exception leaving a destructor
// would end the test program.
ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ScratchDir::write(const std::string& name, const Bytes& bytes) const {
  const std::string full = file(name);
  writeFile(full, bytes);
  return full;
}

// Replaces any existing content. A failed open also leaves the stream in a failed state, so the
// one check after the write covers both.
void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + utf8(path));
  // Stream buffer iterators read unformatted, so bytes that happen to be whitespace are kept. An
  // empty file gives an empty result.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// u8string yields char8_t, which std::string doesn't accept directly, so the bytes are copied one
// by one.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string resultName(int code) {
  const char* name = nullptr;
  switch (code) {
    case ResultSuccess: name = "ResultSuccess"; break;
    case ResultNotRecognized: name = "ResultNotRecognized"; break;
    case ResultNoMemory: name = "ResultNoMemory"; break;
    case ResultWriteFailed: name = "ResultWriteFailed"; break;
    case ResultReadFailed: name = "ResultReadFailed"; break;
    case ResultNoFileName: name = "ResultNoFileName"; break;
    case ResultBadFormat: name = "ResultBadFormat"; break;
    case ResultOpenFailed: name = "ResultOpenFailed"; break;
    case ResultBadImageType: name = "ResultBadImageType"; break;
    case ResultNullArgument: name = "ResultNullArgument"; break;
    case ResultCreateFailed: name = "ResultCreateFailed"; break;
    case ResultBadBitsPerPixel: name = "ResultBadBitsPerPixel"; break;
    // Returning here keeps `name` from being null at the final line.
    default: return std::to_string(code);
  }
  return std::string(name) + " (" + std::to_string(code) + ")";
}

}  // namespace tgatest
