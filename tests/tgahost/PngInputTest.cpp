// SPDX-License-Identifier: MIT
// PNG through the C API, with files put together chunk by chunk here (zlib
// for the compressed parts): headers the decoder refuses or whose tRNS it
// ignores, text chunks past the bounds, a gamma PNG cannot hold, rows that
// stream without a scratch file, and empty rows.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>
#endif

#include "TestFiles.h"
#include "TgaBuilder.h"
#include "HostModule.h"
#include "tgahost.h"

#ifndef TGA_MODULE_PATH
#error TGA_MODULE_PATH names the built module
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TGA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// The __has_feature test sits in an #if of its own, because a preprocessor without __has_feature
// would fail to parse the call if it shared a line with the defined() check.
#define TGA_SANITIZED 1
#endif
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

#if defined(TGA_SANITIZED)
// A sanitizer reserves terabytes of address space and keeps freed blocks a while.
constexpr long kPeakBoundKiB = 700 * 1024;
// 0 tells inChild to leave the address space alone.
constexpr unsigned long long kAddressSpace = 0;
#else
// In KiB, so 200 MiB, against the 790 MB that the text chunks of the memory test would take if all
// were inflated and kept.
constexpr long kPeakBoundKiB = 200 * 1024;
constexpr unsigned long long kAddressSpace = 1ull << 30;
#endif

TgaHostModule* module() { return tgatest::hostModule(); }

// PNG stores its integers with the highest byte first, so the shifts run 24, 16, 8, 0 and the cast
// keeps the low byte of each: 0x80000000 goes out as 80 00 00 00.
void put32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// compressBound gives the largest size the output can take, so compress2 cannot run out of room.
// It then writes the real size back into `size`, and the resize cuts the unused end off. Level 9
// keeps long runs of one byte tiny, which the file size check of the memory test counts on. A zlib
// failure ends the process, as a half-made fixture would test nothing.
Bytes deflated(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK) std::abort();
  out.resize(size);
  return out;
}

// A PNG chunk by chunk: IHDR first, the caller's chunks, then IDAT of the
// given raw rows (each with its filter byte) and IEND.
struct PngBytes {
  // The file so far. Each call appends to it, so the order of the calls is the order of the
  // chunks, and nothing here checks that order.
  Bytes bytes;

  PngBytes() {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    bytes.assign(kSignature, kSignature + 8);
  }

