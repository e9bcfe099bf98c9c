#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A desktop program opening a TGA file through our gdk-pixbuf loader: the GNOME
# image viewer (eog) under a virtual X server (Xvfb), photographed.
#
#   scripts/desktop-screenshot.sh [OUT.png]     default docs/desktop-eog.png
#
# The file is built by tests/pixbuf/tga_fixtures.py: RLE, stored from the top
# right corner, right to left. The viewer gets a loader cache that lists the
# stock loaders first and ours last, as docs/desktop.md says
# (the last loader that claims a type wins), and LD_DEBUG shows that it loaded
# ours. ImageMagick's reading of the same file is written beside the
# screenshot (build/desktop/imagemagick.png) for comparison.
# BUILD_DIR (default build/default) names the build that holds the loader,
# WORK_DIR (default build/desktop) the folder of the run's files.
#
# Every process the script starts (the virtual X server, the session bus, the
# viewer, and whatever the bus started for the viewer) is ended by its process
# id on every way out, and the ids are listed in WORK_DIR/pids, one a line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${BUILD_DIR:-build/default}"
out="${1:-docs/desktop-eog.png}"
work="${WORK_DIR:-build/desktop}"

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
work="$(cd "$work" && pwd)"
/usr/bin/python3 tests/pixbuf/tga_fixtures.py showcase "$work/top-right-rle.tga"
convert "tga:$work/top-right-rle.tga" -auto-orient "$work/imagemagick.png"
"$query" "$stock"/*.so "$loader" >"$work/loaders.cache"

started=()  # the ids of the processes this script started, oldest first
descendants() {  # every process below PID, children first (by parent id, not by name)
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    descendants "$child"
    echo "$child"
  done
}
cleanup() {
  local status=$? pid i victims=()
  trap - EXIT INT TERM HUP
  # Newest first, each after what it started: the viewer, the bus and what it
  # activated, the X server.
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    pid=${started[i]}
    mapfile -t -O "${#victims[@]}" victims < <(descendants "$pid")
    victims+=("$pid")
  done
  for pid in "${victims[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  # Up to two seconds for each to go, then it is killed.
  for pid in "${victims[@]}"; do
    for _ in $(seq 20); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  [[ ${#victims[@]} -eq 0 ]] || printf '%s\n' "${victims[@]}" >>"$work/pids"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
: >"$work/pids"

# Xvfb picks a free display and says which on the descriptor it is given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 520x400x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
started+=($!)
exec 3>&-
for _ in $(seq 50); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || { echo "desktop-screenshot: Xvfb did not start (see $work/xvfb.log)" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

# A session bus of the viewer's own, started here so that its id is known
# (dbus-run-session leaves its bus running when it is itself killed).
exec 3>"$work/bus"
dbus-daemon --session --nofork --nopidfile --print-address=3 >"$work/dbus.log" 2>&1 &
started+=($!)
exec 3>&-
for _ in $(seq 50); do
  [[ -s "$work/bus" ]] && break
  sleep 0.1
done
[[ -s "$work/bus" ]] || { echo "desktop-screenshot: the session bus did not start (see $work/dbus.log)" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$work/bus")"
export DBUS_SESSION_BUS_ADDRESS

GDK_PIXBUF_MODULE_FILE="$work/loaders.cache" LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/ld" \
  GDK_BACKEND=x11 NO_AT_BRIDGE=1 eog --new-instance "$work/top-right-rle.tga" >"$work/eog.log" 2>&1 &
started+=($!)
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
echo "desktop-screenshot: $out (eog, through $(basename "$loader")); ImageMagick's reading: $work/imagemagick.png; the processes started, all ended on exit: $work/pids"
