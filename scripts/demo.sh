#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job, in one command on a fresh machine: installs what is missing,
# builds tgatool and the module (only those, and only when out of date), then
# describes the sample files the repository ships and converts one to PNG.
#   scripts/demo.sh
# BUILD_DIR (default build/default, the default preset's folder) and OUT_DIR
# (default build/demo) may be set to use other folders.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${BUILD_DIR:-build/default}"
out="${OUT_DIR:-build/demo}"

say() { printf '\n== %s\n' "$*"; }
run() {
  printf '$ %s\n' "$*"
  "$@"
}

say "dependencies"
scripts/install-deps.sh demo
echo "all Debian packages present"

say "build (tgatool and the module)"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  if [[ "$build" == build/default ]]; then
    run cmake --preset default
  else
    run cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  fi
fi
run cmake --build "$build" --target tgatool tgafilter
tool="$build/bin/tgatool"

say "what the module says about each sample"
run "$tool" info samples/*.tga

say "every row of every sample loads"
run "$tool" check samples/*.tga

say "a sample converted to PNG"
mkdir -p "$out"
run "$tool" convert samples/gradient-rle.tga "$out/gradient.png"
run "$tool" convert --to png --out-dir "$out" samples/*.tga
printf '\nwrote into %s:\n' "$out"
for file in "$out"/*.png; do
  printf '  %s (%s bytes)\n' "$file" "$(wc -c <"$file")"
done
