// SPDX-License-Identifier: MIT
// libtgahost as a host sees it: only the installed header (tgahost.h) and the
// shared library. Files are built byte by byte, and their pixels written down
// by hand; what the library writes is read back by Pillow where it is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "Oracles.h"
#include "TestFiles.h"
#include "TgaBuilder.h"
#include "ToolFixtures.h"
#include "UnderValgrind.h"
#include "HostModule.h"
#include "tgahost.h"

#ifndef TGA_MODULE_PATH
#error TGA_MODULE_PATH names the built module
#endif

// Drives the library's public C calls from small files built in memory and compares pixels,
// descriptions, messages and written bytes with values worked out by hand. Most tests follow one
// path: a file goes into a scratch folder of the test's own, the library describes, reads,
// converts or saves it, and the result is read back through the library or byte by byte. The kind
// table and the describe-then-read helper are shared between tests. Where Pillow is the second
// judge, its absence skips the rest of the test, so the checks that do without it stand first.
extern "C" int tgahostCReadsRgba(const char* module, const char* path, unsigned char* pixels, int width, int height);

namespace {

using tgatest::Bytes;
using Pixels = std::vector<std::uint8_t>;

// The handle most calls here take as their first argument. Two tests do without it: the thread
// test passes null, and the C test passes the module's path.
TgaHostModule* module() { return tgatest::hostModule(); }

// One small file of each kind, its pixels as RGBA, top row first, by hand.
struct KindCase {
  const char* name;
  tgatest::TgaBuilder file;
  // This field and the six after it are compared with the fields of the same name in TgaHostInfo.
  // The cases fill the struct by position, so the order of the members matters.
  int kind;
  // Counts the channels of a color, not of a stored pixel: a one-byte index into 24-bit map
  // entries has 3, and a 16-bit 5-5-5 pixel has 3 too.
  int channels;
  // Can be 0 while channels is 4: 32-bit pixels whose alpha bytes are all 0 count as having no
  // alpha and read as 255.
  int hasAlpha;
  // Follows bit 0x20 of the descriptor, and rightToLeft follows bit 0x10: descriptor 0x28 expects
  // 1 and 0, descriptor 0x30 expects 1 and 1.
  int topDown;
  int rightToLeft;
  int width;
  int height;
  // Four bytes a pixel whatever the kind, so its size is width * height * 4. Tests also take that
  // size as the length of the buffer they read into.
  Pixels rgba;
};

// Builds the table anew on each call. Other tests pick cases by index: 0 is the 2 x 2 24-bit file,
// 1 the 32-bit RLE file with alpha, so a new case belongs at the end.
std::vector<KindCase> kindCases() {
  using tgatest::TgaBuilder;
  std::vector<KindCase> cases;
  // Bottom row stored first: (B,G,R) 1 2 3, 4 5 6, then the top row 7 8 9, 10 11 12.
  cases.push_back({"24-bit, bottom-left", TgaBuilder().imageType(2).size(2, 2).depth(24).withPixels(
                       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
                   TGAHOST_KIND_TRUE_COLOR, 3, 0, 0, 0, 2, 2,
                   {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}});
  // RLE, top-left: a run of two, then a raw packet of two.
  cases.push_back({"32-bit RLE, top-left", TgaBuilder().imageType(10).size(2, 2).depth(32).descriptor(0x28).withPixels(
                       {0x81, 10, 20, 30, 40, 0x01, 1, 2, 3, 128, 4, 5, 6, 255}),
                   TGAHOST_KIND_TRUE_COLOR, 4, 1, 1, 0, 2, 2,
                   {30, 20, 10, 40, 30, 20, 10, 40, 3, 2, 1, 128, 6, 5, 4, 255}});
  // Alpha 0 everywhere: an unused channel, read opaque.
  cases.push_back({"32-bit, every alpha 0", TgaBuilder().imageType(2).size(2, 1).depth(32).topDown().withPixels(
                       {1, 2, 3, 0, 4, 5, 6, 0}),
                   TGAHOST_KIND_TRUE_COLOR, 4, 0, 1, 0, 2, 1, {3, 2, 1, 255, 6, 5, 4, 255}});
  // Little-endian 5-5-5: pure red, then 1 in every channel (8 once widened).
  cases.push_back({"16-bit 5-5-5", TgaBuilder().imageType(2).size(2, 1).depth(16).topDown().withPixels(
                       {0x00, 0x7C, 0x21, 0x04}),
                   TGAHOST_KIND_TRUE_COLOR, 3, 0, 1, 0, 2, 1, {255, 0, 0, 255, 8, 8, 8, 255}});
  // A gray value is repeated into red, green and blue with alpha 255: 128 reads as 128, 128, 128,
  // 255.
  cases.push_back({"8-bit gray", TgaBuilder().imageType(3).size(3, 1).depth(8).topDown().withPixels({0, 128, 255}),
                   TGAHOST_KIND_GRAY, 1, 0, 1, 0, 3, 1, {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}});
  // Each pixel is a gray byte, then an alpha byte. Descriptor 0x28 sets the top origin (0x20) and
  // 8 alpha bits (the low four bits), so the pair 50, 100 reads as 50, 50, 50, 100.
  cases.push_back({"16-bit gray + alpha", TgaBuilder().imageType(3).size(2, 1).depth(16).descriptor(0x28).withPixels(
                       {50, 100, 200, 255}),
                   TGAHOST_KIND_GRAY_ALPHA, 2, 1, 1, 0, 2, 1, {50, 50, 50, 100, 200, 200, 200, 255}});
  // Gray RLE, bottom row first: a run of 7, then the top row raw.
  cases.push_back({"8-bit gray RLE, bottom-left", TgaBuilder().imageType(11).size(2, 2).depth(8).withPixels(
                       {0x81, 7, 0x01, 1, 2}),
                   TGAHOST_KIND_GRAY, 1, 0, 0, 0, 2, 2,
                   {1, 1, 1, 255, 2, 2, 2, 255, 7, 7, 7, 255, 7, 7, 7, 255}});
  // Map entries (B,G,R): red, green, blue; indices 2, 0, 1.
  cases.push_back({"color-mapped, 24-bit entries",
                   TgaBuilder().imageType(1).colorMapType(1).colorMapFields(0, 3, 24).size(3, 1).depth(8).topDown()
                       .withColorMap({0, 0, 255, 0, 255, 0, 255, 0, 0}).withPixels({2, 0, 1}),
                   TGAHOST_KIND_COLOR_MAPPED, 3, 0, 1, 0, 3, 1, {0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255}});
  // Alpha comes from the map, not from the pixel. The indices are 1, 0, so the second entry (4, 5,
  // 6, 255) comes out first as 6, 5, 4, 255, then the first entry as 3, 2, 1, 10.
  cases.push_back({"color-mapped, 32-bit entries with alpha",
                   TgaBuilder().imageType(1).colorMapType(1).colorMapFields(0, 2, 32).size(2, 1).depth(8).topDown()
                       .withColorMap({1, 2, 3, 10, 4, 5, 6, 255}).withPixels({1, 0}),
                   TGAHOST_KIND_COLOR_MAPPED, 4, 1, 1, 0, 2, 1, {6, 5, 4, 255, 3, 2, 1, 10}});
  // Top-right: each row stores its rightmost pixel first.
  cases.push_back({"24-bit, top-right", TgaBuilder().imageType(2).size(2, 1).depth(24).descriptor(0x30).withPixels(
                       {1, 2, 3, 4, 5, 6}),
                   TGAHOST_KIND_TRUE_COLOR, 3, 0, 1, 1, 2, 1, {6, 5, 4, 255, 3, 2, 1, 255}});
  return cases;
}

// Puts the status number beside the message, so that a failed assertion shows both.
std::string errorText(const TgaHostError& error) {
  return std::string(error.message) + " (status " + std::to_string(error.status) + ")";
}

// Reads a whole image into tightly packed rows. bytes must be the image height times the row
// length in that layout, since the buffer is made from it. A failed description gives an empty
// result; a failed read still gives the buffer, so callers that need to tell must look at status.
Pixels readAll(const std::string& path, int layout, int alpha, std::size_t bytes, int& status, TgaHostError& error) {
  // The 0xEE fill makes bytes the read never wrote show up as a mismatch, where zeros could pass
  // for black.
  Pixels pixels(bytes, 0xEE);
  // firstRow and rowCount stay 0, which asks for every row from the top.
  TgaHostReadOptions options{};
  options.layout = layout;
  options.alpha = alpha;
  TgaHostInfo info{};
  // The description has to come first: tgahostRowBytes takes the stride from it, and the length of
  // a stored row depends on the file's own pixel size.
  status = tgahostDescribe(module(), path.c_str(), &info, &error);
  if (status != TGAHOST_OK) return {};
  status = tgahostReadImage(module(), path.c_str(), &options, pixels.data(), tgahostRowBytes(&info, layout), &error);
  return pixels;
}

// The expected header fields are taken straight from the builder's 18 header bytes: byte 2 is the
// image type, byte 16 the pixel depth, byte 17 the descriptor. The kind, alpha and origin answers
// are the hand-written ones of the table.
TEST(TgaHostApi, TellsEveryKindApartAndReadsItsPixelsAsRgba) {
  tgatest::ScratchDir dir;
  for (const KindCase& c : kindCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("kind.tga", c.file.bytes());
    TgaHostInfo info{};
    TgaHostError error{};
    ASSERT_EQ(tgahostDescribe(module(), path.c_str(), &info, &error), TGAHOST_OK) << errorText(error);
    EXPECT_EQ(info.format, TGAHOST_FORMAT_TGA);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.hasAlpha, c.hasAlpha);
    EXPECT_EQ(info.alphaKind, c.hasAlpha ? TGAHOST_ALPHA_STRAIGHT : TGAHOST_ALPHA_NONE);
    // A reason is given for every kind, with alpha or without.
    EXPECT_NE(info.alphaReason[0], '\0');
    EXPECT_EQ(info.topDown, c.topDown);
    EXPECT_EQ(info.rightToLeft, c.rightToLeft);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.imageType, c.file.header[2]);
    // The RLE types are the raw ones plus 8 (1, 2, 3 become 9, 10, 11), so 9 and above means
    // compressed.
    EXPECT_EQ(info.compressed, c.file.header[2] >= 9 ? 1 : 0);
    EXPECT_EQ(info.bitsPerPixel, c.file.header[16]);
    // The low four bits of the descriptor hold the alpha bit count: 0x28 gives 8, 0x30 gives 0.
    EXPECT_EQ(info.alphaBits, c.file.header[17] & 0x0F);
    EXPECT_EQ(info.metadata.present, 0);
    // Without an extension area the answer is -1, not 0, because 0 is an attributes type a file
    // can really hold. The developer tag count is marked in the same way.
    EXPECT_EQ(info.metadata.attributesType, -1);
    EXPECT_EQ(info.metadata.developerTags, -1);
    if (c.kind == TGAHOST_KIND_COLOR_MAPPED) {
      // Byte 5 is only the low byte of the 16-bit map length, and byte 7 the entry size. That is
      // enough here, as the maps have 2 or 3 entries.
      EXPECT_EQ(info.colorMapLength, c.file.header[5]);
      EXPECT_EQ(info.colorMapEntryBits, c.file.header[7]);
      ASSERT_EQ(info.paletteCount, c.file.header[5]);
      // Index 0 is the first entry of the map, as an RGBA read gives it.
      const std::uint8_t* entry = c.file.colorMap.data();
      // The palette is in R, G, B, A order and the map in B, G, R, so byte 0 here is byte 2 there:
      // the red entry stored as 0, 0, 255 must give 255 first.
      EXPECT_EQ(info.palette[0][0], entry[2]);
      EXPECT_EQ(info.palette[0][2], entry[0]);
    }
    int status = 0;
    const Pixels rgba = readAll(path, TGAHOST_LAYOUT_RGBA8, TGAHOST_ALPHA_AUTO, c.rgba.size(), status, error);
    ASSERT_EQ(status, TGAHOST_OK) << errorText(error);
    EXPECT_EQ(rgba, c.rgba);
  }
}

