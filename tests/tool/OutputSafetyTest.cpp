// SPDX-License-Identifier: MIT
// Outputs that must be pure and complete whatever the surroundings: tgatool
// started with a standard descriptor closed, and a file system that accepts
// every write but reports lost bytes only when the file is closed (POSIX).
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
#include "UnderValgrind.h"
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
// 1, rather than being lost quietly. Not under memcheck, whose log file
// takes the closed descriptor before the tool starts.
TEST_F(StandardStreamsTest, AnImageForAClosedStandardOutputFails) {
  if (underValgrind()) GTEST_SKIP() << "valgrind's log takes the closed standard output";
  TgaFixture fixture;
  fixture.width = 5;
  fixture.height = 3;
  fixture.pixels = samplePixels(5, 3, 3, 7);
  writeFile(at("in.tga"), makeTga(fixture));
  const Closed result = runClosed({"convert", at("in.tga"), "-", "--to", "tga"}, {1}, logs());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(has(result.err, "standard output: cannot write (no space left on device)")) << result.err;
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
    for (bool sync : {false, true}) {
      SCOPED_TRACE(std::string(name) + (sync ? " --sync" : ""));
      writeFile(mounted(name), old);
      std::vector<std::string> args{"convert", input, mounted(name)};
      if (sync) args.push_back("--sync");
      fs::create_directories(dir.file("logs"));
      const RunResult result = runProgram(TGATOOL_PATH, args, dir.file("logs"));
      EXPECT_EQ(result.exitCode, 1) << result.err;
      // With --sync the flush may be the first to hear of the loss.
      EXPECT_TRUE(has(result.err, mounted(name) + ": write failed (no space left on device)") ||
                  (sync && has(result.err, mounted(name) + ": cannot flush to storage (no space left on device)")))
          << result.err;
      EXPECT_EQ(tgatest::readFile(mounted(name)), old);
      EXPECT_EQ(mountedNames(), std::vector<std::string>{name});
      fs::remove(mounted(name));
    }
  }
}

// Standard input is held in memory, never copied into TMPDIR: a TMPDIR on
// that file system, which would lose the bytes of a copy, plays no part.
TEST_F(DeferredCloseTest, StandardInputTakesNoRoomInTheTemporaryFolder) {
  TgaFixture fixture;
  fixture.width = 400;
  fixture.height = 300;
  fixture.pixels = tgatest::patternBytes(400 * 300 * 3, 43);
  const std::string input = dir.file("noise.tga");
  writeFile(input, makeTga(fixture));
  fs::create_directories(dir.file("logs"));
  const RunResult result =
      runProgram("/bin/sh", {"-c", "TMPDIR=\"$1\" exec \"$0\" convert - \"$2\" < \"$3\"", TGATOOL_PATH, mountPoint,
                             dir.file("out.tga"), input},
                 dir.file("logs"));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(mountedNames(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(dir.file("out.tga")));
}

}  // namespace
}  // namespace tooltest

