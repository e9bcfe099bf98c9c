// SPDX-License-Identifier: MIT
#include "Spawn.h"

#if !defined(_WIN32)

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tooltest {

namespace fs = std::filesystem;

// Starts a program under chosen conditions, such as another user, umask or file size limit, and
// can signal it once a temporary file shows up. The forked child waits on a pipe until the parent
// has run its hook, then sets up its streams and limits and executes the program. Meanwhile the
// parent polls a folder if a signal is wanted, then reaps the child and collects its status, peak
// memory and standard error.
bool runningAsRoot() { return geteuid() == 0; }

namespace {

// Tells whether the folder holds a name ending in ".part" with something before it; `written` also
// asks for a size above zero. A folder that cannot be read counts as having none.
bool partFileIn(const std::string& folder, bool written) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".part") != 0) continue;
    if (!written) return true;
    std::error_code sizeError;
    const std::uintmax_t size = fs::file_size(entry.path(), sizeError);
    // The file may be renamed or removed between listing and sizing; that error just means not
    // found this time.
    if (!sizeError && size > 0) return true;
  }
  return false;
}

}  // namespace

SpawnResult spawnTool(const std::string& program, const std::vector<std::string>& args, const std::string& logFolder,
                      const SpawnOptions& options) {
  SpawnResult result;
  fs::create_directories(logFolder);
  const std::string errPath = logFolder + "/stderr";
  const std::string outPath = logFolder + "/stdout";
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  uid_t nobodyUid = 65534;
  gid_t nobodyGid = 65534;
  // Looked up before the fork, as getpwnam is not async-signal-safe; argv is built early for the
  // same reason.
  if (const passwd* nobody = getpwnam("nobody")) {
    nobodyUid = nobody->pw_uid;
    nobodyGid = nobody->pw_gid;
  }

  int go[2];
  if (pipe(go) != 0) return result;
  const pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    char byte = 0;
    ::close(go[1]);
    // Blocks until the parent writes its byte; end of file means the parent gave up, and the
    // program is not run.
    if (::read(go[0], &byte, 1) != 1) _exit(126);
    ::close(go[0]);
    // The logs are opened before the umask, limit and user change, so those do not affect opening
    // them.
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || out < 0) _exit(126);
    ::dup2(err, 2);
    ::dup2(out, 1);
    if (options.umaskValue >= 0) ::umask(static_cast<mode_t>(options.umaskValue));
    if (options.fileSizeLimit >= 0) {
      // The limit covers whatever files the program writes, its logs included.
      rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (options.asNobody && geteuid() == 0) {
      // The user id goes last: once it is dropped, the process may no longer change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(nobodyGid) != 0 || setuid(nobodyUid) != 0) _exit(126);
    }
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }
  ::close(go[0]);
  if (child < 0) {
    ::close(go[1]);
    return result;
  }
  // The child exists but has not yet executed the program, so the hook can act on its pid first.
  if (options.beforeStart) options.beforeStart(child);
  const char byte = 1;
  const bool started = ::write(go[1], &byte, 1) == 1;
  ::close(go[1]);

  if (started && options.signal != 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // This call reaps the child, so the function returns here rather than waiting for it again.
      if (waitpid(child, &status, WNOHANG) == child) {
        // It ended before its temporary file was seen.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.killedBy = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        std::ifstream in(errPath);
        std::ostringstream text;
        text << in.rdbuf();
        result.err = text.str();
        return result;
      }
      if (partFileIn(options.watchFolder, options.written)) {
        // The child has not been reaped, so its pid cannot have passed to another process.
        result.signalSent = ::kill(child, options.signal) == 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would mix in earlier ones.
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // A signal is reported apart from the status: death by SIGTERM gives exitCode -1 and killedBy
  // 15.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.killedBy = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.peakRssKiB = usage.ru_maxrss;
  std::ifstream in(errPath);
  std::ostringstream text;
  text << in.rdbuf();
  result.err = text.str();
  return result;
}

}  // namespace tooltest

#endif
