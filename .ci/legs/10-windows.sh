#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The 32-bit Windows DLLs, cross-built with MinGW-w64; every test runs under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh windows
cmake --workflow --preset mingw-i686

# tgatool.exe under Wine against the Linux tgatool: the same conversions of
# the same PNG and TGA inputs must decode to the same pixels. The Linux tool
# is built already when the release leg ran first; otherwise it is built here.
cmake --preset default >/dev/null
cmake --build --preset default --target tgatool
/usr/bin/python3 tests/windows/compare_tools.py \
  build/default/bin/tgatool build/mingw-i686/bin/tgatool.exe build/mingw-i686/wineprefix
# A full disk under Wine: both outputs fail saying so, and leave nothing.
bash tests/windows/full_disk.sh build/mingw-i686/bin/tgatool.exe build/mingw-i686/wineprefix
