// SPDX-License-Identifier: MIT
// A TGA file's own postage stamp (the small image its extension area points
// at) as a PNG file.
#pragma once

#include <string>

#include "Messages.h"
#include "Module.h"

namespace tgahost {

// Writes the stamp of `input` to the PNG file `output`, decoded as the
// image's own pixels are (layout, palette, origin, alpha); a file without a
// usable stamp is a failure that says so.
Status writeThumbnail(const Module& module, const std::string& input, const std::string& output, bool noClobber);

}  // namespace tgahost
