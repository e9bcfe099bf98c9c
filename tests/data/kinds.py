# SPDX-License-Identifier: MIT
"""One table of TGA files for the tests of every front end.

Each kind of file (image type, depth, origin, compression, color map, a row
of the alpha table, metadata) is written here byte by byte from a picture
given as RGBA pixels, top row first, so that what a reader must give is known
without any decoder: the stored order, the pixel encoding and the run packets
are all made here, by the one packet encoder of the tests (checked against
Pillow and ImageMagick by test_kinds.py).

    kinds.py OUT_DIR    writes, for each kind, NAME.tga, NAME.rgba (what an
                        RGBA read with the file's own alpha gives: 4 bytes a
                        pixel, top row first) and NAME.json (its facts), and
                        index.json listing the names in order

Python tests import it (kinds(), build(), build_mapped(), ...); C++ tests
read the files it writes at build time (tests/data/CMakeLists.txt).
"""
from __future__ import annotations

import json
import os
import struct
import sys
from dataclasses import dataclass, field

# Descriptor bits 4 and 5: where the first stored pixel sits.
ORIGINS = {"bottom-left": 0x00, "bottom-right": 0x10, "top-left": 0x20, "top-right": 0x30}
FOOTER_SIGNATURE = b"TRUEVISION-XFILE.\0"
# 8-bit levels that a 5-bit channel holds and that every reader here widens
# alike: v * 8 + v // 4 for 5-bit v.
LEVELS5 = [0, 8, 16, 24, 41, 49, 57, 74, 82, 90, 115, 123, 148, 156, 189, 222, 255]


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
    """Colors of `colors`, every neighbour different, as a picture."""
    return [[colors[(x * 3 + y * 5) % len(colors)] for x in range(width)] for y in range(height)]


def stored_rows(rows, origin):
    """The picture's rows in the order and direction the file stores them."""
    bits = ORIGINS[origin]
    ordered = rows if bits & 0x20 else list(reversed(rows))
    if bits & 0x10:
        ordered = [list(reversed(r)) for r in ordered]
    return ordered


def rle_packets(pixels):
    """Run-length packets of a list of encoded pixels (bytes each): runs of 2
    to 128 equal pixels as run packets, everything else as raw packets of at
    most 128."""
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


def rle_rows(rows, across_rows=False):
    """Packets within each row or, `across_rows`, over the whole pixel stream
    (which the format allows and some readers refuse)."""
    if across_rows:
        return rle_packets([p for row in rows for p in row])
    return b"".join(rle_packets(row) for row in rows)


def encode_pixel(rgba, depth, gray=False):
    """One pixel as the file stores it: BGR(A), 5-5-5 with bit 15 set where
    alpha >= 128 (clear at depth 15), gray, or gray then alpha."""
    r, g, b, a = rgba
    if gray:
        return bytes([r]) if depth == 8 else bytes([r, a])
    if depth == 15:
        return struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))
    if depth == 16:
        return struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3) | (0x8000 if a >= 128 else 0))
    if depth == 24:
        return bytes([b, g, r])
    return bytes([b, g, r, a])


def header(image_type, width, height, bits, descriptor=0, map_type=0, map_first=0, map_length=0, map_bits=0,
           id_length=0):
    return struct.pack("<BBBHHBHHHHBB", id_length, map_type, image_type, map_first, map_length, map_bits, 0, 0,
                       width, height, bits, descriptor)


def build(rows, depth, origin="bottom-left", rle=False, gray=False, alpha_bits=None, image_id=b"",
          across_rows=False):
    """A true-color (or gray) TGA file of the picture `rows`, without footer."""
    height, width = len(rows), len(rows[0])
    if alpha_bits is None:
        alpha_bits = {32: 8, 16: 0}.get(depth, 0) if not gray else (8 if depth == 16 else 0)
    image_type = (3 if gray else 2) + (8 if rle else 0)
    head = header(image_type, width, height, depth, ORIGINS[origin] | alpha_bits, id_length=len(image_id))
    stored = [[encode_pixel(p, depth, gray) for p in row] for row in stored_rows(rows, origin)]
    body = rle_rows(stored, across_rows) if rle else b"".join(p for row in stored for p in row)
    return head + image_id + body


