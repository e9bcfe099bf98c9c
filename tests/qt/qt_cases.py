#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The files the Qt plug-in's tests read, and what each must read as.

Run as:  qt_cases.py OUT_DIR

Writes OUT_DIR/<case>.tga, OUT_DIR/<case>.rgba (the expected pixels: R, G, B,
A bytes, top row first) and OUT_DIR/cases.tsv, one line a case:

    read  NAME  WIDTH  HEIGHT  FORMAT  TEXT
    other NAME                            (a file of another format: canRead is false)
    bad   NAME  WORDS                     (a damaged file: the read fails, WORDS in the reason)

FORMAT is the QImage format the read must give (Indexed8, Grayscale8, RGB32,
ARGB32, ARGB32_Premultiplied: then the .rgba holds premultiplied values, as
the file stores them). TEXT is the text keys the read must give, as
key=value pairs apart by '|', or '-'.

Every picture is built byte by byte by the shared builder (tests/data/kinds.py,
through tests/pixbuf/tga_fixtures.py): its table of kinds, then the Qt-specific
rows (the alpha rules as QImage formats, the extension area as text keys).
The expected pixels are that picture; before they are written, Pillow and
ImageMagick must decode the file to the same pixels (each where it reads the
kind), so the expectations stand on three feet. Where the alpha rules make a
file opaque, the oracles' colors are checked and alpha 255 expected.
"""
import io
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pixbuf"))
import tga_fixtures as tga  # noqa: E402
from pixbuf_test import Failure, first_difference, magick, rgba_of_magick, rgba_of_pil  # noqa: E402


def extension(data, attributes_type, author=b"", comments=b"", date=(0, 0, 0, 0, 0, 0), job=b"",
              job_time=(0, 0, 0), software=b"", version=0, letter=b" ", gamma=(0, 0), aspect=(0, 0)):
    """`data` with a TGA 2.0 extension area and footer after it."""
    comment_lines = comments.split(b"\n") + [b""] * 4
    area = struct.pack("<H", 495) + author.ljust(41, b"\0")
    area += b"".join(line.ljust(81, b"\0") for line in comment_lines[:4])
    month, day, year, hour, minute, second = date
    area += struct.pack("<6H", month, day, year, hour, minute, second)
    area += job.ljust(41, b"\0") + struct.pack("<3H", *job_time)
    area += software.ljust(41, b"\0") + struct.pack("<H", version) + letter
    area += struct.pack("<I", 0) + struct.pack("<2H", *aspect) + struct.pack("<2H", *gamma)
    area += struct.pack("<3I", 0, 0, 0) + bytes([attributes_type])
    assert len(area) == 495
    footer = struct.pack("<II", len(data), 0) + b"TRUEVISION-XFILE.\0"
    return data + area + footer


def premultiplied(rows):
    return [[(r * a // 255, g * a // 255, b * a // 255, a) for r, g, b, a in row] for row in rows]


opaque = tga.opaque


def format_of(kind):
    """The QImage format a read of the shared table's kind gives."""
    if kind.facts["kind"] == "color-mapped":
        return "Indexed8"
    if kind.facts["kind"] == "gray" and kind.facts["alpha"] == "none":
        return "Grayscale8"
    return "ARGB32" if any(p[3] != 255 for row in kind.rgba for p in row) else "RGB32"


