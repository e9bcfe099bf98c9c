// SPDX-License-Identifier: MIT
#include "Streams.h"

#include "Console.h"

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

// Copies finished files into streams and words input failures for the user. Both copy functions go
// through copyInto, which closes only the source it opened: standard output stays open afterwards,
// while copyToStream closes its own target. For inputs, noteMisnamedInput picks the format that
// explainInputFailure can take as expected, so the two must agree on format names.
constexpr std::size_t kChunkBytes = 64 * 1024;

// The system's message as every reason has it: "no such file or directory".
std::string systemReason(int error) {
  std::string message = std::generic_category().message(error);
  while (!message.empty() && (message.back() == '.' || message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z') message[0] = static_cast<char>(message[0] - 'A' + 'a');
  return message;
}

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
    // A short read means end of file or an error, which ferror tells apart below. A file of
    // exactly 65536 bytes takes a second read, which returns 0 and ends the loop.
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
  // Text already buffered goes out under the old mode; from then on no line feed byte in the file
  // is expanded to two bytes.
  std::fflush(stdout);
  _setmode(1, _O_BINARY);
#endif
  return copyInto(path, stdout, "standard output");
}

Status copyToStream(const std::string& path, const std::string& target) {
  std::FILE* to = openFile(target, "wb");
  if (to == nullptr) return fileFailure(target, "cannot open for writing (" + systemReason(errno) + ")");
  Status status = copyInto(path, to, target);
  // A close can report a late write error. It counts only when the copy succeeded, so the first
  // failure is the one told.
  if (std::fclose(to) != 0 && status) status = fileFailure(target, "cannot write (" + systemReason(errno) + ")");
  return status;
}

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
  // An empty search string matches without advancing, so the loop below would never end.
  if (from.empty()) return text;
  std::string out;
  std::size_t done = 0;
  // The search runs over the original text, so inserted text is never searched again. Replacing
  // "aa" by "b" in "aaa" matches at 0, resumes at 2 and gives "ba".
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
  // The library names a stream held in memory as the user did.
  if (status.file() == input.path() || (input.spooled() && status.file() == shown)) {
    const std::string format = tgahostSignatureFormat(input.path().c_str());
    if (!format.empty() && format != expected) {
      what = "this is a " + format + " file, not " + expected;
    } else if (format.empty() && expected != "TGA" && status.notRecognized()) {
      // Bytes of no format, named as another: the TGA reader had the last word.
      what = "not a " + expected + " file";
    }
  }
  if (file.empty()) return Status::failure(what);
  return Status::failure(file, what);
}

std::string noteMisnamedInput(const Input& input) {
  const std::string named = input.spooled() ? std::string() : formatNameOf(input.name());
  const std::string actual = contentFormatOf(input.path());
  const bool netpbm = actual != "TGA" && actual != "PNG";
  // A spooled input has an empty name here and so never disagrees; the name "netpbm" accepts
  // whichever netpbm format was found.
  const bool agrees = named.empty() || actual.empty() || named == actual || (named == "netpbm" && netpbm);
  // A TGA has no signature: a name that says PNG over other bytes is left to the reader to refuse.
  if (!agrees && actual != "TGA") Console::instance().note(displayName(input.name()) + ": this is a " + actual + " file");
  // What the file is when a reader takes it; else what its name promised.
  if (actual == "PNG" || netpbm) return actual;
  return named.empty() || named == "netpbm" ? "TGA" : named;
}

Status explainReaderFailure(const Status& status, const Reader& reader, const std::string& expected) {
  if (status.ok()) return status;
  const std::string shown = displayName(reader.name());
  std::string what = status.what();
  // The reader names the input as the user did.
  if (reader.get() != nullptr && status.file() == shown) {
    const std::string format = tgahostReaderSignatureFormat(reader.get());
    if (!format.empty() && format != expected) {
      what = "this is a " + format + " file, not " + expected;
    } else if (format.empty() && expected != "TGA" && status.notRecognized()) {
      // Bytes of no format, named as another: the TGA reader had the last word.
      what = "not a " + expected + " file";
    }
  }
  if (status.file().empty()) return Status::failure(what);
  return Status::failure(status.file(), what);
}

std::string noteMisnamedReader(const Reader& reader) {
  const bool stream = reader.name() == "-" || isStream(reader.name());
  const std::string named = stream ? std::string() : formatNameOf(reader.name());
  const std::string actual = tgahostFormatName(tgahostReaderFormat(reader.get()));
  const bool netpbm = actual != "TGA" && actual != "PNG";
  const bool agrees = named.empty() || actual.empty() || named == actual || (named == "netpbm" && netpbm);
  // A TGA has no signature: a name that says PNG over other bytes is left to the reader to refuse.
  if (!agrees && actual != "TGA") Console::instance().note(displayName(reader.name()) + ": this is a " + actual + " file");
  // What the file is when a reader takes it; else what its name promised.
  if (actual == "PNG" || netpbm) return actual;
  return named.empty() || named == "netpbm" ? "TGA" : named;
}

}  // namespace tgatool
