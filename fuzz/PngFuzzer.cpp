// SPDX-License-Identifier: MIT
// The host library's PNG reader on arbitrary bytes, its text chunks above
// all: a file it opens has a size within the limit asked for, text within
// its bounds (1 MiB a chunk once inflated, 8 MiB in all) and warnings that
// name the file; every row it hands out fits the row it promised; every
// refusal says why. Links the library's insides with the real kernel.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "Png.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

// One scratch file for the process, rewritten for every input and removed at exit.
struct Scratch {
  std::string path;
  Scratch() {
    char name[] = "/tmp/tga_fuzz_png-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) fail("no scratch file");
    close(fd);
    path = name;
  }
  ~Scratch() { unlink(path.c_str()); }
};

const std::string& scratchPath() {
  static const Scratch scratch;
  return scratch.path;
}

constexpr std::uint32_t kLargestSide = 4096;
constexpr std::uint64_t kMostPixels = 1u << 22;  // rows past this are not read: time, not memory, is the bound

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratchPath();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) return 0;

  tgahost::PngReader reader;
  const tgahost::Status status = reader.open(path, kLargestSide, "/tmp");
  if (!status) {
    require(!status.message().empty(), "a refusal says why");
    return 0;
  }
  require(reader.width() >= 1 && reader.width() <= kLargestSide, "width within the limit");
  require(reader.height() >= 1 && reader.height() <= kLargestSide, "height within the limit");
  std::size_t total = 0;
  for (const tgahost::PngText& text : reader.metadata().texts) {
    require(!text.keyword.empty() && text.keyword.size() <= 79, "a keyword of 1 to 79 bytes");
    // Latin-1 doubles at most in UTF-8.
    require(text.text.size() <= 2 * tgahost::kPngTextChunkBytes, "a text within its bound");
    total += text.keyword.size() + text.text.size();
  }
  require(total <= 2 * tgahost::kPngTextTotalBytes, "the texts within their bound in all");
  for (const std::string& warning : reader.warnings()) {
    require(warning.rfind(path + ": ", 0) == 0, "a warning names the file");
  }
  if (std::uint64_t{reader.width()} * reader.height() > kMostPixels) return 0;
  const std::size_t rowBytes = reader.rowBytes();
  // One guard byte past the row: a reader that writes beyond it is caught.
  std::vector<std::uint8_t> row(rowBytes + 1, 0xA5);
  for (std::uint32_t y = 0; y < reader.height(); ++y) {
    const tgahost::Status read = reader.readRow(row.data());
    require(row[rowBytes] == 0xA5, "a row stays within its bytes");
    if (!read) {
      require(!read.message().empty(), "a refused row says why");
      break;
    }
  }
  return 0;
}
