// SPDX-License-Identifier: MIT
// Shared inside the kernel library: the pieces that the platform back ends
// and the portable front end (accounting, fault injection) use together.
#pragma once

#include <atomic>
#include <cstdint>

#include "oravik.h"

namespace oravik {

// ---------------- Call counting ----------------

enum class Service : int { memAlloc, memFree, memCompare, memCopy, memFill, fileClose, fileOpen, fileRead, fileSeek, fileWrite, bitmapSetPalette, count };

extern std::atomic<bool> gCounting;
void countSlow(Service service);
inline void count(Service service) {
  if (gCounting.load(std::memory_order_relaxed)) countSlow(service);
}

// ---------------- Fault injection (Faults.cpp) ----------------

// True while any fault is armed; the services test only this on their fast path.
extern std::atomic<bool> gFaultsArmed;
bool allocationShouldFail();                       // consumes one allocation event
std::uint32_t readAllowance(std::uint32_t wanted);  // bytes this read may move
void readMoved(std::uint32_t moved);                // reports what the read moved
std::uint32_t writeAllowance(std::uint32_t wanted);
void writeMoved(std::uint32_t moved);
// The second write switch: the file layer's own writes to the system (of
// gathered bytes, or passed straight through), below the service call.
std::uint32_t systemWriteAllowance(std::uint32_t wanted);
void systemWriteMoved(std::uint32_t moved);
bool openShouldFail();
bool closeShouldFail();  // consumes the armed close failure: the file is closed all the same
extern std::atomic<bool> gPoison;

// ---------------- Copies (Memory.cpp) ----------------

// memCopy without the call counting: the file layer's own copies (into a
// file's write block).
void copyMemory(void* destination, const void* source, std::uint32_t count);

// The kernel's own blocks (a file's write block), 64-byte aligned, in the
// live-block accounting under their own tag and line 0: they count in the
// live and peak bytes and the block list, but not as memAlloc calls, no
// injected fault reaches them, and memFree leaves them alone. Null without memory.
void* newKernelBlock(std::uint64_t bytes, const char* tag);
void releaseKernelBlock(void* block);

// ---------------- Memory files (MemoryFiles.cpp) ----------------

// True for a name under the memory files' prefix: fileOpen then never asks
// the file system, whether or not a live memory file has that name.
bool isMemoryName(const char* path);
// The memory file of that name with a reference taken for a new handle, or
// null (no such live file, or flags it refuses). A sink opened for writing
// with create or truncate loses its bytes, as a real file does.
OravikMemoryFile* memoryOpen(const char* path, std::int32_t openFlags);
// Reads at position until count bytes or the end (a stream waits for them);
// returns the count moved, 0 at the end, or -1.
std::int32_t memoryRead(OravikMemoryFile* file, std::int64_t position, void* buffer, std::uint32_t count);
// Writes at position (at the end with append, position then set there) and
// advances it; returns the count moved, or -1 (refused, no memory).
std::int32_t memoryWrite(OravikMemoryFile* file, std::int64_t& position, bool append, const void* buffer,
                         std::uint32_t count);
// The file's size for a seek from the end (a stream's once it has ended), or -1.
std::int64_t memorySize(OravikMemoryFile* file);
// Gives back the reference of a handle being closed.
void memoryClose(OravikMemoryFile* file);

// ---------------- Platform back end (PosixBackend.cpp / Win32Backend.cpp) ----------------

// Opens path (UTF-8) with the runtime flag convention; returns a handle >= 0 or -1.
std::int32_t osOpen(const char* path, std::int32_t openFlags, std::int32_t permission);
// Reads until count bytes or end of file; returns bytes read, or -1 if nothing could be read.
std::int32_t osRead(std::int32_t handle, void* buffer, std::uint32_t count);
std::int32_t osWrite(std::int32_t handle, const void* buffer, std::uint32_t count);
std::int64_t osSeek(std::int32_t handle, std::int64_t offset, std::int32_t origin);
std::int32_t osClose(std::int32_t handle);
bool osIsRegularFile(std::int32_t handle);  // false for pipes, devices, consoles, and on error
std::uint32_t osProcessId();
// Fills buffer from the system's source of random bytes; false if it has none.
bool osRandomBytes(void* buffer, std::uint32_t count);

}  // namespace oravik