// An index the color map has no entry for is no color: transparent black in
// every RGBA output (a read, and tgatool's conversions to PNG and to 32-bit
// TGA, read back by Pillow), black in RGB, opaque black when every pixel is
// to be opaque.
TEST(TgaHostApi, IndicesPastTheColorMapAreTransparentBlack) {
  tgatest::ScratchDir dir;
  // Two 24-bit entries (B,G,R): red, green; indices 1, 2, 0, 200.
  const std::string path = dir.write("past.tga", tgatest::TgaBuilder().imageType(1).colorMapType(1)
                                                     .colorMapFields(0, 2, 24).size(4, 1).depth(8).topDown()
                                                     .withColorMap({0, 0, 255, 0, 255, 0}).withPixels({1, 2, 0, 200})
                                                     .bytes());
  // Index 1 is green, 2 is past the map, 0 is red, 200 is past the map: the second and fourth
  // pixels are four zero bytes each.
  const Pixels rgba = {0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0};
  TgaHostInfo info{};
  TgaHostError error{};
  ASSERT_EQ(tgahostDescribe(module(), path.c_str(), &info, &error), TGAHOST_OK) << errorText(error);
  EXPECT_EQ(info.paletteCount, 2);
  // The palette table answers past paletteCount too: 2 is the first index without an entry, 200
  // the one the file uses, 255 the last a byte can hold.
  for (int index : {2, 200, 255}) {
    EXPECT_EQ(Pixels(info.palette[index], info.palette[index] + 4), Pixels(4, 0)) << "entry " << index;
  }
  int status = 0;
  EXPECT_EQ(readAll(path, TGAHOST_LAYOUT_RGBA8, TGAHOST_ALPHA_AUTO, rgba.size(), status, error), rgba);
  // Four pixels of three bytes make 12. RGB has no alpha to mark the two strays with, so they are
  // plain black.
  EXPECT_EQ(readAll(path, TGAHOST_LAYOUT_RGB8, TGAHOST_ALPHA_AUTO, 12, status, error),
            Pixels({0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0}));
  EXPECT_EQ(readAll(path, TGAHOST_LAYOUT_RGBA8, TGAHOST_ALPHA_IGNORE, rgba.size(), status, error),
            Pixels({0, 255, 0, 255, 0, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255}));

  std::vector<std::string> outputs;
  for (const char* name : {"past.png", "past-32.tga"}) {
    TgaHostConvertOptions options{};
    // At 32 bits the TGA output has an alpha byte to carry the two transparent pixels in. The PNG
    // keeps the default options.
    if (std::strcmp(name, "past-32.tga") == 0) options.save.depth = 32;
    outputs.push_back(dir.file(name));
    ASSERT_EQ(tgahostConvert(module(), path.c_str(), outputs.back().c_str(), &options, &error), TGAHOST_OK)
        << errorText(error);
  }
  const std::string pillow = interop::unavailableReason(interop::Oracle::Pillow);
  // The skip returns from the test, so everything checked through the library alone has already
  // run by now.
  if (!pillow.empty()) GTEST_SKIP() << pillow;
  const std::vector<interop::Decoded> decoded = interop::decodeAll(interop::Oracle::Pillow, outputs,
                                                                   tgatest::utf8(dir.path()));
  ASSERT_EQ(decoded.size(), outputs.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    ASSERT_TRUE(decoded[i].ok) << outputs[i] << ": " << decoded[i].error;
    EXPECT_EQ(decoded[i].image.pixels, rgba) << outputs[i];
  }
}

// A host may name its own program as the writer; null leaves the library's name and version. The
// test saves a TGA under each name, reads the record back, converts that file to PNG and looks for
// the name there. It ends with a refusal whose wording must suit a host without a command line.
TEST(TgaHostApi, OutputsNameTheWriterTheHostGivesAndMessagesAreTheLibrarysOwn) {
  tgatest::ScratchDir dir;
  std::vector<std::uint8_t> pixels;
  // Gives 300 different colors. The first byte wraps at 256, but the second goes on: pixel 0 is 0,
  // 0, 7 and pixel 256 is 0, 128, 7. The refusal at the end needs more than the 256 colors an
  // 8-bit file can index.
  for (int i = 0; i < 300; ++i) pixels.insert(pixels.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2), 7});
  TgaHostImage image{};
  image.width = 300;
  image.height = 1;
  image.layout = TGAHOST_LAYOUT_RGB8;
  image.pixels = pixels.data();
  // The image is one row high, so the whole buffer is one stride.
  image.stride = pixels.size();
  struct Case {
    const char* software;
    std::string named;
    // The version number expected in the record; -1 leaves it unchecked.
    int version;
  };
  // The version is read out of the name: "MyViewer 2.5.1" gives 251, and "Painter", which carries
  // no number, gives 0.
  const Case cases[] = {{nullptr, std::string("libtgahost ") + tgahostVersion(), -1},
                        {"MyViewer 2.5.1", "MyViewer 2.5.1", 251},
                        {"Painter", "Painter", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    TgaHostSaveOptions save{};
    save.software = c.software;
    TgaHostError error{};
    const std::string tga = dir.file("named.tga");
    ASSERT_EQ(tgahostSave(module(), tga.c_str(), &image, &save, &error), TGAHOST_OK) << errorText(error);
    TgaHostInfo info{};
    ASSERT_EQ(tgahostDescribe(module(), tga.c_str(), &info, &error), TGAHOST_OK) << errorText(error);
    EXPECT_EQ(std::string(info.metadata.software), c.named);
    if (c.version >= 0) {
      EXPECT_EQ(info.metadata.softwareVersion, c.version);
    }
    // A conversion names the writer too, in a PNG's Software text (the system's PNG writer on Windows writes no text).
#if !defined(_WIN32)
    TgaHostConvertOptions options{};
    options.save.software = c.software;
    const std::string png = dir.file("named.png");
    ASSERT_EQ(tgahostConvert(module(), tga.c_str(), png.c_str(), &options, &error), TGAHOST_OK) << errorText(error);
    const Bytes bytes = tgatest::readFile(png);
    // PNG text is the keyword, a NUL, then the value. The NUL is added as a single char, because
    // inside a C string literal it would end the text there.
    const std::string needle = std::string("Software") + '\0' + c.named;
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(needle), std::string::npos);
#endif
  }
  // 300 colors at 8 bits: refused in the library's own words, with no option of a tool's.
  TgaHostSaveOptions eight{};
  eight.depth = 8;
  TgaHostError error{};
  EXPECT_EQ(tgahostSave(module(), dir.file("eight.tga").c_str(), &image, &eight, &error), TGAHOST_ERROR_ARGUMENT);
  EXPECT_NE(std::string(error.message).find("at most 256 colors"), std::string::npos) << error.message;
  EXPECT_EQ(std::string(error.message).find("--"), std::string::npos) << error.message;
  EXPECT_EQ(std::string(error.message).find("tgatool"), std::string::npos) << error.message;
}

