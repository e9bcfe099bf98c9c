// SPDX-License-Identifier: MIT
// The Windows Imaging Component side of the PNG interface, beyond what the
// tool tests show through tgatool.exe: COM from several threads at once (and
// from a thread its owner put in a single-threaded apartment), every WIC
// object released on every path, and failures that say why.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PngWic.h"
#include "TestFiles.h"
#include "ToolFixtures.h"

namespace {

using tgahost::Layout;
using tgahost::Palette;
using tgahost::Rgba;
using tgahost::Status;
using tooltest::Bytes;

// Keeps what the encoder writes; fails, with a reason of its own, once it has
// taken `limit` bytes.
class MemorySink final : public tgahost::ByteSink {
 public:
  // The default limit is the largest size_t, so a sink made without one takes everything.
  explicit MemorySink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  Status write(const void* data, std::size_t size) override {
    // A write that would pass the limit is refused whole and none of it is kept, so the sink never
    // holds more than `limit` bytes.
    if (bytes.size() + size > limit_) return Status::failure("write failed (No space left on device)");
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return Status();
  }
  Status flush() override {
    ++flushes;
    return Status();
  }
  Bytes bytes;
  int flushes = 0;

 private:
  std::size_t limit_;
};

// Rows lie next to each other without padding; encode relies on this when it divides the pixel
// bytes by the height.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::Rgb8;
  Palette palette;
  Bytes pixels;  // rows top first, in `layout`
};

Image sample(Layout layout, std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  Image image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  // The product starts from a size_t, so it is not computed in 32 bits on a 64-bit build. For
  // example 61 x 13 in Rgb8 takes 61 * 13 * 3 = 2379 bytes.
  const std::size_t bytes = std::size_t{width} * height * static_cast<std::size_t>(tgahost::bytesPerPixel(layout));
  image.pixels = tgatest::patternBytes(bytes, seed);
  if (layout == Layout::Index8) {
    image.palette.count = 256;
    const Bytes colors = tgatest::patternBytes(256 * 4, seed + 1);
    for (std::size_t i = 0; i < 256; ++i) {
      // Every color is opaque. A palette with transparency is read back as Rgba8, so another alpha
      // here would break the round trip that expects Index8.
      image.palette.colors[i] = Rgba{colors[4 * i], colors[4 * i + 1], colors[4 * i + 2], 255};
    }
  }
  return image;
}

// The writer needs open, then one writeRow for each row from the top, then finish. The first
// failure skips the steps after it and is what the caller gets.
Status encode(const Image& image, tgahost::ByteSink& sink) {
  tgahost::PngWriter writer;
  Status status = writer.open(sink, "out.png", image.width, image.height, image.layout, image.palette, false);
  // The height must not be zero.
  const std::size_t rowBytes = image.pixels.size() / image.height;
  for (std::uint32_t y = 0; status && y < image.height; ++y) status = writer.writeRow(image.pixels.data() + y * rowBytes);
  if (status) status = writer.finish();
  return status;
}

// Reads every row; the layout and palette it read in come back in `out`.
Status decode(const std::string& path, Image& out) {
  tgahost::PngReader reader;
  Status status = reader.open(path, 0x7FFFFFFF, "");
  if (!status) return status;
  out.width = reader.width();
  out.height = reader.height();
  out.layout = reader.layout();
  out.palette = reader.palette();
  out.pixels.assign(reader.rowBytes() * out.height, 0);
  // Reading stops at the first row that fails; the rows after it keep the zeros they were given
  // above.
  for (std::uint32_t y = 0; status && y < out.height; ++y) status = reader.readRow(out.pixels.data() + y * reader.rowBytes());
  return status;
}

class PngWic : public ::testing::Test {
 protected:
  // This runs after the test body, when its readers and writers have been destroyed, and also
  // after an ASSERT has left the body early.
  void TearDown() override { EXPECT_EQ(tgahost::wicStreamsAlive(), 0) << "a WIC object was not released"; }
  tgatest::ScratchDir dir;
};

