// SPDX-License-Identifier: MIT
// What the name of an input says before it is opened: how messages show it,
// and whether it can be read only once.
#pragma once

#include <string>

namespace tgahost {

// The name messages give `name`: "-" is "standard input".
std::string displayName(const std::string& name);

// True for "-" and for a path that names a pipe, FIFO, socket or character
// device: something that can be read only once.
bool isStream(const std::string& name);

}  // namespace tgahost
