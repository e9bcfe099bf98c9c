#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The build a user without the test toolchain gets: a configure that sees no
# GoogleTest, no Google Benchmark and, through pkg-config, nothing but libpng
# (so no stb) must succeed, say which parts are off and why, build the module,
# the kernel library and tgatool, and run the demo with them (build/lean).
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh demo
build=build/lean
rm -rf "$build"
mkdir -p "$build/pkgconfig"
# libpng's .pc files and zlib's, which libpng's names; nothing else.
for name in libpng libpng16 zlib; do
  file="$(pkg-config --variable=pcfiledir "$name")/$name.pc"
  ln -s "$file" "$build/pkgconfig/$name.pc"
done

PKG_CONFIG_LIBDIR="$(pwd)/$build/pkgconfig" PKG_CONFIG_PATH="" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTGA_WERROR=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON | tee "$build/configure.log"
for expected in "tgatool: on" "tests: off, not found: GoogleTest" "benchmark: off, not found: Google Benchmark" \
                "fuzzers: off, not found: clang"; do
  grep -qF -- "$expected" "$build/configure.log" || { echo "lean leg: the configure did not say '$expected'" >&2; exit 1; }
done
# Asked for by name (ON), a part whose dependencies are missing stops the configure, saying why.
for option in TGA_TESTS:GoogleTest TGA_BENCH:"Google Benchmark" TGA_FUZZ:clang; do
  rm -rf "$build/on"
  if PKG_CONFIG_LIBDIR="$(pwd)/$build/pkgconfig" PKG_CONFIG_PATH="" \
       cmake -S . -B "$build/on" -G Ninja -D"${option%%:*}"=ON \
         -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$build/on.log" 2>&1; then
    echo "lean leg: -D${option%%:*}=ON configured without its dependencies" >&2
    exit 1
  fi
  # CMake wraps its error text: read it as one line.
  tr -s ' \n' '  ' <"$build/on.log" | grep -q "${option%%:*}=ON, but not found for the [a-z]*: ${option#*:}" ||
    { cat "$build/on.log" >&2; echo "lean leg: -D${option%%:*}=ON failed without saying why" >&2; exit 1; }
done
rm -rf "$build/on"

cmake --build "$build"
for file in bin/tgafilter.so bin/liboravik.so.0 bin/tgatool; do
  [[ -e "$build/$file" ]] || { echo "lean leg: $build/$file was not built" >&2; exit 1; }
done
BUILD_DIR="$build" OUT_DIR="$build/demo" scripts/demo.sh
echo "lean leg: configured, built and ran the demo without the optional parts"
