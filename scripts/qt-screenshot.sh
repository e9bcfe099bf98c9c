#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A Qt program opening a TGA file through our Qt image plug-in: LXImage-Qt
# under a virtual X server (Xvfb), photographed and compared with
# ImageMagick's rendering of the same file.
#
#   scripts/qt-screenshot.sh [OUT.png]     default docs/qt-lximage.png
#
# The file is the desktop screenshot's picture (tests/pixbuf/tga_fixtures.py)
# at 32 bits with alpha, RLE, stored from the top right corner, right to left:
# a transparent square at the lower right, every other pixel opaque. The
# viewer finds our plug-in first through QT_PLUGIN_PATH, as the README's Qt
# section says, and its memory map shows that it loaded it. Every process
# started here (Xvfb, the session bus, the viewer) is ended by its pid on
# every way out. BUILD_DIR (default build/default) names the build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${BUILD_DIR:-build/default}"
out="${1:-docs/qt-lximage.png}"
work=build/qt-screenshot

scripts/install-deps.sh qt
if [[ ! -f "$build/qt5-plugins/imageformats/libqtgafilter.so" ]]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target tga_qt5_plugin tgafilter
fi
plugins="$(cd "$build/qt5-plugins" && pwd)"

rm -rf "$work"
mkdir -p "$work"
/usr/bin/python3 - "$work/top-right-rle-alpha.tga" <<'PY'
import os, sys
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "pixbuf"))
import tga_fixtures as tga
rows = tga.showcase()
w, h = len(rows[0]), len(rows)
rows = [[(r, g, b, 0 if x >= w - 50 and y >= h - 40 else 255) for x, (r, g, b, _) in enumerate(row)]
        for y, row in enumerate(rows)]
with open(sys.argv[1], "wb") as f:
    f.write(tga.build(rows, 32, "top-right", rle=True))
PY
convert "tga:$work/top-right-rle-alpha.tga" -auto-orient "$work/imagemagick.png"

xvfb=""
bus=""
viewer=""
cleanup() {
  [[ -n "$viewer" ]] && kill "$viewer" 2>/dev/null || true
  [[ -n "$bus" ]] && kill "$bus" 2>/dev/null || true
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# Xvfb picks a free display and says which on the descriptor it is given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 50); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || { echo "qt-screenshot: Xvfb did not start (see $work/xvfb.log)" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

# A session bus of our own, whose pid we hold (dbus-run-session would hide it).
dbus-daemon --session --fork --nopidfile --print-address=4 --print-pid=5 4>"$work/bus.address" 5>"$work/bus.pid"
bus="$(cat "$work/bus.pid")"
export DBUS_SESSION_BUS_ADDRESS="$(cat "$work/bus.address")"

QT_PLUGIN_PATH="$plugins" QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 \
  lximage-qt "$work/top-right-rle-alpha.tga" >"$work/lximage.log" 2>&1 &
viewer=$!
for _ in $(seq 100); do
  xwininfo -root -tree 2>/dev/null | grep -q "top-right-rle-alpha" && break
  sleep 0.2
done
xwininfo -root -tree | grep -q "top-right-rle-alpha" ||
  { echo "qt-screenshot: LXImage-Qt showed no window (see $work/lximage.log)" >&2; exit 1; }
sleep 2
grep -q "$plugins/imageformats/libqtgafilter.so" "/proc/$viewer/maps" ||
  { echo "qt-screenshot: LXImage-Qt did not load our plug-in" >&2; exit 1; }
import -window root "$work/screen.png"

# Where ImageMagick's rendering sits in the screenshot, and how many pixels
# differ there (the viewer paints the transparent square white, as ImageMagick is told to here).
match="$(compare -metric AE -fuzz 8% -subimage-search "$work/screen.png" \
  \( "$work/imagemagick.png" -background white -alpha remove \) "$work/diff.png" 2>&1 || true)"
differing="${match%% *}"
echo "qt-screenshot: ImageMagick's rendering found in the screenshot: $match differing pixels at the offset"
limit=$((50 * 40))
[[ "$differing" =~ ^[0-9.e+]+$ ]] && awk -v d="$differing" -v l="$limit" 'BEGIN { exit !(d <= l) }' ||
  { echo "qt-screenshot: the viewer's picture differs from ImageMagick's beyond the transparent square" >&2; exit 1; }

mkdir -p "$(dirname "$out")"
convert "$work/screen.png" -strip -define png:compression-level=9 "$out"
echo "qt-screenshot: $out (LXImage-Qt, through libqtgafilter.so); ImageMagick's rendering: $work/imagemagick.png"
