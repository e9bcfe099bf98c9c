// SPDX-License-Identifier: MIT
// tgatool: inspect, check and convert TGA files through the tgafilter module.
#include "Commands.h"
#include "Signals.h"
#include "System.h"

#if !defined(_WIN32)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32)
// A standard descriptor the caller closed would be handed to the first file
// the tool opens, and messages meant for it would land in an output. Each
// closed one is opened first: input and errors on the null device, output on
// /dev/full, so that what is written to it fails with a message rather than
// vanishing.
void openClosedStandardDescriptors() {
  struct Standard {
    int fd;
    const char* device;
    int flags;
  };
  const Standard standards[] = {{STDIN_FILENO, "/dev/null", O_RDONLY},
                                {STDOUT_FILENO, "/dev/full", O_WRONLY},
                                {STDERR_FILENO, "/dev/null", O_WRONLY}};
  for (const Standard& s : standards) {
    if (::fcntl(s.fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open(s.device, s.flags);
    if (opened < 0) opened = ::open("/dev/null", s.flags);
    if (opened < 0) _exit(125);  // no descriptor can be made safe: write nothing anywhere
    if (opened != s.fd) {
      ::dup2(opened, s.fd);
      ::close(opened);
    }
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
  openClosedStandardDescriptors();
#endif
  tgatool::installCleanupHandlers();
#if !defined(_WIN32)
  // A reader that goes away makes writes fail with EPIPE rather than end the
  // process, so that temporary files are still removed on the way out.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return tgatool::runTool(tgatool::commandLine(argc, argv));
}
