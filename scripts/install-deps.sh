#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages of one or more named sets, those missing only.
#
#   scripts/install-deps.sh SET...        e.g. scripts/install-deps.sh test
#   scripts/install-deps.sh --list SET... prints the packages, one a line
#
#   demo      build the module, the kernel library and tgatool, and run them
#             (make demo, make all): compiler, CMake, Ninja, libpng, CLI11, JSON
#   test      demo, plus what the test suite uses (make test, make asan):
#             GoogleTest, pkg-config, the interop oracles (Pillow, ImageMagick,
#             netpbm, stb, SDL2_image), Python headers and jsonschema, help2man,
#             Google Benchmark (its smoke test runs with the suite), fusepy (a
#             file system that reports lost bytes at close), Doxygen (the API
#             reference, which CI builds), gdk-pixbuf (the desktop loader, its
#             own test programs, its thumbnailer, GObject introspection and the
#             MIME database), and the Python package's build and tests
#             (pybind11, NumPy, pytest, Dask, venv, pip, setuptools, wheel),
#             Qt 5 and Qt 6 (the image plug-in, its QtTest program, PyQt5 and
#             the KDE plug-in beside which its precedence is tested)
#   docs      Doxygen, for the API reference (make docs)
#   bench     demo, plus the benchmark and its peers (make bench), and the
#             Python package's (pybind11, NumPy, Dask)
#   valgrind  test, plus valgrind (.ci/legs/20-valgrind.sh)
#   fuzz      test, plus clang and its libFuzzer runtime (.ci/legs/40-fuzz.sh)
#   windows   the 32-bit Windows cross build and Wine (make windows)
#   desktop   test, plus a virtual X server and the GNOME image viewer
#             (scripts/desktop-screenshot.sh)
#   qt        test, plus a virtual X server and a Qt image viewer
#             (scripts/qt-screenshot.sh)
set -euo pipefail

set_packages() {
  case "$1" in
    demo) echo g++ cmake ninja-build libpng-dev libcli11-dev nlohmann-json3-dev ;;
    test) echo "$(set_packages demo)" libgtest-dev libgmock-dev pkg-config binutils libstb-dev python3-pil \
               imagemagick netpbm libsdl2-image-dev python3-dev python3-jsonschema help2man libbenchmark-dev \
               python3-fusepy doxygen libgdk-pixbuf-2.0-dev gdk-pixbuf-tests libgdk-pixbuf2.0-bin python3-gi \
               gir1.2-gdkpixbuf-2.0 shared-mime-info pybind11-dev python3-pybind11 python3-numpy python3-pytest \
               python3-dask python3-distributed python3-venv python3-pip python3-setuptools python3-wheel \
               python3-pyqt5 kimageformat-plugins qtbase5-dev qt6-base-dev ;;
    docs) echo doxygen ;;
    bench) echo "$(set_packages demo)" libbenchmark-dev libstb-dev pkg-config python3-dev python3-pil libsdl2-image-dev \
                pybind11-dev python3-pybind11 python3-numpy python3-dask python3-distributed imagemagick ;;
    valgrind) echo "$(set_packages test)" valgrind ;;
    fuzz) echo "$(set_packages test)" clang libclang-rt-14-dev ;;
    # The cross compiler builds GoogleTest from Debian's sources (googletest),
    # the stb oracle from Debian's stb headers, and tgatool with the same
    # header-only libraries as the native build.
    desktop) echo "$(set_packages test)" xvfb x11-utils eog dbus-daemon ;;
    qt) echo "$(set_packages test)" xvfb x11-utils lximage-qt dbus-daemon ;;
    windows) echo cmake ninja-build g++-mingw-w64-i686 wine wine32:i386 libcli11-dev nlohmann-json3-dev googletest libstb-dev ;;
    *) return 1 ;;
  esac
}

usage() {
  echo "usage: $0 [--list] SET...   (sets: demo test docs bench valgrind fuzz windows desktop qt)" >&2
  exit 2
}

list=0
if [[ "${1:-}" == --list ]]; then
  list=1
  shift
fi
[[ $# -gt 0 ]] || usage
wanted=()
for set in "$@"; do
  packages=$(set_packages "$set") || { echo "$0: no set named '$set'" >&2; usage; }
  read -ra more <<<"$packages"
  wanted+=("${more[@]}")
done
mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | awk '!seen[$0]++')
if [[ $list -eq 1 ]]; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing (set: $*): ${missing[*]}" >&2
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
