// SPDX-License-Identifier: MIT
// The peers beside stb_image: SDL2_image (loads only; it has no TGA writer)
// and Pillow, through an interpreter embedded in this process, so that every
// contender runs in one process on the same files, interleaved.
#pragma once

#include <string>

#include "Images.h"

namespace bench {

// Starts SDL2_image and the embedded interpreter and imports Pillow (from
// Debian's dist-packages if the interpreter's own path lacks it). False with
// the reason when a peer cannot be had.
bool startPeers(std::string& why);
void stopPeers();

// The whole image decoded from disk into the peer's own new image.
bool loadWithSdl(const std::string& path);
bool loadWithPillow(const std::string& path);

// A Pillow image of the benchmark's image, made once and untimed; saving it
// writes a TGA file, RLE-compressed or not.
class PillowImage {
 public:
  explicit PillowImage(const Image& image);
  ~PillowImage();
  PillowImage(const PillowImage&) = delete;
  PillowImage& operator=(const PillowImage&) = delete;
  bool save(const std::string& path, bool rle) const;
  bool valid() const { return object_ != nullptr; }

 private:
  void* object_ = nullptr;  // the PIL.Image.Image
};

std::string pillowVersion();
std::string sdlImageVersion();

}  // namespace bench