// Checks that the format is told the same way from bytes in memory and from a file's content, then
// that the table of names and extensions agrees with the lookup by file name.
TEST(TgaHostApi, OneSnifferAndOneTableOfFormats) {
  struct Sniff {
    std::string bytes;
    int format;
    const char* signature;
  };
  // A netpbm magic counts only with white space after it: "P6" and a vertical tab is PPM, while
  // "P6x" falls through. TGA has no magic at its start, so whatever is not PNG or netpbm is called
  // TGA, and the signature says separately when the bytes belong to a known other format. Entries
  // with NUL bytes give their length, or they would end at the first one.
  const Sniff sniffs[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8), TGAHOST_FORMAT_PNG, "PNG"},
      {"P1 ", TGAHOST_FORMAT_PBM, ""},   {"P2\n", TGAHOST_FORMAT_PGM, ""}, {"P3\t", TGAHOST_FORMAT_PPM, ""},
      {"P4\r", TGAHOST_FORMAT_PBM, ""}, {"P5\f", TGAHOST_FORMAT_PGM, ""}, {"P6\v", TGAHOST_FORMAT_PPM, ""},
      {"P7\n", TGAHOST_FORMAT_PAM, ""}, {"P8\n", TGAHOST_FORMAT_TGA, ""}, {"P6x", TGAHOST_FORMAT_TGA, ""},
      {"\xff\xd8\xff\xe0", TGAHOST_FORMAT_TGA, "JPEG"},
      {"GIF89a", TGAHOST_FORMAT_TGA, "GIF"},
      {std::string("BM\x36\0\0\0\0\0\0\0\x36\0\0\0", 14), TGAHOST_FORMAT_TGA, "BMP"},
      {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), TGAHOST_FORMAT_TGA, "WebP"},
      {std::string("II*\0", 4), TGAHOST_FORMAT_TGA, "TIFF"},
      {std::string("MM\0*", 4), TGAHOST_FORMAT_TGA, "TIFF"},
      {std::string("\0\0\x02\0\0\0", 6), TGAHOST_FORMAT_TGA, ""},
  };
  tgatest::ScratchDir dir;
  for (const Sniff& c : sniffs) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(tgahostFormatOfBytes(c.bytes.data(), c.bytes.size()), c.format);
    EXPECT_STREQ(tgahostSignatureOfBytes(c.bytes.data(), c.bytes.size()), c.signature);
    // The file name has no extension, so the answer can come only from the content.
    const std::string path = dir.write("sniffed", Bytes(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(tgahostFormatOfContent(path.c_str()), c.format);
    EXPECT_STREQ(tgahostSignatureFormat(path.c_str()), c.signature);
  }
  // No bytes to judge by, through a null pointer or a length of 0, gives BY_NAME and not the TGA
  // that unknown bytes get.
  EXPECT_EQ(tgahostFormatOfBytes(nullptr, 4), TGAHOST_FORMAT_BY_NAME);
  EXPECT_EQ(tgahostFormatOfBytes("P6", 0), TGAHOST_FORMAT_BY_NAME);

  struct Named {
    int format;
    const char* name;
    const char* extensions;
  };
  // The unknown number 99 is answered like BY_NAME, with empty strings and not null. An empty
  // extension list skips the loop below.
  const Named table[] = {
      {TGAHOST_FORMAT_TGA, "TGA", ".tga .targa .icb .vda .vst"}, {TGAHOST_FORMAT_PNG, "PNG", ".png"},
      {TGAHOST_FORMAT_PAM, "PAM", ".pam"}, {TGAHOST_FORMAT_PPM, "PPM", ".ppm"}, {TGAHOST_FORMAT_PGM, "PGM", ".pgm"},
      {TGAHOST_FORMAT_PBM, "PBM", ".pbm"}, {TGAHOST_FORMAT_PNM, "netpbm", ".pnm"}, {TGAHOST_FORMAT_BY_NAME, "", ""},
      {99, "", ""},
  };
  for (const Named& c : table) {
    SCOPED_TRACE(c.format);
    EXPECT_STREQ(tgahostFormatName(c.format), c.name);
    EXPECT_STREQ(tgahostFormatExtensions(c.format), c.extensions);
    // Every extension, in any case, names its format.
    std::string extensions = c.extensions;
    // Walks the space-separated list. In ".tga .targa" the first space is at 4, so ".tga" is taken
    // and the walk goes on at 5. After the last item find gives npos, min turns that into the
    // length, and end + 1 is then past the end and stops the loop.
    for (std::size_t at = 0; at < extensions.size();) {
      const std::size_t end = std::min(extensions.find(' ', at), extensions.size());
      std::string name = "photo" + extensions.substr(at, end - at);
      EXPECT_EQ(tgahostFormatOfName(name.c_str()), c.format) << name;
      // toupper is undefined for negative values, which a plain char may have, hence the cast to
      // unsigned char.
      for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(tgahostFormatOfName(name.c_str()), c.format) << name;
      at = end + 1;
    }
  }
  // A format without an entry in the table is left open, and so is a bare "tga" with no dot: the
  // extension counts, not the last letters.
  EXPECT_EQ(tgahostFormatOfName("photo.jpg"), TGAHOST_FORMAT_BY_NAME);
  EXPECT_EQ(tgahostFormatOfName("tga"), TGAHOST_FORMAT_BY_NAME);
}

// Takes one file through the description, the one-line text, a read and a conversion, since each
// of them has to accept the same unusual white space in the header.
TEST(TgaHostApi, APpmWhoseMagicEndsInAVerticalTabReadsTheSameEverywhere) {
  tgatest::ScratchDir dir;
  // The first sample is 0x0A, itself a line feed. The reader must take exactly one white-space
  // byte after 255: skipping more would swallow that sample and leave five bytes for two pixels.
  // The samples are 10, 20, 30, 40, 50, 60.
  const std::string text = std::string("P6\v2 1\f255\n") + "\x0a\x14\x1e\x28\x32\x3c";
  const std::string path = dir.write("tab.ppm", Bytes(text.begin(), text.end()));
  TgaHostInfo info{};
  TgaHostError error{};
  ASSERT_EQ(tgahostDescribe(module(), path.c_str(), &info, &error), TGAHOST_OK) << errorText(error);
  EXPECT_EQ(info.format, TGAHOST_FORMAT_PPM);
  EXPECT_EQ(info.width, 2);
  EXPECT_EQ(info.height, 1);
  char* line = nullptr;
  TgaHostDescribeOptions describe{};
  // Asks for the short one-line form, which names the size; without it the same call gives JSON.
  describe.line = 1;
  ASSERT_EQ(tgahostDescribeText(module(), path.c_str(), &describe, &line, &error), TGAHOST_OK) << errorText(error);
  EXPECT_NE(std::string(line).find("2 x 1"), std::string::npos) << line;
  // The text is allocated by the library and goes back through tgahostFree, not free or delete.
  tgahostFree(line);
  int status = 0;
  EXPECT_EQ(readAll(path, TGAHOST_LAYOUT_RGB8, TGAHOST_ALPHA_AUTO, 6, status, error), Pixels({10, 20, 30, 40, 50, 60}));
  EXPECT_EQ(status, TGAHOST_OK) << errorText(error);
  const std::string output = dir.file("tab.tga");
  // Null options stand for the defaults.
  ASSERT_EQ(tgahostConvert(module(), path.c_str(), output.c_str(), nullptr, &error), TGAHOST_OK) << errorText(error);
  EXPECT_EQ(readAll(output, TGAHOST_LAYOUT_RGB8, TGAHOST_ALPHA_AUTO, 6, status, error), Pixels({10, 20, 30, 40, 50, 60}));
}

// Two one-pixel files that differ only in their alpha byte go through each mode and into both
// output formats. Each output is read back with the automatic rule, as a later reader would take
// it.
TEST(TgaHostApi, ConvertTakesEveryAlphaModeAsItsDocumentationSays) {
  tgatest::ScratchDir dir;
  // (B,G,R,A) 1 2 3 128: alpha declared by the descriptor; and the same pixel with alpha 0 everywhere, which
  // the file's own rule takes as unused.
  const std::string used = dir.write("used.tga", tgatest::TgaBuilder().imageType(2).size(1, 1).depth(32)
                                                     .descriptor(0x28).withPixels({1, 2, 3, 128}).bytes());
  const std::string zero = dir.write("zero.tga", tgatest::TgaBuilder().imageType(2).size(1, 1).depth(32)
                                                     .descriptor(0x28).withPixels({1, 2, 3, 0}).bytes());
  struct Case {
    const std::string* input;
    int alpha;
    Pixels rgba;
  };
  // The modes part on the zero file: the automatic rule makes its alpha 255, keeping it leaves 0,
  // ignoring it gives 255. On the used file keeping and the automatic rule agree on 128.
  const Case cases[] = {
      {&used, TGAHOST_ALPHA_AUTO, {3, 2, 1, 128}}, {&used, TGAHOST_ALPHA_KEEP, {3, 2, 1, 128}},
      {&used, TGAHOST_ALPHA_IGNORE, {3, 2, 1, 255}}, {&zero, TGAHOST_ALPHA_AUTO, {3, 2, 1, 255}},
      {&zero, TGAHOST_ALPHA_KEEP, {3, 2, 1, 0}},     {&zero, TGAHOST_ALPHA_IGNORE, {3, 2, 1, 255}},
  };
  for (const Case& c : cases) {
    for (const char* name : {"out.png", "out.tga"}) {
      SCOPED_TRACE(*c.input + " alpha " + std::to_string(c.alpha) + " to " + name);
      const std::string output = dir.file(name);
      TgaHostConvertOptions options{};
      options.alpha = c.alpha;
      TgaHostError error{};
      ASSERT_EQ(tgahostConvert(module(), c.input->c_str(), output.c_str(), &options, &error), TGAHOST_OK)
          << errorText(error);
      int status = 0;
      // The hard case is the zero file with its alpha kept, written as TGA. The input reads as
      // opaque under the automatic rule, yet the output must read as 3, 2, 1, 0 under that same
      // rule, so it has to differ from the input in what it says about its alpha.
      EXPECT_EQ(readAll(output, TGAHOST_LAYOUT_RGBA8, TGAHOST_ALPHA_AUTO, 4, status, error), c.rgba);
      EXPECT_EQ(status, TGAHOST_OK) << errorText(error);
    }
  }
  TgaHostConvertOptions refused{};
  // A mode number the library does not know is an argument error, found before the output file is
  // made.
  refused.alpha = 3;
  TgaHostError error{};
  EXPECT_EQ(tgahostConvert(module(), used.c_str(), dir.file("never.png").c_str(), &refused, &error),
            TGAHOST_ERROR_ARGUMENT);
  EXPECT_FALSE(std::filesystem::exists(dir.file("never.png")));
}

