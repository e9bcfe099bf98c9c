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

Inputs (``read``, ``iter_rows``, the Pillow plugin): a path (str with
surrogate escapes included, bytes, ``os.PathLike``), ``bytearray`` or
``memoryview`` of the file, bytes of it (bytes without a NUL byte are a
path), or a binary file object read from its current position; no
temporary file is made. Outputs (``write``, ``convert``): a path or a binary
file object, in the format ``format=`` or the name gives (TGA, PNG, PAM,
PPM, PGM, PNM). Arrays of any dtype of :func:`as_uint8`'s table are written.

The module works with the GIL released: threads reading or writing different
files run at once. ``tgafilter.pillow`` makes ``PIL.Image.open`` read TGA
through the module; ``tgafilter.dask`` converts many files on a Dask cluster.

Errors follow the library's status: ``FileNotFoundError``,
``IsADirectoryError``, ``PermissionError``, ``FileExistsError`` (where
``no_clobber`` refuses) and ``OSError`` for other failures of reading or
writing, each with ``errno``, ``strerror`` and ``filename``; ``MemoryError``;
``ValueError`` for bad arguments; :class:`FormatError` (a ``ValueError``)
for an input that is not an image this package reads, is damaged or cut
short, or declares more pixels than it can hold; its ``format`` names the
format a file's signature says it is (JPEG, GIF, BMP, ...), whether the
input came as a path, bytes or a file object. Ctrl-C during a write, a
convert, a read of rows one at a time (PNG, netpbm, bands) or a whole read
of an uncompressed TGA file (checked between bands of about 16 MiB) raises
``KeyboardInterrupt`` within a few tens of milliseconds, and nothing
half-written is committed; a whole read of an RLE TGA file notices it only
once the file is decoded. Files written name ``tgafilter-python`` and its
version as their software.
"""

from __future__ import annotations

import json
import os
import warnings

import numpy as np

from . import _native

__all__ = ["FormatError", "info", "read", "iter_rows", "write", "convert", "as_uint8", "library_version",
           "module_path"]
__version__ = "0.1.0"

# The module this package carries lies in module/ (where Python's import
# system, and so help(), does not take it for a submodule); a build tree
# that has none there leaves libtgahost to find it.
_here = os.path.dirname(os.path.abspath(__file__))
for _name in ("tgafilter.so", "tgafilter.dll"):
    if os.path.exists(os.path.join(_here, "module", _name)):
        _native.use_module(os.path.join(_here, "module", _name))
        break

_LAYOUTS = {
    "RGBA": (_native.LAYOUT_RGBA8, 4),
    "RGB": (_native.LAYOUT_RGB8, 3),
    "L": (_native.LAYOUT_GRAY8, 1),
    "LA": (_native.LAYOUT_GRAYA8, 2),
    "native": (_native.LAYOUT_STORED, None),
}
_ALPHA = {"auto": _native.ALPHA_AUTO, "keep": _native.ALPHA_KEEP, "ignore": _native.ALPHA_IGNORE}


def library_version() -> str:
    """libtgahost's version, "MAJOR.MINOR.PATCH"."""
    return _native.version()


def module_path() -> str:
    """The path of the module this package reads and writes through."""
    return _native.module_path()


class FormatError(ValueError):
    """A file that is not an image this package reads, or is damaged or cut short.

    ``filename`` names the file; ``format`` is the format its first bytes
    say it is (``"JPEG"``, ``"GIF"``, ``"BMP"``, ...) when they say one this
    package does not read, else None.
    """

    filename = None
    format = None


_native.set_format_error(FormatError)
# Files written through the package name it, and its version, as their writer.
_native.set_software(f"tgafilter-python {__version__}")


def _fs(path) -> bytes:
    """A path as the system takes it: str (surrogate escapes and all, as
    ``os.listdir`` gives undecodable names), bytes or ``os.PathLike``."""
    try:
        return os.fsencode(os.fspath(path))
    except TypeError:
        raise TypeError(f"a path is str, bytes or os.PathLike, not {type(path).__name__}") from None


def _is_path(source) -> bool:
    # bytes name a file unless they hold a NUL byte, which no path can (and
    # every TGA and PNG file does): data to read, as bytearray and memoryview are.
    if isinstance(source, bytes):
        return b"\0" not in source and len(source) < 4096
    return isinstance(source, (str, os.PathLike))


