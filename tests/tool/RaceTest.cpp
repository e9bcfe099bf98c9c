// SPDX-License-Identifier: MIT
// tgatool at the moments that matter (Linux): another user swapping the
// temporary output for a link the instant it appears, and a stop signal sent
// the instant a temporary file, folder or the output's name appears, watched
// with inotify rather than left to chance. Timing-bound: run in the release
// and ASan builds, not under valgrind or ThreadSanitizer (label race).
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Png.h"
#include "SpawnFixture.h"

extern char** environ;

namespace tooltest {
namespace {

namespace fs = std::filesystem;
using tgatest::writeFile;
using tgahost::Rgba;

// A macro, as GTEST_SKIP only leaves the function it is written in.
#define REQUIRE_PNG()                                                     \
  do {                                                                    \
    if (!tgahost::pngSupported()) GTEST_SKIP() << "built without libpng"; \
  } while (0)

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A started program: its process id and the read end of its standard output.
struct Started {
  pid_t pid = -1;
  int out = -1;
};

struct Streams {
  std::string in = "/dev/null";   // file for standard input
  std::string out;                // file for standard output; empty: a pipe (Started::out)
  std::string err;                // file for standard error
  std::map<std::string, std::string> env;  // set in the child's environment
};

Started start(const std::vector<std::string>& args, const Streams& streams) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeEnds[2] = {-1, -1};
  posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0);
  if (streams.out.empty()) {
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (streams.env.count(entry.substr(0, entry.find('='))) == 0) envText.push_back(entry);
  }
  for (const auto& [name, value] : streams.env) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);
  Started started;
  if (posix_spawn(&started.pid, all[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) started.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  started.out = pipeEnds[0];
  return started;
}

// The exit status, or 128 + the signal that ended it.
int finish(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One line from a pipe, waiting at most `ms`.
std::string readLine(int fd, int ms) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    char c = 0;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') break;
    line += c;
  }
  return line;
}

// A 24-bit image of at most 256 colors, RLE or not, bottom-up.
TgaFixture fewColors(int side, bool rle) {
  TgaFixture fixture;
  fixture.width = side;
  fixture.height = side;
  fixture.rle = rle;
  fixture.pixels = samplePixels(side, side, 3, 11, 6);  // 6 values a channel: 216 colors
  return fixture;
}

std::vector<Rgba> rgbaOf(const Bytes& bgr) {
  std::vector<Rgba> pixels;
  for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) pixels.push_back({bgr[i + 2], bgr[i + 1], bgr[i], 255});
  return pixels;
}

// ---------------- The link swap

class LinkSwapTest : public SpawnFixture {
 protected:
  LinkSwapTest() : SpawnFixture("shared") {
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(work(), fs::perms::all);
  }
};