// Covers what a reader may ask for besides the whole image as RGBA: other layouts, a band of rows,
// and an early stop from the row callback.
TEST(TgaHostApi, ReadsEveryLayoutAlphaModeAndRowRange) {
  tgatest::ScratchDir dir;
  // 32-bit, bottom-left: bottom row (B,G,R,A) 1 2 3 0, 4 5 6 128; top row 7 8 9 255, 10 11 12 64.
  const std::string path = dir.write("rgba.tga", tgatest::TgaBuilder().imageType(2).size(2, 2).depth(32)
                                                     .descriptor(8).withPixels({1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255,
                                                                                10, 11, 12, 64}).bytes());
  struct Case {
    const char* name;
    int layout;
    int alpha;
    Pixels want;
  };
  // The pixel with alpha 0 stays transparent here, as other pixels have alpha; the unused-channel
  // rule needs 0 in all of them. The stored layout keeps the file's B, G, R, A byte order but
  // still gives the top row first, so it starts with 7, 8, 9, 255 although the file starts with 1,
  // 2, 3, 0.
  const Case cases[] = {
      {"RGBA", TGAHOST_LAYOUT_RGBA8, TGAHOST_ALPHA_AUTO, {9, 8, 7, 255, 12, 11, 10, 64, 3, 2, 1, 0, 6, 5, 4, 128}},
      {"RGBA, opaque", TGAHOST_LAYOUT_RGBA8, TGAHOST_ALPHA_IGNORE,
       {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}},
      {"RGB", TGAHOST_LAYOUT_RGB8, TGAHOST_ALPHA_AUTO, {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
      {"stored", TGAHOST_LAYOUT_STORED, TGAHOST_ALPHA_AUTO, {7, 8, 9, 255, 10, 11, 12, 64, 1, 2, 3, 0, 4, 5, 6, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    TgaHostError error{};
    EXPECT_EQ(readAll(path, c.layout, c.alpha, c.want.size(), status, error), c.want);
    EXPECT_EQ(status, TGAHOST_OK) << errorText(error);
  }

  // A band of rows, counted from the top, through the row callback, of an RLE file stored bottom first.
  const std::string rle = dir.write("rle.tga", tgatest::TgaBuilder().imageType(11).size(1, 4).depth(8).withPixels(
                                                   {0x00, 40, 0x00, 30, 0x00, 20, 0x00, 10}).bytes());
  struct Seen {
    std::vector<int> rows;
    Pixels gray;
  } seen;
  // From the top the rows are 10, 20, 30, 40, so the band from row 1 with 2 rows is 20, 30.
  TgaHostReadOptions band{};
  band.layout = TGAHOST_LAYOUT_GRAY8;
  band.firstRow = 1;
  band.rowCount = 2;
  TgaHostError error{};
  ASSERT_EQ(tgahostReadRows(module(), rle.c_str(), &band,
                            [](void* user, int32_t row, const uint8_t* pixels, size_t bytes) {
                              // The callback is a C function pointer, so the lambda captures
                              // nothing and reaches its state through user. Returning 0 asks for
                              // the next row.
                              auto* s = static_cast<Seen*>(user);
                              s->rows.push_back(row);
                              s->gray.insert(s->gray.end(), pixels, pixels + bytes);
                              return 0;
                            },
                            &seen, &error),
            TGAHOST_OK)
      << errorText(error);
  // Row numbers passed to the callback count from the start of the band, not of the image.
  EXPECT_EQ(seen.rows, (std::vector<int>{0, 1}));
  EXPECT_EQ(seen.gray, (Pixels{20, 30}));

  // A callback that says stop.
  EXPECT_EQ(tgahostReadRows(module(), rle.c_str(), nullptr, [](void*, int32_t, const uint8_t*, size_t) { return 1; },
                            nullptr, &error),
            TGAHOST_ERROR_STOPPED);
}

// Reads into memory put each row in its place as the module delivers it, so
// a bottom-up RLE file needs no scratch file: the whole table reads while no
// file may grow. Each file is built by hand from one
// 2 x 3 picture, stored in each origin's order, raw and RLE; the rows read
// must be the picture's, through memory and through the row callback alike.
TEST(TgaHostApi, ReadsIntoMemoryInPlaceForEveryOriginWithoutAScratchFile) {
  // Two columns and three rows are the least that show a mirrored row, and a flipped picture with
  // a middle row that stays in place.
  constexpr int kWidth = 2;
  constexpr int kHeight = 3;
  struct Kind {
    const char* name;
    int imageType;  // raw; + 8 for RLE
    int depth;
    int alphaBits;
    // The stored bytes of pixel i (row-major from the top left).
    Pixels (*stored)(int i);
    // layout -> the read's bytes of pixel i
    Pixels (*read)(int layout, int i);
    // The layouts this kind is read in. Gray goes out as gray, gray with alpha, RGBA and stored;
    // the color kinds as RGBA, RGB and stored.
    std::vector<int> layouts;
  };
  const Kind kinds[] = {
      {"24-bit", 2, 24, 0,
       [](int i) { return Pixels{std::uint8_t(10 * i + 1), std::uint8_t(10 * i + 2), std::uint8_t(10 * i + 3)}; },
       [](int layout, int i) {
         // Every byte of the picture is different: the largest is 10 * 5 + 3 = 53. A pixel or
         // channel in the wrong place cannot go unnoticed.
         const std::uint8_t b = 10 * i + 1, g = 10 * i + 2, r = 10 * i + 3;
         if (layout == TGAHOST_LAYOUT_RGB8) return Pixels{r, g, b};
         if (layout == TGAHOST_LAYOUT_STORED) return Pixels{b, g, r};
         return Pixels{r, g, b, 255};
       },
       {TGAHOST_LAYOUT_RGBA8, TGAHOST_LAYOUT_RGB8, TGAHOST_LAYOUT_STORED}},
      {"32-bit with alpha", 2, 32, 8,
       [](int i) {
         return Pixels{std::uint8_t(10 * i + 1), std::uint8_t(10 * i + 2), std::uint8_t(10 * i + 3),
                       std::uint8_t(30 * i + 7)};
       },
       [](int layout, int i) {
         // Alpha runs from 7 to 157 and is never 0, so the rule for an unused channel stays out of
         // the way.
         const std::uint8_t b = 10 * i + 1, g = 10 * i + 2, r = 10 * i + 3, a = 30 * i + 7;
         if (layout == TGAHOST_LAYOUT_RGB8) return Pixels{r, g, b};
         if (layout == TGAHOST_LAYOUT_STORED) return Pixels{b, g, r, a};
         return Pixels{r, g, b, a};
       },
       {TGAHOST_LAYOUT_RGBA8, TGAHOST_LAYOUT_RGB8, TGAHOST_LAYOUT_STORED}},
      {"8-bit gray", 3, 8, 0, [](int i) { return Pixels{std::uint8_t(20 * i + 5)}; },
       [](int layout, int i) {
         const std::uint8_t v = 20 * i + 5;
         if (layout == TGAHOST_LAYOUT_GRAY8 || layout == TGAHOST_LAYOUT_STORED) return Pixels{v};
         if (layout == TGAHOST_LAYOUT_GRAYA8) return Pixels{v, 255};
         return Pixels{v, v, v, 255};
       },
       {TGAHOST_LAYOUT_GRAY8, TGAHOST_LAYOUT_GRAYA8, TGAHOST_LAYOUT_RGBA8, TGAHOST_LAYOUT_STORED}},
  };
  struct Origin {
    const char* name;
    bool top;
    bool right;
  };
  const Origin origins[] = {{"bottom-left", false, false}, {"top-left", true, false},
                            {"bottom-right", false, true}, {"top-right", true, true}};
  struct Range {
    int first;
    int count;  // 0: to the last row
  };
  // In order: every row by a zero count, the last two, the first alone, the last alone, and from
  // row 1 to the end. The second and the fifth name the same rows, once by a count and once by 0.
  const Range ranges[] = {{0, 0}, {1, 2}, {0, 1}, {2, 1}, {1, 0}};

  tgatest::ScratchDir dir;
#if !defined(_WIN32)
  // No file may grow while the read runs: a scratch file's first write fails
  // (EFBIG, with SIGXFSZ ignored), and so does the read that made it.
  struct NoFileGrows {
    // Holds both limits; only the soft one is changed, and the destructor puts the whole pair
    // back.
    rlimit saved{};
    void (*handler)(int) = nullptr;
    NoFileGrows() {
      // The signal has to be ignored before the limit drops: by default SIGXFSZ ends the process,
      // where a write should just return an error.
      handler = std::signal(SIGXFSZ, SIG_IGN);
      getrlimit(RLIMIT_FSIZE, &saved);
      rlimit none = saved;
      // Only the soft limit goes to 0. The hard limit stays, so raising the soft one again needs
      // no privilege.
      none.rlim_cur = 0;
      setrlimit(RLIMIT_FSIZE, &none);
    }
    // Undoes the two steps in reverse order: the limit first, then the handler, so the default
    // action is not back while writes still fail.
    ~NoFileGrows() {
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, handler);
    }
  };
#endif
  for (const Kind& kind : kinds) {
    for (const bool rle : {false, true}) {
      for (const Origin& origin : origins) {
        // Rows in the file's order; each RLE row is one raw packet of its two pixels.
        Bytes data;
        for (int s = 0; s < kHeight; ++s) {
          // s counts rows as stored, y as seen. With a bottom origin and three rows, s = 0 is y =
          // 2.
          const int y = origin.top ? s : kHeight - 1 - s;
          // The header of a raw RLE packet has its high bit clear and holds the pixel count less
          // one: 1 for two pixels.
          if (rle) data.push_back(kWidth - 1);
          for (int t = 0; t < kWidth; ++t) {
            // With a right origin the row is stored from its right end, so t = 0 is x = 1.
            const int x = origin.right ? kWidth - 1 - t : t;
            const Pixels bytes = kind.stored(y * kWidth + x);
            data.insert(data.end(), bytes.begin(), bytes.end());
          }
        }
        // For 32-bit pixels from the top right this is 8 | 0x20 | 0x10 = 0x38.
        const int descriptor = kind.alphaBits | (origin.top ? 0x20 : 0) | (origin.right ? 0x10 : 0);
        const std::string path = dir.write("in-place.tga", tgatest::TgaBuilder().imageType(kind.imageType + (rle ? 8 : 0))
                                                              .size(kWidth, kHeight).depth(kind.depth)
                                                              .descriptor(descriptor).withPixels(data).bytes());
        for (const int layout : kind.layouts) {
          for (const Range& range : ranges) {
            // Turns a zero count into the real one for the expectations: from row 1 of 3 it is 2.
            // The library gets the 0 itself.
            const int count = range.count > 0 ? range.count : kHeight - range.first;
            SCOPED_TRACE(std::string(kind.name) + (rle ? " RLE, " : " raw, ") + origin.name + ", layout " +
                         std::to_string(layout) + ", rows " + std::to_string(range.first) + ":" +
                         std::to_string(range.count));
            Pixels want;
            for (int y = range.first; y < range.first + count; ++y) {
              for (int x = 0; x < kWidth; ++x) {
                const Pixels p = kind.read(layout, y * kWidth + x);
                want.insert(want.end(), p.begin(), p.end());
              }
            }
            // Taken from the expected bytes, so it fits each layout: two RGBA pixels make 8, two
            // gray ones 2.
            const std::size_t rowBytes = want.size() / static_cast<std::size_t>(count);
            TgaHostReadOptions options{};
            options.layout = layout;
            options.firstRow = range.first;
            options.rowCount = range.count;
            TgaHostError error{};
            // Three spare bytes a row, which the read must leave alone.
            const std::size_t stride = rowBytes + 3;
            Pixels memory(stride * static_cast<std::size_t>(count), 0xEE);
            {
#if !defined(_WIN32)
              // The limit holds only inside this block. The input was written before it, and the
              // row callback further down may need a scratch file. The destructor also runs when
              // the assertion leaves the test early.
              const NoFileGrows noScratch;
#endif
              ASSERT_EQ(tgahostReadImage(module(), path.c_str(), &options, memory.data(), stride, &error), TGAHOST_OK)
                  << errorText(error);
            }
            Pixels rows;
            // Splits each stride into the row's bytes, gathered for the comparison, and the three
            // spare ones, which must still be 0xEE.
            for (int r = 0; r < count; ++r) {
              const auto start = memory.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r) * stride);
              rows.insert(rows.end(), start, start + static_cast<std::ptrdiff_t>(rowBytes));
              EXPECT_EQ(Pixels(start + static_cast<std::ptrdiff_t>(rowBytes), start + static_cast<std::ptrdiff_t>(stride)),
                        Pixels(3, 0xEE)) << "row " << r << " spilled past its bytes";
            }
            EXPECT_EQ(rows, want);
            // Through the row callback, whose bottom-up RLE rows do go through a scratch file.
            Pixels called;
            ASSERT_EQ(tgahostReadRows(module(), path.c_str(), &options,
                                      [](void* user, int32_t, const uint8_t* pixels, size_t bytes) {
                                        auto* out = static_cast<Pixels*>(user);
                                        out->insert(out->end(), pixels, pixels + bytes);
                                        return 0;
                                      },
                                      &called, &error),
                      TGAHOST_OK)
                << errorText(error);
            EXPECT_EQ(called, want);
          }
        }
      }
    }
  }
}

// PNG files go through the same calls as TGA files. The description keeps the file's own color
// type and bit depth, while the read gives 8 bits a channel.
TEST(TgaHostApi, DescribesAndReadsPng) {
  tgatest::ScratchDir dir;
  struct Case {
    const char* name;
    tooltest::PngFixture png;
    int channels;
    int hasAlpha;
    Pixels rgba;
  };
  std::vector<Case> cases;
  {
    tooltest::PngFixture gray;
    // PNG color types: 0 is gray, 3 palette, 6 RGBA.
    gray.colorType = 0;
    gray.width = 2;
    gray.height = 2;
    gray.rows = {0, 10, 200, 255};
    cases.push_back({"gray", gray, 1, 0, {0, 0, 0, 255, 10, 10, 10, 255, 200, 200, 200, 255, 255, 255, 255, 255}});
  }
  {
    // A palette with tRNS: entry 1 half transparent.
    tooltest::PngFixture mapped;
    mapped.colorType = 3;
    mapped.width = 2;
    mapped.height = 1;
    // Index 1 comes first, so the first pixel out is the second palette entry with its alpha of
    // 128, and the opaque first entry follows.
    mapped.rows = {1, 0};
    mapped.palette = {{10, 20, 30, 255}, {40, 50, 60, 255}};
    mapped.transparency = {255, 128};
    cases.push_back({"palette + tRNS", mapped, 4, 1, {40, 50, 60, 128, 10, 20, 30, 255}});
  }
  {
    // 16-bit RGBA, big-endian samples; 0x8080 is 128 at 8 bits.
    tooltest::PngFixture deep;
    deep.colorType = 6;
    deep.bitDepth = 16;
    deep.width = 1;
    deep.height = 1;
    // Each sample is two bytes: 0xFFFF gives 255, 0x8080 gives 128 and 0x0000 gives 0.
    deep.rows = {0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00, 0x80, 0x80};
    cases.push_back({"RGBA, 16 bits", deep, 4, 1, {255, 128, 0, 128}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("image.png");
    tooltest::writePng(path, c.png);
    TgaHostInfo info{};
    TgaHostError error{};
    ASSERT_EQ(tgahostDescribe(module(), path.c_str(), &info, &error), TGAHOST_OK) << errorText(error);
    EXPECT_EQ(info.format, TGAHOST_FORMAT_PNG);
    EXPECT_EQ(info.width, c.png.width);
    EXPECT_EQ(info.height, c.png.height);
    // Says 16 for the deep file, although the read below delivers 8-bit samples.
    EXPECT_EQ(info.bitDepth, c.png.bitDepth);
    EXPECT_EQ(info.pngColorType, c.png.colorType);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.hasAlpha, c.hasAlpha);
    int status = 0;
    EXPECT_EQ(readAll(path, TGAHOST_LAYOUT_RGBA8, TGAHOST_ALPHA_AUTO, c.rgba.size(), status, error), c.rgba);
    EXPECT_EQ(status, TGAHOST_OK) << errorText(error);
  }
}

// Compares the gray layout with Pillow's conversion to mode L on 16 colors. Nothing is left to
// check without Pillow, so this test skips at once.
TEST(TgaHostApi, GrayOfColorPixelsIsPillowsLuma) {
  const std::string pillow = interop::unavailableReason(interop::Oracle::Pillow);
  if (!pillow.empty()) GTEST_SKIP() << pillow;
  tgatest::ScratchDir dir;
  Bytes stored;
  for (int i = 0; i < 16; ++i) {
    // The three ramps stay within a byte: i * 17 ends at 255, 255 - i * 13 at 60, and the third is
    // cut by the remainder. They are stored in B, G, R order.
    for (const int v : {i * 17, 255 - i * 13, (i * 71) % 256}) stored.push_back(static_cast<std::uint8_t>(v));
  }
  const std::string path = dir.write("color.tga",
                                     tgatest::TgaBuilder().imageType(2).size(16, 1).depth(24).topDown().withPixels(stored).bytes());
  int status = 0;
  TgaHostError error{};
  const Pixels gray = readAll(path, TGAHOST_LAYOUT_GRAY8, TGAHOST_ALPHA_AUTO, 16, status, error);
  ASSERT_EQ(status, TGAHOST_OK) << errorText(error);
  std::string output;
  const std::string script = "from PIL import Image; import sys; "
                             "print(' '.join(str(v) for v in Image.open(sys.argv[1]).convert('L').getdata()))";
  // Debian's interpreter first, as the oracle kit does: a python3 earlier on PATH may lack Pillow.
  int ran = -1;
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    ran = interop::runCommand(std::string(python) + " -c " + interop::shellQuote(script) + " " + interop::shellQuote(path),
                              output);
    // The first interpreter that runs the script to the end decides; if none does, the output of
    // the last one is shown by the assertion.
    if (ran == 0) break;
  }
  ASSERT_EQ(ran, 0) << output;
  std::string ours;
  for (std::size_t i = 0; i < gray.size(); ++i) {
    if (i > 0) ours += ' ';
    ours += std::to_string(gray[i]);
  }
  // Python's print ends the line with a line feed, which is added to our list before the two are
  // compared.
  EXPECT_EQ(ours + "\n", output);
}

// Pins the formula without Pillow, above all where rounding decides.
TEST(TgaHostApi, GrayIsTheDocumentedWeightedSumRoundedHalfUp) {
  // (299 R + 587 G + 114 B) / 1000 by hand; the first five sit on a half (x.5 rounds up).
  struct Case {
    std::uint8_t r, g, b, gray;
  };
  // Traced for the first: 299 * 255 + 587 * 195 + 114 * 235 = 76245 + 114465 + 26790 = 217500,
  // which is 217.5 and becomes 218. Blue 250 alone gives 28.5 and becomes 29. Equal channels give
  // themselves, as the weights add up to 1000.
  const Case cases[] = {{255, 195, 235, 218}, {0, 0, 250, 29}, {5, 5, 255, 34}, {10, 0, 215, 28}, {15, 5, 220, 33},
                        {0, 0, 0, 0},         {255, 255, 255, 255}, {255, 0, 0, 76}, {0, 255, 0, 150}, {0, 0, 255, 29},
                        {77, 77, 77, 77}};
  const int width = static_cast<int>(std::size(cases));
  Bytes stored;
  // Stored as B, G, R, A. An alpha of 200 on each pixel shows that gray is taken from the color
  // alone, not weighted by alpha.
  for (const Case& c : cases) stored.insert(stored.end(), {c.b, c.g, c.r, 200});
  tgatest::ScratchDir dir;
  const std::string path = dir.write(
      "color.tga", tgatest::TgaBuilder().imageType(2).size(width, 1).depth(32).descriptor(0x28).withPixels(stored).bytes());
  int status = 0;
  TgaHostError error{};
  const Pixels gray = readAll(path, TGAHOST_LAYOUT_GRAY8, TGAHOST_ALPHA_AUTO, static_cast<std::size_t>(width), status, error);
  ASSERT_EQ(status, TGAHOST_OK) << errorText(error);
  // Gray with alpha has two bytes a pixel: the same gray at the even places and the file's alpha,
  // 200, at the odd ones.
  const Pixels grayAlpha =
      readAll(path, TGAHOST_LAYOUT_GRAYA8, TGAHOST_ALPHA_AUTO, static_cast<std::size_t>(width) * 2, status, error);
  ASSERT_EQ(status, TGAHOST_OK) << errorText(error);
  for (int i = 0; i < width; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b));
    EXPECT_EQ(gray[static_cast<std::size_t>(i)], c.gray);
    EXPECT_EQ(grayAlpha[static_cast<std::size_t>(i) * 2], c.gray);
    EXPECT_EQ(grayAlpha[static_cast<std::size_t>(i) * 2 + 1], 200);
  }
}

