#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A desktop program opening a TGA file through our gdk-pixbuf loader: the GNOME
# image viewer (eog) under a virtual X server (Xvfb), photographed.
#
#   scripts/desktop-screenshot.sh [OUT.png]     default docs/desktop-eog.png
#
# The file is built by tests/pixbuf/tga_fixtures.py: RLE, stored from the top
# right corner, right to left. The viewer gets a loader cache that lists the
# stock loaders first and ours last, as the README's "Desktop" section says
# (the last loader that claims a type wins), and LD_DEBUG shows that it loaded
# ours. ImageMagick's reading of the same file is written beside the
# screenshot (build/desktop/imagemagick.png) for comparison.
# BUILD_DIR (default build/default) names the build that holds the loader.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${BUILD_DIR:-build/default}"
out="${1:-docs/desktop-eog.png}"
work=build/desktop

scripts/install-deps.sh desktop
if [[ ! -f "$build/bin/libpixbufloader-tgafilter.so" ]]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target tga_pixbuf_loader
fi
loader="$(cd "$build/bin" && pwd)/libpixbufloader-tgafilter.so"
query="$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)"
stock="$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)"

rm -rf "$work"
mkdir -p "$work"
/usr/bin/python3 tests/pixbuf/tga_fixtures.py showcase "$work/top-right-rle.tga"
convert "tga:$work/top-right-rle.tga" -auto-orient "$work/imagemagick.png"
"$query" "$stock"/*.so "$loader" >"$work/loaders.cache"

xvfb=""
viewer=""
cleanup() {
  [[ -n "$viewer" ]] && kill "$viewer" 2>/dev/null || true
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb picks a free display and says which on the descriptor it is given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 520x400x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 50); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || { echo "desktop-screenshot: Xvfb did not start (see $work/xvfb.log)" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

GDK_PIXBUF_MODULE_FILE="$root/$work/loaders.cache" LD_DEBUG=libs LD_DEBUG_OUTPUT="$root/$work/ld" \
  GDK_BACKEND=x11 NO_AT_BRIDGE=1 dbus-run-session -- eog --new-instance "$work/top-right-rle.tga" \
  >"$work/eog.log" 2>&1 &
viewer=$!
# The window is up once it is mapped; then give it a moment to paint.
for _ in $(seq 100); do
  xwininfo -root -tree 2>/dev/null | grep -q "top-right-rle.tga" && break
  sleep 0.2
done
xwininfo -root -tree | grep -q "top-right-rle.tga" ||
  { echo "desktop-screenshot: eog showed no window (see $work/eog.log)" >&2; exit 1; }
sleep 3
import -window root "$work/screen.png"
grep -l "calling init: .*libpixbufloader-tgafilter.so" "$work"/ld.* >/dev/null ||
  { echo "desktop-screenshot: eog did not load $loader" >&2; exit 1; }

mkdir -p "$(dirname "$out")"
convert "$work/screen.png" -strip -define png:compression-level=9 "$out"
echo "desktop-screenshot: $out (eog, through $(basename "$loader")); ImageMagick's reading: $work/imagemagick.png"
