// SPDX-License-Identifier: MIT
// File services: the portable front end over the platform back end. It keeps
// the registry of open handles and applies the injected faults.
#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "Internal.h"
#include "oravik_test.h"

namespace oravik {
namespace {

struct OpenFiles {
  std::mutex mutex;
  std::unordered_set<std::int32_t> handles;
};

OpenFiles& openFiles() {
  static OpenFiles* files = new OpenFiles;
  return *files;
}

}  // namespace

void fileOpened(std::int32_t handle) {
  OpenFiles& files = openFiles();
  std::lock_guard lock(files.mutex);
  files.handles.insert(handle);
}

bool fileKnown(std::int32_t handle) {
  OpenFiles& files = openFiles();
  std::lock_guard lock(files.mutex);
  return files.handles.count(handle) != 0;
}

bool fileForgotten(std::int32_t handle) {
  OpenFiles& files = openFiles();
  std::lock_guard lock(files.mutex);
  return files.handles.erase(handle) != 0;
}

}  // namespace oravik

using namespace oravik;

extern "C" {

int32_t ORAVIK_CALL fileOpen(const char* path, int32_t openFlags, int32_t permission) {
  count(Service::fileOpen);
  if (path == nullptr) return -1;
  if (gFaultsArmed.load(std::memory_order_relaxed) && openShouldFail()) return -1;
  const std::int32_t handle = osOpen(path, openFlags, permission);
  if (handle >= 0) fileOpened(handle);
  return handle;
}

int32_t ORAVIK_CALL fileRead(int32_t handle, void* buffer, uint32_t count) {
  oravik::count(Service::fileRead);
  // The result is an int32, so one call moves at most INT32_MAX bytes.
  const std::uint32_t wanted = std::min<std::uint32_t>(count, 0x7FFFFFFF);
  if (!fileKnown(handle) || (buffer == nullptr && wanted != 0)) return -1;
  if (!gFaultsArmed.load(std::memory_order_relaxed)) return osRead(handle, buffer, wanted);
  const std::uint32_t allowed = readAllowance(wanted);
  const std::int32_t moved = allowed == 0 ? 0 : osRead(handle, buffer, allowed);
  if (moved > 0) readMoved(static_cast<std::uint32_t>(moved));
  return moved;
}

int32_t ORAVIK_CALL fileWrite(int32_t handle, const void* buffer, uint32_t count) {
  oravik::count(Service::fileWrite);
  const std::uint32_t wanted = std::min<std::uint32_t>(count, 0x7FFFFFFF);
  if (!fileKnown(handle) || (buffer == nullptr && wanted != 0)) return -1;
  if (!gFaultsArmed.load(std::memory_order_relaxed)) return osWrite(handle, buffer, wanted);
  const std::uint32_t allowed = writeAllowance(wanted);
  const std::int32_t moved = allowed == 0 ? 0 : osWrite(handle, buffer, allowed);
  if (moved > 0) writeMoved(static_cast<std::uint32_t>(moved));
  return moved;
}

int64_t ORAVIK_CALL fileSeek(int32_t handle, int64_t offset, int32_t origin) {
  count(Service::fileSeek);
  if (!fileKnown(handle)) return -1;
  return osSeek(handle, offset, origin);
}

int32_t ORAVIK_CALL fileClose(int32_t handle) {
  count(Service::fileClose);
  // Only handles that fileOpen gave out are closed: a stray value never closes someone else's file.
  if (!fileForgotten(handle)) return -1;
  const std::int32_t closed = osClose(handle);
  if (gFaultsArmed.load(std::memory_order_relaxed) && closeShouldFail()) return -1;
  return closed;
}

int32_t ORAVIK_CALL oravikOpenFiles(void) {
  OpenFiles& files = openFiles();
  std::lock_guard lock(files.mutex);
  return static_cast<int32_t>(files.handles.size());
}

}  // extern "C"
