// SPDX-License-Identifier: MIT
// Starting tgatool the way an attack on it does (POSIX): with a known
// process id before it runs, another user's rights, a file-size limit, a
// umask, a signal once its temporary file exists; and its peak memory.
#pragma once

#if !defined(_WIN32)

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tooltest {

struct SpawnOptions {
  // Runs in the parent with the child's process id, before the child execs.
  std::function<void(pid_t)> beforeStart;
  bool asNobody = false;       // when run as root: start as an unprivileged user
  long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes
  int umaskValue = -1;
  // Sent once a file whose name ends in `.part` exists in `watchFolder`
  // (with `written`, once it holds bytes).
  int signal = 0;
  bool written = false;
  std::string watchFolder;
};

struct SpawnResult {
  int exitCode = -1;       // the exit status; -1 when killed by a signal
  int killedBy = 0;        // the signal that ended it
  long long peakRssKiB = 0;
  bool signalSent = false;
  std::string err;
};

SpawnResult spawnTool(const std::string& program, const std::vector<std::string>& args, const std::string& logFolder,
                      const SpawnOptions& options);

// True when this process can start another as the unprivileged user.
bool runningAsRoot();

}  // namespace tooltest

#endif
