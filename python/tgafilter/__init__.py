# SPDX-License-Identifier: MIT
"""TGA files as NumPy arrays, through the tgafilter module.

Every read and write goes through the module and libtgahost that this package
carries, the same code tgatool runs: files Pillow refuses (run packets that
cross rows, 32-bit color-map entries) read as well as any, row by row.

    >>> import tgafilter
    >>> tgafilter.info("samples/gradient-rle.tga")["width"]
    48
    >>> tgafilter.read("samples/gradient-rle.tga").shape
    (32, 48, 4)

The module works with the GIL released: threads reading or writing different
files run at once. ``tgafilter.pillow`` makes ``PIL.Image.open`` read TGA
through the module; ``tgafilter.dask`` converts many files on a Dask cluster.

Errors: ``FileNotFoundError`` and ``PermissionError`` as the system says,
``ValueError`` for a file that is not a TGA file the module reads (damaged,
cut short, or a kind it declines; the message says why, as tgatool's does),
``MemoryError``, ``FileExistsError`` where ``no_clobber`` refuses, and
``OSError`` for other failures of reading or writing.
"""

from __future__ import annotations

import json
import os
import struct

import numpy as np

from . import _native

__all__ = ["info", "read", "iter_rows", "write", "convert", "library_version", "module_path"]
__version__ = "0.1.0"

# The module this package carries lies beside the extension; a build tree
# that has none there leaves libtgahost to find it.
_here = os.path.dirname(os.path.abspath(__file__))
for _name in ("tgafilter.so", "tgafilter.dll"):
    if os.path.exists(os.path.join(_here, _name)):
        _native.use_module(os.path.join(_here, _name))
        break

_LAYOUTS = {
    "RGBA": (_native.LAYOUT_RGBA8, 4),
    "RGB": (_native.LAYOUT_RGB8, 3),
    "L": (_native.LAYOUT_GRAY8, 1),
    "LA": (_native.LAYOUT_GRAYA8, 2),
    "native": (_native.LAYOUT_STORED, None),
}
_ALPHA = {"auto": _native.ALPHA_AUTO, "keep": _native.ALPHA_KEEP, "ignore": _native.ALPHA_IGNORE}
_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_COLOR_MAPPED_TYPES = (1, 9)


def library_version() -> str:
    """libtgahost's version, "MAJOR.MINOR.PATCH"."""
    return _native.version()


def module_path() -> str:
    """The path of the module this package reads and writes through."""
    return _native.module_path()


def info(path) -> dict:
    """The facts ``tgatool info --json`` gives for the file, under the same names.

    For a color-mapped file the dictionary also has ``"palette"``: an
    ``(n, 4)`` uint8 array of the R, G, B, A an RGBA read gives each index
    (what ``read(path, mode="native")`` returns indexes it).
    """
    path = os.fspath(path)
    facts = json.loads(_native.describe_json(path))
    if facts.get("kind") == "color-mapped" or facts.get("colorOrder") == "palette":
        facts["palette"] = _native.describe(path)["palette"]
    return facts


def _check_mode(mode: str, alpha: str):
    if mode not in _LAYOUTS:
        raise ValueError(f"mode must be one of {', '.join(map(repr, _LAYOUTS))}, not {mode!r}")
    if alpha not in _ALPHA:
        raise ValueError(f"alpha must be one of {', '.join(map(repr, _ALPHA))}, not {alpha!r}")
    return _LAYOUTS[mode], _ALPHA[alpha]


class _Shape:
    """Width, height and bytes per pixel of a read, from the file's header."""

    def __init__(self, path: str, mode: str):
        try:
            with open(path, "rb") as f:
                head = f.read(18)
        except IsADirectoryError:
            raise ValueError(f"{path}: a folder, not a file") from None
        self.color_mapped = False
        if head.startswith(_PNG_SIGNATURE) or len(head) < 18:
            # PNG (or too short for a TGA header: the library says why).
            facts = _native.describe(path)
            self.width, self.height = facts["width"], facts["height"]
            self.stored = facts["storedRowBytes"] // max(self.width, 1)
        else:
            image_type, = struct.unpack_from("<B", head, 2)
            self.width, self.height, bits = struct.unpack_from("<HHB", head, 12)
            self.color_mapped = image_type in _COLOR_MAPPED_TYPES
            self.stored = (bits + 7) // 8
            if self.width == 0 or self.height == 0 or self.stored == 0:
                _native.describe(path)  # raises, saying why
                raise ValueError(f"{path}: the header gives no pixels")
        self.mode = mode
        layout_channels = _LAYOUTS[mode][1]
        self.channels = self.stored if layout_channels is None else layout_channels

    @property
    def row_bytes(self) -> int:
        return self.width * self.channels

    def band(self, rows, height=None):
        """(first, count) of the rows asked for, checked against the height."""
        height = self.height if height is None else height
        if rows is None:
            return 0, height
        try:
            first, count = (int(v) for v in rows)
        except (TypeError, ValueError):
            raise ValueError("rows must be (first, count)") from None
        if first < 0 or count < 1 or first + count > height:
            raise ValueError(f"rows=({first}, {count}) is outside the image's {height} rows")
        return first, count

    def row_shape(self):
        if self.channels == 1 and (self.mode == "L" or (self.mode == "native" and self.color_mapped)):
            return (self.width,)
        return (self.width, self.channels)


