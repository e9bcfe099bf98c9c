// SPDX-License-Identifier: MIT
// A fixture for the tests that start tgatool through spawnTool (POSIX): a
// scratch folder holding one working folder, whose entries the test reads
// back, and one for the tool's logs.
#pragma once

#if !defined(_WIN32)

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Spawn.h"
#include "TestFiles.h"
#include "ToolFixtures.h"
#include "ToolPath.h"

namespace tooltest {

class SpawnFixture : public ::testing::Test {
 protected:
  explicit SpawnFixture(std::string workName) : workName_(std::move(workName)) {
    std::filesystem::create_directories(work());
    std::filesystem::create_directories(logs());
  }

  std::string work() const { return dir.file(workName_); }
  std::string logs() const { return dir.file("logs"); }
  std::string at(const std::string& name) const { return (std::filesystem::path(work()) / name).string(); }
  // The names in the working folder, sorted.
  std::vector<std::string> names() const { return namesIn(work()); }

  SpawnResult run(const std::vector<std::string>& args, const SpawnOptions& options = {}) {
    return spawnTool(TGATOOL_PATH, args, logs(), options);
  }

  tgatest::ScratchDir dir;

 private:
  std::string workName_;
};

}  // namespace tooltest

#endif