def _open(source) -> "_native.Reader":
    """The library's reader over a path, bytes in memory or a binary file object."""
    if _is_path(source):
        return _native.Reader(_native.SOURCE_PATH, _fs(source))
    if hasattr(source, "read") and not isinstance(source, (bytes, bytearray, memoryview)):
        name = getattr(source, "name", None)
        return _native.Reader(_native.SOURCE_FILE, source, name if isinstance(name, str) else None)
    try:
        memoryview(source)
    except TypeError:
        pass
    else:
        return _native.Reader(_native.SOURCE_MEMORY, source)
    raise TypeError(f"an input is a path (str, bytes, os.PathLike), bytes, bytearray, memoryview or a binary "
                    f"file object, not {type(source).__name__}")


def info(path) -> dict:
    """The facts ``tgatool info --json`` gives for the file, under the same names.

    For a color-mapped file the dictionary also has ``"palette"``: an
    ``(n, 4)`` uint8 array of the R, G, B, A an RGBA read gives each index
    (what ``read(path, mode="native")`` returns indexes it).

    ``info`` takes a path only: the library describes files by name.
    """
    if not _is_path(path):
        raise TypeError("info() takes a path (str, bytes, os.PathLike); read() and iter_rows() also take "
                        "bytes and file objects")
    path = _fs(path)
    facts = json.loads(_native.describe_json(path))
    if facts.get("kind") == "color-mapped" or facts.get("colorOrder") == "palette":
        reader = _native.Reader(_native.SOURCE_PATH, path)
        try:
            facts["palette"] = reader.describe()["palette"]
        finally:
            reader.close()
    return facts


def _check_mode(mode: str, alpha: str):
    if mode not in _LAYOUTS:
        raise ValueError(f"mode must be one of {', '.join(map(repr, _LAYOUTS))}, not {mode!r}")
    if alpha not in _ALPHA:
        raise ValueError(f"alpha must be one of {', '.join(map(repr, _ALPHA))}, not {alpha!r}")
    return _LAYOUTS[mode], _ALPHA[alpha]


def _band(rows):
    """(first, count, all) of the rows asked for; the library's description checks them against the height."""
    if rows is None:
        return 0, 0, True
    try:
        first, count = (int(v) for v in rows)
    except (TypeError, ValueError):
        raise ValueError("rows must be (first, count)") from None
    if first < 0 or count < 1 or first > 0x7FFFFFFF or count > 0x7FFFFFFF:
        raise ValueError(f"rows=({first}, {count}): first must be 0 or more and count 1 or more")
    return first, count, False


def read(source, mode: str = "RGBA", rows=None, alpha: str = "auto") -> np.ndarray:
    """The pixels as a uint8 array, top row first, whatever the file's origin.

    source
        A path (str, bytes, ``os.PathLike``); bytes, ``bytearray`` or
        ``memoryview`` holding the file (read where they lie; bytes without
        a NUL byte are taken as a path); or a binary file object, read from
        its current position (with ``seek`` and ``tell`` where it has them,
        else once, to its end, as a stream). No temporary file is made.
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
        makes every pixel opaque.

    PNG and netpbm files read as well, through libtgahost. The shape comes
    from the library's description of the input, and a header that declares
    more pixels than the input can hold is refused (``FormatError``) before
    an array of that size is made.
    """
    (layout, _), alpha_mode = _check_mode(mode, alpha)
    first, count, whole = _band(rows)
    reader = _open(source)
    try:
        return reader.read(layout, alpha_mode, first, count, whole)
    finally:
        reader.close()


def iter_rows(source, mode: str = "RGBA", rows=None, alpha: str = "auto"):
    """Yields the rows of ``read(source, mode, rows, alpha)`` one at a time, top first.

    Each row is a new array of shape ``(width, channels)`` (``(width,)`` for
    ``"L"`` and for the indices of a color-mapped file). The input is opened
    and described at the call (so a missing or unreadable file raises
    there) and decoded once, as the rows are asked for, in bounded memory
    whatever the height. Where ``alpha="auto"`` depends on whether every
    alpha value is zero, the pixels are scanned once more, first, to tell.
    Closing the generator early ends the read.
    """
    (layout, _), alpha_mode = _check_mode(mode, alpha)
    first, count, whole = _band(rows)
    reader = _open(source)
    try:
        reader.start(layout, alpha_mode, first, count, whole)
    except BaseException:
        reader.close()
        raise

    def rows_of():
        try:
            while True:
                row = reader.next()
                if row is None:
                    return
                yield row
        finally:
            reader.close()

    return rows_of()


