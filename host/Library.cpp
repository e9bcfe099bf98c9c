// SPDX-License-Identifier: MIT
#include "Library.h"

namespace tgatool {

// The file and the reason stay separate because explainReaderFailure compares the file with the
// name shown and may replace the reason alone. An empty file takes the one-argument form, so the
// message has no file prefix.
Status libraryFailure(const TgaHostError& error) {
  // The parts apart, as the library keeps them: the file, the reason, the status and the module's result.
  Status status = error.file[0] == '\0' ? Status::failure(error.reason) : Status::failure(error.file, error.reason);
  // This mark lets the explain functions say "not a PNG file" when the bytes match no signature.
  if (error.notRecognized != 0) status.markNotRecognized();
  return status.tag(error.status, error.moduleResult, error.systemError);
}

namespace {

// The library's table names the formats.
std::string nameOfFormat(int format) { return tgahostFormatName(format); }

}  // namespace

// Looks at the name alone; "a.pgm" and "a.ppm" both give Netpbm, where formatNameOf keeps PGM and
// PPM apart.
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

// The name is stored before the attempt, since explainInputFailure needs it after a failed open.
Status Input::open(const std::string& name) {
  name_ = name;
  TgaHostError error;
  return fromLibrary(tgahostOpenInput(name.c_str(), &input_, &error), error);
}

Status Reader::open(TgaHostModule* module, const std::string& name) {
  name_ = name;
  TgaHostError error{};
  return fromLibrary(tgahostReaderOpenPath(module, name.c_str(), nullptr, &reader_, &error), error);
}

// The destructor removes the file, so this object must outlive every use of its path.
Status TemporaryFile::create(const std::string& tag, const std::string& suffix) {
  TgaHostError error;
  return fromLibrary(tgahostCreateTemporaryFile(tag.c_str(), suffix.c_str(), &file_, &error), error);
}

}  // namespace tgatool
