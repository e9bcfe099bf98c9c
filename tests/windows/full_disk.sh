#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tgatool.exe under Wine writing onto a full disk: a 128 KiB tmpfs that a
# 270 KB output cannot fit. Both the TGA output (written by the module
# through the C runtime, which under Wine says EINVAL) and the PNG output
# (written by the tool) must fail saying the disk is full, exit 1, and leave
# nothing on the disk. Needs root for the mount: skipped, saying so, without.
#   full_disk.sh WINDOWS_TGATOOL_EXE WINEPREFIX
set -euo pipefail
tool=$(realpath "$1")
WINEPREFIX=$(realpath "$2")
export WINEPREFIX WINEDEBUG=-all
if [[ $(id -u) -ne 0 ]]; then
  echo "full_disk: skipped (needs root to mount a small file system)"
  exit 0
fi
work=$(mktemp -d)
full="$work/full"
mkdir "$full"
if ! mount -t tmpfs -o size=128k tmpfs "$full"; then
  echo "full_disk: skipped (no tmpfs could be mounted)"
  rm -rf "$work"
  exit 0
fi
trap 'umount "$full"; rm -rf "$work"' EXIT
# 300 x 300 pixels of noise at 24 bits: 270,018 bytes as TGA, about as much as PNG.
/usr/bin/python3 - "$work/noise.tga" <<'PY'
import os, struct, sys
header = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0]) + struct.pack("<HH", 300, 300) + bytes([24, 0])
open(sys.argv[1], "wb").write(header + os.urandom(300 * 300 * 3))
PY
failed=0
for out in o.tga o.png; do
  set +e
  message=$(wine "$tool" convert "Z:${work//\//\\}\\noise.tga" "Z:${full//\//\\}\\$out" 2>&1 >/dev/null)
  status=$?
  set -e
  if [[ $status -ne 1 || ( $message != *"(disk full)"* && $message != *"not enough space on the disk"* ) ]]; then
    echo "full_disk: $out: exit $status, '$message' (want exit 1 and the disk-full reason)"
    failed=1
  fi
  if [[ -n $(ls -A "$full") ]]; then
    echo "full_disk: $out: left $(ls -A "$full")"
    failed=1
  fi
done
[[ $failed -eq 0 ]] && echo "full_disk: TGA and PNG outputs on a full disk fail with its reason, and leave nothing"
exit $failed
