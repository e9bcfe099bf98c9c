# SPDX-License-Identifier: MIT
"""The desktop loader's fixtures: the shared builder and table of kinds
(tests/data/kinds.py), and the screenshot's picture.

Each file is written byte by byte from a picture given as RGBA pixels, top
row first, so that what a reader should show is known without any decoder.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))
from kinds import (LEVELS5, ORIGINS, build, build_mapped, encode_pixel, extension_area, kinds,  # noqa: E402,F401
                   opaque, palette_picture, picture, rle_packets, stored_rows, with_footer)


def with_extension(data, attributes_type):
    """`data` with a TGA 2.0 extension area (every field empty but the
    attributes type) and the footer that points at it."""
    return with_footer(data, extension_area(attributes_type))


def showcase(width=240, height=160):
    """The screenshot's picture: a gradient that brightens to the right (red)
    and downwards (blue), a white F at the left and a yellow square at the top
    right, so a mirrored or flipped display cannot pass for the right one."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            color = (x * 255 // (width - 1), 60, y * 255 // (height - 1), 255)
            in_f = 30 <= x < 50 and 25 <= y < 135 or 30 <= x < 110 and 25 <= y < 45 or 30 <= x < 90 and 70 <= y < 88
            if in_f:
                color = (255, 255, 255, 255)
            elif width - 60 <= x < width - 20 and 20 <= y < 60:
                color = (255, 220, 0, 255)
            row.append(color)
        rows.append(row)
    return rows


if __name__ == "__main__":
    import sys

    # tga_fixtures.py showcase OUT.tga: the screenshot's file, RLE, stored
    # from the top right corner, right to left.
    if len(sys.argv) != 3 or sys.argv[1] != "showcase":
        sys.exit("usage: tga_fixtures.py showcase OUT.tga")
    with open(sys.argv[2], "wb") as out:
        out.write(build(showcase(), 24, "top-right", rle=True))
