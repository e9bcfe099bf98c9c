// SPDX-License-Identifier: MIT
// The one way the library makes a file of its own: exclusively, under a name
// whose random part other users of a shared folder cannot guess (drawn again
// while the name is taken), never through a link planted at that name, never
// inherited by a child process, and registered for removal on a stop before
// it exists. The temporary outputs (TempFile.h), the scratch files (Spill.h)
// and the spooled streams (Inputs.h) are all made here.
#pragma once

#include <cstddef>
#include <string>

#include "Cleanup.h"

namespace tgahost {

struct ExclusiveRequest {
  enum class Kind {
    // Written by this process and, by name, by the module; then renamed or
    // removed by its owner. Registered from before it exists until then.
    // Windows: shared for reading and writing, never for deletion.
    Kept,
    // Read and written by this process alone, and gone from the folder at
    // once: nameless where the file system can (O_TMPFILE), else removed
    // right after it is made (Windows: deleted with its last handle). Never
    // registered: nothing of it outlives the process.
    Scratch,
  };
  Kind kind = Kind::Kept;
  std::string folder;  // UTF-8; empty: the current folder
#if !defined(_WIN32)
  int folderFd = -1;  // Kept: when >= 0, the file is made in this open folder (`folder` names it)
#endif
  // The name in the folder: prefix, then randomLetters letters and digits, then suffix.
  std::string prefix;
  std::size_t randomLetters = 10;
  std::string suffix;
};

struct ExclusiveFile {
  std::string path;  // folder / name; for a scratch file, what it was made as (gone by now)
  std::string leaf;  // the name in the folder
#if defined(_WIN32)
  void* handle = nullptr;  // a HANDLE
#else
  int fd = -1;
#endif
};

enum class ExclusiveOutcome {
  Created,     // `file` is open; a Kept file is registered in `registration`
  Stopped,     // a stop was asked for: nothing was made (Kept files only)
  Failed,      // `error` says why (errno; on Windows a negated GetLastError() code)
  NoFreeName,  // every name drawn was taken: something is filling the folder with such names
};

// Makes the file. No stop is taken in this thread meanwhile, and one taken
// on another waits for it, so that no moment passes with a file the
// registry does not know; on anything but Created nothing is left and
// `registration` holds nothing.
ExclusiveOutcome createExclusive(const ExclusiveRequest& request, TemporaryRegistration& registration,
                                 ExclusiveFile& file, int& error);

}  // namespace tgahost
