# SPDX-License-Identifier: MIT
"""Hand-built TGA files for the tests: each picture is defined as the RGBA
(or index) array it must read as, and encoded here byte by byte as the TGA
format lays it out, so the expected pixels never come from our own code."""

from __future__ import annotations

import struct
from dataclasses import dataclass, field

import numpy as np

FOOTER_SIGNATURE = b"TRUEVISION-XFILE.\0"


def header(image_type, width, height, bits, descriptor=0, map_type=0, map_first=0, map_length=0, map_bits=0,
           id_length=0):
    return struct.pack("<BBBHHBHHHHBB", id_length, map_type, image_type, map_first, map_length, map_bits, 0, 0,
                       width, height, bits, descriptor)


def rle_packets(pixels: bytes, size: int, row_bytes: int | None = None) -> bytes:
    """Run-length packets of pixels of `size` bytes; with row_bytes, no packet crosses a row."""
    if row_bytes is not None:
        return b"".join(rle_packets(pixels[i:i + row_bytes], size) for i in range(0, len(pixels), row_bytes))
    items = [pixels[i:i + size] for i in range(0, len(pixels), size)]
    out = bytearray()
    i = 0
    while i < len(items):
        run = 1
        while i + run < len(items) and run < 128 and items[i + run] == items[i]:
            run += 1
        if run >= 2:
            out.append(0x80 | (run - 1))
            out += items[i]
            i += run
            continue
        start = i
        while i < len(items) and i - start < 128 and not (i + 1 < len(items) and items[i + 1] == items[i]):
            i += 1
        if i == start:  # the next two are equal: a run starts here
            i += 1
        out.append(i - start - 1)
        out += b"".join(items[start:i])
    return bytes(out)


def extension_area(attributes_type=None, author=b"", software=b""):
    """A TGA 2.0 extension area (495 bytes) with the fields the tests set."""
    area = bytearray(495)
    struct.pack_into("<H", area, 0, 495)
    area[2:2 + len(author)] = author
    area[426:426 + len(software)] = software
    area[469] = 32  # version letter: blank
    area[494] = 0 if attributes_type is None else attributes_type
    return bytes(area)


def with_footer(body: bytes, extension: bytes | None) -> bytes:
    if extension is None:
        return body
    offset = len(body)
    return body + extension + struct.pack("<II", offset, 0) + FOOTER_SIGNATURE


@dataclass
class Fixture:
    """A TGA file and what it must read as."""

    name: str
    data: bytes
    rgba: np.ndarray            # (h, w, 4): what an RGBA read with alpha="auto" gives
    native: np.ndarray          # what read(mode="native") gives
    kind: str                   # "true-color", "gray", "color-mapped"
    rle: bool = False
    top_down: bool = False
    pillow_reads: bool = True   # Pillow 9.4 opens and decodes it to the same pixels
    pillow_mode: str | None = None
    palette: np.ndarray | None = None
    notes: dict = field(default_factory=dict)

    def write(self, folder):
        path = folder / f"{self.name}.tga"
        path.write_bytes(self.data)
        return path


def _rows_stored(rows_top_first: np.ndarray, top_down: bool) -> bytes:
    ordered = rows_top_first if top_down else rows_top_first[::-1]
    return np.ascontiguousarray(ordered).tobytes()


def _body(head, image_id, color_map, pixels):
    return head + image_id + color_map + pixels


def picture(height=5, width=7, seed=1):
    """An RGBA picture with distinct rows and columns and varied alpha."""
    rng = np.random.default_rng(seed)
    rgba = rng.integers(0, 256, size=(height, width, 4), dtype=np.uint8)
    rgba[0, :, :] = rgba[0, 0, :]  # a run along the top row
    rgba[1, :] = rgba[0]           # and into the next row: runs cross rows
    return rgba