TEST(TgaHostApi, SavesRgbaAsRleThatPillowReadsBack) {
  tgatest::ScratchDir dir;
  const int width = 7;
  const int height = 3;
  Pixels rgba;
  for (int i = 0; i < width * height; ++i) {
    // Runs of equal pixels and changing ones, with alpha.
    const auto v = static_cast<std::uint8_t>(i < 5 ? 40 : i * 11);
    // The values stay within a byte: the last i is 20, and 20 * 11 is 220. Alpha is 255 or 100,
    // never 0, so a read by the automatic rule keeps it.
    rgba.insert(rgba.end(), {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v / 2),
                             static_cast<std::uint8_t>(i % 2 == 0 ? 255 : 100)});
  }
  TgaHostImage image{};
  image.width = width;
  image.height = height;
  image.layout = TGAHOST_LAYOUT_RGBA8;
  image.pixels = rgba.data();
  image.stride = width * 4;
  TgaHostSaveOptions options{};
  options.rle = 1;
  const std::string path = dir.file("saved.tga");
  TgaHostError error{};
  ASSERT_EQ(tgahostSave(module(), path.c_str(), &image, &options, &error), TGAHOST_OK) << errorText(error);
  TgaHostInfo info{};
  ASSERT_EQ(tgahostDescribe(module(), path.c_str(), &info, &error), TGAHOST_OK) << errorText(error);
  EXPECT_EQ(info.compressed, 1);
  // No depth was asked for: RGBA input is written with 32 bits.
  EXPECT_EQ(info.bitsPerPixel, 32);
  EXPECT_EQ(info.kind, TGAHOST_KIND_TRUE_COLOR);
  int status = 0;
  EXPECT_EQ(readAll(path, TGAHOST_LAYOUT_RGBA8, TGAHOST_ALPHA_AUTO, rgba.size(), status, error), rgba);
  // Nothing but the output is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

  // This comes after the count of files in the folder, since the decoder is handed the same
  // folder.
  const std::string pillow = interop::unavailableReason(interop::Oracle::Pillow);
  if (!pillow.empty()) GTEST_SKIP() << pillow;
  const std::vector<interop::Decoded> decoded =
      interop::decodeAll(interop::Oracle::Pillow, {path}, tgatest::utf8(dir.path()));
  ASSERT_EQ(decoded.size(), 1u);
  ASSERT_TRUE(decoded[0].ok) << decoded[0].error;
  EXPECT_EQ(decoded[0].image.width, width);
  EXPECT_EQ(decoded[0].image.pixels, rgba);
}

