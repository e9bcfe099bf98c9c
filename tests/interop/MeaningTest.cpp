// SPDX-License-Identifier: MIT
// What a file means survives tgatool: alpha by the extension area's
// attributes type and the header's alpha bits (one hand-built file per row of
// docs/tgatool.md's table), the alpha and metadata of the files tgatool writes as
// Pillow, ImageMagick and the Qt 5 image plug-ins read them, the extension
// fields through info, PNG chunks and back, the postage stamp, and the
// messages for files tgatool declines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Oracles.h"
#include "OurHost.h"
#include "PngFiles.h"
#include "TestFiles.h"
#include "TgaBuilder.h"

namespace interop {
namespace {

using Json = nlohmann::json;
using tgatest::Bytes;

struct Ran {
  int status = -1;
  std::string output;
};

Ran tool(const std::vector<std::string>& args) {
  std::string command = shellQuote(TGA_TOOL);
  command += " --plugin ";
  command += shellQuote(TGA_MODULE_PATH);
  for (const std::string& a : args) {
    command += ' ';
    command += shellQuote(a);
  }
  Ran ran;
  ran.status = runCommand(command, ran.output);
  return ran;
}

// The independent readers of meaning_oracle.py; the JSON object it printed.
Json oracle(const char* reader, const std::string& path) {
  std::string output;
  const int status = runCommand("QT_QPA_PLATFORM=offscreen /usr/bin/python3 " + shellQuote(TGA_MEANING_ORACLE) + " " +
                                    reader + " " + shellQuote(path),
                                output);
  // Qt may say something of its own on standard error first.
  const std::size_t start = output.find("\n{") != std::string::npos && output[0] != '{' ? output.find("\n{") + 1 : 0;
  if (status != 0 || output.find('{') == std::string::npos) return Json{{"failed", output}};
  return Json::parse(output.substr(start, output.find('\n', start) - start), nullptr, false);
}

bool qtAvailable() {
  std::string output;
  return runCommand("/usr/bin/python3 -c 'import PyQt5.QtGui' 2>/dev/null", output) == 0;
}

#define REQUIRE_TGATOOL()                                                       \
  do {                                                                          \
    if (std::string(TGA_TOOL).empty()) GTEST_SKIP() << "tgatool is not built"; \
  } while (0)

void put16(Bytes& b, std::size_t at, int v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An extension area (attributes type `type`, the other fields empty) and the
// footer pointing at it at `offset`.
Bytes trailer(std::uint32_t offset, int type, Bytes area = {}) {
  if (area.empty()) {
    area.assign(495, 0);
    put16(area, 0, 495);
  }
  area[494] = static_cast<std::uint8_t>(type);
  Bytes footer(26, 0);
  put32(footer, 0, offset);
  std::memcpy(&footer[8], "TRUEVISION-XFILE.", 17);
  area.insert(area.end(), footer.begin(), footer.end());
  return area;
}

Rgba readPngFile(const std::string& path) {
  Rgba image;
  std::string error;
  EXPECT_TRUE(readPng(path, image, error)) << error;
  return image;
}

// Two 32-bit pixels, top-down: (blue 40, green 80, red 120, alpha 128) and
// (10, 20, 30, 0): what each row of the table makes of them.
TEST(TgatoolAlpha, EachRowOfTheTableReadsAsItSays) {
  REQUIRE_TGATOOL();
  tgatest::ScratchDir dir;
  const Bytes pixels32 = {40, 80, 120, 128, 10, 20, 30, 0};
  auto file32 = [&](int alphaBits, int type, const Bytes& pixels) {
    tgatest::TgaBuilder b;
    b.imageType(2).depth(32).size(2, 1).descriptor(0x20 | alphaBits).withPixels(pixels);
    Bytes bytes = b.bytes();
    if (type >= 0) {
      const Bytes end = trailer(static_cast<std::uint32_t>(bytes.size()), type);
      bytes.insert(bytes.end(), end.begin(), end.end());
    }
    return bytes;
  };
  // 16-bit: a white pixel with bit 15 set, a black one with it clear.
  auto file16 = [&](int alphaBits, int type) {
    tgatest::TgaBuilder b;
    b.imageType(2).depth(16).size(2, 1).descriptor(0x20 | alphaBits).withPixels({0xFF, 0xFF, 0x00, 0x00});
    Bytes bytes = b.bytes();
    if (type >= 0) {
      const Bytes end = trailer(static_cast<std::uint32_t>(bytes.size()), type);
      bytes.insert(bytes.end(), end.begin(), end.end());
    }
    return bytes;
  };
  // Worked out here: min(255, round(c * 255 / a)), 0 where a is 0.
  auto straight = [](int c, int a) { return a == 0 ? 0 : std::min(255, static_cast<int>(std::lround(c * 255.0 / a))); };
  const std::vector<std::uint8_t> asStored = {120, 80, 40, 128, 30, 20, 10, 0};
  const std::vector<std::uint8_t> opaque = {120, 80, 40, 255, 30, 20, 10, 255};
  const std::vector<std::uint8_t> divided = {static_cast<std::uint8_t>(straight(120, 128)),
                                             static_cast<std::uint8_t>(straight(80, 128)),
                                             static_cast<std::uint8_t>(straight(40, 128)), 128, 0, 0, 0, 0};
  const std::vector<std::uint8_t> white1 = {255, 255, 255, 255, 0, 0, 0, 0};
  const std::vector<std::uint8_t> white1Opaque = {255, 255, 255, 255, 0, 0, 0, 255};
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::string> options;
    std::vector<std::uint8_t> want;  // RGBA, left to right
    const char* reason;              // info --long's alpha line
  };
  const Case cases[] = {
      {"type 3, no alpha bits: straight", file32(0, 3, pixels32), {}, asStored, "alpha: straight (attributes type 3)"},
      {"type 4: premultiplied, divided out", file32(8, 4, pixels32), {}, divided, "alpha: premultiplied (attributes type 4)"},
      {"type 1: opaque", file32(8, 1, pixels32), {}, opaque, "alpha: none (attributes type 1)"},
      {"type 2: opaque", file32(8, 2, pixels32), {}, opaque, "alpha: none (attributes type 2)"},
      {"type 0, 8 alpha bits: alpha", file32(8, 0, pixels32), {}, asStored, "alpha: straight (8 alpha bits)"},
      {"no area, 8 alpha bits: alpha", file32(8, -1, pixels32), {}, asStored, "alpha: straight (8 alpha bits)"},
      {"8 alpha bits, all zero: opaque", file32(8, -1, {40, 80, 120, 0, 10, 20, 30, 0}), {}, opaque,
       "alpha: none (8 alpha bits, every alpha 0)"},
      {"no area, no alpha bits at 32: alpha", file32(0, -1, pixels32), {}, asStored,
       "alpha: straight (no alpha bits at 32 bits)"},
      {"no alpha bits at 32, all zero: opaque", file32(0, -1, {40, 80, 120, 0, 10, 20, 30, 0}), {}, opaque,
       "alpha: none (no alpha bits at 32 bits, every alpha 0)"},
      {"16 bits, 1 alpha bit: bit 15 is opacity", file16(1, -1), {}, white1, "alpha: straight (1 alpha bit)"},
      {"16 bits, no alpha bits: bit 15 ignored", file16(0, -1), {}, white1Opaque,
       "alpha: none (no alpha bits at 16 bits)"},
      {"--alpha keep on type 4: as stored", file32(8, 4, pixels32), {"--alpha", "keep"}, asStored, nullptr},
      {"--alpha keep on type 1: as stored", file32(8, 1, pixels32), {"--alpha", "keep"}, asStored, nullptr},
      {"--alpha ignore on type 3: opaque", file32(8, 3, pixels32), {"--alpha", "ignore"}, opaque, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tga = dir.write("alpha-" + std::to_string(n) + ".tga", c.file);
    const std::string png = dir.file("alpha-" + std::to_string(n++) + ".png");
    std::vector<std::string> args = {"convert", tga, png};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Ran converted = tool(args);
    ASSERT_EQ(converted.status, 0) << converted.output;
    const Rgba image = readPngFile(png);
    EXPECT_EQ(image.pixels, c.want);
    if (c.reason != nullptr) {
      const Ran info = tool({"info", "--long", tga});
      EXPECT_NE(info.output.find(c.reason), std::string::npos) << info.output;
    }
  }
}

// A 16-bit file with a one-bit alpha, as ImageMagick writes it and shows it.
TEST(TgatoolAlpha, OneBitAlphaOfImageMagicksFilesReachesThePng) {
  REQUIRE_TGATOOL();
  INTEROP_REQUIRE(Oracle::ImageMagick);
  tgatest::ScratchDir dir;
  Rgba source;
  source.width = 4;
  source.height = 2;
  source.pixels = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255, 255, 0,
                   8, 16, 24, 255, 200, 100, 50, 0, 0, 0, 0, 255, 40, 80, 120, 255};
  WriteVariant variant;
  variant.kind = "TrueColorAlpha5";
  const std::string tga = dir.file("magick16.tga");
  ASSERT_EQ(encodeAll(Oracle::ImageMagick, {{variant, &source, tga}}, dir.path().string())[0], "");
  const auto decoded = decodeAll(Oracle::ImageMagick, {tga}, dir.path().string());
  ASSERT_TRUE(decoded[0].ok) << decoded[0].error;
  ASSERT_EQ(tool({"convert", tga, tga + ".png"}).status, 0);
  const Rgba ours = readPngFile(tga + ".png");
  ASSERT_EQ(ours.pixels.size(), decoded[0].image.pixels.size());
  for (std::size_t i = 3; i < ours.pixels.size(); i += 4) {
    EXPECT_EQ(ours.pixels[i], decoded[0].image.pixels[i]) << "alpha of pixel " << i / 4;
    EXPECT_EQ(ours.pixels[i], source.pixels[i]) << "alpha of pixel " << i / 4;
  }
}

// An RGBA PNG becomes a TGA file that Pillow, ImageMagick and Qt 5 read with
// its alpha; --no-extension leaves descriptor 0 and no footer; an RGB PNG
// gives attributes type 0 and no alpha bits.
TEST(TgatoolAlpha, FilesWrittenFromRgbaSayTheyHaveAlpha) {
  REQUIRE_TGATOOL();
  INTEROP_REQUIRE(Oracle::Pillow);
  INTEROP_REQUIRE(Oracle::ImageMagick);
  tgatest::ScratchDir dir;
  Rgba rgba;
  rgba.width = 3;
  rgba.height = 2;
  rgba.pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 200, 40, 50, 60, 255, 70, 80, 90, 1};
  std::string error;
  ASSERT_TRUE(writePng(dir.file("rgba.png"), rgba, false, error)) << error;
  // An RGB PNG (color type 2, no alpha channel), as Pillow writes one.
  std::string output;
  ASSERT_EQ(runCommand("/usr/bin/python3 -c \"import PIL.Image as I; I.new('RGB', (3, 2), (9, 8, 7)).save('" +
                           dir.file("rgb.png") + "')\"",
                       output),
            0)
      << output;
  const std::string withAlpha = dir.file("rgba.tga");
  const std::string plain = dir.file("plain.tga");
  const std::string bare = dir.file("bare.tga");
  ASSERT_EQ(tool({"convert", dir.file("rgba.png"), withAlpha}).status, 0);
  ASSERT_EQ(tool({"convert", dir.file("rgb.png"), plain, "--depth", "32"}).status, 0);
  ASSERT_EQ(tool({"convert", dir.file("rgba.png"), bare, "--no-extension"}).status, 0);