  // The length counts the data alone, while the CRC covers the four type letters and the data but
  // not the length. An empty IEND thus has length 0 and a CRC over its four letters. `type` must
  // have at least four characters.
  PngBytes& chunk(const char* type, const Bytes& data) {
    put32(bytes, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    bytes.insert(bytes.end(), typed.begin(), typed.end());
    put32(bytes, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
    return *this;
  }
  // The 13 bytes of IHDR: width, height, bit depth, color type, compression method 0, filter
  // method 0, interlace. No value is checked, which is how the tests get a width of 0x80000000 or
  // color type 5 into a file whose CRCs are right.
  PngBytes& header(std::uint32_t width, std::uint32_t height, int bitDepth, int colorType, int interlace = 0) {
    Bytes data;
    put32(data, width);
    put32(data, height);
    data.insert(data.end(), {static_cast<std::uint8_t>(bitDepth), static_cast<std::uint8_t>(colorType), 0, 0,
                             static_cast<std::uint8_t>(interlace)});
    return chunk("IHDR", data);
  }
  // The zero byte ends the keyword. The value has no terminator, since the chunk length ends it.
  PngBytes& text(const std::string& keyword, const std::string& value) {
    Bytes data(keyword.begin(), keyword.end());
    data.push_back(0);
    data.insert(data.end(), value.begin(), value.end());
    return chunk("tEXt", data);
  }
  // `squeezed` is already a zlib stream, so a test can deflate one large text once and put it into
  // the file many times over.
  PngBytes& compressedText(const std::string& keyword, const Bytes& squeezed) {
    Bytes data(keyword.begin(), keyword.end());
    // The first zero ends the keyword, the second is the compression method, 0 for deflate.
    data.insert(data.end(), {0, 0});
    data.insert(data.end(), squeezed.begin(), squeezed.end());
    return chunk("zTXt", data);
  }
  // Must be the last call, since it closes the file with IEND. An empty argument still gives an
  // IDAT with a zlib stream of no bytes, as in the case with a height of 0.
  PngBytes& pixels(const Bytes& filteredRows) {
    chunk("IDAT", deflated(filteredRows));
    return chunk("IEND", {});
  }
};

// Rows of `rowBytes` bytes of `value`, each after filter type 0.
Bytes filteredRows(std::size_t rowBytes, std::size_t rows, std::uint8_t value = 0) {
  // Filter type 0 leaves the bytes as they are, so `value` is what the decoder must find.
  // `rowBytes` counts packed bytes, not pixels: 16384 pixels of 1 bit are 2048 bytes.
  Bytes out;
  out.reserve((rowBytes + 1) * rows);
  for (std::size_t y = 0; y < rows; ++y) {
    out.push_back(0);
    out.insert(out.end(), rowBytes, value);
  }
  return out;
}

std::string errorText(const TgaHostError& error) {
  return std::string(error.message) + " (status " + std::to_string(error.status) + ")";
}

struct Rows {
  std::vector<Bytes> rows;
  // -1 lets the read run to its end. With 3, collect asks for a stop as it takes the third row.
  int stopAfter = -1;
};

// Copies each row in the order of arrival and ignores the row number, so the tests compare order
// and content only. A nonzero return asks the library to stop, and the read then ends with
// TGAHOST_ERROR_STOPPED.
int collect(void* user, int32_t, const uint8_t* pixels, size_t bytes) {
  auto* rows = static_cast<Rows*>(user);
  rows->rows.emplace_back(pixels, pixels + bytes);
  return rows->stopAfter >= 0 && static_cast<int>(rows->rows.size()) >= rows->stopAfter ? 1 : 0;
}

// Every file is put through the describe and the JSON describe, which must agree on the status.
// For an accepted file the stored layout is then read too, so the channel count described, the row
// size computed from it and the row really delivered are held against each other.
TEST(PngInput, DescribeChecksTheHeaderAndTellsWhatTheReadGives) {
  tgatest::ScratchDir dir;
  struct Case {
    const char* name;
    Bytes file;
    int status;     // of the describe
    int channels;   // when described
    int hasAlpha;
  };
  // 90 is also the gray value of the tRNS key {0, 90} below, a 16-bit number, so the one pixel
  // there is the transparent one.
  const Bytes oneGrayRow = filteredRows(1, 1, 90);
  // A tRNS that counts adds an alpha channel, so gray goes from 1 channel to 2. A tRNS that is
  // ignored leaves the count of the color type: 1 for gray, 4 for RGBA, 3 for a palette widened to
  // RGB.
  const Case cases[] = {
      {"a width past 2^31 - 1", PngBytes().header(0x80000000u, 1, 8, 2).pixels(filteredRows(3, 1)).bytes,
       TGAHOST_ERROR_DAMAGED, 0, 0},
      {"a height of 0", PngBytes().header(1, 0, 8, 0).pixels({}).bytes, TGAHOST_ERROR_DAMAGED, 0, 0},
      {"color type 5", PngBytes().header(1, 1, 8, 5).pixels(oneGrayRow).bytes, TGAHOST_ERROR_DAMAGED, 0, 0},
      {"gray + alpha at 3 bits", PngBytes().header(1, 1, 3, 4).pixels(oneGrayRow).bytes, TGAHOST_ERROR_DAMAGED, 0, 0},
      {"gray with a tRNS of the wrong length, which the read ignores",
       PngBytes().header(1, 1, 8, 0).chunk("tRNS", {0, 90, 0, 0, 0, 0}).pixels(oneGrayRow).bytes, TGAHOST_OK, 1, 0},
      {"gray with a tRNS key", PngBytes().header(1, 1, 8, 0).chunk("tRNS", {0, 90}).pixels(oneGrayRow).bytes,
       TGAHOST_OK, 2, 1},
      {"RGBA with a tRNS, which the read ignores",
       PngBytes().header(1, 1, 8, 6).chunk("tRNS", {0, 1, 0, 2, 0, 3}).pixels(filteredRows(4, 1, 7)).bytes, TGAHOST_OK,
       4, 1},
      {"a palette with a tRNS longer than the palette, which the read ignores",
       PngBytes().header(1, 1, 8, 3).chunk("PLTE", {1, 2, 3}).chunk("tRNS", {9, 9}).pixels(filteredRows(1, 1)).bytes,
       TGAHOST_OK, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("case.png", c.file);
    TgaHostInfo info{};
    TgaHostError error{};
    ASSERT_EQ(tgahostDescribe(module(), path.c_str(), &info, &error), c.status) << errorText(error);
    char* json = nullptr;
    // The JSON call hands out text on failure too, an object with an "error" member. The pointer
    // must therefore be set, and freed, whatever the status.
    EXPECT_EQ(tgahostDescribeJson(module(), path.c_str(), &json, &error), c.status);
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(std::string(json).find("\"error\"") != std::string::npos, c.status != TGAHOST_OK) << json;
    EXPECT_EQ(std::string(json).find("\"width\":-"), std::string::npos) << json;  // no negative size
    tgahostFree(json);
    if (c.status != TGAHOST_OK) continue;
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.hasAlpha, c.hasAlpha);
    // The stored layout's rows are what the description says they are.
    Rows rows;
    TgaHostReadOptions options{};
    options.layout = TGAHOST_LAYOUT_STORED;
    ASSERT_EQ(tgahostReadRows(module(), path.c_str(), &options, &collect, &rows, &error), TGAHOST_OK) << errorText(error);
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0].size(), tgahostRowBytes(&info, TGAHOST_LAYOUT_STORED));
    // One pixel at one byte a channel, so the row size is the channel count itself.
    EXPECT_EQ(rows.rows[0].size(), static_cast<std::size_t>(c.channels));
  }
}