def build_mapped(rows, colors, entry_bits=24, first=0, origin="bottom-left", rle=False, alpha_bits=0, spare=0,
                 across_rows=False):
    """A color-mapped TGA file: `colors` is the map (RGBA), stored from index
    `first` on; `rows` holds the picture's colors, each one of `colors`.
    `spare` unused entries follow the map."""
    height, width = len(rows), len(rows[0])
    entries = list(colors) + [(0, 0, 0, 255)] * spare
    head = header(9 if rle else 1, width, height, 8, ORIGINS[origin] | alpha_bits, map_type=1, map_first=first,
                  map_length=len(entries), map_bits=entry_bits)
    color_map = b"".join(encode_pixel(c, entry_bits) for c in entries)
    index = {c: i for i, c in enumerate(colors)}
    stored = [[bytes([first + index[p]]) for p in row] for row in stored_rows(rows, origin)]
    body = rle_rows(stored, across_rows) if rle else b"".join(p for row in stored for p in row)
    return head + color_map + body


def extension_area(attributes_type=None, author=b"", comments=b"", software=b""):
    """A TGA 2.0 extension area (495 bytes) with the fields the tests set;
    `comments` fills the four 81-byte lines in order."""
    area = bytearray(495)
    struct.pack_into("<H", area, 0, 495)
    area[2:2 + len(author)] = author
    for i in range(0, min(len(comments), 4 * 80), 80):
        line = comments[i:i + 80]
        area[43 + (i // 80) * 81:43 + (i // 80) * 81 + len(line)] = line
    area[426:426 + len(software)] = software
    area[469] = 32  # version letter: blank
    area[494] = 0 if attributes_type is None else attributes_type
    return bytes(area)


def with_footer(body, extension):
    """`body` followed by `extension` and the footer that points at it."""
    if extension is None:
        return body
    return body + extension + struct.pack("<II", len(body), 0) + FOOTER_SIGNATURE


def opaque(rows):
    return [[(r, g, b, 255) for r, g, b, _ in row] for row in rows]


def premultiplied(rows):
    """The picture with each color multiplied by its alpha, rounded."""
    return [[tuple((c * a + 127) // 255 for c in (r, g, b)) + (a,) for r, g, b, a in row] for row in rows]


def straightened(rows):
    """What a read divides premultiplied colors back to: min(255, round(c * 255 / a)), 0 where a is 0."""
    def one(c, a):
        return 0 if a == 0 else min(255, (2 * c * 255 + a) // (2 * a))
    return [[tuple(one(c, a) for c in (r, g, b)) + (a,) for r, g, b, a in row] for row in rows]


@dataclass
class Kind:
    """A TGA file and what it must read as."""

    name: str
    data: bytes
    rgba: list                   # rows, top first, of (r, g, b, a): an RGBA read with the file's own alpha
    facts: dict = field(default_factory=dict)
    # Peers that decode the file to exactly `rgba` (colors and alpha), for the
    # check of this builder; others read some kinds differently (alpha rules,
    # 16-bit gray), which is what the front ends' own peer tests are about.
    oracles: tuple = ("pillow", "imagemagick")


def _facts(rows, image_type, depth, origin, alpha, **more):
    facts = {"width": len(rows[0]), "height": len(rows), "imageType": image_type, "bitsPerPixel": depth,
             "compressed": image_type >= 9, "topDown": bool(ORIGINS[origin] & 0x20),
             "rightToLeft": bool(ORIGINS[origin] & 0x10), "alpha": alpha,
             "kind": {1: "color-mapped", 2: "true-color", 3: "gray"}[image_type & 7]}
    facts.update(more)
    return facts


def kinds():
    """Every kind, small (11 x 6, so that a 1-byte feed stays fast), in a fixed order."""
    w, h = 11, 6
    colour = picture(w, h)
    alpha = picture(w, h, alpha=True)
    five = picture(w, h, levels=LEVELS5)
    five_alpha = [[(r, g, b, 0 if (x + y) % 3 == 0 else 255) for x, (r, g, b, _) in enumerate(row)]
                  for y, row in enumerate(five)]
    gray = [[((x * 23 + y * 41) % 256,) * 3 + (255,) for x in range(w)] for y in range(h)]
    gray_alpha = [[((x * 23 + y * 41) % 256,) * 3 + ((x * 31 + y * 17 + 9) % 256,) for x in range(w)]
                  for y in range(h)]
    colors = [(200, 30, 40, 255), (10, 220, 60, 255), (70, 80, 230, 255), (250, 250, 5, 255), (0, 0, 0, 255),
              (128, 64, 192, 255)]
    mapped = palette_picture(w, h, colors)
    colors_alpha = [(200, 30, 40, 255), (10, 220, 60, 128), (70, 80, 230, 0), (250, 250, 5, 200)]
    mapped_alpha = palette_picture(w, h, colors_alpha)
    colors16 = [(r, g, b, 255) for r, g, b in [(0, 8, 16), (24, 0, 8), (16, 24, 0), (8, 8, 24), (24, 24, 24)]]
    mapped16 = palette_picture(w, h, colors16)
    zero_alpha = [[(r, g, b, 0) for r, g, b, _ in row] for row in colour]

    out = []
    for origin in ORIGINS:
        for rle in (False, True):
            tag = ("rle-" if rle else "") + origin
            out.append(Kind("rgb24-" + tag, build(colour, 24, origin, rle), colour,
                            _facts(colour, 10 if rle else 2, 24, origin, "none")))
            out.append(Kind("rgba32-" + tag, build(alpha, 32, origin, rle), alpha,
                            _facts(alpha, 10 if rle else 2, 32, origin, "straight", alphaBits=8)))
    for rle in (False, True):
        tag = "-rle" if rle else ""
        it = 10 if rle else 2
        out.append(Kind("rgb16" + tag, build(five, 16, "top-left", rle), five, _facts(five, it, 16, "top-left", "none")))
        out.append(Kind("rgb16-alpha-bit" + tag, build(five_alpha, 16, "bottom-left", rle, alpha_bits=1), five_alpha,
                        _facts(five_alpha, it, 16, "bottom-left", "straight", alphaBits=1), ("imagemagick",)))
        out.append(Kind("gray8" + tag, build(gray, 8, "bottom-left", rle, gray=True), gray,
                        _facts(gray, 11 if rle else 3, 8, "bottom-left", "none")))
        out.append(Kind("gray16" + tag, build(gray_alpha, 16, "top-right", rle, gray=True), gray_alpha,
                        _facts(gray_alpha, 11 if rle else 3, 16, "top-right", "straight", alphaBits=8), ("pillow",)))
        out.append(Kind("map24-first2" + tag, build_mapped(mapped, colors, 24, first=2, rle=rle), mapped,
                        _facts(mapped, 9 if rle else 1, 8, "bottom-left", "none", colorMapFirst=2,
                               colorMapLength=len(colors), colorMapEntryBits=24)))
        # Pillow reads no color map of 32-bit entries.
        out.append(Kind("map32" + tag, build_mapped(mapped_alpha, colors_alpha, 32, origin="top-left", rle=rle,
                                                    alpha_bits=8),
                        mapped_alpha,
                        _facts(mapped_alpha, 9 if rle else 1, 8, "top-left", "straight", alphaBits=8, colorMapFirst=0,
                               colorMapLength=len(colors_alpha), colorMapEntryBits=32), ("imagemagick",)))
        out.append(Kind("map16" + tag, build_mapped(mapped16, colors16, 16, first=1, rle=rle), mapped16,
                        _facts(mapped16, 9 if rle else 1, 8, "bottom-left", "none", colorMapFirst=1,
                               colorMapLength=len(colors16), colorMapEntryBits=16)))
    out.append(Kind("rle-across-rows", build(colour, 24, "bottom-left", True, across_rows=True), colour,
                    _facts(colour, 10, 24, "bottom-left", "none"), ("imagemagick",)))
    # 16-bit gray whose header declares no alpha bits: the second byte is alpha all the same.
    out.append(Kind("gray16-bits0", build(gray_alpha, 16, "top-left", alpha_bits=0, gray=True), gray_alpha,
                    _facts(gray_alpha, 3, 16, "top-left", "straight", alphaBits=0), ("pillow",)))
    # Pillow shows a map of 15-bit entries as gray.
    out.append(Kind("map15", build_mapped(mapped16, colors16, 15, first=3), mapped16,
                    _facts(mapped16, 1, 8, "bottom-left", "none", colorMapFirst=3, colorMapLength=len(colors16),
                           colorMapEntryBits=15), ("imagemagick",)))
    out.append(Kind("map24-spare", build_mapped(mapped, colors, 24, first=5, origin="top-left", spare=4), mapped,
                    _facts(mapped, 1, 8, "top-left", "none", colorMapFirst=5, colorMapLength=len(colors) + 4,
                           colorMapEntryBits=24)))

    # Long runs of few colors, so that the files hold run packets, within
    # each row or, "across", running on into the next row (which the format
    # allows and Pillow refuses).
    runs = [[(200, 10, 10, 255) if (x + y * w) // 9 % 2 else (10, 10, 200, 255) for x in range(w)] for y in range(h)]
    runs_alpha = [[(r, g, b, 90 if (x + y * w) // 13 % 2 else 255) for x, (r, g, b, _) in enumerate(row)]
                  for y, row in enumerate(runs)]
    runs_gray = [[(r,) * 3 + (255,) for r, _, _, _ in row] for row in runs]
    run_colors = [(200, 10, 10, 255), (10, 10, 200, 255)]
    for origin in ORIGINS:
        out.append(Kind("runs24-" + origin, build(runs, 24, origin, True), runs, _facts(runs, 10, 24, origin, "none")))
        out.append(Kind("runs-map24-first3-" + origin, build_mapped(runs, run_colors, 24, first=3, origin=origin,
                                                                    rle=True), runs,
                        _facts(runs, 9, 8, origin, "none", colorMapFirst=3, colorMapLength=2, colorMapEntryBits=24)))
    out.append(Kind("runs24-across", build(runs, 24, "bottom-left", True, across_rows=True), runs,
                    _facts(runs, 10, 24, "bottom-left", "none"), ("imagemagick",)))
    out.append(Kind("runs32-across", build(runs_alpha, 32, "top-left", True, across_rows=True), runs_alpha,
                    _facts(runs_alpha, 10, 32, "top-left", "straight", alphaBits=8), ("imagemagick",)))
    out.append(Kind("runs-gray8-across", build(runs_gray, 8, "bottom-right", True, gray=True, across_rows=True),
                    runs_gray, _facts(runs_gray, 11, 8, "bottom-right", "none"), ("imagemagick",)))
    out.append(Kind("runs-map24-across", build_mapped(runs, run_colors, 24, first=1, origin="top-right", rle=True,
                                                      across_rows=True), runs,
                    _facts(runs, 9, 8, "top-right", "none", colorMapFirst=1, colorMapLength=2, colorMapEntryBits=24),
                    ("imagemagick",)))

    # The alpha table, one row each (32-bit, bottom-left, raw).
    def alpha_row(name, rows, expected, alpha_kind, attributes_type=None, alpha_bits=8, oracles=()):
        body = build(rows, 32, alpha_bits=alpha_bits)
        area = None if attributes_type is None else extension_area(attributes_type)
        facts = _facts(rows, 2, 32, "bottom-left", alpha_kind, alphaBits=alpha_bits)
        if attributes_type is not None:
            facts["attributesType"] = attributes_type
        out.append(Kind(name, with_footer(body, area), expected, facts, oracles))

    alpha_row("alpha-bits8-no-area", alpha, alpha, "straight", oracles=("pillow", "imagemagick"))
    alpha_row("alpha-bits0", alpha, alpha, "straight", alpha_bits=0, oracles=("pillow",))
    alpha_row("alpha-bits0-all-zero", zero_alpha, opaque(zero_alpha), "none", alpha_bits=0)
    alpha_row("alpha-attributes0", alpha, alpha, "straight", attributes_type=0)
    alpha_row("alpha-attributes1", alpha, opaque(alpha), "none", attributes_type=1)
    alpha_row("alpha-attributes2", alpha, opaque(alpha), "none", attributes_type=2)
    alpha_row("alpha-attributes3", alpha, alpha, "straight", attributes_type=3, alpha_bits=0)
    stored = premultiplied(alpha)
    alpha_row("alpha-premultiplied", stored, straightened(stored), "premultiplied", attributes_type=4)

    # Metadata in the extension area (fields as Latin-1 bytes).
    area = extension_area(3, author=b"Ada Lovelace", comments=b"first line".ljust(80, b"\0") + b"second line",
                          software=b"kinds.py")
    out.append(Kind("metadata", with_footer(build(alpha, 32, "top-left"), area), alpha,
                    _facts(alpha, 2, 32, "top-left", "straight", alphaBits=8, attributesType=3,
                           author="Ada Lovelace", comments="first line\nsecond line", software="kinds.py"),
                    ("pillow", "imagemagick")))
    return out


def rgba_bytes(rows):
    return bytes(c for row in rows for pixel in row for c in pixel)


def write(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    names = []
    for kind in kinds():
        names.append(kind.name)
        with open(os.path.join(out_dir, kind.name + ".tga"), "wb") as f:
            f.write(kind.data)
        with open(os.path.join(out_dir, kind.name + ".rgba"), "wb") as f:
            f.write(rgba_bytes(kind.rgba))
        facts = dict(kind.facts, name=kind.name, oracles=list(kind.oracles))
        with open(os.path.join(out_dir, kind.name + ".json"), "w", encoding="utf-8") as f:
            json.dump(facts, f, indent=1, sort_keys=True)
    with open(os.path.join(out_dir, "index.json"), "w", encoding="utf-8") as f:
        json.dump(names, f, indent=1)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: kinds.py OUT_DIR")
    write(sys.argv[1])
