#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the sample TGA files. A few lines of Python draw each picture and
# store it as a plain uncompressed TGA (header and pixel bytes, nothing else);
# tgatool then saves every sample from those through the module, but the
# gray one: tgatool writes no gray TGA (gray becomes 8 bits with a palette),
# so the Python stores that one as Run Length gray (type 11) itself, with the
# tests' packet encoder (tests/data/kinds.py). Run from
# anywhere after a build:
#   samples/make-samples.sh [path/to/tgatool]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tool="${1:-$here/../build/default/bin/tgatool}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$here" <<'PY'
import math
import struct
import sys

out = sys.argv[1]
here = sys.argv[2]
# The tests' one packet encoder (runs of 2 and more repeat, the rest is raw).
sys.path.insert(0, f"{here}/../tests/data")
from kinds import rle_packets  # noqa: E402


def save(name, image_type, width, height, depth, rows, color_map=b""):
    """An uncompressed TGA, top row first; color_map holds 24-bit entries."""
    entries = len(color_map) // 3
    header = struct.pack("<BBBHHBHHHHBB", 0, 1 if entries else 0, image_type, 0, entries, 24 if entries else 0,
                         0, 0, width, height, depth, 0x20 | (8 if depth == 32 else 0))
    with open(f"{out}/{name}", "wb") as f:
        f.write(header + color_map + b"".join(rows))


# Horizontal bands of a gradient: long runs, which RLE packs well.
save("gradient.tga", 2, 48, 32, 24,
     [b"".join(bytes((255 - (x // 6) * 32, y * 8, (x // 6) * 32)) for x in range(48)) for y in range(32)])

# A round red badge with a yellow rim, soft edges and a white T: alpha that varies.
def badge(x, y):
    d = math.hypot(x - 15.5, y - 15.5)
    if d > 14.0:
        return (0, 0, 0, 0)
    edge = min(1.0, 14.0 - d)
    if d > 11.5:
        return (0, 220, 255, int(160 * edge))
    if 10 <= y <= 12 and 10 <= x <= 21 or 13 <= y <= 21 and 14 <= x <= 17:
        return (255, 255, 255, 255)
    return (40, 40, 200, 255)

save("badge.tga", 2, 32, 32, 32, [b"".join(bytes(badge(x, y)) for x in range(32)) for y in range(32)])

# Sixteen colors in a checker: a color-mapped image.
colors = b"".join(bytes(((i * 53) % 256, 255 - i * 16, i * 16)) for i in range(16))
save("palette.tga", 1, 32, 24, 8,
     [bytes(((x // 4) + (y // 4) * 3) % 16 for x in range(32)) for y in range(24)], colors)

# A gray ramp in steps of two pixels, stored as Run Length gray, top row first.
ramp = bytes((x // 2) * 8 for x in range(64))
with open(f"{here}/gray-8bit-rle.tga", "wb") as f:
    f.write(struct.pack("<BBBHHBHHHHBB", 0, 0, 11, 0, 0, 0, 0, 0, 64, 8, 8, 0x20))
    f.write(b"".join(rle_packets([ramp[i:i + 1] for i in range(len(ramp))]) for _ in range(8)))
PY

"$tool" convert "$work/gradient.tga" "$here/gradient-rle.tga" --rle
"$tool" convert "$work/gradient.tga" "$here/gradient-16bit.tga" --depth 16 --no-rle
"$tool" convert "$work/badge.tga" "$here/badge-32bit-rle.tga" --rle
"$tool" convert "$work/palette.tga" "$here/palette-8bit.tga" --no-rle
"$tool" info "$here"/*.tga
