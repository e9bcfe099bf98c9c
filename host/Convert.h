// Conversions: TGA to PNG, PNG to TGA and TGA to TGA. Every output is
// written under a temporary name in its own folder and renamed only when
// complete, so a failure never leaves a file that looks finished.
#pragma once

#include <optional>
#include <string>

#include "Messages.h"
#include "Module.h"
#include "Source.h"

namespace tgatool {

enum class FileFormat { Unknown, Tga, Png };
// By extension, case-insensitively: .tga, .png.
FileFormat formatOf(const std::string& path);

struct ConvertOptions {
  int depth = 0;              // TGA output: 8, 16, 24 or 32; 0 for the default
  std::optional<bool> rle;    // TGA output: RLE or not; unset for the default
  bool rowsGiven = false;     // --rows FIRST:COUNT
  int firstRow = 0;
  int rowCount = 0;
};

Status convertFile(const Module& module, const std::string& input, const std::string& output,
                   const ConvertOptions& options);

// The two halves, for any source.
Status writePngFile(ImageSource& source, const std::string& output);
Status writeTgaFile(const Module& module, ImageSource& source, const std::string& output, int depth, bool rle);

}  // namespace tgatool