struct Warnings {
  std::vector<std::string> lines;
};

// `user` must point to a Warnings. The message is copied into a string, so it can be looked at
// after the call that gave it.
void noteWarning(void* user, const char* message) { static_cast<Warnings*>(user)->lines.emplace_back(message); }

TEST(PngInput, TextChunksAreBoundedAndWhatIsDroppedIsSaid) {
  tgatest::ScratchDir dir;
  // An author that is kept, a 1.5 MiB tEXt and a zTXt of 2 MiB once inflated (each over 1 MiB), then
  // twelve of a million bytes each: eight fit the 8 MiB in all, four do not.
  const Bytes squeezed2m = deflated(Bytes(2u << 20, 'x'));
  // 1,000,000 bytes are under 1 MiB (1,048,576), so only the bound on the total can drop these.
  // Eight make 8,000,000 of the 8,388,608 allowed, and a ninth would pass it. Were the two refused
  // chunks, 3.5 MiB together, counted in the total, fewer than eight would fit and the count of
  // four below would be wrong.
  const Bytes squeezed1m = deflated(Bytes(1000000, 'y'));
  PngBytes png;
  png.header(1, 1, 8, 0).text("Author", "Ann Example").text("Comment", std::string(3u << 19, 'c'));
  png.compressedText("Comment", squeezed2m);
  for (int i = 0; i < 12; ++i) png.compressedText("Note", squeezed1m);
  const std::string path = dir.write("texts.png", png.pixels(filteredRows(1, 1, 5)).bytes);

  TgaHostConvertOptions options{};
  Warnings warnings;
  options.warning = &noteWarning;
  options.warningUser = &warnings;
  TgaHostError error{};
  const std::string output = dir.file("texts.tga");
  ASSERT_EQ(tgahostConvert(module(), path.c_str(), output.c_str(), &options, &error), TGAHOST_OK) << errorText(error);
  // One warning for each bound, carrying a count, rather than one for each chunk dropped.
  ASSERT_EQ(warnings.lines.size(), 2u);
  EXPECT_NE(warnings.lines[0].find("2 text chunks over 1 MiB"), std::string::npos) << warnings.lines[0];
  EXPECT_NE(warnings.lines[1].find("4 text chunks past 8 MiB"), std::string::npos) << warnings.lines[1];
  // The output is described, not the PNG, so this shows what the conversion carried over.
  TgaHostInfo info{};
  ASSERT_EQ(tgahostDescribe(module(), output.c_str(), &info, &error), TGAHOST_OK) << errorText(error);
  EXPECT_STREQ(info.metadata.author, "Ann Example");
  EXPECT_STREQ(info.metadata.comments, "");  // both comments were over the bound
}

