// SPDX-License-Identifier: MIT
// What tgatool's check and info ask of a reader (tgahostReaderCheck,
// tgahostReaderDescribeText, tgahostReaderFormat and
// tgahostReaderSignatureFormat) comes from the input opened once: a file
// put in the path's place after the open plays no part, and every failure
// names the input as given and says what the check by path says.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "TestFiles.h"
#include "TgaBuilder.h"
#include "oravik.h"
#include "HostModule.h"
#include "tgahost.h"

#ifndef TGA_MODULE_PATH
#error TGA_MODULE_PATH names the built module
#endif

namespace {

using tgatest::Bytes;

TgaHostModule* module() { return tgatest::hostModule(); }

// 4 x 2, 24 bits, top-down, uncompressed: B, G, R per pixel.
Bytes fourByTwo() {
  Bytes pixels;
  for (int i = 0; i < 8; ++i) pixels.insert(pixels.end(), {static_cast<std::uint8_t>(i), 20, 30});
  return tgatest::TgaBuilder().imageType(2).size(4, 2).depth(24).topDown().withPixels(pixels).bytes();
}

// 3 x 5 gray: what is put in the path's place.
Bytes threeByFive() { return tgatest::TgaBuilder().imageType(3).size(3, 5).depth(8).withPixels(Bytes(15, 9)).bytes(); }

std::string takeText(char* text) {
  std::string out = text != nullptr ? text : "";
  tgahostFree(text);
  return out;
}

TEST(TgaHostReaderCommands, EveryAnswerComesFromTheInputAsItWasOpened) {
  struct Ask {
    const char* name;
    int line;
    int scan;
    int longForm;
    std::string expected;  // the start of the text; empty for the check
  };
  const Ask asks[] = {
      {"check", 0, 0, 0, ""},
      {"line", 1, 0, 0, "4 x 2, 24 bits, true color, alpha bits: 0, alpha used: unknown, origin: top-left"},
      {"line after a scan", 1, 1, 0, "4 x 2, 24 bits, true color, alpha bits: 0, alpha used: no"},
      {"long form", 1, 0, 1, "4 x 2, 24 bits"},
      {"JSON", 0, 0, 0, "{\"file\":\"shown\",\"width\":4,\"height\":2,"},
  };
  const int files = oravikOpenFiles();
  const int blocks = oravikLiveBlocks();
  for (const Ask& ask : asks) {
    SCOPED_TRACE(ask.name);
    tgatest::ScratchDir dir;
    const std::string path = dir.write("image.tga", fourByTwo());
    const std::string other = dir.write("other.tga", threeByFive());
    TgaHostReader* reader = nullptr;
    TgaHostError error;
    TGAHOST_INIT(error);
    ASSERT_EQ(tgahostReaderOpenPath(module(), path.c_str(), nullptr, &reader, &error), TGAHOST_OK) << error.message;
    // Another file in its place (Windows refuses the rename of a file held open: as good).
    std::error_code renamed;
    std::filesystem::rename(other, path, renamed);
    EXPECT_EQ(tgahostReaderFormat(reader), TGAHOST_FORMAT_TGA);
    EXPECT_STREQ(tgahostReaderSignatureFormat(reader), "");
    if (ask.expected.empty()) {
      std::int32_t rows = -1;
      EXPECT_EQ(tgahostReaderCheck(reader, &rows, &error), TGAHOST_OK) << error.message;
      EXPECT_EQ(rows, 2);
    } else {
      TgaHostDescribeOptions options{};
      options.line = ask.line;
      options.scanAlpha = ask.scan;
      options.longForm = ask.longForm;
      options.name = "shown";
      char* text = nullptr;
      EXPECT_EQ(tgahostReaderDescribeText(reader, &options, &text, &error), TGAHOST_OK) << error.message;
      const std::string said = takeText(text);
      EXPECT_EQ(said.rfind(ask.expected, 0), 0u) << said;
      EXPECT_EQ(said.find('\n') != std::string::npos, ask.longForm != 0) << said;
    }
    tgahostReaderClose(reader);
    EXPECT_EQ(oravikOpenFiles(), files);
    EXPECT_EQ(oravikLiveBlocks(), blocks);
  }
}

TEST(TgaHostReaderCommands, FailuresNameTheInputAndSayWhatItIs) {
  tgatest::ScratchDir dir;
  Bytes cut = fourByTwo();
  cut.resize(cut.size() - 5);
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1};
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  struct Case {
    const char* name;
    Bytes bytes;
    int checked;       // the check's status
    int format;        // tgahostReaderFormat
    const char* signature;
    int notRecognized;
  };
  const Case cases[] = {
      {"cut short", cut, TGAHOST_ERROR_DAMAGED, TGAHOST_FORMAT_TGA, "", 0},
      {"a PNG", png, TGAHOST_ERROR_DAMAGED, TGAHOST_FORMAT_PNG, "PNG", 0},
      {"a JPEG", jpeg, TGAHOST_ERROR_DAMAGED, TGAHOST_FORMAT_TGA, "JPEG", 0},
      {"short text", Bytes{'h', 'i'}, TGAHOST_ERROR_UNSUPPORTED, TGAHOST_FORMAT_TGA, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("input.tga", c.bytes);
    TgaHostReader* reader = nullptr;
    TgaHostError error;
    TGAHOST_INIT(error);
    ASSERT_EQ(tgahostReaderOpenPath(module(), path.c_str(), nullptr, &reader, &error), TGAHOST_OK) << error.message;
    EXPECT_EQ(tgahostReaderFormat(reader), c.format);
    EXPECT_STREQ(tgahostReaderSignatureFormat(reader), c.signature);
    std::int32_t rows = -1;
    EXPECT_EQ(tgahostReaderCheck(reader, &rows, &error), c.checked) << error.message;
    EXPECT_STREQ(error.file, path.c_str());
    EXPECT_EQ(error.notRecognized, c.notRecognized) << error.message;
    // As the check by path says.
    TgaHostError byPath;
    TGAHOST_INIT(byPath);
    std::int32_t pathRows = -1;
    EXPECT_EQ(tgahostCheck(module(), path.c_str(), &pathRows, &byPath), c.checked);
    EXPECT_STREQ(error.message, byPath.message);
    EXPECT_EQ(rows, pathRows);
    tgahostReaderClose(reader);
  }
}

}  // namespace
