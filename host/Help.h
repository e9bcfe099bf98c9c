// SPDX-License-Identifier: MIT
// The help texts of tgatool, also the source of its manual page.
#pragma once

#include <string>

namespace tgatool {

// The help of `command` ("info", "check", "convert"), or of the tool for
// anything else; "all" gives every text, one after another (for the manual page).
std::string helpFor(const std::string& command);

}  // namespace tgatool