namespace tooltest {
namespace {

// ---------------- Images with no pixels

class EmptyImageTest : public SpawnFixture {
 protected:
  EmptyImageTest() : SpawnFixture("work") {}
};

// Zero-width and zero-height files through every command: described, checked,
// converted to TGA raw and RLE at every depth (a header, and at 8 bits the
// color map, with no pixels), refused as PNG with the reason; never a
// sanitizer report, never a temporary file left.
TEST_F(EmptyImageTest, ZeroWidthAndZeroHeightImagesGoThroughEveryCommand) {
  struct Image {
    const char* name;
    int type, width, height, descriptor;
  };
  const Image images[] = {
      {"w0.tga", 2, 0, 5, 0x00},    {"w0-top.tga", 2, 0, 5, 0x20}, {"w0-rle.tga", 10, 0, 5, 0x20},
      {"h0.tga", 2, 5, 0, 0x00},    {"h0-rle.tga", 10, 5, 0, 0x00}, {"empty-gray.tga", 3, 0, 0, 0x00},
  };
  for (const Image& image : images) {
    SCOPED_TRACE(image.name);
    tgatest::TgaBuilder builder;
    builder.imageType(image.type).size(image.width, image.height).depth(image.type == 3 ? 8 : 24);
    builder.descriptor(image.descriptor);
    const std::string input = at(image.name);
    writeFile(input, builder.bytes());
    for (const char* command : {"info", "check"}) {
      const SpawnResult result = run({command, input});
      EXPECT_EQ(result.exitCode, 0) << command << ": " << result.err;
    }
    for (const int depth : {8, 16, 24, 32}) {
      for (const char* rle : {"--rle", "--no-rle"}) {
        SCOPED_TRACE(std::to_string(depth) + " bits " + rle);
        const std::string output = at("out.tga");
        const SpawnResult result = run({"convert", input, output, "--depth", std::to_string(depth), rle});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const Bytes file = tgatest::readFile(output);
        ASSERT_GE(file.size(), 18u);
        EXPECT_EQ(file[12] | file[13] << 8, image.width);
        EXPECT_EQ(file[14] | file[15] << 8, image.height);
        EXPECT_EQ(file[16], depth);
        // Header, the color map at 8 bits, then the extension area and footer every TGA output ends with.
        EXPECT_EQ(file.size(), (depth == 8 ? 18u + 256 * 3 : 18u) + 495u + 26u);
        fs::remove(output);
      }
    }
    const SpawnResult png = run({"convert", input, at("out.png")});
    EXPECT_EQ(png.exitCode, 1);
    EXPECT_TRUE(has(png.err, "a PNG cannot hold an empty image (" + std::to_string(image.width) + " x " +
                                 std::to_string(image.height) + ")"))
        << png.err;
    fs::remove(input);
    EXPECT_EQ(names(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tooltest

namespace tooltest {
namespace {

// ---------------- Reasons

class ReasonTest : public SpawnFixture {
 protected:
  ReasonTest() : SpawnFixture("work") {}

  // `tgatool args...` run by the shell after `limit` (a ulimit command).
  RunResult limited(const std::string& limit, const std::vector<std::string>& args, const std::string& input = "") {
    std::string script = limit + " && exec \"$0\" \"$@\"";
    if (!input.empty()) script += " < '" + input + "'";
    std::vector<std::string> all{"-c", script, TGATOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/bin/sh", all, logs());
  }

  // The sanitizers' runtimes read /proc and open files of their own: without
  // /proc, or at a few descriptors, they fail before the tool does.
  static bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
  }
};

// Under a limit of open files, every open or create that fails says why.
TEST_F(ReasonTest, AFailedOpenSaysWhy) {
  if (underValgrind()) GTEST_SKIP() << "valgrind needs descriptors of its own";
  if (sanitized()) GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
  TgaFixture fixture;
  fixture.width = 30;
  fixture.height = 20;
  fixture.pixels = samplePixels(30, 20, 3, 9);
  writeFile(at("in.tga"), makeTga(fixture));
  int failures = 0;
  for (int limit = 3; limit <= 12; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    for (const char* output : {"out.tga", "out.png"}) {
      const RunResult result = limited("ulimit -n " + std::to_string(limit), {"convert", at("in.tga"), at(output)});
      // Below some limit the program cannot even be loaded: that is the loader's to say.
      if (result.exitCode == 0 || result.err.rfind("tgatool: ", 0) != 0) continue;
      ++failures;
      EXPECT_TRUE(has(result.err, "(too many open files)") || has(result.err, "(Too many open files)")) << result.err;
    }
  }
  EXPECT_GT(failures, 0) << "no limit made an open fail";
}

// Standard input is read into memory, not copied to a file: a file-size
// limit meets only the output, and the failure names the output, never a
// temporary file the user did not name.
TEST_F(ReasonTest, AFileSizeLimitMeetsOnlyTheOutputOfAConversionFromStandardInput) {
  if (underValgrind()) GTEST_SKIP() << "valgrind's own log meets the file-size limit";
  TgaFixture fixture;
  fixture.width = 200;
  fixture.height = 100;
  fixture.pixels = samplePixels(200, 100, 3, 8);
  writeFile(at("in.tga"), makeTga(fixture));  // 60 KB, past the 8 KiB limit
  const RunResult result = limited("ulimit -f 16", {"convert", "-", at("out.tga")}, at("in.tga"));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(has(result.err, "tgatool: " + at("out.tga") + ": write failed (file too large)")) << result.err;
  EXPECT_FALSE(has(result.err, "standard input")) << result.err;
  EXPECT_FALSE(has(result.err, "tgatool-input")) << result.err;
  EXPECT_EQ(names(), std::vector<std::string>{"in.tga"});
}

}  // namespace
}  // namespace tooltest

namespace tooltest {
namespace {

// Without /proc the module can be handed only the temporary file's name: a
// TGA output in a folder where other users may replace names (writable by
// them, not sticky) is refused with the reason; elsewhere, and for a PNG
// output (written through the tool's own descriptor), the conversion goes on.
// Run in a mount namespace of its own, with /proc unmounted there.
TEST_F(ReasonTest, WithoutProcATgaOutputInAFolderOthersMayChangeIsRefused) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root for a mount namespace";
  if (underValgrind()) GTEST_SKIP() << "valgrind needs /proc";
  if (sanitized()) GTEST_SKIP() << "the sanitizer's runtime needs /proc";
  TgaFixture fixture;
  fixture.width = 8;
  fixture.height = 4;
  fixture.pixels = samplePixels(8, 4, 3, 2);
  const std::string input = dir.file("in.tga");
  writeFile(input, makeTga(fixture));
  const RunResult probe = runProgram("/usr/bin/unshare", {"-m", "sh", "-c", "umount -l /proc"}, logs());
  if (probe.exitCode != 0) GTEST_SKIP() << "no mount namespace to be had: " << probe.err;
  struct Case {
    const char* name;
    fs::perms mode;
    const char* output;
    bool refused;
  };
  const Case cases[] = {
      {"TGA, folder writable by all", fs::perms::all, "out.tga", true},
      {"TGA, folder writable by its group", fs::perms::owner_all | fs::perms::group_all, "out.tga", true},
      {"TGA, sticky folder writable by all", fs::perms::all | fs::perms::sticky_bit, "out.tga", false},
      {"TGA, folder only its owner writes", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
       "out.tga", false},
      {"PNG, folder writable by all", fs::perms::all, "out.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.output) == "out.png" && !tgahost::pngSupported()) continue;
    fs::permissions(work(), c.mode);
    const std::string output = at(c.output);
    const RunResult result =
        runProgram("/usr/bin/unshare", {"-m", "sh", "-c", "umount -l /proc && exec \"$0\" \"$@\"", TGATOOL_PATH,
                                        "--plugin", TGA_MODULE_PATH, "convert", input, output},
                   logs());
    if (c.refused) {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_TRUE(has(result.err, output + ": cannot write it safely here: other users may replace names in this "
                                           "folder, and without /proc the file cannot be handed over by its descriptor"))
          << result.err;
      EXPECT_EQ(names(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(names(), std::vector<std::string>{c.output});
    }
    fs::remove(output);
  }
  fs::permissions(work(), fs::perms::owner_all);
}

}  // namespace
}  // namespace tooltest