_SAVE_LAYOUTS = {1: _native.LAYOUT_GRAY8, 2: _native.LAYOUT_GRAYA8, 3: _native.LAYOUT_RGB8, 4: _native.LAYOUT_RGBA8}
# The formats write and convert name, as format= or as the output's extension.
_FORMATS = {
    None: _native.FORMAT_BY_NAME,
    "tga": _native.FORMAT_TGA,
    "png": _native.FORMAT_PNG,
    "pam": _native.FORMAT_PAM,
    "ppm": _native.FORMAT_PPM,
    "pgm": _native.FORMAT_PGM,
    "pnm": _native.FORMAT_PNM,
}


def _clip_warning(count: int, what: str) -> None:
    if count:
        warnings.warn(f"{count} {'value' if count == 1 else 'values'} {what}", UserWarning, stacklevel=3)


def as_uint8(array) -> np.ndarray:
    """The array as ``write`` takes it: 8 bits a channel, by this table.

    ============================  ==================================================
    dtype                         8-bit value
    ============================  ==================================================
    ``uint8``                     as it is (no copy)
    ``bool``                      False 0, True 255
    ``uint16``                    ``(v + 128) // 257`` (rounded, as libpng's 16 to 8)
    ``uint32``, ``uint64``        ``v * 255 / max``, rounded to nearest
    ``int8`` ... ``int64``        negatives clipped to 0 (``UserWarning`` with the
                                  count), then ``v * 255 / max``, rounded
    ``float16`` ... ``float64``   ``[0, 1]`` times 255, rounded; values outside
                                  clipped (``UserWarning`` with the count);
                                  NaN refused (``ValueError``)
    other (complex, object, str)  refused (``TypeError`` naming the dtype)
    ============================  ==================================================

    Lists and other array-likes go through ``np.asarray`` first; a list of
    Python ints from 0 to 255 is taken as 8-bit values, as written.
    """
    given = array
    a = np.asarray(array)
    kind = a.dtype.kind
    if a.dtype == np.uint8:
        return a
    if kind in "iu" and not isinstance(given, np.ndarray) and a.size and 0 <= a.min() and a.max() <= 255:
        return a.astype(np.uint8)  # [[0, 255]] means 8-bit values, not int64 ones
    if kind == "b":
        return np.multiply(a, np.uint8(255), dtype=np.uint8)
    if kind == "u":
        if a.dtype.itemsize == 2:
            return ((a.astype(np.uint32) + 128) // 257).astype(np.uint8)
        top = np.iinfo(a.dtype).max
        if a.dtype.itemsize == 4:
            return ((a.astype(np.uint64) * 255 + top // 2) // top).astype(np.uint8)
        return np.rint(a * (255 / top)).astype(np.uint8)
    if kind == "i":
        negative = int(np.count_nonzero(a < 0))
        _clip_warning(negative, "below 0 clipped to 0")
        top = np.iinfo(a.dtype).max
        if a.dtype.itemsize <= 4:
            return ((np.maximum(a, 0).astype(np.uint64) * 255 + top // 2) // top).astype(np.uint8)
        return np.rint(np.maximum(a, 0) * (255 / top)).astype(np.uint8)
    if kind == "f":
        if np.isnan(a).any():
            raise ValueError(f"the {a.dtype} array holds NaN, which has no 8-bit value")
        outside = int(np.count_nonzero((a < 0) | (a > 1)))
        _clip_warning(outside, "outside [0, 1] clipped")
        return np.rint(np.clip(a, 0, 1) * 255).astype(np.uint8)
    raise TypeError(f"an array of {a.dtype} has no 8-bit pixel values (the dtypes written are bool, "
                    "unsigned and signed integers and floats)")


def _target(target):
    """(what _native.save takes, the name the format may come from) of an output:
    a path, or a binary file object (anything with ``write``)."""
    if hasattr(target, "write") and not isinstance(target, (str, bytes, os.PathLike)):
        name = getattr(target, "name", None)
        return target, (name if isinstance(name, str) else None)
    path = _fs(target)
    return path, path


def _output_format(path, fmt) -> int:
    """The format code for an output, from format= or the name; refused before anything is written."""
    if fmt is not None:
        key = fmt.lower().lstrip(".") if isinstance(fmt, str) else fmt
        if key not in _FORMATS or key is None:
            raise ValueError(f"format must be one of tga, png, pam, ppm, pgm, pnm, not {fmt!r}")
        return _FORMATS[key]
    if path is None:
        raise ValueError("the file object has no name to tell the format by: give format= "
                         "(tga, png, pam, ppm, pgm or pnm)")
    code = _native.format_of_name(path)
    if code in (_native.FORMAT_BY_NAME, _native.FORMAT_PBM):
        raise ValueError(f"{os.fsdecode(path)}: the name says no format written (it should end in .tga, .png, "
                         ".pam, .ppm, .pgm or .pnm), and no format= was given")
    return code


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


def write(path, array, depth=None, rle=False, metadata=None, *, palette=None, format=None, no_extension=False,
          no_clobber=False, sync=False) -> None:
    """Writes an array (top row first) as an image file at ``path``.

    path
        A path (str, bytes, ``os.PathLike``), or a binary file object
        (anything with ``write``), which gets the whole file once the save is
        complete and nothing on a failure. The format is ``format`` when
        given (``"tga"``, ``"png"``, ``"pam"``, ``"ppm"``, ``"pgm"``,
        ``"pnm"``), else the name's extension (a file object's ``name``):
        ``.tga``, ``.targa``, ``.icb``, ``.vda``, ``.vst``, ``.png``,
        ``.pam``, ``.ppm``, ``.pgm``, ``.pnm``; a name that says none fails
        (``ValueError``) before anything is written.
    array
        ``(height, width)`` or ``(height, width, 1)`` gray, ``(h, w, 2)`` gray
        and alpha, ``(h, w, 3)`` RGB, ``(h, w, 4)`` RGBA; or, with
        ``palette``, ``(h, w)`` indices into it. Any dtype of the table of
        :func:`as_uint8` (bool, integers, floats), converted as it says.
    depth
        TGA only: 8, 16 (5-5-5), 24 or 32; None picks 8 with a palette for
        gray and palette images, 24 for RGB, 32 with alpha.
    rle
        TGA only: True for run-length encoding; False (the default) writes
        the pixels uncompressed.
    metadata
        A dict of TGA 2.0 extension-area fields under the names and in the
        forms of ``info()``: ``author``, ``comments``, ``jobName``,
        ``software`` (text), ``dateTime`` (``"YYYY-MM-DDTHH:MM:SS"`` or a
        ``datetime``), ``jobTime`` (``"H:MM:SS"`` or a ``timedelta``),
        ``softwareVersion`` (``"4.10b"``), ``keyColor`` (``"0xAARRGGBB"`` or
        an int), ``pixelAspect`` and ``gamma`` (a number or a pair
        ``(numerator, denominator)``), ``attributesType``. None values and
        the keys of ``info()`` that describe the file rather than its
        metadata are left out, so that ``info(src)`` can be passed as it is;
        another key raises ``ValueError``. ``software`` and
        ``softwareVersion`` are the writer's own: every file this package
        writes names ``tgafilter-python`` and its version there.
    palette
        An ``(n, 4)`` uint8 array of R, G, B, A entries (n up to 256) for an
        array of indices. A PNG keeps the palette and its alpha. The TGA
        color maps this module writes hold 24-bit entries, so a palette
        whose alpha is not 255 everywhere is written as 32-bit RGBA pixels
        (alpha kept) when ``depth`` is None or 32; ``depth=8`` or ``24``
        with such a palette fails with ``ValueError``, as would ``16`` with
        alpha other than 0 and 255.

    The file is written to a temporary file in the same folder and renamed
    over ``path`` only when complete: a failure, or Ctrl-C, leaves an
    existing file as it was. ``no_clobber`` refuses an existing file
    (``FileExistsError``); ``sync`` flushes the file to stable storage
    before the rename.
    """
    target, name = _target(path)
    code = _output_format(name, format)
    tga = code == _native.FORMAT_TGA
    if not tga and (depth is not None or rle):
        raise ValueError("depth and rle apply to TGA output only")
    depth_code = _depth_code(depth)
    if palette is not None:
        pixels = np.asarray(array)
        if pixels.ndim != 2:
            raise ValueError("with a palette the array is (height, width) of indices")
        if pixels.dtype.kind not in "ui":
            raise TypeError(f"palette indices are integers, not {pixels.dtype}")
        palette = as_uint8(palette)
        if palette.ndim != 2 or palette.shape[1] != 4 or not 1 <= palette.shape[0] <= 256:
            raise ValueError("palette: an (n, 4) array of RGBA entries, n from 1 to 256")
        palette = np.ascontiguousarray(palette)
        if pixels.size and (int(pixels.min()) < 0 or int(pixels.max()) >= palette.shape[0]):
            bad = int(pixels.max()) if int(pixels.max()) >= palette.shape[0] else int(pixels.min())
            raise ValueError(f"an index is {bad}, outside the palette's {palette.shape[0]} entries")
        alpha = palette[:, 3]
        if code in (_native.FORMAT_TGA, _native.FORMAT_PAM) and (alpha != 255).any():
            if depth in (8, 24) or (depth == 16 and ((alpha != 0) & (alpha != 255)).any()):
                raise ValueError(f"the palette has alpha other than 255, which a {depth}-bit TGA file cannot keep "
                                 "(its color maps hold 24-bit entries); write at depth 32, or None")
            pixels = palette[pixels]  # one gather: RGBA pixels that keep the alpha
            layout, palette = _native.LAYOUT_RGBA8, None
        else:
            pixels = pixels.astype(np.uint8, copy=False)
            layout = _native.LAYOUT_INDEX8
    else:
        pixels = as_uint8(array)
        if pixels.ndim == 2:
            pixels = pixels[:, :, np.newaxis]
        if pixels.ndim != 3 or pixels.shape[2] not in _SAVE_LAYOUTS:
            raise ValueError(f"the array must be (h, w) or (h, w, 1 to 4 channels), not {pixels.shape}")
        layout = _SAVE_LAYOUTS[pixels.shape[2]]
        if pixels.shape[2] == 1:
            pixels = pixels[:, :, 0]
        if tga and depth == 8 and pixels.ndim == 3:
            colors = np.unique(np.ascontiguousarray(pixels).reshape(-1, pixels.shape[2]), axis=0).shape[0]
            if colors > 256:
                raise ValueError(f"the array has {colors} colors and an 8-bit TGA file holds at most 256: "
                                 "write at depth 16, 24 or 32")
    if pixels.shape[0] == 0 or pixels.shape[1] == 0:
        raise ValueError("the array has no pixels")
    pixels = np.ascontiguousarray(pixels)
    _native.save(target, name, pixels, layout, code, depth_code, _rle_code(rle), bool(no_extension),
                 bool(no_clobber), bool(sync), _metadata_fields(metadata), palette)



_EXTENSION_OF = {_native.FORMAT_TGA: ".tga", _native.FORMAT_PNG: ".png", _native.FORMAT_PAM: ".pam",
                 _native.FORMAT_PPM: ".ppm", _native.FORMAT_PGM: ".pgm", _native.FORMAT_PNM: ".pnm"}


def convert(src, dst, *, format=None, depth=None, rle=None, alpha="auto", rows=None, metadata=None,
            no_extension=False, no_clobber=False, sync=False) -> None:
    """Converts one image file to another, in bounded memory.

    The input is a path to a TGA, PNG or netpbm file (by its first bytes);
    the output a path or a binary file object, whose format is ``format`` (``"tga"``, ``"png"``, ``"pam"``, ``"ppm"``, ``"pgm"``,
    ``"pnm"``) or ``dst``'s extension, as for :func:`write`. ``depth`` (8,
    16, 24, 32) and ``rle`` (None: as the input, True, False) apply to TGA
    output; ``alpha`` as for :func:`read`; ``rows`` a band ``(first,
    count)``; ``metadata`` as :func:`write`. The output is committed by
    rename only when complete: a failure, or Ctrl-C (``KeyboardInterrupt``
    before the next row), leaves nothing, and an existing output as it was.
    """
    if not _is_path(src):
        raise TypeError("convert() reads a path (str, bytes, os.PathLike); read() takes bytes and file objects")
    src = _fs(src)
    target, name = _target(dst)
    code = _output_format(name, format)
    _, alpha_mode = _check_mode("RGBA", alpha)
    first, count, whole = _band(rows)
    if whole:
        first, count = 0, 0
    args = (code, _depth_code(depth), _rle_code(rle), bool(no_extension), bool(no_clobber), bool(sync), alpha_mode,
            first, count, _metadata_fields(metadata))
    if isinstance(target, bytes):
        return _native.convert(src, target, *args)
    # libtgahost converts from path to path: a file object gets the finished
    # file from a private folder, which is removed at once.
    import shutil
    import tempfile

    with tempfile.TemporaryDirectory(prefix="tgafilter-") as folder:
        staged = os.path.join(folder, "output" + _EXTENSION_OF.get(code, ".tga"))
        _native.convert(src, os.fsencode(staged), *args)
        with open(staged, "rb") as finished:
            shutil.copyfileobj(finished, target)


def __getattr__(name):
    # tgafilter.pillow and tgafilter.dask load on first use, so that the
    # package itself needs NumPy alone.
    if name in ("pillow", "dask"):
        import importlib

        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
