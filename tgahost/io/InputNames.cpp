// SPDX-License-Identifier: MIT
#include "InputNames.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace tgahost {

// Tells standard input and other read-once inputs from ordinary files by name and file type,
// without opening anything.
std::string displayName(const std::string& name) { return name == "-" ? "standard input" : name; }

bool isStream(const std::string& name) {
  if (name == "-") return true;
#if defined(_WIN32)
  return false;
#else
  struct stat info {};
  // A link to a FIFO counts, as stat follows links.
  if (::stat(name.c_str(), &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode);
#endif
}

}  // namespace tgahost