// The other two ways to hand over an image: rows asked for one at a time, and indices with a
// palette.
TEST(TgaHostApi, SavesFromFetchedRowsAndPalettes) {
  tgatest::ScratchDir dir;
  // Gray rows fetched on demand, at 8 bits; an indexed image at 24.
  TgaHostImage gray{};
  gray.width = 3;
  gray.height = 2;
  gray.layout = TGAHOST_LAYOUT_GRAY8;
  // Takes the place of pixels and stride. Row 0 is the top: row 1 gives 100, 110, 120 and comes
  // back as the second row, although the library chooses when to ask for it. bytes is the row's
  // length, 3 here.
  gray.fetchRow = [](void*, int32_t row, uint8_t* pixels, size_t bytes) {
    for (std::size_t x = 0; x < bytes; ++x) pixels[x] = static_cast<uint8_t>(row * 100 + x * 10);
    return 0;
  };
  const std::string grayPath = dir.file("gray.tga");
  TgaHostError error{};
  ASSERT_EQ(tgahostSave(module(), grayPath.c_str(), &gray, nullptr, &error), TGAHOST_OK) << errorText(error);
  int status = 0;
  EXPECT_EQ(readAll(grayPath, TGAHOST_LAYOUT_GRAY8, TGAHOST_ALPHA_AUTO, 6, status, error), (Pixels{0, 10, 20, 100, 110, 120}));

  // Palette entries are R, G, B, A: entry 0 is red, entry 1 blue. Each row of indices is 1, 0, so
  // it reads blue, then red.
  const uint8_t palette[2][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}};
  const Pixels indices = {1, 0, 1, 0};
  TgaHostImage indexed{};
  indexed.width = 2;
  indexed.height = 2;
  indexed.layout = TGAHOST_LAYOUT_INDEX8;
  indexed.pixels = indices.data();
  indexed.stride = 2;
  indexed.paletteCount = 2;
  indexed.palette = palette;
  TgaHostSaveOptions options{};
  // At 24 bits the file holds colors, so the library has to look each index up in the palette
  // while it saves.
  options.depth = 24;
  const std::string indexedPath = dir.file("indexed.tga");
  ASSERT_EQ(tgahostSave(module(), indexedPath.c_str(), &indexed, &options, &error), TGAHOST_OK) << errorText(error);
  EXPECT_EQ(readAll(indexedPath, TGAHOST_LAYOUT_RGB8, TGAHOST_ALPHA_AUTO, 12, status, error),
            (Pixels{0, 0, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0}));
}

// Reads the same image through a function with C linkage, which gets the module's path and not a
// handle. The 2 x 2 RGBA image needs 16 bytes.
TEST(TgaHostApi, ReadsFromC) {
  tgatest::ScratchDir dir;
  const std::string path = dir.write("c.tga", kindCases()[0].file.bytes());
  unsigned char pixels[16] = {};
  ASSERT_EQ(tgahostCReadsRgba(TGA_MODULE_PATH, path.c_str(), pixels, 2, 2), TGAHOST_OK);
  EXPECT_EQ(Pixels(pixels, pixels + 16), kindCases()[0].rgba);
}

// Goes through what can fail on reading, opening a module and saving. A message starts with the
// path, then the reason, and the status is the same in the return value and in the error record.
// Refused saves must leave existing files as they were.
TEST(TgaHostApi, FailuresSayWhyAndNameTheFile) {
  tgatest::ScratchDir dir;
  struct Case {
    const char* name;
    std::string path;
    int status;
    std::string why;
    int notRecognized;  // bytes the module takes for no TGA file at all
  };
  const std::string missing = dir.file("missing.tga");
  // Three bytes cannot hold the 18-byte header, so this is no TGA file at all, unlike the next
  // one, whose header is whole.
  const std::string notTga = dir.write("short.tga", {1, 2, 3});
  // Declares 4 x 4 pixels of 3 bytes, which is 48, but holds one pixel.
  Bytes cut = tgatest::TgaBuilder().imageType(2).size(4, 4).depth(24).withPixels({1, 2, 3}).bytes();
  const std::string damaged = dir.write("cut.tga", cut);
  // One pixel short of its 2 x 1.
  const std::string netpbm = dir.write("image.pgm", {'P', '5', '\n', '2', ' ', '1', '\n', '2', '5', '5', '\n', 0});
  // A TGA file of a kind the module declines: unsupported, but recognised.
  const std::string depth15 =
      dir.write("depth15.tga", tgatest::TgaBuilder().imageType(2).size(1, 1).depth(15).withPixels({0, 0}).bytes());
  const Case cases[] = {
      {"missing", missing, TGAHOST_ERROR_NOT_FOUND, "cannot open (no such file)", 0},
      {"not a TGA", notTga, TGAHOST_ERROR_UNSUPPORTED, "not a TGA file the module reads", 1},
      {"15-bit pixels", depth15, TGAHOST_ERROR_UNSUPPORTED, "15-bit pixels, which the module does not read", 0},
      {"cut short", damaged, TGAHOST_ERROR_DAMAGED, "file ends early", 0},
      {"netpbm cut short", netpbm, TGAHOST_ERROR_DAMAGED, "file ends early", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TgaHostError error{};
    // Room for the largest case: 4 rows of 4 RGBA pixels, 16 bytes a row.
    Pixels pixels(64);
    // The pixels, since a header alone may pass.
    EXPECT_EQ(tgahostReadImage(module(), c.path.c_str(), nullptr, pixels.data(), 16, &error), c.status);
    EXPECT_EQ(error.status, c.status);
    const std::string message = error.message;
    // rfind from position 0 finds the text only at the very start, so this tests for a prefix.
    EXPECT_EQ(message.rfind(c.path + ": ", 0), 0u) << message;
    // The length of the path at the head of the message, by which a host can split off the name
    // even when the path itself holds a colon.
    EXPECT_EQ(static_cast<std::size_t>(error.fileBytes), c.path.size());
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
    EXPECT_EQ(error.notRecognized, c.notRecognized);
    // The description says the same (a file cut short in its pixels describes).
    TgaHostInfo info{};
    TgaHostError described{};
    // A file cut in its pixels still describes, because its header is whole; the other cases fail
    // with the same status as the read.
    EXPECT_EQ(tgahostDescribe(module(), c.path.c_str(), &info, &described), c.why == "file ends early" ? TGAHOST_OK : c.status);
    EXPECT_EQ(described.notRecognized, c.notRecognized);
  }

  TgaHostError error{};
  TgaHostModule* none = nullptr;
  EXPECT_EQ(tgahostOpenModule(missing.c_str(), &none, &error), TGAHOST_ERROR_MODULE);
  // A failed open leaves the caller's handle null.
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(std::string(error.message).rfind(missing + ": ", 0), 0u) << error.message;

  // Refused before anything is written: no clobbering, an unknown extension, a bad depth.
  const std::string existing = dir.write("existing.tga", {42});
  const uint8_t pixel[4] = {1, 2, 3, 4};
  TgaHostImage image{};
  image.width = 1;
  image.height = 1;
  image.layout = TGAHOST_LAYOUT_RGBA8;
  image.pixels = pixel;
  image.stride = 4;
  TgaHostSaveOptions options{};
  options.noClobber = 1;
  EXPECT_EQ(tgahostSave(module(), existing.c_str(), &image, &options, &error), TGAHOST_ERROR_EXISTS);
  // The one byte the file had is still there.
  EXPECT_EQ(tgatest::readFile(existing), Bytes{42});
  EXPECT_EQ(tgahostSave(module(), dir.file("image.xyz").c_str(), &image, nullptr, &error), TGAHOST_ERROR_UNSUPPORTED);
  // Starts from zeroed options again, so the no-clobber choice does not carry over to the depth
  // case.
  options = TgaHostSaveOptions{};
  options.depth = 12;
  EXPECT_EQ(tgahostSave(module(), dir.file("deep.tga").c_str(), &image, &options, &error), TGAHOST_ERROR_ARGUMENT);
  EXPECT_EQ(tgahostSave(module(), dir.file("none").c_str(), nullptr, nullptr, &error), TGAHOST_ERROR_ARGUMENT);

#if defined(__linux__)
  // The system refuses: sysfs takes no new files, even from root.
  EXPECT_EQ(tgahostSave(module(), "/sys/tgahost-test.tga", &image, nullptr, &error), TGAHOST_ERROR_PERMISSION)
      << error.message;
  // Holds the system's own error number beside the library's status.
  EXPECT_NE(error.systemError, 0);
#endif
#if !defined(_WIN32)
  // Root reads files whatever their mode, so the refusal can be seen only as another user.
  if (geteuid() != 0) {
    const std::string locked = dir.write("locked.tga", kindCases()[0].file.bytes());
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    TgaHostInfo info{};
    EXPECT_EQ(tgahostDescribe(module(), locked.c_str(), &info, &error), TGAHOST_ERROR_PERMISSION) << error.message;
    EXPECT_NE(std::string(error.message).find("permission denied"), std::string::npos) << error.message;
  }
#endif
}

// Checks the JSON description: its fields, its single line, the effect of the options, and that a
// failure is described as JSON too.
TEST(TgaHostApi, DescribesTheWayTgatoolInfoDoes) {
  tgatest::ScratchDir dir;
  const std::string path = dir.write("j.tga", kindCases()[1].file.bytes());
  char* json = nullptr;
  TgaHostError error{};
  ASSERT_EQ(tgahostDescribeJson(module(), path.c_str(), &json, &error), TGAHOST_OK) << errorText(error);
  // Copied into a string first, so the library's buffer can be freed before any check uses the
  // text.
  const std::string text = json;
  tgahostFree(json);
  EXPECT_EQ(text.rfind("{\"file\":", 0), 0u) << text;
  EXPECT_NE(text.find("\"kind\":\"true-color\""), std::string::npos) << text;
  // The header does not tell whether alpha is used. Until the pixels are scanned the answer is
  // "unknown"; the scan below finds the alphas 40, 128 and 255 and says true.
  EXPECT_NE(text.find("\"alphaUsed\":\"unknown\""), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);

  TgaHostDescribeOptions options{};
  options.scanAlpha = 1;
  // Shown in the JSON in place of the path.
  options.name = "shown.tga";
  ASSERT_EQ(tgahostDescribeText(module(), path.c_str(), &options, &json, &error), TGAHOST_OK) << errorText(error);
  const std::string scanned = json;
  tgahostFree(json);
  EXPECT_EQ(scanned.rfind("{\"file\":\"shown.tga\"", 0), 0u) << scanned;
  EXPECT_NE(scanned.find("\"alphaUsed\":true"), std::string::npos) << scanned;

  const std::string missing = dir.file("gone.tga");
  // The call fails but still hands over a text, which the caller has to free as after a success.
  EXPECT_EQ(tgahostDescribeJson(module(), missing.c_str(), &json, &error), TGAHOST_ERROR_NOT_FOUND);
  ASSERT_NE(json, nullptr);
  const std::string failure = json;
  tgahostFree(json);
  EXPECT_NE(failure.find("\"error\":\"cannot open (no such file)\""), std::string::npos) << failure;
  // The module's own result number is passed on beside the library's words.
  EXPECT_NE(failure.find("\"result\":" + std::to_string(ResultOpenFailed)), std::string::npos) << failure;
}

// Four threads each write, read, save and read again five times, with a null module argument and
// so without the handle the other tests pass.
TEST(TgaHostApi, ThreadsWorkOnDifferentFilesAtOnce) {
  tgatest::ScratchDir dir;
  const std::vector<KindCase> cases = kindCases();
  constexpr int kThreads = 4;
  // The threads only count failures; the one expectation is made after the join, on the main
  // thread.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        // Each thread starts one case further on, so in any round the four work on different
        // kinds. Together they take the cases from index 0 to 3 + 4 = 7.
        const KindCase& c = cases[static_cast<std::size_t>(t + round) % cases.size()];
        // The thread number in both names keeps any two threads off the same file.
        const std::string in = dir.write("in" + std::to_string(t) + ".tga", c.file.bytes());
        const std::string out = dir.file("out" + std::to_string(t) + ".tga");
        TgaHostError error{};
        Pixels rgba(c.rgba.size());
        TgaHostImage image{};
        image.width = c.width;
        image.height = c.height;
        image.layout = TGAHOST_LAYOUT_RGBA8;
        image.pixels = rgba.data();
        image.stride = static_cast<std::size_t>(c.width) * 4;
        TgaHostSaveOptions options{};
        // 32 bits, so that the alpha of the cases that have it survives the round trip.
        options.depth = 32;
        Pixels back(c.rgba.size());
        // The chain stops at the first step that fails, so a round adds at most one to the count
        // and never compares pixels of a failed read.
        if (tgahostReadImage(nullptr, in.c_str(), nullptr, rgba.data(), image.stride, &error) != TGAHOST_OK ||
            rgba != c.rgba || tgahostSave(nullptr, out.c_str(), &image, &options, &error) != TGAHOST_OK ||
            tgahostReadImage(nullptr, out.c_str(), nullptr, back.data(), image.stride, &error) != TGAHOST_OK ||
            back != c.rgba) {
          ++failures;
        }
      }
    });
  }
  // Must come before the count is read and before the folder and the cases, which the threads hold
  // by reference, go out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace

