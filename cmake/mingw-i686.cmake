# SPDX-License-Identifier: MIT
# Cross toolchain: 32-bit Windows with Debian's MinGW-w64, tests run under Wine.
# The -posix compilers carry the thread support that GoogleTest and the kernel
# library's std::mutex need; the win32-thread variants lack it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_OBJDUMP i686-w64-mingw32-objdump CACHE FILEPATH "objdump for PE files")

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every test and tool runs through Wine, quietly and in a prefix of this build
# folder's own, so that two build folders never share (or stop) a wineserver.
# Mono and Gecko are not needed, and leaving them out keeps the prefix quick to make.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
    "WINEDLLOVERRIDES=mscoree,mshtml=" wine)

# No C++ runtime DLL beside ours: libstdc++, libgcc and winpthread are linked
# into each DLL and executable, which then import only the C runtime and Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