def read(path, mode: str = "RGBA", rows=None, alpha: str = "auto") -> np.ndarray:
    """The file's pixels as a uint8 array, top row first, whatever the file's origin.

    mode
        ``"RGBA"``, ``"RGB"``, ``"LA"``: shape ``(height, width, 4 | 3 | 2)``;
        ``"L"``: ``(height, width)``; ``"native"``: each pixel's bytes as the
        file stores them, ``(height, width, bytes per pixel)`` in the file's
        order (B, G, R(, A); 5-5-5 little-endian; gray(, alpha)), or
        ``(height, width)`` palette indices for a color-mapped file, whose
        palette is ``info(path)["palette"]``.
    rows
        ``(first, count)``: only that band of rows, counted from the top.
    alpha
        ``"auto"`` takes the fourth channel as the file says (its attributes
        type, its alpha bits, and whether every alpha value is zero);
        ``"keep"`` takes the stored values as straight alpha; ``"ignore"``
        makes every pixel opaque (as tgatool's ``--alpha``).

    PNG files read as well, through libtgahost's PNG code.
    """
    path = os.fspath(path)
    (layout, _), alpha_mode = _check_mode(mode, alpha)
    shape = _Shape(path, mode)
    first, count = shape.band(rows)
    band = _native.read_band(path, layout, alpha_mode, first, count, shape.row_bytes)
    return band.reshape((count,) + shape.row_shape())


def iter_rows(path, mode: str = "RGBA", rows=None, alpha: str = "auto"):
    """Yields the rows of ``read(path, mode, rows, alpha)`` one at a time, top first.

    Each row is a new array of shape ``(width, channels)`` (``(width,)`` for
    ``"L"`` and for the indices of a color-mapped file). The file is decoded
    once, by a thread of its own a few rows ahead, so memory stays bounded
    whatever the height. Where ``alpha="auto"`` depends on whether every
    alpha value is zero (32-bit and 16-bit gray + alpha files that do not say
    how their alpha is meant), the file is scanned once more, first, to tell.
    Closing the generator early stops the read.
    """
    path = os.fspath(path)
    (layout, _), alpha_mode = _check_mode(mode, alpha)
    shape = _Shape(path, mode)
    first, count = shape.band(rows)
    row_shape = shape.row_shape()

    def rows_of():
        stream = _native.RowStream(path, layout, alpha_mode, first, count, shape.row_bytes)
        try:
            while True:
                row = stream.next()
                if row is None:
                    return
                yield row.reshape(row_shape)
        finally:
            stream.stop()

    return rows_of()


_SAVE_LAYOUTS = {1: _native.LAYOUT_GRAY8, 2: _native.LAYOUT_GRAYA8, 3: _native.LAYOUT_RGB8, 4: _native.LAYOUT_RGBA8}
_FORMATS = {
    None: _native.FORMAT_BY_NAME,
    "tga": _native.FORMAT_TGA,
    "png": _native.FORMAT_PNG,
    "pam": _native.FORMAT_PAM,
    "ppm": _native.FORMAT_PPM,
    "pgm": _native.FORMAT_PGM,
}


def _rle_code(rle) -> int:
    if rle is None:
        return 0
    return 1 if rle else 2


def _depth_code(depth) -> int:
    if depth is None:
        return 0
    if depth not in (8, 16, 24, 32):
        raise ValueError(f"depth must be 8, 16, 24 or 32, not {depth!r}")
    return int(depth)


def _format_code(fmt) -> int:
    key = fmt.lower().lstrip(".") if isinstance(fmt, str) else fmt
    if key not in _FORMATS:
        raise ValueError(f"format must be one of tga, png, pam, ppm, pgm, not {fmt!r}")
    return _FORMATS[key]