namespace {

// 128 pixels a row, 24 bits, top-down RLE, declaring 1000 rows but holding
// the first 300: one run a row, of blue-green-red (y, 2y, 3y).
Bytes shortRleFile() {
  Bytes packets;
  for (int y = 0; y < 300; ++y) {
    // 0xFF is a run of 0x7F + 1 = 128 pixels, one whole row. The colors wrap at 256: row 200 holds
    // 200, 144, 88.
    packets.insert(packets.end(), {0xFF, static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(2 * y),
                                   static_cast<std::uint8_t>(3 * y)});
  }
  return tgatest::TgaBuilder().imageType(10).size(128, 1000).depth(24).topDown().withPixels(packets).bytes();
}

// The rows a read of that file should give, in R, G, B order and with the same wrap. Only rows
// below 300 are in the file.
Pixels rgbRowsOfShortFile(int first, int count) {
  Pixels rgb;
  for (int y = first; y < first + count; ++y) {
    for (int x = 0; x < 128; ++x) {
      rgb.insert(rgb.end(), {static_cast<std::uint8_t>(3 * y), static_cast<std::uint8_t>(2 * y),
                             static_cast<std::uint8_t>(y)});
    }
  }
  return rgb;
}

// Ignores the row number and appends, so the comparison holds only if the rows come in order from
// the top.
int appendRow(void* user, int32_t, const uint8_t* pixels, size_t bytes) {
  auto* rows = static_cast<Pixels*>(user);
  rows->insert(rows->end(), pixels, pixels + bytes);
  return 0;
}

}  // namespace

// A band of a file cut short reads into memory exactly when it reads row by
// row: the rows up to the band's end are in the file; a band past them fails
// both ways as damaged.
TEST(TgaHostApi, ABandReadsIntoMemoryWhereverItReadsRowByRow) {
  tgatest::ScratchDir dir;
  const std::string path = dir.write("short.tga", shortRleFile());
  struct Case {
    int first, count;
    int status;
  };
  // The first band ends at row 253, well inside the file. The second ends exactly with the last
  // row held. The third asks for rows 290 to 309, of which 300 and on are not there.
  const Case cases[] = {{127, 127, TGAHOST_OK}, {0, 300, TGAHOST_OK}, {290, 20, TGAHOST_ERROR_DAMAGED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
    TgaHostReadOptions options{};
    options.layout = TGAHOST_LAYOUT_RGB8;
    options.firstRow = c.first;
    options.rowCount = c.count;
    TgaHostError error{};
    Pixels byRows;
    EXPECT_EQ(tgahostReadRows(module(), path.c_str(), &options, &appendRow, &byRows, &error), c.status)
        << errorText(error);
    Pixels inMemory(static_cast<std::size_t>(c.count) * 128 * 3, 0xEE);
    EXPECT_EQ(tgahostReadImage(module(), path.c_str(), &options, inMemory.data(), 128 * 3, &error), c.status)
        << errorText(error);
    // What a failed band leaves in memory or has already delivered is not checked, only that both
    // ways fail alike.
    if (c.status != TGAHOST_OK) continue;
    // A plain comparison, so a mismatch does not print both buffers, up to 115200 bytes each.
    EXPECT_TRUE(byRows == rgbRowsOfShortFile(c.first, c.count));
    EXPECT_TRUE(inMemory == rgbRowsOfShortFile(c.first, c.count));
  }
}

// tgahostConvert writes the fields it is given in place of the input's, into
// a TGA extension area (read here byte by byte) and PNG text.
TEST(TgaHostApi, ConvertWritesTheMetadataItIsGiven) {
  tgatest::ScratchDir dir;
  const std::string input = dir.write("in.tga", kindCases()[0].file.bytes());
  // Zeroed, so the fields not set below are empty text. The options hold only a pointer to it, so
  // it has to live until the conversion returns.
  TgaHostMetadata given{};
  std::strcpy(given.author, "Given Author");
  std::strcpy(given.jobName, "job 9");
#if defined(_WIN32)
  // The system's PNG encoder there writes no text chunks.
  const char* const names[] = {"out.tga"};
#else
  const char* const names[] = {"out.tga", "out.png"};
#endif
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string output = dir.file(name);
    TgaHostConvertOptions options{};
    options.save.metadata = &given;
    TgaHostError error{};
    ASSERT_EQ(tgahostConvert(module(), input.c_str(), output.c_str(), &options, &error), TGAHOST_OK)
        << errorText(error);
    if (std::string(name) == "out.tga") {
      const Bytes file = tgatest::readFile(output);
      // The 26-byte footer and the 495-byte extension area must both fit, or the offsets below
      // would run outside the file.
      ASSERT_GT(file.size(), 26u + 495u);
      const std::size_t footer = file.size() - 26;
      // The footer's first four bytes are the area's offset, low byte first. The top byte is
      // widened before its shift, which could otherwise reach the sign bit of an int.
      const std::size_t area = file[footer] | file[footer + 1] << 8 | file[footer + 2] << 16 |
                               static_cast<std::size_t>(file[footer + 3]) << 24;
      ASSERT_LT(area + 495, file.size());
      // The author follows the area's two size bytes. The job name at 379 comes after the author
      // (41 bytes), four comment lines (324) and the time stamp (12): 2 + 41 + 324 + 12.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[area + 2])), "Given Author");
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[area + 379])), "job 9");
    } else {
      // A tEXt chunk: its keyword, a NUL, the text.
      const Bytes file = tgatest::readFile(output);
      const std::string bytes(file.begin(), file.end());
      EXPECT_NE(bytes.find(std::string("tEXtAuthor") + '\0' + "Given Author"), std::string::npos);
    }
  }
}

#if defined(__linux__)
// ThreadSanitizer's calloc writes every byte it hands out, and their shadow.
#if defined(__SANITIZE_THREAD__)
#define TGA_CALLOC_TOUCHES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The feature test has an #if to itself: a preprocessor without __has_feature could not parse the
// call, even behind a failed defined() on the same line.
#define TGA_CALLOC_TOUCHES 1
#endif
#endif

namespace {

// The process's resident memory from the VmRSS line of /proc, in KiB; -1 when the file cannot be
// opened or has no such line.
long long residentKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // Skips the six characters of the label; atoll passes over the blanks and stops at the unit.
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atoll(line + 6);
  }
  std::fclose(status);
  return kib;
}

struct FirstFetch {
  int calls = 0;
  long long residentKiB = -1;
};

// Measures at the moment the save asks for its first row: its buffers exist by then, but no
// caller's pixels do. The non-zero answer stops the save, so no row is ever filled in.
int recordFirstFetch(void* user, int32_t, uint8_t*, size_t) {
  auto* seen = static_cast<FirstFetch*>(user);
  if (seen->calls++ == 0) seen->residentKiB = residentKiB();
  return 1;  // stop there
}

}  // namespace

