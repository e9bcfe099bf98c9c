// SPDX-License-Identifier: MIT
// A stand-alone oracle program around the stb image library, run by the
// interop tests as a separate process so that its allocations and globals stay
// out of the test binary's kernel accounting.
//
//   tga_stb_oracle decode IN.tga OUT.rgba
//       Decodes IN with stb's reader, forced to four channels. Prints
//       "WIDTH HEIGHT CHANNELS" (CHANNELS: what the file holds natively) and
//       writes WIDTH x HEIGHT RGBA pixels, top row first, to OUT.
//   tga_stb_oracle encode IN.rgba WIDTH HEIGHT CHANNELS RLE OUT.tga
//       Reads WIDTH x HEIGHT RGBA pixels, top row first, keeps CHANNELS of them
//       (1 gray = red, 2 gray + alpha, 3 RGB, 4 RGBA) and writes OUT with stb's
//       writer, run-length encoded when RLE is 1.
// Exit status 0 on success, 1 when stb refuses the file, 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

namespace {

int usage() {
  std::fputs("usage: tga_stb_oracle decode IN.tga OUT.rgba\n"
             "       tga_stb_oracle encode IN.rgba WIDTH HEIGHT CHANNELS RLE OUT.tga\n",
             stderr);
  return 2;
}

bool readAll(const char* path, std::vector<unsigned char>& out) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char chunk[65536];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) out.insert(out.end(), chunk, chunk + got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

bool writeAll(const char* path, const unsigned char* data, std::size_t size) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

int decode(const char* in, const char* out) {
  int width = 0, height = 0, channels = 0;
  unsigned char* pixels = stbi_load(in, &width, &height, &channels, 4);
  if (pixels == nullptr) {
    std::fprintf(stderr, "stb refuses %s: %s\n", in, stbi_failure_reason());
    return 1;
  }
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  const bool ok = writeAll(out, pixels, size);
  stbi_image_free(pixels);
  if (!ok) {
    std::fprintf(stderr, "cannot write %s\n", out);
    return 2;
  }
  std::printf("%d %d %d\n", width, height, channels);
  return 0;
}

int encode(const char* in, int width, int height, int channels, int rle, const char* out) {
  std::vector<unsigned char> rgba;
  const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (!readAll(in, rgba) || rgba.size() != pixelCount * 4) {
    std::fprintf(stderr, "%s does not hold %dx%d RGBA pixels\n", in, width, height);
    return 2;
  }
  std::vector<unsigned char> kept(pixelCount * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < pixelCount; ++i) {
    const unsigned char* p = &rgba[i * 4];
    unsigned char* q = &kept[i * static_cast<std::size_t>(channels)];
    switch (channels) {
      case 1: q[0] = p[0]; break;
      case 2: q[0] = p[0]; q[1] = p[3]; break;
      default: std::memcpy(q, p, static_cast<std::size_t>(channels)); break;
    }
  }
  stbi_write_tga_with_rle = rle;
  if (stbi_write_tga(out, width, height, channels, kept.data()) == 0) {
    std::fprintf(stderr, "stb cannot write %s\n", out);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2], argv[3]);
  if (argc == 8 && std::strcmp(argv[1], "encode") == 0) {
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    const int channels = std::atoi(argv[5]);
    const int rle = std::atoi(argv[6]);
    if (width < 1 || height < 1 || channels < 1 || channels > 4 || (rle != 0 && rle != 1)) return usage();
    return encode(argv[2], width, height, channels, rle, argv[7]);
  }
  return usage();
}
