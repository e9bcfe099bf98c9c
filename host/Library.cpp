// SPDX-License-Identifier: MIT
#include "Library.h"

namespace tgatool {

Status libraryFailure(const TgaHostError& error) {
  const std::string message = error.message;
  const std::size_t fileBytes = static_cast<std::size_t>(error.fileBytes);
  if (fileBytes == 0 || fileBytes > message.size() || message.compare(fileBytes, 2, ": ") != 0) {
    return Status::failure(message);
  }
  return Status::failure(message.substr(0, fileBytes), message.substr(fileBytes + 2));
}

namespace {

// The library's table names the formats.
std::string nameOfFormat(int format) { return tgahostFormatName(format); }

}  // namespace

FileFormat formatOf(const std::string& path) {
  switch (tgahostFormatOfName(path.c_str())) {
    case TGAHOST_FORMAT_TGA: return FileFormat::Tga;
    case TGAHOST_FORMAT_PNG: return FileFormat::Png;
    case TGAHOST_FORMAT_PAM:
    case TGAHOST_FORMAT_PPM:
    case TGAHOST_FORMAT_PGM:
    case TGAHOST_FORMAT_PNM:
    case TGAHOST_FORMAT_PBM: return FileFormat::Netpbm;
    default: return FileFormat::Unknown;
  }
}

std::string formatNameOf(const std::string& path) { return nameOfFormat(tgahostFormatOfName(path.c_str())); }

std::string contentFormatOf(const std::string& path) { return nameOfFormat(tgahostFormatOfContent(path.c_str())); }

bool isStream(const std::string& name) { return tgahostIsStream(name.c_str()) != 0; }

Status Input::open(const std::string& name) {
  name_ = name;
  TgaHostError error;
  return fromLibrary(tgahostOpenInput(name.c_str(), &input_, &error), error);
}

Status TemporaryFile::create(const std::string& tag, const std::string& suffix) {
  TgaHostError error;
  return fromLibrary(tgahostCreateTemporaryFile(tag.c_str(), suffix.c_str(), &file_, &error), error);
}

}  // namespace tgatool
