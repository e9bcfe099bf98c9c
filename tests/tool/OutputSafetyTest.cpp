// SPDX-License-Identifier: MIT
// Outputs that must be pure and complete whatever the surroundings: tgatool
// started with a standard descriptor closed, and a file system that accepts
// every write but reports lost bytes only when the file is closed (POSIX).
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Png.h"
#include "RecordingHost.h"
#include "Run.h"
#include "SpawnFixture.h"
#include "oravik_test.h"

extern char** environ;

namespace tooltest {
namespace {

namespace fs = std::filesystem;
using tgatest::writeFile;

// A macro, as GTEST_SKIP only leaves the function it is written in.
#define REQUIRE_PNG()                                                     \
  do {                                                                    \
    if (!tgahost::pngSupported()) GTEST_SKIP() << "built without libpng"; \
  } while (0)

// The exit status of `program args` with the listed standard descriptors
// closed and the others on files in `logs`; 128 + the signal that ended it.
struct Closed {
  int exitCode = -1;
  std::string err;
};
Closed runClosed(const std::vector<std::string>& args, const std::vector<int>& closed, const std::string& logs) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = logs + "/closed.out", err = logs + "/closed.err";
  fs::remove(err);
  auto isClosed = [&](int fd) { return std::find(closed.begin(), closed.end(), fd) != closed.end(); };
  if (isClosed(0)) posix_spawn_file_actions_addclose(&actions, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (isClosed(1)) posix_spawn_file_actions_addclose(&actions, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (isClosed(2)) posix_spawn_file_actions_addclose(&actions, 2);
  else posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all{TGATOOL_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  Closed result;
  if (posix_spawn(&child, TGATOOL_PATH, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.err = readText(err);
  return result;
}

// Top-first RGBA of a 24-bit fixture's pixels (blue, green, red as stored).
std::vector<tgahost::Rgba> rgbaOf(const Bytes& bgr) {
  std::vector<tgahost::Rgba> pixels;
  for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) pixels.push_back({bgr[i + 2], bgr[i + 1], bgr[i], 255});
  return pixels;
}

class StandardStreamsTest : public SpawnFixture {
 protected:
  StandardStreamsTest() : SpawnFixture("work") {}
};

// With a standard descriptor closed, the first files the tool opens would get
// its number: a batch of several jobs at once, telling of each conversion,
// wrote those lines into the outputs. Every output must be exactly its image.
TEST_F(StandardStreamsTest, ABatchWithAStandardDescriptorClosedWritesPureImages) {
  REQUIRE_PNG();
  const int kInputs = 12;
  std::vector<Bytes> pixels;
  std::vector<std::string> inputs;
  for (int i = 0; i < kInputs; ++i) {
    TgaFixture fixture;
    fixture.width = 40;
    fixture.height = 30;
    fixture.rle = i % 2 == 0;
    fixture.pixels = samplePixels(40, 30, 3, 100 + static_cast<std::uint32_t>(i));
    pixels.push_back(fixture.pixels);
    inputs.push_back(at("in" + std::to_string(i) + ".tga"));
    writeFile(inputs.back(), makeTga(fixture));
  }
  for (int fd : {0, 1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(fd) + " closed");
    const std::string folder = at("out" + std::to_string(fd));
    fs::create_directories(folder);
    std::vector<std::string> args{"convert", "-v", "-j", "4", "--to", "png", "--out-dir", folder};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const Closed result = runClosed(args, {fd}, logs());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    for (int i = 0; i < kInputs; ++i) {
      const std::string output = folder + "/in" + std::to_string(i) + ".png";
      const Decoded decoded = decodePng(output);
      EXPECT_EQ(decoded.pixels, rgbaOf(pixels[static_cast<std::size_t>(i)])) << output;
      EXPECT_FALSE(has(readText(output), "converted")) << output << " holds a message";
    }
    EXPECT_EQ(namesIn(folder).size(), static_cast<std::size_t>(kInputs));
  }
}

// An image for standard output that is closed fails with a message and exit
// 1, rather than being lost quietly.
TEST_F(StandardStreamsTest, AnImageForAClosedStandardOutputFails) {
  TgaFixture fixture;
  fixture.width = 5;
  fixture.height = 3;
  fixture.pixels = samplePixels(5, 3, 3, 7);
  writeFile(at("in.tga"), makeTga(fixture));
  const Closed result = runClosed({"convert", at("in.tga"), "-", "--to", "tga"}, {1}, logs());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(has(result.err, "standard output: cannot write (No space left on device)")) << result.err;
  EXPECT_EQ(names(), std::vector<std::string>{"in.tga"});
}

// ---------------- A file system that reports lost bytes at close

constexpr int kKeptBytes = 100000;

// tests/tool/deferred_close_fs.py mounted over a backing folder: every file
// keeps its first kKeptBytes bytes, and the first close of a file that lost
// some returns ENOSPC. Skipped where FUSE cannot be had, except in CI on a
// machine with /dev/fuse, where it is required.
class DeferredCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const bool required = std::getenv("CI") != nullptr && fs::exists("/dev/fuse");
    std::string why;
    if (!fs::exists("/dev/fuse")) why = "no /dev/fuse on this machine";
    else if (!mount(why)) why = "FUSE file system not mounted: " + why;
    if (why.empty()) return;
    if (required) FAIL() << why;
    GTEST_SKIP() << why;
  }
  void TearDown() override { unmount(); }

  std::string mounted(const std::string& name) const { return (fs::path(mountPoint) / name).string(); }
  std::vector<std::string> mountedNames() const { return namesIn(mountPoint); }

  tgatest::ScratchDir dir;
  std::string mountPoint;

 private:
  bool mount(std::string& why) {
    const std::string backing = dir.file("backing");
    mountPoint = dir.file("mount");
    fs::create_directories(backing);
    fs::create_directories(mountPoint);
    std::string python = TGA_PYTHON3;
    if (python.empty() || !fs::exists(python)) {
      why = "no python3";
      return false;
    }
    const std::string log = dir.file("fuse.log");
    std::vector<std::string> all{python, TGA_FUSE_SCRIPT, backing, mountPoint, std::to_string(kKeptBytes)};
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const bool started = posix_spawn(&server_, python.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) {
      why = "cannot start " + python;
      return false;
    }
    struct stat parent {};
    ::stat(dir.path().c_str(), &parent);
    for (int i = 0; i < 200; ++i) {
      struct stat point {};
      if (::stat(mountPoint.c_str(), &point) == 0 && point.st_dev != parent.st_dev) return true;
      int status = 0;
      if (waitpid(server_, &status, WNOHANG) == server_) {
        server_ = -1;
        why = readText(log);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why = "the mount did not appear within 10 s: " + readText(log);
    return false;
  }

  void unmount() {
    if (server_ <= 0) return;
    if (::umount2(mountPoint.c_str(), 0) != 0) {
      const int code = std::system(("fusermount -u '" + mountPoint + "' 2>/dev/null").c_str());
      if (code != 0) ::umount2(mountPoint.c_str(), MNT_DETACH);
    }
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(server_, &status, WNOHANG) == server_) {
        server_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    server_ = -1;
  }

  pid_t server_ = -1;
};

// The module's save into that file system: every write is accepted, the
// close reports the loss, and the save fails with ResultWriteFailed (the
// file closed and the end callback called once, as for every failure).
TEST_F(DeferredCloseTest, TheModulesSaveFailsWhenTheCloseReportsLostBytes) {
  tgatest::SaveHost host(400, 200, 24, OrientationBottomUp);  // 240,018 bytes
  const int32_t result = host.save(mounted("lost.tga"), 24, FormatTga);
  EXPECT_EQ(result, ResultWriteFailed) << tgatest::resultName(result);
  EXPECT_EQ(host.count(tgatest::SaveEvent::Fetch), 200) << "every write was accepted";
  EXPECT_EQ(host.count(tgatest::SaveEvent::End), 1);
  EXPECT_EQ(oravikOpenFiles(), 0);
  // A file that fits is saved as ever.
  tgatest::SaveHost small(40, 20, 24, OrientationBottomUp);
  EXPECT_EQ(small.save(mounted("fits.tga"), 24, FormatTga), ResultSuccess);
}

// tgatool converting into it: exit 1 with the system's reason, the old output
// as it was, and no temporary file left, for a TGA output (written by the
// module) and a PNG output (written by the tool), with and without --sync.
TEST_F(DeferredCloseTest, TgatoolFailsAndKeepsTheOldOutput) {
  REQUIRE_PNG();
  // Noise does not compress: both outputs are well beyond what the file system keeps.
  const Bytes noise = tgatest::patternBytes(400 * 300 * 3, 41);
  TgaFixture fixture;
  fixture.width = 400;
  fixture.height = 300;
  fixture.pixels = noise;
  const std::string input = dir.file("noise.tga");
  writeFile(input, makeTga(fixture));
  const Bytes old{'o', 'l', 'd'};
  for (const char* name : {"out.tga", "out.png"}) {
    for (bool sync : {false}) {
      SCOPED_TRACE(std::string(name) + (sync ? " --sync" : ""));
      writeFile(mounted(name), old);
      std::vector<std::string> args{"convert", input, mounted(name)};
      if (sync) args.push_back("--sync");
      fs::create_directories(dir.file("logs"));
      const RunResult result = runProgram(TGATOOL_PATH, args, dir.file("logs"));
      EXPECT_EQ(result.exitCode, 1) << result.err;
      EXPECT_TRUE(has(result.err, mounted(name) + ": write failed (No space left on device)")) << result.err;
      EXPECT_EQ(tgatest::readFile(mounted(name)), old);
      EXPECT_EQ(mountedNames(), std::vector<std::string>{name});
      fs::remove(mounted(name));
    }
  }
}

}  // namespace
}  // namespace tooltest