// A user who may write to the output's folder watches for the temporary
// output and at once puts a link to a file of root's in its place, or moves
// the folder on its path aside for a link to a folder of theirs. Whatever the
// tool then writes, the victim keeps its bytes: the tool either puts the
// right image in place or fails saying the temporary file was replaced.
TEST_F(LinkSwapTest, ASwappedTemporaryOutputRedirectsNothing) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to run the swapper as another user";
  REQUIRE_PNG();
  const int kSide = 1024;
  const TgaFixture fixture = fewColors(kSide, false);
  const std::string tgaInput = dir.file("input.tga");
  writeFile(tgaInput, makeTga(fixture));
  const std::string pngInput = dir.file("input.png");
  {
    PngFixture png;
    png.colorType = 2;
    png.width = kSide;
    png.height = kSide;
    for (std::size_t i = 0; i + 2 < fixture.pixels.size(); i += 3) {
      png.rows.insert(png.rows.end(), {fixture.pixels[i + 2], fixture.pixels[i + 1], fixture.pixels[i]});
    }
    writePng(pngInput, png);
  }
  const std::vector<Rgba> expected = rgbaOf(fixture.pixels);
  const std::string victim = dir.file("victim");
  const Bytes precious{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};

  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    const char* mode;
  };
  const Case cases[] = {
      {"PNG to TGA, the file swapped", pngInput, {"--depth", "8"}, "file"},
      {"TGA to TGA, the file swapped", tgaInput, {"--depth", "8"}, "file"},
      {"PNG to TGA, a folder on its path swapped", pngInput, {"--depth", "8"}, "folder"},
      {"TGA to TGA, a folder on its path swapped", tgaInput, {"--depth", "8", "--rle"}, "folder"},
  };
  int swaps = 0;
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      writeFile(victim, precious);
      const std::string folder = at("sub");
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::all);
      const std::string output = folder + "/out.tga";

      const Started swapper = start({"/usr/sbin/runuser", "-u", "nobody", "--", TGA_LINK_SWAPPER, c.mode, folder,
                                     victim},
                                    {"/dev/null", "", logs() + "/swapper.err", {}});
      ASSERT_GT(swapper.pid, 0);
      ASSERT_EQ(readLine(swapper.out, 10000), "ready") << readText(logs() + "/swapper.err");
      std::vector<std::string> args{TGATOOL_PATH, "convert", c.input, output};
      args.insert(args.end(), c.options.begin(), c.options.end());
      const Started tool = start(args, {"/dev/null", logs() + "/out", logs() + "/err", {}});
      ASSERT_GT(tool.pid, 0);
      const int exitCode = finish(tool.pid);
      const std::string told = readLine(swapper.out, 35000);
      ::close(swapper.out);
      EXPECT_EQ(finish(swapper.pid), 0) << readText(logs() + "/swapper.err");
      if (told.rfind("swapped ", 0) == 0) ++swaps;
      const std::string err = readText(logs() + "/err");

      EXPECT_TRUE(tgatest::readFile(victim) == precious) << "the link's target was written";
      if (exitCode == 0) {
        // A swap that came after the rename moved the finished output along with its folder.
        const std::string moved = folder + ".old/out.tga";
        const SpawnResult checked = run({"convert", fs::exists(moved) ? moved : output, at("back.png")});
        EXPECT_EQ(checked.exitCode, 0) << checked.err;
        EXPECT_EQ(decodePng(at("back.png")).pixels, expected);
      } else {
        // Or, while the folder was gone for an instant, its scratch file could not be made there.
        EXPECT_EQ(exitCode, 1) << err;
        EXPECT_TRUE(has(err, output + ": the temporary file was replaced while it was written; nothing was written") ||
                    (std::string(c.mode) == "folder" && has(err, folder + ": cannot create a scratch file")))
            << err;
      }
      // Nothing of the tool's is left behind, wherever the folder went; the
      // attacker's links are the attacker's.
      for (const std::string& place : {folder, folder + ".old", folder + ".evil"}) {
        std::error_code error;
        if (!fs::is_directory(place, error) || fs::is_symlink(place, error)) continue;
        for (const std::string& name : namesIn(place)) {
          EXPECT_TRUE(fs::is_symlink(fs::path(place) / name) || name == "out.tga") << place << "/" << name;
        }
      }
      for (const std::string& place : {folder, folder + ".old", folder + ".evil", at("back.png")}) fs::remove_all(place);
    }
  }
  EXPECT_EQ(swaps, 12) << "every run had its temporary output swapped";
}

