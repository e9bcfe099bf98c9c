// SPDX-License-Identifier: MIT
// Saving an image the caller holds (its pixels, or rows it hands out on
// request) as a TGA, PNG or netpbm file, and the checks of what a save asks.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Convert.h"
#include "Extension.h"
#include "Formats.h"
#include "Module.h"
#include "Output.h"
#include "tgahost.h"

namespace tgahost {

// Format of an output: asked for (a TGAHOST_FORMAT_*), or by the name's extension.
Status outputFormat(int asked, const std::string& path, FileFormat& format);

// A caller's text for a TGA file must fit as it is (Latin-1, the fields'
// sizes): refused with the reason rather than written otherwise.
Status checkTextFits(const std::string& path, ExtensionFields fields);

// Refuses a depth or RLE choice out of range.
Status checkSaveOptions(const TgaHostSaveOptions& options);

// Makes the output a save writes into, once the save's arguments are checked.
using OutputMaker = std::function<Status(const TgaHostSaveOptions& options, std::shared_ptr<OutputFile>& file)>;

// The caller's metadata fields, read when the save reaches them.
using MetadataOf = std::function<ExtensionFields()>;

// Saves `image` (its record complete) into what `make` makes. `path`: the output as named (its
// extension gives the format unless the options name one); `metadata`: the caller's fields, or
// empty for none; `fallback`: the format when neither does (an output in memory), or Unknown to refuse.
Status saveImage(const Module* module, const std::string& path, const TgaHostImage& image,
                 const TgaHostSaveOptions& options, const MetadataOf& metadata, const OutputMaker& make,
                 FileFormat fallback);

}  // namespace tgahost
