#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the benchmark suite and writes docs/performance.md from the run.
#
#   scripts/bench.sh [tga_bench flags]      (what `make bench` runs)
#
# Installs what is missing, builds tga_bench and tgatool of the `default`
# preset (Release), then times the module beside its peers in interleaved
# rounds and runs the Google Benchmark tables, repetitions interleaved at
# random. Extra flags go to tga_bench, e.g. --tga_rounds=21,
# --tga_images=all or --benchmark_repetitions=5.
# TGA_BENCH_BUILD_DIR=dir builds and runs a Release build in dir instead of
# the preset's build/default.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh bench

if [[ -n "${TGA_BENCH_BUILD_DIR:-}" ]]; then
  build=$TGA_BENCH_BUILD_DIR
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTGA_WERROR=ON >/dev/null
  cmake --build "$build" --target tga_bench tgatool
else
  build=build/default
  cmake --preset default >/dev/null
  cmake --build --preset default --target tga_bench tgatool
fi

mkdir -p docs
# The images (about 1 GB of files while it runs) go to the build tree and are
# removed at the end; the report names the command that made it.
"$build/bin/tga_bench" --tga_report=docs/performance.md "$@"

# The Python package's figures (bench/python_bench.py), a section of their own
# in the same report, where the package is part of the build.
if ninja -C "$build" -t targets all 2>/dev/null | grep -q '^tgafilter_python:'; then
  cmake --build "$build" --target tgafilter_python
  PYTHONPATH="$build/python" /usr/bin/python3 bench/python_bench.py --tgatool "$build/bin/tgatool" \
    --report docs/performance.md
else
  echo "bench.sh: the Python package is not built here (TGA_PYTHON): its figures are left out" >&2
fi

# The Qt plug-in's figures (bench/qt_bench.py: QImageReader::read through
# ours, the KDE plug-in and Qt's own reader), where the Qt 5 plug-in is built
# and Debian's Python has PyQt5.
if ninja -C "$build" -t targets all 2>/dev/null | grep -q '^tga_qt5_plugin:' &&
   /usr/bin/python3 -c 'import PyQt5.QtGui' 2>/dev/null; then
  cmake --build "$build" --target tga_qt5_plugin tgafilter
  /usr/bin/python3 bench/qt_bench.py "$build" --report docs/performance.md
else
  echo "bench.sh: the Qt 5 plug-in (TGA_QT5) or PyQt5 (python3-pyqt5) is missing here: its figures are left out" >&2
fi