// With a temporary folder that other users may write to and that is not
// sticky, another user swaps every name the tool makes there for a link to a
// file of root's, the instant it appears. An output staged for standard
// output is held by its descriptor from its creation, so the swap finds
// nothing to take: each run writes the whole image and the victim keeps its
// bytes.
TEST_F(LinkSwapTest, AStagedOutputInASharedTemporaryFolderIsUnaffectedBySwaps) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to run the swapper as another user";
  REQUIRE_PNG();
  const TgaFixture fixture = fewColors(256, false);
  const std::string tgaInput = dir.file("input.tga");
  writeFile(tgaInput, makeTga(fixture));
  const std::string temporary = at("tmp");
  fs::create_directories(temporary);
  fs::permissions(temporary, fs::perms::all);  // 0777, not sticky
  const std::string victim = dir.file("victim");
  const Bytes precious{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
  const std::vector<Rgba> expected = rgbaOf(fixture.pixels);

  struct Case {
    const char* name;
    const char* to;
  };
  const Case cases[] = {{"TGA to PNG on standard output", "png"}, {"TGA to TGA on standard output", "tga"}};
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      writeFile(victim, precious);
      const Started swapper = start({"/usr/sbin/runuser", "-u", "nobody", "--", TGA_LINK_SWAPPER, "file", temporary,
                                     victim},
                                    {"/dev/null", "", logs() + "/swapper.err", {}});
      ASSERT_GT(swapper.pid, 0);
      ASSERT_EQ(readLine(swapper.out, 10000), "ready") << readText(logs() + "/swapper.err");
      const std::string out = logs() + "/stdout";
      const Started tool = start({TGATOOL_PATH, "convert", tgaInput, "-", "--to", c.to},
                                 {"/dev/null", out, logs() + "/err", {{"TMPDIR", temporary}}});
      ASSERT_GT(tool.pid, 0);
      const int exitCode = finish(tool.pid);
      // Nothing of the tool's appeared for it to swap: a name of the test's own ends its watch.
      writeFile(temporary + "/done.part", Bytes{'d'});
      const std::string told = readLine(swapper.out, 35000);
      ::close(swapper.out);
      EXPECT_EQ(finish(swapper.pid), 0) << readText(logs() + "/swapper.err");
      EXPECT_EQ(told, "swapped done.part") << "the swapper took a name of the tool's";
      EXPECT_EQ(exitCode, 0) << readText(logs() + "/err");
      EXPECT_TRUE(tgatest::readFile(victim) == precious) << "the link's target was written";
      const std::string back = at(std::string("back.") + c.to);
      fs::copy_file(out, back, fs::copy_options::overwrite_existing);
      if (std::string(c.to) == "tga") {
        const SpawnResult checked = run({"convert", back, at("back.png")});
        ASSERT_EQ(checked.exitCode, 0) << checked.err;
        EXPECT_EQ(decodePng(at("back.png")).pixels, expected);
      } else {
        EXPECT_EQ(decodePng(back).pixels, expected);
      }
      for (const std::string& name : namesIn(temporary)) {
        EXPECT_TRUE(fs::is_symlink(fs::path(temporary) / name)) << name << " is the tool's, left behind";
      }
      fs::remove_all(temporary);
      fs::create_directories(temporary);
      fs::permissions(temporary, fs::perms::all);
    }
  }
}

// ---------------- Signals at the moment

// How the moment is caught. Created: the tool's open of a new file in a
// watched folder is held (fanotify's permission event) while the signal is
// sent, and then let go, so that the signal is taken on the way back from
// that very open: the instant after the file exists. Renamed: inotify tells
// that a name was moved into a watched folder, and the signal follows.
enum class When { Created, Renamed };

struct Moment {
  int exitCode = -1;
  bool signalled = false;
};

// Starts a conversion; the instant a name for which `watched` is true is
// created in (or renamed into) one of `folders`, the tool gets SIGTERM.
Moment stopAtTheMoment(const std::vector<std::string>& args, const Streams& streams, When when,
                       const std::vector<std::string>& folders, const std::function<bool(const std::string&)>& watched) {
  Moment moment;
  const int watch = when == When::Created ? fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY)
                                          : inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return moment;
  for (const std::string& folder : folders) {
    if (when == When::Created) {
      fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str());
    } else {
      inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO);
    }
  }
  const Started tool = start(args, streams);
  if (tool.pid <= 0) {
    ::close(watch);
    return moment;
  }
  alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 5) <= 0) {
      int status = 0;
      if (waitpid(tool.pid, &status, WNOHANG) == tool.pid) {
        moment.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::close(watch);
        return moment;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      continue;
    }
    const ssize_t length = ::read(watch, buffer, sizeof buffer);
    if (length <= 0) continue;
    if (when == When::Created) {
      // Every held open is let go, whatever it was.
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if (event->fd < 0) continue;
        char name[PATH_MAX] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
        const ssize_t got = ::readlink(link.c_str(), name, sizeof name - 1);
        const std::string base = got > 0 ? fs::path(std::string(name, static_cast<std::size_t>(got))).filename().string()
                                         : std::string();
        if (!moment.signalled && event->pid == tool.pid && watched(base)) {
          moment.signalled = ::kill(tool.pid, SIGTERM) == 0;
        }
        fanotify_response answer{event->fd, FAN_ALLOW};
        (void)::write(watch, &answer, sizeof answer);
        ::close(event->fd);
      }
    } else {
      for (char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        if (moment.signalled || event->len == 0 || !watched(event->name)) continue;
        moment.signalled = ::kill(tool.pid, SIGTERM) == 0;
      }
    }
  }
  ::close(watch);
  ::kill(tool.pid, SIGKILL);
  finish(tool.pid);
  return moment;
}

// fanotify's permission events need the right to administer the system.
bool canHoldOpens() {
  const int probe = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
  if (probe < 0) return false;
  ::close(probe);
  return true;
}