def true_color(bits, rle=False, top_down=False, across_rows=True, alpha_bits=None, extension=None, image_id=b"",
               height=5, width=7, name=None):
    rgba = picture(height, width)
    if bits == 32:
        stored = rgba[..., [2, 1, 0, 3]]
        alpha_bits = 8 if alpha_bits is None else alpha_bits
        expect = rgba.copy()
    elif bits == 24:
        stored = rgba[..., [2, 1, 0]]
        expect = rgba.copy()
        expect[..., 3] = 255
        alpha_bits = 0 if alpha_bits is None else alpha_bits
    elif bits == 16:
        r5, g5, b5 = (rgba[..., c].astype(np.uint16) >> 3 for c in range(3))
        a1 = (rgba[..., 3] >> 7).astype(np.uint16)
        value = (a1 << 15) | (r5 << 10) | (g5 << 5) | b5
        stored = np.stack([value & 0xFF, value >> 8], axis=-1).astype(np.uint8)
        expect = np.empty_like(rgba)
        for c, v in enumerate((r5, g5, b5)):
            expect[..., c] = ((v << 3) | (v >> 2)).astype(np.uint8)
        alpha_bits = 0 if alpha_bits is None else alpha_bits
        expect[..., 3] = np.where(a1 == 1, 255, 0) if alpha_bits else 255
    else:
        raise ValueError(bits)
    size = bits // 8
    raw = _rows_stored(stored, top_down)
    pixels = rle_packets(raw, size, None if across_rows else width * size) if rle else raw
    descriptor = alpha_bits | (0x20 if top_down else 0)
    head = header(10 if rle else 2, width, height, bits, descriptor, id_length=len(image_id))
    data = with_footer(_body(head, image_id, b"", pixels), extension)
    return Fixture(name or f"tc{bits}{'-rle' if rle else ''}{'-top' if top_down else ''}", data, expect,
                   np.ascontiguousarray(stored), "true-color", rle, top_down)


def gray(bits=8, rle=False, top_down=False, height=5, width=7, name=None):
    rgba = picture(height, width)
    g = rgba[..., 0]
    if bits == 8:
        stored = g[..., np.newaxis]
        expect = np.stack([g, g, g, np.full_like(g, 255)], axis=-1)
        alpha_bits = 0
    else:
        a = rgba[..., 3]
        stored = np.stack([g, a], axis=-1)
        expect = np.stack([g, g, g, a], axis=-1)
        alpha_bits = 8
    size = bits // 8
    raw = _rows_stored(stored, top_down)
    pixels = rle_packets(raw, size) if rle else raw
    head = header(11 if rle else 3, width, height, bits, alpha_bits | (0x20 if top_down else 0))
    return Fixture(name or f"gray{bits}{'-rle' if rle else ''}{'-top' if top_down else ''}", _body(head, b"", b"", pixels),
                   expect, np.ascontiguousarray(stored), "gray", rle, top_down)


def color_mapped(entry_bits=24, rle=False, first=0, length=16, height=5, width=7, name=None):
    rng = np.random.default_rng(7)
    palette = rng.integers(0, 256, size=(length, 4), dtype=np.uint8)
    if entry_bits == 24:
        palette[:, 3] = 255
        entries = palette[:, [2, 1, 0]].tobytes()
    elif entry_bits == 32:
        entries = palette[:, [2, 1, 0, 3]].tobytes()
    elif entry_bits in (15, 16):
        r5, g5, b5 = (palette[:, c].astype(np.uint16) >> 3 for c in range(3))
        value = (r5 << 10) | (g5 << 5) | b5
        entries = np.stack([value & 0xFF, value >> 8], axis=-1).astype(np.uint8).tobytes()
        for c, v in enumerate((r5, g5, b5)):
            palette[:, c] = ((v << 3) | (v >> 2)).astype(np.uint8)
        palette[:, 3] = 255
    else:
        raise ValueError(entry_bits)
    index = rng.integers(first, first + length, size=(height, width), dtype=np.uint8)
    index[1] = index[0] = index[0, 0]
    full = np.zeros((256, 4), np.uint8)
    full[first:first + length] = palette
    expect = full[index]
    raw = _rows_stored(index, False)
    pixels = rle_packets(raw, 1) if rle else raw
    head = header(9 if rle else 1, width, height, 8, 0, map_type=1, map_first=first, map_length=length,
                  map_bits=entry_bits)
    return Fixture(name or f"map{entry_bits}{'-rle' if rle else ''}{'-first' if first else ''}",
                   _body(head, b"", entries, pixels), expect, index, "color-mapped", rle, False,
                   palette=full[:first + length])


def write_tga_from_rgba(path, rgba: np.ndarray):
    """An uncompressed 32-bit top-left TGA of an RGBA array, for inputs."""
    h, w, _ = rgba.shape
    path.write_bytes(header(2, w, h, 32, 0x28) + rgba[..., [2, 1, 0, 3]].tobytes())