# The extension-area keys of tgatool's JSON (and so of info()), each to the
# fields libtgahost writes; the keys info() gives that describe the file
# rather than its metadata are accepted and left out, so that a read's facts
# can be handed back as they are.
_TEXT_KEYS = ("author", "comments", "jobName", "software")
_FILE_KEYS = {
    "file", "width", "height", "bitsPerPixel", "kind", "pixel", "alphaBits", "alphaUsed", "origin", "orientation",
    "compression", "colorOrder", "imageIdLength", "colorMap", "imageBytes", "codes", "imageId", "postageStamp",
    "colorCorrectionTable", "scanLineTable", "developerTags", "alpha", "palette",
}


def _fraction(key, value):
    import fractions

    if isinstance(value, (tuple, list)) and len(value) == 2:
        return int(value[0]), int(value[1])
    if isinstance(value, (int, float)) and value > 0:
        f = fractions.Fraction(value).limit_denominator(1000)
        return f.numerator, f.denominator
    raise ValueError(f"metadata: {key} is a positive number or a pair (numerator, denominator), not {value!r}")


def _metadata_fields(metadata):
    """The fields libtgahost writes, from tgatool's JSON keys."""
    import datetime
    import re

    if metadata is None:
        return None
    fields = {}
    for key, value in dict(metadata).items():
        if value is None or key in _FILE_KEYS:
            continue
        if key in _TEXT_KEYS:
            fields[key] = str(value)
        elif key == "dateTime":
            if isinstance(value, str):
                try:
                    value = datetime.datetime.fromisoformat(value)
                except ValueError:
                    raise ValueError(f"metadata: dateTime is YYYY-MM-DDTHH:MM:SS, not {value!r}") from None
            if not isinstance(value, datetime.datetime):
                raise ValueError(f"metadata: dateTime is a datetime or YYYY-MM-DDTHH:MM:SS, not {value!r}")
            fields.update(year=value.year, month=value.month, day=value.day, hour=value.hour, minute=value.minute,
                          second=value.second)
        elif key == "jobTime":
            if isinstance(value, datetime.timedelta):
                seconds = int(value.total_seconds())
                hours, minutes, seconds = seconds // 3600, seconds // 60 % 60, seconds % 60
            else:
                match = re.fullmatch(r"(\d+):([0-5]\d):([0-5]\d)", str(value))
                if not match:
                    raise ValueError(f"metadata: jobTime is H:MM:SS or a timedelta, not {value!r}")
                hours, minutes, seconds = (int(g) for g in match.groups())
            fields.update(jobHours=hours, jobMinutes=minutes, jobSeconds=seconds)
        elif key == "softwareVersion":
            match = re.fullmatch(r"(\d+)(?:\.(\d{1,2}))?([A-Za-z ]?)", str(value))
            if not match:
                raise ValueError(f"metadata: softwareVersion is like 4.10 or 4.10b, not {value!r}")
            whole, hundredths, letter = match.groups()
            fields["softwareVersion"] = int(whole) * 100 + int((hundredths or "0").ljust(2, "0"))
            fields["softwareLetter"] = letter or " "
        elif key == "keyColor":
            fields["keyColor"] = int(value, 0) if isinstance(value, str) else int(value)
        elif key in ("pixelAspect", "gamma"):
            fields[key] = _fraction(key, value)
        elif key == "attributesType":
            fields[key] = int(value)
        elif key in ("year", "month", "day", "hour", "minute", "second", "jobHours", "jobMinutes", "jobSeconds",
                     "softwareLetter", "present", "hasColorCorrectionTable", "hasScanLineTable"):
            fields[key] = value  # the record's own names
        else:
            raise ValueError(f"metadata: unknown key {key!r}")
    return fields


