#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite under valgrind's memcheck (optimised build with debug
# info, build/valgrind): any invalid read or write, use of uninitialised
# memory, or block definitely, indirectly or possibly lost fails the test that
# caused it. Our programs that a test starts (tgatool, the oracle built from
# stb, the install consumer) run under memcheck too; external programs
# (Python with Pillow, ImageMagick, CMake and the compilers) are not traced.
# The benchmark is not built here; the Qt plug-in's tests (label qt) run in
# the release and ASan legs only.
#   TGA_TEST_JOBS=n  parallel tests (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh valgrind
cmake --preset valgrind
cmake --build --preset valgrind

skip='*/python3*,*/convert*,*/magick*,*/identify*,*/compare*,*/cmake,*/ctest,*/cpack,*/ninja,*/make,*/gmake'
skip+=',*/sort,*/grep,*/sed,*/awk,*/cat,*/head,*/tail,*/tr,*/cut,*/wc,*/nm,*/objdump,*/readelf,*/ldd,*/cc,*/c++,*/gcc*,*/g++*,*/clang*,*/ld,*/ld.*,*/as,*/collect2,*/cc1*,*/pkg-config,*/pkgconf'
# No gdb server: its FIFOs would appear in TMPDIR, which some tests watch.
options="--error-exitcode=1 --vgdb=no --leak-check=full --show-leak-kinds=definite,indirect,possible"
options+=" --errors-for-leak-kinds=definite,indirect,possible --num-callers=40 --trace-children=yes"
options+=" --trace-children-skip=$skip"

cd build/valgrind
start=$(date +%s)
ctest -T memcheck \
  --overwrite MemoryCheckCommand="$(command -v valgrind)" \
  --overwrite MemoryCheckCommandOptions="$options" \
  -LE qt -j"${TGA_TEST_JOBS:-$(nproc)}" --output-on-failure --no-tests=error
echo "valgrind leg: tests took $(( $(date +%s) - start )) s"