class SignalMomentTest : public SpawnFixture {
 protected:
  SignalMomentTest() : SpawnFixture("work") {
    fs::create_directories(temporary());
    const TgaFixture fixture = fewColors(64, true);
    writeFile(input(), makeTga(fixture));
  }
  std::string temporary() const { return dir.file("tmp"); }
  std::string input() const { return dir.file("in.tga"); }
  Streams streams(const std::string& in = "/dev/null", const std::string& out = "") const {
    Streams s{in, out.empty() ? logs() + "/out" : out, logs() + "/err", {{"TMPDIR", temporary()}}};
    return s;
  }
  static constexpr int kRuns = 200;
};

// The stop comes the instant a temporary file is created (taken on the way
// back from the open that created it): the spool of
// standard input and the staged output in TMPDIR, and the temporary output
// in the output's folder. Each must have been registered for removal before
// it existed, so that nothing is ever left behind.
TEST_F(SignalMomentTest, AStopAsATemporaryFileIsCreatedLeavesNothing) {
  REQUIRE_PNG();
  if (!canHoldOpens()) GTEST_SKIP() << "fanotify's permission events are not to be had here (root, a kernel with them)";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool spoolIn;   // standard input is the input file
    bool stageOut;  // standard output goes to a file
    std::string folder;
    std::string prefix, suffix;
  };
  const std::string tmp = temporary();
  const Case cases[] = {
      {"standard input spooled", {"convert", "-", at("out.png")}, true, false, tmp, "tgatool-input-", ""},
      {"standard output staged", {"convert", input(), "-", "--to", "png"}, false, true, tmp, "tgatool-output-", ""},
      {"a temporary PNG output", {"convert", input(), at("out.png")}, false, false, work(), ".", ".part"},
      {"a temporary TGA output", {"convert", input(), at("out.tga")}, false, false, work(), ".", ".part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int stopped = 0;
    int completed = 0;
    for (int run = 0; run < kRuns; ++run) {
      std::vector<std::string> args{TGATOOL_PATH};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const Moment moment =
          stopAtTheMoment(args, streams(c.spoolIn ? input() : "/dev/null", c.stageOut ? at("staged.png") : ""),
                          When::Created, {c.folder}, [&](const std::string& name) {
                            return name.rfind(c.prefix, 0) == 0 && endsWith(name, c.suffix);
                          });
      ASSERT_TRUE(moment.signalled || moment.exitCode == 0) << readText(logs() + "/err");
      if (moment.exitCode == 128 + SIGTERM) ++stopped;
      else EXPECT_EQ(moment.exitCode, 0) << readText(logs() + "/err");
      if (moment.exitCode == 0) ++completed;
      ASSERT_EQ(namesIn(tmp), std::vector<std::string>{}) << "run " << run;
      for (const std::string& name : names()) {
        ASSERT_TRUE(name == "out.png" || name == "out.tga" || name == "staged.png") << name << ", run " << run;
      }
      for (const std::string& name : names()) fs::remove(at(name));
    }
    std::cout << "[ measured ] " << c.name << ": " << kRuns << " runs, " << stopped << " stopped, " << completed
              << " completed\n";
  }
}

// The stop comes the instant the output's name appears: the output is
// complete and committed, so the run ends as a finished one (exit 0), with no
// temporary file left.
TEST_F(SignalMomentTest, AStopAsTheOutputIsCommittedEndsAsFinished) {
  REQUIRE_PNG();
  for (const char* output : {"out.png", "out.tga"}) {
    SCOPED_TRACE(output);
    int signalled = 0;
    for (int run = 0; run < kRuns; ++run) {
      const Moment moment = stopAtTheMoment({TGATOOL_PATH, "convert", input(), at(output)}, streams(), When::Renamed,
                                            {work()},
                                            [&](const std::string& name) { return name == output; });
      if (moment.signalled) ++signalled;
      ASSERT_EQ(moment.exitCode, 0) << "run " << run << ": " << readText(logs() + "/err");
      ASSERT_EQ(names(), std::vector<std::string>{output}) << "run " << run;
      ASSERT_EQ(namesIn(temporary()), std::vector<std::string>{});
      fs::remove(at(output));
    }
    std::cout << "[ measured ] " << output << ": " << kRuns << " runs, " << signalled
              << " signalled as the name appeared, every one exit 0\n";
  }
}

}  // namespace
}  // namespace tooltest
