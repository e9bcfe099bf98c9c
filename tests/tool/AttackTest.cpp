// SPDX-License-Identifier: MIT
// tgatool against another user of a shared folder and against the folder
// itself: links planted where a temporary output might go, names as long as
// the folder allows, outputs that are links or have their own permission
// bits, folders that refuse new files, and an output that must not be
// replaced. The real binary, started with a known process id (POSIX).
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Convert.h"
#include "Module.h"  // tgahost::Module, the host library's loader of the module
#include "Png.h"
#include "SpawnFixture.h"
#include "UnderValgrind.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;
using tgatest::writeFile;

unsigned modeOf(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<unsigned>(status.st_mode & 07777) : 0u;
}

// 7 x 4 pixels of 24 bits, RLE or not, bottom-up.
Bytes sampleTga(bool rle) {
  TgaFixture fixture;
  fixture.rle = rle;
  fixture.width = 7;
  fixture.height = 4;
  fixture.pixels = samplePixels(7, 4, 3, 5);
  return makeTga(fixture);
}

class AttackTest : public SpawnFixture {
 protected:
  AttackTest() : SpawnFixture("shared") {
    // Everyone may pass through to the shared folder, as in /tmp.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(shared(), fs::perms::all);
    input = at("in.tga");
    writeFile(input, sampleTga(true));
    fs::permissions(input, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
  }

  // The folder every user may write to.
  std::string shared() const { return work(); }

  // The output is a file the tool reads back in full.
  void expectReadable(const std::string& path) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0) {
      EXPECT_GT(decodePng(path).pixels.size(), 0u) << path;
    } else {
      const SpawnResult checked = run({"check", path});
      EXPECT_EQ(checked.exitCode, 0) << checked.err;
    }
  }

  std::string input;
};

