// SPDX-License-Identifier: MIT
// The machine's floors, measured in the same rounds as the module: what an
// uncompressed load cannot beat (a fresh buffer filled from the file's
// mapping) and what an uncompressed save cannot beat (the file's bytes in
// 1 MiB write()s to a new file); and the machine's parallel capacity (CPU-bound
// processes, one against N at once).
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Bench.h"

extern char** environ;

namespace bench {

bool loadFloor(const std::string& file, std::size_t headerBytes, std::size_t pixelBytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || static_cast<std::size_t>(status.st_size) < headerBytes + pixelBytes) {
    ::close(fd);
    return false;
  }
  void* map = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return false;
  bool ok = true;
  {
    AlignedBytes bitmap(pixelBytes);  // fresh, as the bitmap of every load is
    std::memcpy(bitmap.data(), static_cast<const std::uint8_t*>(map) + headerBytes, pixelBytes);
    volatile std::uint8_t last = pixelBytes > 0 ? bitmap.data()[pixelBytes - 1] : 0;
    static_cast<void>(last);
    ok = bitmap.data() != nullptr || pixelBytes == 0;
  }
  ::munmap(map, static_cast<std::size_t>(status.st_size));
  return ok;
}

bool saveFloor(const std::string& file, const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kFloorPiece = std::size_t{1} << 20;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < size) {
    const std::size_t piece = size - done < kFloorPiece ? size - done : kFloorPiece;
    const ssize_t put = ::write(fd, data + done, piece);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  return ::close(fd) == 0 && done == size;
}

void emptyFolder(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder, ignored);
}

bool spawnAndWait(const std::vector<std::string>& args) { return spawnAllAndWait({args}); }

bool spawnAllAndWait(const std::vector<std::vector<std::string>>& commands) {
  std::vector<pid_t> pids;
  bool ok = true;
  for (const std::vector<std::string>& args : commands) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ok = false;
      break;
    }
    pids.push_back(pid);
  }
  for (const pid_t pid : pids) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
  }
  return ok;
}

// A fixed amount of work that touches no memory to speak of and no file.
int spin(long long steps) {
  std::uint64_t x = 88172645463325252ull;
  for (long long i = 0; i < steps; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  volatile std::uint64_t sink = x;  // the value is kept, so the loop is made
  static_cast<void>(sink);
  return 0;
}

int copyLoop(long long rounds) {
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  std::vector<std::uint8_t> from(kBytes, 1), to(kBytes, 2);
  for (long long i = 0; i < rounds; ++i) {
    std::memcpy(to.data(), from.data(), kBytes);
    from[static_cast<std::size_t>(i) % kBytes] = static_cast<std::uint8_t>(to[(static_cast<std::size_t>(i) * 7919) % kBytes] + 1);
  }
  volatile std::uint8_t sink = to[kBytes / 2];  // the copies are used, so they are made
  static_cast<void>(sink);
  return 0;
}

}  // namespace bench