#if !defined(_WIN32)
// Runs `body` in a child process under the limits given (0: none) and gives
// its exit code; the child's peak resident size in KiB goes to `peakKiB`.
template <typename Body>
int inChild(rlim_t addressSpace, rlim_t fileSize, long& peakKiB, Body body) {
  // The body's result travels as the exit code and the peak through the pipe. A limit on file
  // sizes does not apply to a pipe, so the report gets through even when no file may grow.
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (addressSpace != 0) {
      const rlimit limit{addressSpace, addressSpace};
      setrlimit(RLIMIT_AS, &limit);
    }
    // Here 0 is a real limit, under which no file can take a single byte, and RLIM_INFINITY means
    // no limit. For the address space it is 0 that means no limit.
    if (fileSize != RLIM_INFINITY) {
      // Without this the first write past the limit would kill the child by signal. Ignored, the
      // write fails with an error that the library can report.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{fileSize, fileSize};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    const int code = body();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long peak = usage.ru_maxrss;
    // 99 marks a report that could not be written. _exit, unlike exit, runs no exit handlers and
    // flushes no stdio buffers copied from the parent, so the test runner's output is not printed
    // twice.
    if (write(fds[1], &peak, sizeof peak) != sizeof peak) _exit(99);
    _exit(code);
  }
  // The parent's write end must be closed before the read. While it is open, a child that died
  // without reporting would leave the read waiting forever instead of at end of file.
  close(fds[1]);
  peakKiB = -1;
  if (read(fds[0], &peakKiB, sizeof peakKiB) != sizeof peakKiB) peakKiB = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus the signal's number, such as 137 for signal 9, which
  // no body here returns, so it cannot pass for a result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each text is over the 1 MiB bound for one chunk, and together they come to 790 MB. The limits
// are put on a child process, so the test program itself keeps its own.
TEST(PngInput, HundredsOfMegabytesOfCompressedTextTakeLittleMemory) {
  tgatest::ScratchDir dir;
  // 100 zTXt chunks of 7.9 MB each once inflated, in a file of under a megabyte.
  const Bytes squeezed = deflated(Bytes(7900000, 'z'));
  PngBytes png;
  png.header(1, 1, 8, 2);
  for (int i = 0; i < 100; ++i) png.compressedText("Comment", squeezed);
  const std::string path = dir.write("bomb.png", png.pixels(filteredRows(3, 1, 9)).bytes);
  // Deflate shrinks a run at best about 1032 to 1, which puts each chunk near 7.7 KB and the
  // hundred of them near 770 KB.
  ASSERT_LT(std::filesystem::file_size(path), 1u << 20);
  const std::string output = dir.file("bomb.tga");
  module();  // loaded before the limit
  long peakKiB = 0;
  const int code = inChild(static_cast<rlim_t>(kAddressSpace), RLIM_INFINITY, peakKiB, [&] {
    TgaHostError error{};
    return tgahostConvert(module(), path.c_str(), output.c_str(), nullptr, &error);
  });
  EXPECT_EQ(code, TGAHOST_OK);
  // The peak is -1 when the child gave no report, and that would pass the upper bound unnoticed.
  EXPECT_GT(peakKiB, 0);
  EXPECT_LT(peakKiB, kPeakBoundKiB) << "peak resident KiB";
}

TEST(PngInput, RowsStreamWithoutAScratchFile) {
  tgatest::ScratchDir dir;
  // 1 bit a pixel, 16384 x 16384: 256 MiB at 8 bits, 32 MiB of rows as stored, a few kilobytes compressed.
  const std::string big = dir.write("big.png", PngBytes().header(16384, 16384, 1, 0).pixels(filteredRows(2048, 16384, 0xFF)).bytes);
  // Three rows of gray 10, 20, 30.
  Bytes three;
  // A filter byte and two gray pixels for each row, so that row 1 must read back as {20, 20}.
  for (std::uint8_t v : {10, 20, 30}) three.insert(three.end(), {0, v, v});
  const std::string small = dir.write("small.png", PngBytes().header(2, 3, 8, 0).pixels(three).bytes);
  module();
  long peakKiB = 0;
  // No file may grow: a scratch file cannot be written.
  const int code = inChild(0, 0, peakKiB, [&] {
    // The child reports by exit code alone, so each check that can fail returns a number of its
    // own, from 1 to 4, in place of a test assertion.
    Rows rows;
    rows.stopAfter = 3;
    TgaHostReadOptions options{};
    options.layout = TGAHOST_LAYOUT_GRAY8;
    TgaHostError error{};
    if (tgahostReadRows(module(), big.c_str(), &options, &collect, &rows, &error) != TGAHOST_ERROR_STOPPED) return 1;
    // 16384 pixels of bit value 1 widen to 16384 bytes of 255. Exactly three rows must have come,
    // so the stop took effect at once.
    if (rows.rows.size() != 3 || rows.rows[2] != Bytes(16384, 255)) return 2;
    // A fresh collector without a stop. The band starts past the first row, so it also shows that
    // rows ahead of a band can be skipped without a scratch file.
    Rows band;
    options.firstRow = 1;
    options.rowCount = 1;
    if (tgahostReadRows(module(), small.c_str(), &options, &collect, &band, &error) != TGAHOST_OK) return 3;
    if (band.rows != std::vector<Bytes>{Bytes{20, 20}}) return 4;
    return 0;
  });
  EXPECT_EQ(code, 0);
}
#endif

// gAMA holds 100000 divided by the gamma as an integer. 7000/1 would come to about 14 and 1/7000
// to 700,000,000, and both must be left out. 22/10 gives 45454.5..., stored as 45455.
TEST(PngInput, AGammaPngCannotHoldIsDroppedWithAWarning) {
  tgatest::ScratchDir dir;
  const std::uint8_t pixel[4] = {1, 2, 3, 255};
  struct Case {
    int numerator, denominator;
    bool kept;
  };
  for (const Case& c : {Case{7000, 1, false}, Case{1, 7000, false}, Case{22, 10, true}}) {
    SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
    TgaHostMetadata metadata{};
    metadata.softwareLetter = ' ';
    metadata.attributesType = -1;
    metadata.developerTags = -1;
    metadata.gammaNumerator = c.numerator;
    metadata.gammaDenominator = c.denominator;
    TgaHostImage image{};
    image.width = 1;
    image.height = 1;
    image.layout = TGAHOST_LAYOUT_RGBA8;
    image.pixels = pixel;
    image.stride = 4;
    TgaHostSaveOptions save{};
    // The same options serve both saves, and the TGA save must succeed for the two extreme gammas
    // as well, so that the conversion has them to drop.
    save.metadata = &metadata;
    TgaHostError error{};
    // Saved straight to PNG, and by way of a TGA that carries the gamma.
    const std::string png = dir.file("saved.png");
    ASSERT_EQ(tgahostSave(module(), png.c_str(), &image, &save, &error), TGAHOST_OK) << errorText(error);
    const std::string tga = dir.file("saved.tga");
    ASSERT_EQ(tgahostSave(module(), tga.c_str(), &image, &save, &error), TGAHOST_OK) << errorText(error);
    TgaHostConvertOptions options{};
    Warnings warnings;
    options.warning = &noteWarning;
    options.warningUser = &warnings;
    const std::string converted = dir.file("converted.png");
    ASSERT_EQ(tgahostConvert(module(), tga.c_str(), converted.c_str(), &options, &error), TGAHOST_OK) << errorText(error);
    // Only the conversion has a warning function here. The direct save is judged by its file
    // alone.
    EXPECT_EQ(warnings.lines.size(), c.kept ? 0u : 1u);
    for (const std::string* file : {&png, &converted}) {
      const Bytes bytes = tgatest::readFile(*file);
      const std::string text(bytes.begin(), bytes.end());
      EXPECT_EQ(text.find("gAMA") != std::string::npos, c.kept) << *file;
      if (c.kept) {
        // 100000 / 2.2, rounded.
        const std::size_t at = text.find("gAMA") + 4;
        // Puts the four bytes after the chunk's name together, highest first: 00 00 B1 8F is
        // 45455.
        const std::uint32_t value = (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
                                    (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
        EXPECT_EQ(value, 45455u);
      }
    }
  }
}

// A width of 0 with a height above 0 is a valid image of empty rows. Reading must still deliver
// one callback for each row, and saving must keep the height.
TEST(PngInput, ZeroWidthImagesReadAndSaveInEveryLayout) {
  tgatest::ScratchDir dir;
  const std::string path = dir.write("empty.tga", tgatest::TgaBuilder().imageType(2).size(0, 3).depth(24).topDown().bytes());
  for (int layout : {TGAHOST_LAYOUT_RGBA8, TGAHOST_LAYOUT_RGB8, TGAHOST_LAYOUT_GRAY8, TGAHOST_LAYOUT_GRAYA8,
                     TGAHOST_LAYOUT_STORED}) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    Rows rows;
    TgaHostReadOptions options{};
    options.layout = layout;
    TgaHostError error{};
    ASSERT_EQ(tgahostReadRows(module(), path.c_str(), &options, &collect, &rows, &error), TGAHOST_OK) << errorText(error);
    EXPECT_EQ(rows.rows, std::vector<Bytes>(3));
    // One byte stands where the image would go, and a stride of 0 fits a row of no bytes. The
    // value must survive, since there is no pixel to write.
    std::uint8_t untouched = 0xEE;
    EXPECT_EQ(tgahostReadImage(module(), path.c_str(), &options, &untouched, 0, &error), TGAHOST_OK) << errorText(error);
    EXPECT_EQ(untouched, 0xEE);
  }
  for (int layout : {TGAHOST_LAYOUT_RGBA8, TGAHOST_LAYOUT_RGB8, TGAHOST_LAYOUT_GRAY8, TGAHOST_LAYOUT_GRAYA8}) {
    SCOPED_TRACE("saved from layout " + std::to_string(layout));
    TgaHostImage image{};
    image.width = 0;
    image.height = 2;
    image.layout = layout;
    // The rows come from a function here, so `pixels` stays null. Returning 0 without touching the
    // buffer is enough, as a row has no bytes to fill.
    image.fetchRow = [](void*, int32_t, uint8_t*, size_t) { return 0; };
    for (int depth : {16, 24, 32}) {
      TgaHostSaveOptions save{};
      save.depth = depth;
      TgaHostError error{};
      const std::string output = dir.file("empty-out.tga");
      ASSERT_EQ(tgahostSave(module(), output.c_str(), &image, &save, &error), TGAHOST_OK) << errorText(error);
      TgaHostInfo info{};
      ASSERT_EQ(tgahostDescribe(module(), output.c_str(), &info, &error), TGAHOST_OK) << errorText(error);
      EXPECT_EQ(info.width, 0);
      EXPECT_EQ(info.height, 2);
    }
  }
}

}  // namespace
