# SPDX-License-Identifier: MIT
"""The package's own fixtures on top of the shared builder (tests/data/kinds.py):
pictures as numpy arrays of any size, with the stored values that
read(mode="native") must give and the palette info() must give. The files are
written by the shared builder (color maps of any palette here), so the
expected pixels never come from our own code."""

from __future__ import annotations

import os
import sys
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

# The one builder of TGA files the tests of every front end share: its
# header, packet encoder, extension area and footer, and its table of kinds.
sys.path.insert(0, str(Path(os.environ.get("TGAFILTER_SOURCE_DIR", Path(__file__).resolve().parents[2]))
                       / "tests" / "data"))
import kinds  # noqa: E402
from kinds import FOOTER_SIGNATURE, build, extension_area, header, with_footer  # noqa: E402,F401


def rle_packets(pixels: bytes, size: int, row_bytes: int | None = None) -> bytes:
    """The shared packet encoder on a byte string of pixels of `size` bytes;
    with row_bytes, no packet crosses a row."""
    if row_bytes is not None:
        return b"".join(rle_packets(pixels[i:i + row_bytes], size) for i in range(0, len(pixels), row_bytes))
    return kinds.rle_packets([pixels[i:i + size] for i in range(0, len(pixels), size)])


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


def _tuples(rgba: np.ndarray):
    """An (h, w, 4) array as the shared builder's rows of (r, g, b, a)."""
    return [[tuple(p) for p in row] for row in rgba.tolist()]


def _origin(top_down):
    return "top-left" if top_down else "bottom-left"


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
    data = with_footer(build(_tuples(rgba), bits, _origin(top_down), rle, alpha_bits=alpha_bits, image_id=image_id,
                             across_rows=across_rows), extension)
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
    data = build(_tuples(expect), bits, _origin(top_down), rle, gray=True, alpha_bits=alpha_bits, across_rows=True)
    return Fixture(name or f"gray{bits}{'-rle' if rle else ''}{'-top' if top_down else ''}", data,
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
                   head + entries + pixels, expect, index, "color-mapped", rle, False,
                   palette=full[:first + length])


def write_tga_from_rgba(path, rgba: np.ndarray):
    """An uncompressed 32-bit top-left TGA of an RGBA array, for inputs."""
    h, w, _ = rgba.shape
    path.write_bytes(header(2, w, h, 32, 0x28) + rgba[..., [2, 1, 0, 3]].tobytes())
