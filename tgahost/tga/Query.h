// SPDX-License-Identifier: MIT
// The module's information query on a file and the facts of its header, read
// once through the same kernel handle: where every description and every
// source starts (Describe.h adds what a pass over the pixels tells).
#pragma once

#include <cstdint>
#include <string>

#include "InfoReport.h"
#include "Messages.h"
#include "Module.h"

namespace tgahost {

// fltInfo on the file, then the facts of its first 18 bytes. The result of
// fltInfo (ResultBadFormat when the module accepted a header the rules do
// not); the record is filled on success.
std::int32_t queryTga(const Module& module, const std::string& path, InfoRecord& record);

// The same with a message that names the file and says why.
Status describeTga(const Module& module, const std::string& path, InfoRecord& record);

}  // namespace tgahost
