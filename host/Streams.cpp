// SPDX-License-Identifier: MIT
#include "Streams.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "System.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace tgatool {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

std::string systemReason(int error) { return std::generic_category().message(error); }

Status copyInto(const std::string& path, std::FILE* to, const std::string& shown) {
  std::FILE* from = openFile(path, "rb");
  if (from == nullptr) return fileFailure(path, "cannot open (" + systemReason(errno) + ")");
  std::vector<char> buffer(kChunkBytes);
  bool ok = true;
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), from);
    if (got > 0 && std::fwrite(buffer.data(), 1, got, to) != got) {
      ok = false;
      break;
    }
    if (got < buffer.size()) break;
  }
  const bool readFailed = std::ferror(from) != 0;
  std::fclose(from);
  if (readFailed) return fileFailure(path, "cannot read");
  if (!ok || std::fflush(to) != 0) return fileFailure(shown, "cannot write (" + systemReason(errno) + ")");
  return Status();
}

}  // namespace

std::string displayName(const std::string& name) { return name == "-" ? "standard input" : name; }

Status copyToStandardOutput(const std::string& path) {
#if defined(_WIN32)
  std::fflush(stdout);
  _setmode(1, _O_BINARY);
#endif
  return copyInto(path, stdout, "standard output");
}

Status copyToStream(const std::string& path, const std::string& target) {
  std::FILE* to = openFile(target, "wb");
  if (to == nullptr) return fileFailure(target, "cannot open for writing (" + systemReason(errno) + ")");
  Status status = copyInto(path, to, target);
  if (std::fclose(to) != 0 && status) status = fileFailure(target, "cannot write (" + systemReason(errno) + ")");
  return status;
}

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  std::string out;
  std::size_t done = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
    out.append(text, done, at - done);
    out += to;
    done = at + from.size();
  }
  out.append(text, done, std::string::npos);
  return out;
}

Status explainInputFailure(const Status& status, const Input& input, const std::string& expected) {
  if (status.ok()) return status;
  const std::string shown = displayName(input.name());
  std::string file = status.file();
  std::string what = status.what();
  if (input.spooled()) {
    file = replaceAll(file, input.path(), shown);
    what = replaceAll(what, input.path(), shown);
  }
  if (status.file() == input.path()) {
    const std::string format = tgahostSignatureFormat(input.path().c_str());
    if (!format.empty() && format != expected) what = "this is a " + format + " file, not " + expected;
  }
  if (file.empty()) return Status::failure(what);
  return Status::failure(file, what);
}

}  // namespace tgatool