def read_cases():
    """(name, bytes, expected, oracles, format, text): the shared table
    (every kind, both compressions, every origin, maps past index 0, 15, 16
    and 32-bit maps, the alpha rules' rows), then Qt's own rows of the alpha
    rules and the extension area."""
    cases = []
    for kind in tga.kinds():
        # Qt gives premultiplied files as ARGB32_Premultiplied, as stored: a row below.
        if kind.facts["alpha"] != "premultiplied":
            cases.append((kind.name, kind.data, kind.rgba, kind.oracles, format_of(kind), "-"))

    # The files the clip and scale tests name, at 13 x 7 (rows whose length
    # is not a multiple of 4; QtPluginTest.cpp's rectangles fit them).
    W, H = 13, 7
    rgb, rgba = tga.picture(W, H), tga.picture(W, H, alpha=True)
    runs = [[(200, 10, 10, 255) if (x + y * W) // 9 % 2 else (10, 10, 200, 255) for x in range(W)] for y in range(H)]
    gray = [[(r, r, r, 255) for r, _, _, _ in row] for row in rgb]
    colors = [(10, 20, 30, 255), (250, 10, 10, 255), (10, 250, 10, 255), (10, 10, 250, 255), (200, 200, 20, 255),
              (255, 255, 255, 255), (0, 0, 0, 255)]
    mapped = tga.palette_picture(W, H, colors)
    five = tga.picture(W, H, levels=tga.LEVELS5)
    both = ("pillow", "magick")
    cases += [
        ("rle-24-bottom-left", tga.build(runs, 24, "bottom-left", rle=True), runs, both, "RGB32", "-"),
        ("rle-24-top-right", tga.build(runs, 24, "top-right", rle=True), runs, both, "RGB32", "-"),
        ("24-top-left", tga.build(rgb, 24, "top-left"), rgb, both, "RGB32", "-"),
        ("32-top-right", tga.build(rgba, 32, "top-right"), rgba, both, "ARGB32", "-"),
        ("map-first-rle-bottom-right", tga.build_mapped(mapped, colors, first=3, origin="bottom-right", rle=True),
         mapped, both, "Indexed8", "-"),
        ("16", tga.build(five, 16, "top-left"), five, both, "RGB32", "-"),
        ("rle-gray-8", tga.build(gray, 8, "top-right", rle=True, gray=True), gray, both, "Grayscale8", "-"),
    ]

    W, H = 11, 5
    rgba = tga.picture(W, H, alpha=True)
    plain = tga.build(rgba, 32, "top-left")
    no_bits = tga.build(rgba, 32, "bottom-left", alpha_bits=0)
    zero = [[(r, g, b, 0) for r, g, b, _ in row] for row in rgba]
    pre = premultiplied(rgba)
    five = tga.picture(W, H, alpha=True, levels=[0, 8, 16, 24, 41, 49, 57, 74, 82, 90, 115, 123, 148, 156, 189, 222, 255])
    five_bit = [[(r, g, b, 255 if a >= 128 else 0) for r, g, b, a in row] for row in five]
    both = ("pillow", "magick")
    # name, bytes, expected, the oracles' picture (what the stored bytes are), format, oracles
    alpha_rows = [
        ("alpha-attr1-opaque", extension(plain, 1), opaque(rgba), rgba, "RGB32"),
        ("alpha-attr2-opaque", extension(plain, 2), opaque(rgba), rgba, "RGB32"),
        ("alpha-attr3-straight", extension(no_bits, 3), rgba, rgba, "ARGB32"),
        ("alpha-attr4-premultiplied", extension(tga.build(pre, 32, "top-right", rle=True), 4), pre, pre,
         "ARGB32_Premultiplied"),
        ("alpha-attr0-bits8", extension(plain, 0), rgba, rgba, "ARGB32"),
        ("alpha-nobits-32", no_bits, rgba, rgba, "ARGB32"),
        ("alpha-every-zero", tga.build(zero, 32, "top-left"), opaque(zero), zero, "RGB32"),
        ("alpha-16-bit1", tga.build(five_bit, 16, "bottom-right", alpha_bits=1), five_bit, five_bit, "ARGB32",
         ("magick",)),  # Pillow reads 16-bit pixels opaque whatever the alpha bits

        ("alpha-16-nobits", tga.build(five_bit, 16, "bottom-right", alpha_bits=0), opaque(five_bit), five_bit,
         "RGB32"),
    ]
    for row in alpha_rows:
        name, data, expected, stored, fmt = row[:5]
        cases.append((name, data, expected, row[5] if len(row) > 5 else both, fmt, "-", stored))

    meta = extension(tga.build(tga.picture(6, 4), 24, "bottom-left", image_id=b"Harbour at dusk"), 0,
                     author=b"Ada Lovelace", comments=b"first line\nsecond line", date=(7, 14, 2024, 9, 30, 5),
                     job=b"Render 12", job_time=(3, 4, 5), software=b"Paintbox", version=410, letter=b"b",
                     gamma=(22, 10), aspect=(4, 3))
    text = "|".join(["Title=Harbour at dusk", "Author=Ada Lovelace", "Comment=first line\nsecond line",
                     "Software=Paintbox 4.10b", "CreationDate=2024-07-14T09:30:05", "JobName=Render 12",
                     "JobTime=3:04:05", "Gamma=2.2", "PixelAspectRatio=4/3"])
    cases.append(("meta-extension-area", meta, tga.picture(6, 4), both, "RGB32", text))
    return cases


def other_formats(out):
    """Files of other formats, and a cursor, whose first bytes a careless TGA
    test would claim."""
    from PIL import Image
    picture = Image.new("RGB", (16, 16), (200, 30, 30))
    files = {}
    for fmt, name in (("PNG", "other.png"), ("JPEG", "other.jpg"), ("BMP", "other.bmp"), ("ICO", "other.ico")):
        buffer = io.BytesIO()
        picture.save(buffer, fmt)
        files[name] = buffer.getvalue()
    # A Windows cursor: reserved 0, type 2, one image, then its directory entry.
    cursor = struct.pack("<HHH", 0, 2, 1) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 1, 40 + 16 * 16 * 4 + 32, 22)
    files["other.cur"] = cursor + bytes(40 + 16 * 16 * 4 + 32)
    # An icon in the same shape (type 1).
    files["other-icon-like.ico"] = struct.pack("<HHH", 0, 1, 1) + bytes(100)
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return sorted(files)


def header(image_type, depth, width, height, map_type=0, first=0, length=0, entry=0, descriptor=0x20, id_length=0):
    return struct.pack("<BBBHHBHHHHBB", id_length, map_type, image_type, first, length, entry, 0, 0, width, height,
                       depth, descriptor)


def bad_cases():
    """Damaged and hostile files: the read fails and says why."""
    pixels = bytes(range(48))
    rle = bytes([0x83, 1, 2, 3]) * 3
    return [
        ("bad-header-only", header(2, 24, 4, 4), "end"),
        ("bad-cut-in-pixels", header(2, 24, 4, 4) + pixels[:20], "end"),
        ("bad-rle-cut", header(10, 24, 4, 4) + rle[:9], "end"),
        ("bad-huge-header-only", header(2, 32, 65535, 65535), ""),
        ("bad-id-past-end", header(2, 24, 2, 2, id_length=255) + bytes(20), "end"),
        # Too short for the signature: Qt finds no reader for it at all.
        ("bad-17-bytes", header(2, 24, 4, 4)[:17], "UNSUPPORTED"),
    ]


def write_rgba(path, rows):
    with open(path, "wb") as f:
        f.write(bytes(c for row in rows for p in row for c in p))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    convert = magick()
    lines = []
    problems = []
    for case in read_cases():
        name, data, expected, oracles, fmt, text = case[:6]
        stored = case[6] if len(case) > 6 else expected
        path = os.path.join(out, name + ".tga")
        with open(path, "wb") as f:
            f.write(data)
        height, width = len(expected), len(expected[0])
        for oracle in oracles:
            got = rgba_of_pil(path) if oracle == "pillow" else rgba_of_magick(convert, path, width, height)
            if fmt == "RGB32" and stored is not expected:
                got = opaque(got)
                want = opaque(stored)
            else:
                want = stored
            difference = first_difference(got, want)
            if difference is not None:
                problems.append("%s: %s disagrees with the hand-built picture: %s" % (name, oracle, difference))
        write_rgba(os.path.join(out, name + ".rgba"), expected)
        lines.append("\t".join(["read", name, str(width), str(height), fmt, text.replace("\n", "\\n")]))
    for name in other_formats(out):
        lines.append("\t".join(["other", name]))
    for name, data, words in bad_cases():
        with open(os.path.join(out, name + ".tga"), "wb") as f:
            f.write(data)
        lines.append("\t".join(["bad", name, words or "-"]))
    if problems:
        raise Failure("\n".join(problems))
    with open(os.path.join(out, "cases.tsv"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("%d cases written to %s" % (len(lines), out))


if __name__ == "__main__":
    main()
