#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite built with ThreadSanitizer (build/tsan), the
# re-entrancy test of tests/threads included: eight threads load, save and
# query through the module and the kernel library at once. Any data race, or
# any other report, fails the test that caused it.
#   TGA_TEST_JOBS=n  parallel tests (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh test
cmake --preset tsan
cmake --build --preset tsan
# The Qt plug-in's tests (label qt) run in the release and ASan legs only.
ctest --preset tsan -LE qt -j"${TGA_TEST_JOBS:-$(nproc)}"
# The re-entrancy test is the point of this leg: make sure it was there and ran.
ctest --preset tsan -L threads --no-tests=error