// A size the output format cannot hold is refused before any row buffer is
// made, and a wide PNG save touches no row's worth of memory before the
// caller's first row comes.
TEST(TgaHostApi, SavesRefuseSizesTheFormatCannotHoldAndTouchNoRowBeforeItComes) {
  tgatest::ScratchDir dir;
  FirstFetch seen;
  TgaHostImage image{};
  image.layout = TGAHOST_LAYOUT_RGBA8;
  image.fetchRow = &recordFirstFetch;
  image.fetchUser = &seen;
  // The largest 32-bit int, far over the 65535 that the header's 16-bit size fields can hold.
  image.width = 0x7FFFFFFF;
  image.height = 1;
  TgaHostError error{};
  EXPECT_EQ(tgahostSave(module(), dir.file("wide.tga").c_str(), &image, nullptr, &error), TGAHOST_ERROR_ARGUMENT);
  EXPECT_NE(std::string(error.message).find("at most 65535 x 65535"), std::string::npos) << error.message;
  // The refusal came before any row was asked for.
  EXPECT_EQ(seen.calls, 0);

  if (tooltest::underValgrind()) GTEST_SKIP() << "under valgrind, calloc itself touches every byte";
#if defined(TGA_CALLOC_TOUCHES)
  GTEST_SKIP() << "under ThreadSanitizer, calloc itself touches every byte";
#endif
  image.width = 100 * 1000 * 1000;  // 400 MB a row
  const long long before = residentKiB();
  // The callback stops the save, so it cannot succeed; what counts is the memory noted on the way.
  EXPECT_NE(tgahostSave(module(), dir.file("wide.png").c_str(), &image, nullptr, &error), TGAHOST_OK);
  ASSERT_EQ(seen.calls, 1) << error.message;
  // The limit is 64 MiB against a row of 400 MB. Fresh zeroed memory of that size becomes resident
  // only as it is touched, so a buffer that was filled or copied beforehand would go well over.
  EXPECT_LT(seen.residentKiB - before, 64 * 1024) << "KiB resident before the first row was fetched";
  // The stopped save leaves neither an output nor a temporary file behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
#endif

namespace {

// A 1 x 1 24-bit file whose extension area holds `author` (40 bytes at most)
// and the four comment lines as given, byte for byte.
Bytes fileWithText(const Bytes& author, const std::vector<Bytes>& lines) {
  Bytes file = tgatest::TgaBuilder().imageType(2).size(1, 1).depth(24).withPixels({1, 2, 3}).bytes();
  const std::size_t areaAt = file.size();
  // Zeros leave each field that is not set as empty text or as 0.
  Bytes area(495, 0);
  // The area starts with its own size, low byte first: 495 is 0x01EF, so 0xEF, then 0x01.
  area[0] = 495 & 0xFF;
  area[1] = 495 >> 8;
  std::copy(author.begin(), author.end(), area.begin() + 2);
  // The comment lines are 81 bytes each and start at 43, 124, 205 and 286. Nothing cuts a longer
  // line here, so it would run into the next one.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::copy(lines[i].begin(), lines[i].end(), area.begin() + 43 + static_cast<std::ptrdiff_t>(81 * i));
  }
  file.insert(file.end(), area.begin(), area.end());
  // The footer starts with the area's offset, low byte first; the four zeros after it say there is
  // no developer directory.
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(areaAt >> (8 * i)));
  file.insert(file.end(), 4, 0);
  const char signature[] = "TRUEVISION-XFILE.";
  // sizeof counts the closing NUL, which belongs to the 18-byte signature. With the two offsets
  // the footer has 4 + 4 + 18 = 26 bytes.
  file.insert(file.end(), signature, signature + sizeof signature);
  return file;
}

// The extension area of a file tgatool wrote, by its footer.
Bytes areaOf(const Bytes& file) {
  // Takes for granted that the file ends in a footer whose offset is set; it is meant for outputs
  // saved with metadata.
  const std::size_t footer = file.size() - 26;
  const std::size_t at = file[footer] | file[footer + 1] << 8 | file[footer + 2] << 16 |
                         static_cast<std::size_t>(file[footer + 3]) << 24;
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + 495));
}

// Repeats a whole string, as a character such as 0xC3 0xA9 has two bytes and the fill constructor
// of std::string repeats only one.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

// Latin-1 text is whole in the record (40 bytes of 0xE9 are 40 characters,
// 80 bytes of UTF-8), and comes back byte for byte through TGA -> TGA, the
// comment lines as the file held them, a line feed inside one included.
TEST(TgaHostApi, LatinOneTextIsKeptWholeAndCommentLinesAsTheFileHeldThem) {
  tgatest::ScratchDir dir;
  // Fills all 40 text bytes and leaves just the closing NUL of the 41-byte field.
  const Bytes author(40, 0xE9);
  const std::vector<Bytes> lines = {{'o', 'n', 'e', '\n', 't', 'w', 'o'}, {'t', 'h', 'r', 'e', 'e'}, {}, {'f', 'o', 'u', 'r'}};
  const std::string input = dir.write("latin.tga", fileWithText(author, lines));
  TgaHostInfo info{};
  TgaHostError error{};
  ASSERT_EQ(tgahostDescribe(module(), input.c_str(), &info, &error), TGAHOST_OK) << errorText(error);
  EXPECT_EQ(std::string(info.metadata.author), repeated("\xC3\xA9", 40));
  // The lines are joined by line feeds, and the empty third one leaves two in a row. In this text
  // the break inside the first line looks like the end of a line.
  EXPECT_EQ(std::string(info.metadata.comments), "one\ntwo\nthree\n\nfour");

  const std::string copy = dir.file("copy.tga");
  // The joined comment text splits into five lines, yet the copy must hold the four of the input,
  // so the conversion cannot work from that text alone.
  ASSERT_EQ(tgahostConvert(module(), input.c_str(), copy.c_str(), nullptr, &error), TGAHOST_OK) << errorText(error);
  const Bytes area = areaOf(tgatest::readFile(copy));
  EXPECT_EQ(Bytes(area.begin() + 2, area.begin() + 43), [&] {
    Bytes field = author;
    field.push_back(0);
    return field;
  }());
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("comment line " + std::to_string(i + 1));
    Bytes field = lines[i];
    // Padded to the full 81 bytes, so the comparison also asks for zeros after the text.
    field.resize(81, 0);
    const auto start = area.begin() + 43 + static_cast<std::ptrdiff_t>(81 * i);
    EXPECT_EQ(Bytes(start, start + 81), field);
  }
}

// A caller's UTF-8 text is written as Latin-1 within the field's 40 bytes;
// text that does not fit so is refused with the reason, and text a PNG
// carried into a TGA is cut with a warning.
TEST(TgaHostApi, TextIsWrittenAsLatinOneAndWhatDoesNotFitIsSaid) {
  tgatest::ScratchDir dir;
  const uint8_t pixel[3] = {1, 2, 3};
  TgaHostImage image{};
  image.width = 1;
  image.height = 1;
  image.layout = TGAHOST_LAYOUT_RGB8;
  image.pixels = pixel;
  image.stride = 3;
  struct Case {
    std::string author;
    int status;
    std::string why;
    Bytes written;  // the author field's text bytes
  };
  // The limit counts characters, not UTF-8 bytes: 40 times 0xC3 0xA9 is 80 bytes and fits, while
  // 41 letters do not. The second case is the euro sign, U+20AC, which lies above Latin-1's last
  // code, 0xFF.
  const Case cases[] = {
      {repeated("\xC3\xA9", 40), TGAHOST_OK, "", Bytes(40, 0xE9)},
      {"\xE2\x82\xAC", TGAHOST_ERROR_ARGUMENT, "metadata: author has characters outside Latin-1, the only text a TGA file holds", {}},
      {std::string(41, 'a'), TGAHOST_ERROR_ARGUMENT, "metadata: author is 41 characters; a TGA file holds 40", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.author);
    TgaHostMetadata metadata{};
    std::strcpy(metadata.author, c.author.c_str());
    TgaHostSaveOptions options{};
    options.metadata = &metadata;
    const std::string path = dir.file("text.tga");
    // Takes away the file of the case before, or the check that a refused save leaves none would
    // find that one.
    std::filesystem::remove(path);
    TgaHostError error{};
    EXPECT_EQ(tgahostSave(module(), path.c_str(), &image, &options, &error), c.status) << errorText(error);
    if (c.status != TGAHOST_OK) {
      EXPECT_EQ(std::string(error.message), path + ": " + c.why);
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    const Bytes area = areaOf(tgatest::readFile(path));
    EXPECT_EQ(Bytes(area.begin() + 2, area.begin() + 2 + static_cast<std::ptrdiff_t>(c.written.size())), c.written);
    // The byte after the text must be the closing NUL, at offset 42 for a full field.
    EXPECT_EQ(area[2 + c.written.size()], 0);
  }

#if !defined(_WIN32)  // the system's PNG encoder there writes no text chunks
  // A PNG holds a longer author; into a TGA it is cut to 40, and said.
  TgaHostMetadata metadata{};
  std::strcpy(metadata.author, std::string(50, 'b').c_str());
  TgaHostSaveOptions options{};
  options.metadata = &metadata;
  const std::string png = dir.file("long.png");
  TgaHostError error{};
  ASSERT_EQ(tgahostSave(module(), png.c_str(), &image, &options, &error), TGAHOST_OK) << errorText(error);
  std::vector<std::string> warnings;
  TgaHostConvertOptions convert{};
  // Collects every warning, so the comparison below also fails on a second one that nobody
  // expected.
  convert.warning = [](void* user, const char* message) { static_cast<std::vector<std::string>*>(user)->push_back(message); };
  convert.warningUser = &warnings;
  const std::string tga = dir.file("from-png.tga");
  ASSERT_EQ(tgahostConvert(module(), png.c_str(), tga.c_str(), &convert, &error), TGAHOST_OK) << errorText(error);
  // The same length that a direct save refuses only gives a warning here, and the conversion
  // succeeds: the caller did not choose the text the PNG carried.
  EXPECT_EQ(warnings, std::vector<std::string>{tga + ": author is 50 characters; a TGA file holds 40 (cut)"});
  const Bytes area = areaOf(tgatest::readFile(tga));
  // All 41 bytes of the field: the first 40 letters and the NUL, with nothing of the ten that were
  // cut.
  EXPECT_EQ(Bytes(area.begin() + 2, area.begin() + 43), [] {
    Bytes field(40, 'b');
    field.push_back(0);
    return field;
  }());
#endif
}