TEST_F(PngWic, RoundTripsOnSeveralThreadsAtOnce) {
  const Layout layouts[] = {Layout::Gray8, Layout::Index8, Layout::Rgb8, Layout::Rgba8};
  std::atomic<int> failures{0};
  // All eight slots exist before a thread starts, and each thread writes only its own, so the
  // strings need no lock. The failure count is shared and therefore atomic.
  std::vector<std::string> messages(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // One thread was put in a single-threaded apartment by its owner before tgatool runs on it.
      const bool apartment = t == 0;
      if (apartment && FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) ++failures;
      for (int round = 0; round < 6; ++round) {
        // Threads in the same round work on different layouts, and the seed differs for each pair:
        // thread 3 in round 2 takes layouts[5 % 4], which is Index8, with seed 32.
        const Image image = sample(layouts[(t + round) % 4], 61, 13, static_cast<std::uint32_t>(t * 10 + round));
        MemorySink sink;
        Status status = encode(image, sink);
        // The thread and round are part of the name, so no two threads touch the same file.
        const std::string path = dir.write("t" + std::to_string(t) + "-" + std::to_string(round) + ".png", sink.bytes);
        Image back;
        // Decoding is skipped after a failed encode, so the status keeps the reason of the step
        // that failed first.
        if (status) status = decode(path, back);
        if (!status || back.layout != image.layout || back.pixels != image.pixels ||
            (image.layout == Layout::Index8 && back.palette.colors != image.palette.colors)) {
          ++failures;
          messages[static_cast<std::size_t>(t)] = status.ok() ? "pixels differ" : status.message();
        }
      }
      // The images and sinks of each round are gone by now, and COM is left on the same thread
      // that entered it.
      if (apartment) CoUninitialize();
    });
  }
  // The messages may be read only after every thread has ended.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (const std::string& message : messages) EXPECT_EQ(message, "");
}

TEST_F(PngWic, GrayAlphaIsWrittenAsRgbaWithTheSamePixels) {
  const Image image = sample(Layout::GrayAlpha8, 7, 3, 5);
  MemorySink sink;
  ASSERT_TRUE(encode(image, sink).ok());
  // The next check reads byte 25, so a shorter result has to end the test here.
  ASSERT_GT(sink.bytes.size(), 26u);
  // The color type follows the 8-byte signature, the chunk's length and type (4 + 4), both sides
  // (4 + 4) and the bit depth (1), which puts it at index 25. The value 6 is RGBA.
  EXPECT_EQ(sink.bytes[25], 6) << "PNG color type";
  EXPECT_EQ(sink.flushes, 1);
  Image back;
  ASSERT_TRUE(decode(dir.write("ga.png", sink.bytes), back).ok());
  ASSERT_EQ(back.layout, Layout::Rgba8);
  for (std::size_t i = 0; i < std::size_t{7} * 3; ++i) {
    // Gray g with alpha a must come back as g, g, g, a.
    const Bytes want = {image.pixels[2 * i], image.pixels[2 * i], image.pixels[2 * i], image.pixels[2 * i + 1]};
    EXPECT_EQ(Bytes(back.pixels.begin() + static_cast<std::ptrdiff_t>(4 * i),
                    back.pixels.begin() + static_cast<std::ptrdiff_t>(4 * i + 4)),
              want)
        << "pixel " << i;
  }
}

TEST_F(PngWic, AFailingSinkGivesItsOwnReasonWhereverItFails) {
  const Image image = sample(Layout::Rgba8, 40, 9, 7);
  // The unlimited run finds the full length. Every smaller limit, from 0 to one byte short, must
  // then make the same encode fail.
  MemorySink whole;
  ASSERT_TRUE(encode(image, whole).ok());
  for (std::size_t limit = 0; limit < whole.bytes.size(); ++limit) {
    MemorySink sink(limit);
    const Status status = encode(image, sink);
    ASSERT_FALSE(status.ok()) << "a sink that took " << limit << " of " << whole.bytes.size() << " bytes";
    // The text is the sink's own reason behind the name given to the writer, whichever write was
    // refused.
    EXPECT_EQ(status.message(), "out.png: write failed (No space left on device)") << limit;
  }
}

