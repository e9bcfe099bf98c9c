#!/usr/bin/env bash
# The 32-bit Windows DLLs, cross-built with MinGW-w64; every test runs under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh windows
cmake --workflow --preset mingw-i686