TEST_F(AttackTest, LinksPlantedAtGuessableTemporaryNamesRedirectNothing) {
  for (const char* output : {"out.png", "out.tga"}) {
    SCOPED_TRACE(output);
    const std::string victim = dir.file(std::string("victim-of-") + output);
    writeFile(victim, Bytes{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'});
    // Another user knows the process id and the output's name: links at every
    // name a temporary output could be given from them.
    std::vector<std::string> planted;
    SpawnOptions options;
    options.beforeStart = [&](pid_t pid) {
      for (int serial = 0; serial < 4; ++serial) {
        const std::string name = at("." + std::string(output) + "." + std::to_string(pid) + "-" +
                                    std::to_string(serial) + ".part");
        fs::create_symlink(victim, name);
        planted.push_back(name);
      }
    };
    const SpawnResult result = run({"convert", input, at(output)}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readText(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(at(output)));
    expectReadable(at(output));
    for (const std::string& name : planted) {
      EXPECT_TRUE(fs::is_symlink(name)) << name << " is not the tool's to remove";
      fs::remove(name);
    }
    fs::remove(at(output));
  }
  EXPECT_EQ(names(), std::vector<std::string>{"in.tga"});
}

TEST_F(AttackTest, OutputNamesAsLongAsTheFolderAllowsConvert) {
  const long limit = ::pathconf(shared().c_str(), _PC_NAME_MAX);
  ASSERT_GT(limit, 16);
  for (const long length : {limit - 12, limit - 1, limit}) {
    for (const char* extension : {".png", ".tga"}) {
      SCOPED_TRACE(std::to_string(length) + " bytes, " + extension);
      const std::string name = std::string(static_cast<std::size_t>(length) - 4, 'n') + extension;
      const SpawnResult result = run({"convert", input, at(name)});
      EXPECT_EQ(result.exitCode, 0) << result.err;
      expectReadable(at(name));
      fs::remove(at(name));
      EXPECT_EQ(names(), std::vector<std::string>{"in.tga"});
    }
  }
}

TEST_F(AttackTest, AReplacedOutputKeepsItsPermissionBitsAndALinkStaysALink) {
  for (const char* extension : {".png", ".tga"}) {
    SCOPED_TRACE(extension);
    // An existing output of mode 0640 stays 0640, whatever the umask.
    const std::string existing = at(std::string("existing") + extension);
    writeFile(existing, Bytes{1, 2, 3});
    ::chmod(existing.c_str(), 0640);
    SpawnOptions open;
    open.umaskValue = 0;
    SpawnResult result = run({"convert", input, existing}, open);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(modeOf(existing), 0640u);
    expectReadable(existing);

    // Run by root over another user's file, the file stays that user's.
    if (runningAsRoot()) {
      ASSERT_EQ(::chown(existing.c_str(), 65534, 65534), 0);
      result = run({"convert", input, existing});
      EXPECT_EQ(result.exitCode, 0) << result.err;
      struct stat owner {};
      ASSERT_EQ(::stat(existing.c_str(), &owner), 0);
      EXPECT_EQ(owner.st_uid, 65534u);
      EXPECT_EQ(owner.st_gid, 65534u);
      EXPECT_EQ(modeOf(existing), 0640u);
    }

    // A new output: 0666 less the umask.
    const std::string fresh = at(std::string("fresh") + extension);
    SpawnOptions strict;
    strict.umaskValue = 027;
    result = run({"convert", input, fresh}, strict);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(modeOf(fresh), 0640u);

    // An output that is a link (relative, into another folder) is written
    // through: the link stays, its target gets the image and keeps its mode.
    const fs::path elsewhere = dir.file(std::string("elsewhere") + extension);
    fs::create_directories(elsewhere);
    const fs::path target = elsewhere / (std::string("target") + extension);
    writeFile(target.string(), Bytes{9});
    ::chmod(target.c_str(), 0600);
    const std::string link = at(std::string("link") + extension);
    fs::create_symlink(fs::relative(target, shared()), link);
    result = run({"convert", input, link});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::relative(target, shared()));
    EXPECT_EQ(modeOf(target), 0600u);
    expectReadable(target.string());
    EXPECT_EQ(namesIn(elsewhere), std::vector<std::string>{target.filename().string()});

    // A link to nothing is not written through (as cp does), and nothing is made.
    const std::string dangling = at(std::string("dangling") + extension);
    fs::create_symlink(dir.file("nothing-here"), dangling);
    result = run({"convert", input, dangling});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(has(result.err, dangling + ": not written through a symbolic link")) << result.err;
    EXPECT_FALSE(fs::exists(dir.file("nothing-here")));
    for (const std::string& name : {existing, fresh, link, dangling}) fs::remove(name);
  }
  EXPECT_EQ(names(), std::vector<std::string>{"in.tga"});
}

TEST_F(AttackTest, AFolderThatRefusesNewFilesIsReportedWithTheSystemsReason) {
  // The tool runs as a user who may read the input but not write the folder.
  const std::string locked = dir.file("locked");
  fs::create_directories(locked);
  SpawnOptions options;
  if (runningAsRoot()) {
    // Under memcheck the tool would run as nobody beside a log only root may write.
    if (underValgrind()) GTEST_SKIP() << "as another user, valgrind cannot write its log";
    options.asNobody = true;
    fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  } else {
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  }
  for (const char* name : {"out.png", "out.tga"}) {
    SCOPED_TRACE(name);
    const std::string output = (fs::path(locked) / name).string();
    const SpawnResult result = run({"convert", input, output}, options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(has(result.err, output + ": cannot create (permission denied)")) << result.err;
  }
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(locked));
}

// Through the interface tgatool's command line uses for -n.
TEST_F(AttackTest, NoClobberRefusesAnExistingOutputAndLeavesItAsItWas) {
  tgahost::Module module;
  std::string reason;
  ASSERT_TRUE(module.open(TGA_MODULE_PATH, reason)) << reason;
  tgahost::ConvertOptions options;
  options.noClobber = true;
  std::int64_t lastDone = 0;
  std::int64_t lastTotal = 0;
  options.progress = [&](std::int64_t done, std::int64_t total) {
    EXPECT_EQ(done, lastDone + 1);
    lastDone = done;
    lastTotal = total;
  };
  for (const char* extension : {".png", ".tga"}) {
    SCOPED_TRACE(extension);
    const std::string output = at(std::string("kept") + extension);
    writeFile(output, Bytes{'o', 'l', 'd'});
    tgahost::Status status = tgahost::convertFile(module, input, output, options);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.message(), output + ": already exists (not replaced)");
    EXPECT_EQ(readText(output), "old");

    // A link, even to nothing, is refused as well.
    const std::string link = at(std::string("link") + extension);
    fs::create_symlink(dir.file("nothing-here"), link);
    EXPECT_FALSE(tgahost::convertFile(module, input, link, options).ok());

    fs::remove(output);
    fs::remove(link);
    lastDone = 0;
    status = tgahost::convertFile(module, input, output, options);
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(lastDone, 4);
    EXPECT_EQ(lastTotal, 4);
    fs::remove(output);
  }
  EXPECT_EQ(names(), std::vector<std::string>{"in.tga"});
}

}  // namespace
}  // namespace tooltest
