# SPDX-License-Identifier: MIT
"""Hand-built TGA files for the desktop loader's tests and screenshot.

Each file is written byte by byte from a picture given as RGBA pixels, top
row first, so that what a reader should show is known without any decoder:
the stored order (origin, right-to-left), the pixel encoding (depth, color
map with a first index) and the run packets are all made here.
"""
import struct

# Descriptor bits 4 and 5: where the first stored pixel sits.
ORIGINS = {"bottom-left": 0x00, "bottom-right": 0x10, "top-left": 0x20, "top-right": 0x30}


def picture(width, height, alpha=False, levels=None):
    """A picture whose every pixel differs from its neighbours, so that a
    flipped, mirrored or shifted decode cannot match. `levels` limits each
    channel to the given values (for depths that cannot hold every level)."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            r = (x * 37 + y * 11) % 256
            g = (y * 53 + x * 7 + 40) % 256
            b = (x * y * 5 + 90) % 256
            a = (x * 29 + y * 61 + 15) % 256 if alpha else 255
            if levels is not None:
                r, g, b = (levels[(v * len(levels)) // 256] for v in (r, g, b))
            row.append((r, g, b, a))
        rows.append(row)
    return rows


def palette_picture(width, height, colors):
    """Indices into `colors`, every neighbour different, as a picture."""
    return [[colors[(x * 3 + y * 5) % len(colors)] for x in range(width)] for y in range(height)]


def _stored_rows(rows, origin):
    bits = ORIGINS[origin]
    ordered = rows if bits & 0x20 else list(reversed(rows))
    if bits & 0x10:
        ordered = [list(reversed(r)) for r in ordered]
    return ordered


def _rle_rows(rows, across_rows):
    """Run-length packets, each within a row or, `across_rows`, over the
    whole pixel stream (which the format allows and some readers refuse)."""
    if across_rows:
        return _rle([p for row in rows for p in row])
    return b"".join(_rle(row) for row in rows)


def _rle(pixels):
    out = bytearray()
    i = 0
    while i < len(pixels):
        run = 1
        while i + run < len(pixels) and run < 128 and pixels[i + run] == pixels[i]:
            run += 1
        if run > 1:
            out.append(0x80 | (run - 1))
            out += pixels[i]
            i += run
            continue
        start = i
        while i < len(pixels) and i - start < 128 and (i + 1 >= len(pixels) or pixels[i + 1] != pixels[i]):
            i += 1
        out.append(i - start - 1)
        for p in pixels[start:i]:
            out += p
    return bytes(out)


def _encode_pixel(rgba, depth, gray):
    r, g, b, a = rgba
    if gray:
        return bytes([r]) if depth == 8 else bytes([r, a])
    if depth == 16:
        v = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3) | (0x8000 if a >= 128 else 0)
        return struct.pack("<H", v)
    if depth == 24:
        return bytes([b, g, r])
    return bytes([b, g, r, a])


def build(rows, depth, origin="bottom-left", rle=False, gray=False, alpha_bits=None, image_id=b"", across_rows=False):
    """A true-color (or gray) TGA file of the picture `rows`."""
    height, width = len(rows), len(rows[0])
    if alpha_bits is None:
        alpha_bits = {32: 8, 16: 0}.get(depth, 8 if gray and depth == 16 else 0)
    image_type = (3 if gray else 2) + (8 if rle else 0)
    header = struct.pack("<BBBHHBHHHHBB", len(image_id), 0, image_type, 0, 0, 0, 0, 0, width, height, depth,
                         ORIGINS[origin] | alpha_bits)
    stored = [[_encode_pixel(p, depth, gray) for p in row] for row in _stored_rows(rows, origin)]
    body = _rle_rows(stored, across_rows) if rle else b"".join(p for row in stored for p in row)
    return header + image_id + body


def build_mapped(rows, colors, entry_bits=24, first=0, origin="bottom-left", rle=False, alpha_bits=0, spare=0,
                 across_rows=False):
    """A color-mapped TGA file: `colors` is the map (RGBA), stored from index
    `first` on; `rows` holds the picture's colors, each one of `colors`.
    `spare` unused entries follow the map."""
    height, width = len(rows), len(rows[0])
    entries = list(colors) + [(0, 0, 0, 255)] * spare
    header = struct.pack("<BBBHHBHHHHBB", 0, 1, 9 if rle else 1, first, len(entries), entry_bits, 0, 0, width,
                         height, 8, ORIGINS[origin] | alpha_bits)
    color_map = b"".join(_encode_pixel(c, entry_bits, False) for c in entries)
    index = {c: i for i, c in enumerate(colors)}
    stored = [[bytes([first + index[p]]) for p in row] for row in _stored_rows(rows, origin)]
    body = _rle_rows(stored, across_rows) if rle else b"".join(p for row in stored for p in row)
    return header + color_map + body


def with_extension(data, attributes_type):
    """`data` with a TGA 2.0 extension area (every field empty but the
    attributes type, its last byte) and the footer that points at it."""
    area = struct.pack("<H", 495) + bytes(495 - 3) + bytes([attributes_type])
    footer = struct.pack("<II", len(data), 0) + b"TRUEVISION-XFILE.\0"
    return data + area + footer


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
