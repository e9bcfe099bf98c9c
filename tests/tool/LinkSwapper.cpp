// SPDX-License-Identifier: MIT
// The other user of a shared folder, for the link-swap tests (Linux): waits
// with inotify for a temporary output (a name ending in ".part") to appear and
// at once puts a symbolic link to VICTIM in its place.
//
//   tga_link_swapper file   FOLDER VICTIM
//       replaces FOLDER/<name>.part by a link to VICTIM
//   tga_link_swapper folder FOLDER VICTIM
//       FOLDER's parent must be writable: makes FOLDER.evil/<name>.part a link
//       to VICTIM, moves FOLDER aside to FOLDER.old and makes FOLDER a link
//       to FOLDER.evil, so that the name leads to the victim through a folder
//
// Prints "ready" once it watches, then "swapped <name>" and exits 0, or exits
// 3 when nothing appeared within 30 s.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int fail(const char* what) {
  std::fprintf(stderr, "tga_link_swapper: %s: %s\n", what, std::strerror(errno));
  return 2;
}

int swap(const std::string& mode, const std::string& folder, const std::string& victim, const std::string& name) {
  if (mode == "file") {
    const std::string link = folder + "/.swap-" + name;
    if (::symlink(victim.c_str(), link.c_str()) != 0) return fail("symlink");
    if (::rename(link.c_str(), (folder + "/" + name).c_str()) != 0) return fail("rename over the temporary file");
    return 0;
  }
  const std::string evil = folder + ".evil";
  if (::mkdir(evil.c_str(), 0755) != 0 && errno != EEXIST) return fail("mkdir");
  if (::symlink(victim.c_str(), (evil + "/" + name).c_str()) != 0) return fail("symlink");
  if (::rename(folder.c_str(), (folder + ".old").c_str()) != 0) return fail("rename the folder");
  if (::symlink(evil.c_str(), folder.c_str()) != 0) return fail("symlink the folder");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tga_link_swapper file|folder FOLDER VICTIM\n");
    return 2;
  }
  const std::string mode = argv[1], folder = argv[2], victim = argv[3];
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0) return fail("inotify_init1");
  if (inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) return fail("inotify_add_watch");
  std::printf("ready\n");
  std::fflush(stdout);
  alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (;;) {
    pollfd ready{watch, POLLIN, 0};
    const int got = ::poll(&ready, 1, 30000);
    if (got == 0) return 3;
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("poll");
    }
    const ssize_t length = ::read(watch, buffer, sizeof buffer);
    if (length <= 0) return fail("read");
    for (char* at = buffer; at < buffer + length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->len == 0) continue;
      const std::string name = event->name;
      if (!endsWith(name, ".part") || name.rfind(".swap-", 0) == 0) continue;
      const int result = swap(mode, folder, victim, name);
      if (result == 0) std::printf("swapped %s\n", name.c_str());
      return result;
    }
  }
}
