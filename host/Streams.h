// SPDX-License-Identifier: MIT
// Files as the user names them, in messages and as outputs: "-" is standard
// input (or output), a finished file is copied into a stream, and a failure
// names the file the user gave rather than a temporary copy.
#pragma once

#include <string>

#include "Library.h"
#include "Status.h"

namespace tgatool {

// The name tgatool prints for `name`: "-" is "standard input".
std::string displayName(const std::string& name);

// Copies the file at `path` to an already open stream (standard output) or
// to a device or FIFO opened once for writing.
Status copyToStandardOutput(const std::string& path);
Status copyToStream(const std::string& path, const std::string& target);

// A failure about `input`, told in the user's terms: the name they gave
// rather than the temporary copy, and, when the file is another format by
// its signature, "this is a PNG file, not TGA" (`expected` is "TGA" or "PNG").
Status explainInputFailure(const Status& status, const Input& input, const std::string& expected);

// An input is read by what its first bytes are. When its name says another
// format ("photo.tga" holding a PNG), "tgatool: photo.tga: this is a PNG
// file" goes to standard error (unless -q). Returns the format to explain a
// failure against (explainInputFailure): the file's own when a reader takes
// it (PNG, netpbm), else the name's ("TGA" when it says none).
std::string noteMisnamedInput(const Input& input);

// The same two for an input opened as a reader: its first bytes come from
// the input held, not from the path again.
Status explainReaderFailure(const Status& status, const Reader& reader, const std::string& expected);
std::string noteMisnamedReader(const Reader& reader);

// `text` with every `from` replaced by `to`.
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to);

}  // namespace tgatool
