#!/usr/bin/env bash
# Makes the sample TGA files: small pictures drawn with Pillow as PNG, saved
# as TGA by tgatool (and so by the module). Run from anywhere after a build:
#   samples/make-samples.sh [path/to/tgatool]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tool="${1:-$here/../build/default/bin/tgatool}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import sys
from PIL import Image, ImageDraw

out = sys.argv[1]

# Horizontal bands of a gradient: long runs, which RLE packs well.
gradient = Image.new("RGB", (48, 32))
for y in range(32):
    for x in range(48):
        gradient.putpixel((x, y), ((x // 6) * 32, y * 8, 255 - (x // 6) * 32))
gradient.save(f"{out}/gradient.png")

# A round badge with soft edges: alpha that varies.
badge = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
draw = ImageDraw.Draw(badge)
draw.ellipse((2, 2, 29, 29), fill=(200, 40, 40, 255), outline=(255, 220, 0, 160), width=3)
draw.text((11, 9), "T", fill=(255, 255, 255, 255))
badge.save(f"{out}/badge.png")

# Sixteen colors in a checker: a palette image.
palette = Image.new("P", (32, 24))
palette.putpalette(sum(([i * 16, 255 - i * 16, (i * 53) % 256] for i in range(16)), []))
for y in range(24):
    for x in range(32):
        palette.putpixel((x, y), ((x // 4) + (y // 4) * 3) % 16)
palette.save(f"{out}/palette.png")

# A gray ramp.
gray = Image.new("L", (64, 8))
for y in range(8):
    for x in range(64):
        gray.putpixel((x, y), x * 4)
gray.save(f"{out}/gray.png")
PY

"$tool" convert "$work/gradient.png" "$here/gradient-rle.tga" --rle
"$tool" convert "$work/gradient.png" "$here/gradient-16bit.tga" --depth 16
"$tool" convert "$work/badge.png" "$here/badge-32bit-rle.tga" --rle
"$tool" convert "$work/palette.png" "$here/palette-8bit.tga"
"$tool" convert "$work/gray.png" "$here/gray-8bit-rle.tga" --rle
"$tool" info "$here"/*.tga