TEST_F(PngWic, FilesCutAnywhereAreRefusedWithAReason) {
  // Interlaced, with a palette and its transparency: every chunk kind the reader meets.
  tooltest::PngFixture fixture{3, 4, 9, 9, tooltest::samplePixels(9, 9, 1, 8, 3), {}, {0, 255, 128}, true};
  // The sample rows hold one byte per pixel, but the fixture has 4 bits per pixel, so packed rows
  // replace them.
  fixture.rows.clear();
  for (int y = 0; y < 9; ++y) {
    // Two pixels share a byte, the left one in the high half. Nine pixels take five bytes and the
    // last low half is padding: row 0 is 01 20 12 01 20. The indexes stay within the three palette
    // entries.
    for (int x = 0; x < 9; x += 2) fixture.rows.push_back(static_cast<std::uint8_t>(((x + y) % 3) << 4 | ((x + y + 1) % 3)));
  }
  // The alpha given here does not reach the file; the transparency list in the fixture gives the
  // entries alpha 0, 255 and 128.
  fixture.palette = {{255, 0, 0, 255}, {0, 0, 255, 255}, {9, 9, 9, 255}};
  const std::string path = dir.file("whole.png");
  tooltest::writePng(path, fixture);
  const Bytes whole = tgatest::readFile(path);
  Image complete;
  ASSERT_TRUE(decode(path, complete).ok());
  // Because its entries carry transparency, the palette image is read as RGBA instead of Index8.
  EXPECT_EQ(complete.layout, Layout::Rgba8);

  // The cuts run from an empty file to one that lacks only its last byte.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::string cut = dir.write("cut.png", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
    Image image;
    const Status status = decode(cut, image);
    ASSERT_FALSE(status.ok()) << "cut to " << size << " of " << whole.size() << " bytes";
    // Past the signature every cut is one the chunks show.
    const std::string want = size < 8 ? "not a PNG file" : "file ends early";
    EXPECT_EQ(status.message(), cut + ": " + want) << "cut to " << size;
  }
}

TEST_F(PngWic, ReadersAndWritersLeftHalfwayReleaseEverything) {
  const Image image = sample(Layout::Index8, 30, 6, 11);
  MemorySink sink;
  ASSERT_TRUE(encode(image, sink).ok());
  const std::string path = dir.write("in.png", sink.bytes);
  {
    // The reader goes out of scope after one of six rows, and the count is taken after the block
    // so that its destructor has run.
    tgahost::PngReader reader;
    ASSERT_TRUE(reader.open(path, 0x7FFFFFFF, "").ok());
    Bytes row(reader.rowBytes());
    ASSERT_TRUE(reader.readRow(row.data()).ok());
  }
  EXPECT_EQ(tgahost::wicStreamsAlive(), 0);
  {
    MemorySink unfinished;
    // The sink is declared before the writer, so the writer, which is never finished, is destroyed
    // while its sink still exists.
    tgahost::PngWriter writer;
    ASSERT_TRUE(writer.open(unfinished, "out.png", image.width, image.height, image.layout, image.palette, false).ok());
    ASSERT_TRUE(writer.writeRow(image.pixels.data()).ok());
  }
  EXPECT_EQ(tgahost::wicStreamsAlive(), 0);
  // Too large for the limit given: refused before WIC is asked.
  tgahost::PngReader small;
  // The width of 30 alone breaks the limit, since the height of 6 would fit. This reader lives
  // until the test ends, so TearDown checks what a refused open leaves behind.
  const Status refused = small.open(path, 16, "");
  EXPECT_EQ(refused.message(), path + ": 30 x 6 pixels is too large (at most 16 x 16)");
}

}  // namespace