  const Bytes a = tgatest::readFile(withAlpha);
  ASSERT_EQ(a.size(), 18u + 24u + 495u + 26u);
  EXPECT_EQ(a[17] & 0x0F, 8) << "8 alpha bits";
  EXPECT_EQ(std::string(a.end() - 18, a.end() - 1), "TRUEVISION-XFILE.");
  EXPECT_EQ(a[18 + 24 + 494], 3) << "attributes type";
  const Bytes p = tgatest::readFile(plain);
  ASSERT_EQ(p.size(), 18u + 24u + 495u + 26u);
  EXPECT_EQ(p[17] & 0x0F, 0);
  EXPECT_EQ(p[18 + 24 + 494], 0) << "attributes type";
  const Bytes b = tgatest::readFile(bare);
  ASSERT_EQ(b.size(), 18u + 24u) << "no extension area, no footer";
  EXPECT_EQ(b[17], 0);

  const Json pillow = oracle("pil", withAlpha);
  ASSERT_TRUE(pillow.contains("pixels")) << pillow.dump();
  EXPECT_EQ(pillow["mode"], "RGBA");
  EXPECT_EQ(pillow["pixels"].get<std::vector<int>>(), std::vector<int>(rgba.pixels.begin(), rgba.pixels.end()));
  const auto magick = decodeAll(Oracle::ImageMagick, {withAlpha}, dir.path().string());
  ASSERT_TRUE(magick[0].ok) << magick[0].error;
  EXPECT_EQ(compareImages(rgba, magick[0].image, Precision::Exact), "");
  if (!qtAvailable()) {
    if (oraclesRequired()) FAIL() << "PyQt5 is not installed (python3-pyqt5, kimageformat-plugins)";
    GTEST_SKIP() << "PyQt5 is not installed (python3-pyqt5, kimageformat-plugins)";
  }
  const Json qt = oracle("qt", withAlpha);
  ASSERT_EQ(qt.value("ok", false), true) << qt.dump();
  EXPECT_TRUE(qt["hasAlpha"].get<bool>());
  EXPECT_EQ(qt["pixels"].get<std::vector<int>>(), std::vector<int>(rgba.pixels.begin(), rgba.pixels.end()));
  // Without the alpha bits, Qt 5 shows the file opaque: why they are written.
  const Json qtBare = oracle("qt", bare);
  ASSERT_EQ(qtBare.value("ok", false), true) << qtBare.dump();
  EXPECT_FALSE(qtBare["hasAlpha"].get<bool>());
}

// Every extension field, built by hand: info --long and --json show each, a
// PNG carries them as Pillow reads them, and they come back into a TGA file
// from that PNG and through TGA -> TGA.
TEST(TgatoolMetadata, EveryFieldIsShownCarriedAndComesBack) {
  REQUIRE_TGATOOL();
  INTEROP_REQUIRE(Oracle::Pillow);
  tgatest::ScratchDir dir;
  // 2 x 1, 24 bits, an image ID "sky", then a developer directory of one
  // tag, the area (pointing at a 2 x 1 stamp), the stamp, the footer.
  tgatest::TgaBuilder b;
  b.imageType(2).depth(24).size(2, 1).descriptor(0x20).imageId({'s', 'k', 'y'}).withPixels({1, 2, 3, 4, 5, 6});
  Bytes file = b.bytes();
  const std::uint32_t directoryAt = static_cast<std::uint32_t>(file.size());
  Bytes directory(12, 0);
  put16(directory, 0, 1);
  put16(directory, 2, 7);
  file.insert(file.end(), directory.begin(), directory.end());
  const std::uint32_t areaAt = static_cast<std::uint32_t>(file.size());
  Bytes area(495, 0);
  put16(area, 0, 495);
  std::memcpy(&area[2], "Ann Author", 10);
  std::memcpy(&area[43], "first line", 10);
  std::memcpy(&area[43 + 81], "second line", 11);
  const int date[] = {12, 26, 2026, 5, 12, 31};
  for (std::size_t i = 0; i < 6; ++i) put16(area, 367 + 2 * i, date[i]);
  std::memcpy(&area[379], "job 7", 5);
  put16(area, 420, 3);
  put16(area, 422, 25);
  put16(area, 424, 9);
  std::memcpy(&area[426], "Painter", 7);
  put16(area, 467, 410);
  area[469] = 'b';
  put32(area, 470, 0xFF102030u);
  put16(area, 474, 4);
  put16(area, 476, 3);
  put16(area, 478, 22);
  put16(area, 480, 10);
  put32(area, 486, areaAt + 495);
  const Bytes stamp = {2, 1, 9, 8, 7, 6, 5, 4};
  Bytes end = trailer(areaAt, 0, area);
  end.insert(end.begin() + 495, stamp.begin(), stamp.end());
  file.insert(file.end(), end.begin(), end.end());
  // The footer's developer offset.
  put32(file, file.size() - 22, directoryAt);
  const std::string tga = dir.write("fields.tga", file);

  const Ran info = tool({"info", "--long", tga});
  ASSERT_EQ(info.status, 0) << info.output;
  for (const char* line : {"image ID: sky", "author: Ann Author", "comments: first line\\nsecond line",
                           "date and time: 2026-12-26T05:12:31", "job name: job 7", "job time: 3:25:09",
                           "software: Painter", "software version: 4.10b", "key color: 0xFF102030",
                           "pixel aspect: 4/3", "gamma: 2.2", "attributes type: 0", "postage stamp: 2 x 1",
                           "developer area: 1 tags", "alpha: none (no alpha channel)"}) {
    // Appended piece by piece: GCC 12 warns falsely about "\n" + string.
    std::string needle(1, '\n');
    needle += line;
    needle += '\n';
    EXPECT_NE(info.output.find(needle), std::string::npos) << line << "\n" << info.output;
  }
  const Ran json = tool({"info", "--json", tga});
  ASSERT_EQ(json.status, 0) << json.output;
  const Json object = Json::parse(json.output)[0];
  EXPECT_EQ(object["imageId"], "sky");
  EXPECT_EQ(object["author"], "Ann Author");
  EXPECT_EQ(object["comments"], "first line\nsecond line");
  EXPECT_EQ(object["dateTime"], "2026-12-26T05:12:31");
  EXPECT_EQ(object["jobName"], "job 7");
  EXPECT_EQ(object["jobTime"], "3:25:09");
  EXPECT_EQ(object["software"], "Painter");
  EXPECT_EQ(object["softwareVersion"], "4.10b");
  EXPECT_EQ(object["keyColor"], "0xFF102030");
  EXPECT_DOUBLE_EQ(object["pixelAspect"].get<double>(), 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(object["gamma"].get<double>(), 2.2);
  EXPECT_EQ(object["attributesType"], 0);
  EXPECT_EQ(object["postageStamp"], (Json{{"width", 2}, {"height", 1}}));
  EXPECT_EQ(object["colorCorrectionTable"], false);
  EXPECT_EQ(object["scanLineTable"], false);
  EXPECT_EQ(object["developerTags"], 1);
  EXPECT_EQ(object["alpha"], (Json{{"kind", "none"}, {"reason", "no alpha channel"}}));

  // TGA -> PNG: the chunks, as Pillow reads them.
  const std::string png = dir.file("fields.png");
  ASSERT_EQ(tool({"convert", tga, png}).status, 0);
  const Json chunks = oracle("pngmeta", png);
  ASSERT_TRUE(chunks.contains("text")) << chunks.dump();
  EXPECT_EQ(chunks["text"]["Author"], "Ann Author");
  EXPECT_EQ(chunks["text"]["Comment"], "first line\nsecond line");
  EXPECT_EQ(chunks["text"]["Creation Time"], "Sat, 26 Dec 2026 05:12:31 +0000");
  EXPECT_EQ(chunks["text"]["Title"], "sky");
  EXPECT_EQ(chunks["text"]["Software"].get<std::string>().rfind("tgatool ", 0), 0u);
  EXPECT_NEAR(chunks["gamma"].get<double>(), 1 / 2.2, 1e-5);  // the file's gamma, the display's inverse
  EXPECT_EQ(chunks["aspect"], (Json{3, 4}));                   // pixels per unit across and down

  // PNG -> TGA and TGA -> TGA: the fields come back into the extension area.
  const std::string fromPng = dir.file("from-png.tga");
  const std::string copy = dir.file("copy.tga");
  ASSERT_EQ(tool({"convert", png, fromPng}).status, 0);
  ASSERT_EQ(tool({"convert", tga, copy}).status, 0);
  for (const std::string& out : {fromPng, copy}) {
    SCOPED_TRACE(out);
    const Json again = Json::parse(tool({"info", "--json", out}).output)[0];
    EXPECT_EQ(again["author"], "Ann Author");
    EXPECT_EQ(again["comments"], "first line\nsecond line");
    EXPECT_NEAR(again["gamma"].get<double>(), 2.2, 1e-3);
    EXPECT_NEAR(again["pixelAspect"].get<double>(), 4.0 / 3.0, 1e-9);
    EXPECT_EQ(again["software"].get<std::string>().rfind("tgatool ", 0), 0u) << "each output names its writer";
    EXPECT_EQ(again["attributesType"], 0);
    EXPECT_EQ(again["imageId"], nullptr) << "the module writes no image ID";
  }
  const Json copied = Json::parse(tool({"info", "--json", copy}).output)[0];
  EXPECT_EQ(copied["jobName"], "job 7");
  EXPECT_EQ(copied["jobTime"], "3:25:09");
  EXPECT_EQ(copied["keyColor"], "0xFF102030");
  EXPECT_EQ(copied["postageStamp"], nullptr) << "no stamp is written";

  // The stamp itself: 2 x 1 blue-green-red, top-down as the image.
  const std::string thumb = dir.file("thumb.png");
  const Ran thumbnail = tool({"thumbnail", tga, thumb});
  ASSERT_EQ(thumbnail.status, 0) << thumbnail.output;
  EXPECT_EQ(readPngFile(thumb).pixels, (std::vector<std::uint8_t>{7, 8, 9, 255, 4, 5, 6, 255}));
  const Ran none = tool({"thumbnail", copy, dir.file("none.png")});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.output.find("has no postage stamp"), std::string::npos) << none.output;
}

// Files tgatool declines, each with its own reason and exit 1 in every command.
TEST(TgatoolRefusals, FifteenBitPixelsAndDeepGrayAreNamedForWhatTheyAre) {
  REQUIRE_TGATOOL();
  tgatest::ScratchDir dir;
  tgatest::TgaBuilder fifteen;
  fifteen.imageType(2).depth(15).size(1, 1).withPixels({0, 0});
  tgatest::TgaBuilder gray32;
  gray32.imageType(11).depth(32).size(1, 1).withPixels({0x80, 1, 2, 3, 4});
  tgatest::TgaBuilder gray24;
  gray24.imageType(3).depth(24).size(1, 1).withPixels({1, 2, 3});
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {dir.write("fifteen.tga", fifteen.bytes()), "15-bit pixels, which the module does not read"},
      {dir.write("gray32.tga", gray32.bytes()), "gray-scale pixels of 32 bits"},
      {dir.write("gray24.tga", gray24.bytes()), "gray-scale pixels of 24 bits"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check", c.path}, std::vector<std::string>{"info", c.path},
          std::vector<std::string>{"convert", c.path, c.path + ".png"}}) {
      SCOPED_TRACE(args[0] + " " + c.path);
      const Ran ran = tool(args);
      EXPECT_EQ(ran.status, 1) << ran.output;
      EXPECT_NE(ran.output.find(c.message), std::string::npos) << ran.output;
    }
  }
}

}  // namespace
}  // namespace interop