def write(path, array, depth=None, rle=False, metadata=None, *, palette=None, no_extension=False,
          no_clobber=False, sync=False) -> None:
    """Writes a uint8 array (top row first) as a TGA file at ``path``.

    array
        ``(height, width)`` or ``(height, width, 1)`` gray, ``(h, w, 2)`` gray
        and alpha, ``(h, w, 3)`` RGB, ``(h, w, 4)`` RGBA; or, with
        ``palette``, ``(h, w)`` indices into it.
    depth
        8, 16 (5-5-5), 24 or 32; None picks as tgatool does from a PNG: 8
        with a palette for gray and palette images, 24 for RGB, 32 with alpha.
    rle
        True for run-length encoding; False (the default) writes the pixels
        uncompressed, as tgatool does from a PNG.
    metadata
        A dict of TGA 2.0 extension-area fields under the names and in the
        forms of tgatool's JSON (and so of ``info()``): ``author``,
        ``comments``, ``jobName``, ``software`` (text), ``dateTime``
        (``"YYYY-MM-DDTHH:MM:SS"`` or a ``datetime``), ``jobTime``
        (``"H:MM:SS"`` or a ``timedelta``), ``softwareVersion`` (``"4.10b"``),
        ``keyColor`` (``"0xAARRGGBB"`` or an int), ``pixelAspect`` and
        ``gamma`` (a number or a pair ``(numerator, denominator)``),
        ``attributesType``. None values and the keys of ``info()`` that
        describe the file rather than its metadata are left out, so that
        ``info(src)`` can be passed as it is; another key raises
        ``ValueError``. Which fields the file then carries is libtgahost's
        rule, as for ``tgatool convert``.
    palette
        An ``(n, 4)`` uint8 array of R, G, B, A entries (n up to 256) for an
        array of indices.

    The file is written to a temporary file in the same folder and renamed
    over ``path`` only when complete: a failure leaves an existing file as
    it was. ``no_clobber`` refuses an existing file (``FileExistsError``);
    ``sync`` flushes the file to stable storage before the rename.
    """
    path = os.fspath(path)
    pixels = np.asarray(array)
    if pixels.dtype != np.uint8:
        raise ValueError(f"the array must be uint8, not {pixels.dtype}")
    if palette is not None:
        if pixels.ndim != 2:
            raise ValueError("with a palette the array is (height, width) of indices")
        layout = _native.LAYOUT_INDEX8
        palette = np.ascontiguousarray(palette, dtype=np.uint8)
        if palette.ndim != 2 or palette.shape[1] != 4 or not 1 <= palette.shape[0] <= 256:
            raise ValueError("palette: an (n, 4) array of RGBA entries, n from 1 to 256")
        if pixels.size and int(pixels.max()) >= palette.shape[0]:
            raise ValueError(f"an index is {int(pixels.max())}, past the palette's {palette.shape[0]} entries")
    else:
        if pixels.ndim == 2:
            pixels = pixels[:, :, np.newaxis]
        if pixels.ndim != 3 or pixels.shape[2] not in _SAVE_LAYOUTS:
            raise ValueError(f"the array must be (h, w) or (h, w, 1 to 4 channels), not {pixels.shape}")
        layout = _SAVE_LAYOUTS[pixels.shape[2]]
        if pixels.shape[2] == 1:
            pixels = pixels[:, :, 0]
    if pixels.shape[0] == 0 or pixels.shape[1] == 0:
        raise ValueError("the array has no pixels")
    pixels = np.ascontiguousarray(pixels)
    _native.save(path, pixels, layout, _native.FORMAT_TGA, _depth_code(depth), _rle_code(rle), bool(no_extension),
                 bool(no_clobber), bool(sync), _metadata_fields(metadata), palette)


def convert(src, dst, *, format=None, depth=None, rle=None, alpha="auto", rows=None, metadata=None,
            no_extension=False, no_clobber=False, sync=False) -> None:
    """What ``tgatool convert SRC DST`` does, for one file, in bounded memory.

    The input is TGA or PNG (by its first bytes), the output TGA or PNG by
    ``dst``'s extension unless ``format`` names one (``"tga"``, ``"png"``).
    ``depth`` (8, 16, 24, 32) and ``rle`` (None: as the input, True, False)
    apply to TGA output and default as tgatool's ``--depth`` and
    ``--rle``/``--no-rle`` do; ``alpha`` is tgatool's ``--alpha``; ``rows`` a
    band ``(first, count)``; ``metadata`` as :func:`write`. The output is
    committed by rename only when complete.
    """
    src, dst = os.fspath(src), os.fspath(dst)
    _, alpha_mode = _check_mode("RGBA", alpha)
    first, count = (0, 0)
    if rows is not None:
        first, count = _Shape(src, "RGBA").band(rows)
    _native.convert(src, dst, _format_code(format), _depth_code(depth), _rle_code(rle), bool(no_extension),
                    bool(no_clobber), bool(sync), alpha_mode, first, count, _metadata_fields(metadata))


def __getattr__(name):
    # tgafilter.pillow and tgafilter.dask load on first use, so that the
    # package itself needs NumPy alone.
    if name in ("pillow", "dask"):
        import importlib

        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
