// SPDX-License-Identifier: MIT
#include "Run.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
// Runs a program as a child process and gives back its exit status with what it wrote to standard
// output and error. Output normally lands in two files read after the child has ended; a pipe or
// pseudo-terminal takes over where a file will not do. Helper threads feed and drain the pipes
// while the calling thread waits for the child, and they are joined before the values they fill in
// are used. Windows and POSIX have separate bodies behind one signature.
extern char** environ;
#endif

namespace tooltest {

namespace {

// Binary mode keeps the bytes as they are; a file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

#if !defined(_WIN32)
// Starts program with args and the given stream setup; returns the child, or -1.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const posix_spawn_file_actions_t* actions) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // argv points into `all`, which must outlive the call. posix_spawn does not search PATH, so
  // `program` has to be a path.
  pid_t child = -1;
  return posix_spawn(&child, program.c_str(), actions, nullptr, argv.data(), environ) == 0 ? child : -1;
}

// The child's exit status, or 128 + the signal that ended it.
int waitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

#if defined(_WIN32)
std::wstring widen(const std::string& utf8) {
  // Passing -1 as the length makes the count include the terminating null: "abc" gives 4, and the
  // resize below cuts it back to 3.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length > 0 ? length - 1 : 0));
  return wide;
}

// Quotes one argument the way the C runtime splits the command line again.
std::wstring quoted(const std::wstring& arg) {
  // An empty argument still needs quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are special just before a quote: one backslash and a quote become three
    // backslashes and a quote, while those before another character stay as they are.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled, or the last one would escape the closing quote.
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

HANDLE inheritableFile(const std::string& path) {
  // TRUE makes the handle inheritable, so the child can use it as a standard stream. The caller
  // closes it.
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &security, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                     const RunOptions& options) {
  const std::string outPath = folder + "/stdout.txt";
  const std::string errPath = folder + "/stderr.txt";
  RunResult result;
  std::thread feeder;
#if defined(_WIN32)
  std::wstring line = quoted(widen(program));
  for (const std::string& arg : args) line += L" " + quoted(widen(arg));
  HANDLE out = inheritableFile(outPath);
  HANDLE err = INVALID_HANDLE_VALUE;
  if (options.oneStream) {
    // A duplicate shares the file position with the original, so the two streams follow each other
    // instead of overwriting, and both handles can be closed separately at the end.
    DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &err, 0, TRUE, DUPLICATE_SAME_ACCESS);
  } else {
    err = inheritableFile(errPath);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (options.input != nullptr) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    CreatePipe(&readEnd, &writeEnd, &security, 0);
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);  // the child holds only its own end
    startup.hStdInput = readEnd;
  }
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  if (readEnd != nullptr) {
    // With the parent's copy gone, the child holds the read end, so a blocked WriteFile fails once
    // the child exits and the feeder can finish.
    CloseHandle(readEnd);
    feeder = std::thread([&result, writeEnd, &options] {
      const std::string& bytes = *options.input;
      std::size_t done = 0;
      while (done < bytes.size()) {
        DWORD put = 0;
        // At most 65536 bytes go per call, which also fits a DWORD: 150000 bytes go as 65536,
        // 65536 and 18928.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 16));
        if (!WriteFile(writeEnd, bytes.data() + done, chunk, &put, nullptr) || put == 0) break;
        done += put;
      }
      result.inputWritten = done;
      // Closing the write end is what tells the child its input has ended.
      CloseHandle(writeEnd);
    });
  }
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  if (feeder.joinable()) feeder.join();
  CloseHandle(out);
  CloseHandle(err);
#else
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int both[2] = {-1, -1};
  std::string merged;
  std::thread collector;
  if (options.oneStream && pipe(both) == 0) {
    // Both streams become copies of one pipe end, which keeps the order of the writes. The copies
    // are made before the originals are closed, as the actions run in the order they were added.
    posix_spawn_file_actions_adddup2(&actions, both[1], 1);
    posix_spawn_file_actions_adddup2(&actions, both[1], 2);
    posix_spawn_file_actions_addclose(&actions, both[0]);
    posix_spawn_file_actions_addclose(&actions, both[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  int ends[2] = {-1, -1};
  if (options.input != nullptr && pipe(ends) == 0) {
    // A program that stops reading early must not end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    // If the child kept a copy of the write end, it would never see the end of its own input.
    posix_spawn_file_actions_addclose(&actions, ends[1]);
  }
  const pid_t child = spawn(program, args, &actions);
  if (both[0] >= 0) {
    // The parent's write end must go, or the collector would wait forever for the end of the data.
    close(both[1]);
    // Draining starts before the wait below: a child that fills the pipe would otherwise block and
    // never exit.
    collector = std::thread([&merged, fd = both[0]] {
      char buffer[4096];
      for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        merged.append(buffer, static_cast<std::size_t>(got));
      }
      close(fd);
    });
  }
  if (ends[0] >= 0) {
    // Leaves no reader in the parent, so writing fails with EPIPE once the child has closed its
    // input.
    close(ends[0]);
    feeder = std::thread([&result, fd = ends[1], &options] {
      const std::string& bytes = *options.input;
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        // An early end of reading lands here; `done` then holds what the pipe had accepted so far.
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
      result.inputWritten = done;
      close(fd);
    });
  }
  // When the child could not be started, exitCode keeps its initial -1.
  if (child >= 0) result.exitCode = waitFor(child);
  // The joins come before `merged` and inputWritten are used, and destroying a thread that is
  // still joinable would end the process.
  if (feeder.joinable()) feeder.join();
  if (collector.joinable()) collector.join();
  posix_spawn_file_actions_destroy(&actions);
#endif
#if defined(_WIN32)
  result.out = slurp(outPath);
  if (!options.oneStream) result.err = slurp(errPath);
#else
  result.out = options.oneStream ? merged : slurp(outPath);
  if (!options.oneStream) result.err = slurp(errPath);
#endif
#if defined(_WIN32)
  // The tool's standard streams are in text mode, which ends lines with CR LF;
  // compare what it says, not how the C runtime ends its lines.
  for (std::string* text : {&result.out, &result.err}) {
    if (text == &result.out && options.binaryOut) continue;
    // Drops the CR and searches on from the LF now in its place, so "a\r\nb" becomes "a\nb" and a
    // CR without an LF stays.
    for (std::size_t at = text->find("\r\n"); at != std::string::npos; at = text->find("\r\n", at)) text->erase(at, 1);
  }
#endif
  return result;
}

#if !defined(_WIN32)
// Gives the child the slave side as standard error, so it sees a terminal there, and reads the
// master side after it has exited. Standard output goes to a file and standard input is inherited.
RunResult runWithTerminalStderr(const std::string& program, const std::vector<std::string>& args,
                                const std::string& folder) {
  RunResult result;
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return result;
  const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  const int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
  if (slave < 0) {
    close(master);
    return result;
  }
  // No output processing: the bytes written are the bytes read.
  termios mode{};
  if (tcgetattr(slave, &mode) == 0) {
    // With OPOST on, a terminal usually turns each LF into CR LF, which would change the captured
    // bytes.
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &mode);
  }
  const std::string outPath = folder + "/stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  // The child must not keep the master or the spare slave descriptor; descriptor 2 is the copy it
  // uses.
  posix_spawn_file_actions_addclose(&actions, master);
  posix_spawn_file_actions_addclose(&actions, slave);
  const pid_t child = spawn(program, args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // Once the child has exited no one holds the terminal: reading then gives
  // everything it wrote, and EIO after the last byte. (The terminal buffers
  // tens of kilobytes, far more than a progress line needs.)
  close(slave);
  if (child >= 0) {
    result.exitCode = waitFor(child);
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        result.err.append(buffer, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        // The EIO after the last byte ends the loop here, as a plain end of file would.
        break;
      }
    }
  }
  close(master);
  result.out = slurp(outPath);
  return result;
}
#endif

}  // namespace tooltest
