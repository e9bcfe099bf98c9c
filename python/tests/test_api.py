# SPDX-License-Identifier: MIT
"""The package's rules beside the pixels: the dtype table, the output
format by name, the exception table, paths the system gives, Ctrl-C, and
arrays whose shape and size come from the library's description."""

from __future__ import annotations

import contextlib
import errno
import io
import os
import signal
import subprocess
import sys
import textwrap
import time
import warnings
from fractions import Fraction

import numpy as np
import pytest
from PIL import Image

import tga_fixtures as F
import tgafilter
from conftest import close, magick_rgba
from test_read import FIXTURES, hostile_files, tolerance


def rounded(value: Fraction) -> int:
    """Round half up, as the table says ("rounded to nearest")."""
    return int(value + Fraction(1, 2)) if value >= 0 else 0


def scaled(values, top):
    return [min(255, rounded(Fraction(max(v, 0) * 255, top))) for v in values]


U16 = [0, 1, 128, 129, 385, 32767, 32768, 65280, 65535]
U32 = [0, 1, 2**31, 8421504, 2**32 - 1]
U64 = [0, 2**63, 2**62, 2**64 - 1]
FLOATS = [-0.5, 0.0, 0.2, 0.25, 0.75, 1.0, 1.5]

# (dtype, values, expected 8-bit values, warnings expected)
DTYPE_TABLE = [
    (np.bool_, [False, True, True], [0, 255, 255], 0),
    (np.uint16, U16, scaled(U16, 65535), 0),
    (np.uint32, U32, scaled(U32, 2**32 - 1), 0),
    (np.uint64, U64, scaled(U64, 2**64 - 1), 0),
    (np.int8, [-5, 0, 64, 127], scaled([-5, 0, 64, 127], 127), 1),
    (np.int16, [-1, -300, 0, 100, 32767], scaled([-1, -300, 0, 100, 32767], 32767), 2),
    (np.int32, [0, 2**30, 2**31 - 1], scaled([0, 2**30, 2**31 - 1], 2**31 - 1), 0),
    (np.int64, [-(2**40), 0, 2**62, 2**63 - 1], scaled([-(2**40), 0, 2**62, 2**63 - 1], 2**63 - 1), 1),
    (np.float16, FLOATS, [rounded(Fraction(min(max(v, 0), 1)) * 255) for v in FLOATS], 2),
    (np.float32, FLOATS, [rounded(Fraction(min(max(v, 0), 1)) * 255) for v in FLOATS], 2),
    (np.float64, FLOATS, [rounded(Fraction(min(max(v, 0), 1)) * 255) for v in FLOATS], 2),
]


@pytest.mark.parametrize("dtype, values, expected, clipped", DTYPE_TABLE, ids=lambda v: getattr(v, "__name__", None))
def test_dtype_table(dtype, values, expected, clipped):
    array = np.array(values, dtype=dtype)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        out = tgafilter.as_uint8(array)
    assert out.dtype == np.uint8 and out.shape == array.shape
    assert out.tolist() == expected
    if clipped:
        assert len(seen) == 1 and issubclass(seen[0].category, UserWarning)
        assert str(clipped) in str(seen[0].message)
    else:
        assert not seen


def test_dtype_refusals_and_array_likes(tmp_path):
    with pytest.raises(ValueError, match="NaN"):
        tgafilter.as_uint8(np.array([0.5, np.nan]))
    for bad in (np.zeros(3, np.complex64), np.array(["a"]), np.array([object()], dtype=object)):
        with pytest.raises(TypeError, match=str(bad.dtype)):
            tgafilter.as_uint8(bad)
    # A list of small ints is 8-bit values, not int64 ones scaled down to nothing.
    assert tgafilter.as_uint8([[0, 128, 255]]).tolist() == [[0, 128, 255]]
    # write applies the table: a float image reads back as its rounded 8-bit values.
    picture = np.linspace(0, 1, 4 * 6 * 3).reshape(4, 6, 3)
    tgafilter.write(tmp_path / "f.tga", picture)
    expected = np.array([rounded(Fraction(v) * 255) for v in picture.ravel()], np.uint8).reshape(picture.shape)
    assert np.array_equal(tgafilter.read(tmp_path / "f.tga", mode="RGB"), expected)


RGB = F.picture(6, 9)[..., :3]
GRAY = F.picture(6, 9)[..., 0]

# (name, array, the signature its first bytes carry, reader of the oracle)
FORMAT_TABLE = [
    ("x.tga", RGB, None, "magick"),
    ("x.TARGA", RGB, None, "magick"),
    ("x.png", RGB, b"\x89PNG\r\n\x1a\n", "pillow"),
    ("x.pam", RGB, b"P7\n", "magick"),
    ("x.ppm", RGB, b"P6", "pillow"),
    ("x.pgm", GRAY, b"P5", "pillow"),
    ("x.pnm", RGB, b"P6", "pillow"),
    ("g.pnm", GRAY, b"P5", "pillow"),
]


@pytest.mark.parametrize("name, array, signature, oracle", FORMAT_TABLE, ids=[r[0] for r in FORMAT_TABLE])
def test_write_picks_the_format_from_the_name(tmp_path, name, array, signature, oracle):
    path = tmp_path / name
    tgafilter.write(path, array)
    data = path.read_bytes()
    if signature is None:
        assert data.endswith(F.FOOTER_SIGNATURE) and data[2] == 2  # uncompressed true-color TGA 2.0
    else:
        assert data.startswith(signature)
    rgba = np.dstack([array] * 3 + [np.full(array.shape, 255, np.uint8)]) if array.ndim == 2 else np.dstack(
        [array, np.full(array.shape[:2], 255, np.uint8)])
    if oracle == "pillow":
        with Image.open(path) as image:
            back = np.asarray(image.convert("RGBA"))
    else:  # ImageMagick goes by the name, and knows .tga, not .targa
        back = magick_rgba(f"TGA:{path}" if signature is None else path, *array.shape[:2])
    assert np.array_equal(back, rgba)


def test_format_keyword_and_names_that_say_none(tmp_path):
    tgafilter.write(tmp_path / "picture.dat", RGB, format="png")
    assert (tmp_path / "picture.dat").read_bytes().startswith(b"\x89PNG")
    for bad in ("picture.jpg", "picture", "picture.pbm"):
        with pytest.raises(ValueError, match="format"):
            tgafilter.write(tmp_path / bad, RGB)
    with pytest.raises(ValueError, match="format"):
        tgafilter.write(tmp_path / "x.tga", RGB, format="gif")
    with pytest.raises(ValueError, match="TGA"):
        tgafilter.write(tmp_path / "x.png", RGB, depth=16)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["picture.dat"]
    # convert takes every output format the same way.
    tgafilter.convert(tmp_path / "picture.dat", tmp_path / "back.pnm")
    assert (tmp_path / "back.pnm").read_bytes().startswith(b"P6")


def test_an_rgba_palette_keeps_its_alpha(tmp_path):
    palette = np.array([[255, 0, 0, 0], [0, 255, 0, 128], [0, 0, 255, 255], [9, 9, 9, 255]], np.uint8)
    indices = np.array([[0, 1, 2, 3], [3, 2, 1, 0], [1, 1, 0, 0]], np.uint8)
    expected = palette[indices]
    tgafilter.write(tmp_path / "p.tga", indices, palette=palette)
    assert np.array_equal(tgafilter.read(tmp_path / "p.tga", alpha="keep"), expected)
    assert np.array_equal(magick_rgba(tmp_path / "p.tga", 3, 4), expected)
    tgafilter.write(tmp_path / "p.png", indices, palette=palette)
    with Image.open(tmp_path / "p.png") as image:
        assert image.mode == "P" and len(image.getpalette()) == 4 * 3
        assert np.array_equal(np.asarray(image.convert("RGBA")), expected)
    for depth in (8, 24, 16):
        with pytest.raises(ValueError, match="alpha"):
            tgafilter.write(tmp_path / "q.tga", indices, palette=palette, depth=depth)
    # An opaque palette stays a color map.
    palette[:, 3] = 255
    tgafilter.write(tmp_path / "o.tga", indices, palette=palette)
    assert tgafilter.info(tmp_path / "o.tga")["kind"] == "color-mapped"


def other_formats(folder):
    """Files of formats the package does not read, made by Pillow."""
    made = {}
    for fmt, ext in (("JPEG", "jpg"), ("GIF", "gif"), ("BMP", "bmp")):
        path = folder / f"picture.{ext}"
        Image.new("RGB", (8, 8), (10, 20, 30)).save(path, fmt)
        made[fmt] = path
    return made


def test_exception_table(tmp_path):
    existing = tmp_path / "old.tga"
    tgafilter.write(existing, RGB)
    junk = tmp_path / "junk.tga"
    junk.write_bytes(b"\x00\x07" + b"not an image" * 4)
    missing = tmp_path / "none.tga"
    cases = [
        (lambda: tgafilter.read(missing), FileNotFoundError, errno.ENOENT, missing),
        (lambda: tgafilter.info(missing), FileNotFoundError, errno.ENOENT, missing),
        (lambda: tgafilter.read(tmp_path), IsADirectoryError, errno.EISDIR, tmp_path),
        (lambda: tgafilter.write(tmp_path / "no" / "x.tga", RGB), FileNotFoundError, errno.ENOENT,
         tmp_path / "no" / "x.tga"),
        (lambda: tgafilter.write(existing, RGB, no_clobber=True), FileExistsError, errno.EEXIST, existing),
        (lambda: tgafilter.convert(existing, existing.with_suffix(".png"), no_clobber=True) or
         tgafilter.convert(existing, existing.with_suffix(".png"), no_clobber=True),
         FileExistsError, errno.EEXIST, existing.with_suffix(".png")),
        (lambda: tgafilter.read(junk), tgafilter.FormatError, None, junk),
    ]
    for call, kind, number, filename in cases:
        with pytest.raises(kind) as caught:
            call()
        assert type(caught.value) is kind, caught.value
        if number is not None:
            assert caught.value.errno == number and caught.value.strerror
        assert os.fsdecode(caught.value.filename) == os.fsdecode(filename)
        assert "--" not in str(caught.value), str(caught.value)
    assert tgafilter.FormatError.__mro__[1] is ValueError
    for fmt, path in other_formats(tmp_path).items():
        for call in (tgafilter.read, tgafilter.info, lambda p: tgafilter.convert(p, tmp_path / "out.png")):
            with pytest.raises(tgafilter.FormatError) as caught:
                call(path)
            assert caught.value.format == fmt and fmt in str(caught.value)
    assert not (tmp_path / "out.png").exists()


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_permission_error_has_errno_and_filename(tmp_path):
    path = tmp_path / "closed.tga"
    tgafilter.write(path, RGB)
    path.chmod(0)
    with pytest.raises(PermissionError) as caught:
        tgafilter.read(path)
    assert caught.value.errno == errno.EACCES and caught.value.filename == str(path)


def test_paths_with_surrogate_escapes_and_bytes(tmp_path):
    raw = os.fsencode(tmp_path) + b"/caf\xe9-\xff.tga"
    name = os.fsdecode(raw)  # what os.listdir gives for a name that is not UTF-8
    assert "\udce9" in name
    tgafilter.write(name, RGB)
    assert os.listdir(os.fsencode(tmp_path)) == [b"caf\xe9-\xff.tga"]
    for path in (name, raw):
        assert np.array_equal(tgafilter.read(path, mode="RGB"), RGB)
        assert tgafilter.info(path)["width"] == 9
        assert np.array_equal(np.stack(list(tgafilter.iter_rows(path, mode="RGB"))), RGB)
    tgafilter.convert(name, os.fsdecode(raw[:-4] + b".png"))
    with pytest.raises(FileNotFoundError) as caught:
        tgafilter.read(os.fsdecode(raw[:-4] + b"\xfe.tga"))
    assert caught.value.filename == os.fsdecode(raw[:-4] + b"\xfe.tga")


CTRL_C = textwrap.dedent("""
    import sys, time, numpy as np, tgafilter
    folder, what = sys.argv[1], sys.argv[2]
    rng = np.random.default_rng(3)
    picture = rng.integers(0, 256, (4096, 4096, 4), dtype=np.uint8)
    if what == "read":
        tgafilter.write(folder + "/in.png", picture)
    print("go", flush=True)
    try:
        if what == "write":
            tgafilter.write(folder + "/out.png", picture)
        else:
            tgafilter.read(folder + "/in.png")
    except KeyboardInterrupt:
        print("interrupted", flush=True)
        sys.exit(3)
    print("finished", flush=True)
""")


@pytest.mark.parametrize("what", ["write", "read"])
def test_ctrl_c_stops_within_half_a_second_and_commits_nothing(tmp_path, what):
    child = subprocess.Popen([sys.executable, "-c", CTRL_C, str(tmp_path), what], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "go"
        time.sleep(0.1)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline().strip()
        waited = time.monotonic() - sent
        assert child.wait(timeout=30) == 3 and line == "interrupted", line
    finally:
        child.kill()
        child.wait()
    assert waited < 0.5, f"KeyboardInterrupt came {waited:.2f} s after SIGINT"
    left = sorted(os.listdir(tmp_path))
    assert left == ([] if what == "write" else ["in.png"]), left


def test_a_header_that_declares_more_than_the_file_holds_is_refused_before_allocation(tmp_path):
    # 65535 x 65535 32-bit RLE (16 GiB as RGBA) in a few KB: refused, no MemoryError.
    head = F.header(10, 65535, 65535, 32, 0x28)
    path = tmp_path / "huge.tga"
    path.write_bytes(head + (b"\xff\x00\x00\x00\xff") * 600)
    for call in (lambda: tgafilter.read(path), lambda: list(tgafilter.iter_rows(path))):
        with pytest.raises(tgafilter.FormatError, match="more than the input"):
            call()
    # A band the file could hold: read and iter_rows agree (rows, or the same refusal).
    outcomes = []
    for call in (lambda: tgafilter.read(path, rows=(0, 1)), lambda: np.stack(list(tgafilter.iter_rows(path, rows=(0, 1))))):
        try:
            band = call()
            assert band.shape == (1, 65535, 4) and (band == [0, 0, 0, 0xFF]).all()
            outcomes.append("rows")
        except tgafilter.FormatError as error:
            outcomes.append(type(error))
    assert outcomes[0] == outcomes[1]


def test_shapes_come_from_the_library_not_the_header_bytes(tmp_path):
    # A valid 1 x 1000 PPM: its bytes 12-17 mean nothing as a TGA header.
    ppm = tmp_path / "tall.ppm"
    column = np.arange(3000, dtype=np.uint32).astype(np.uint8).reshape(1000, 1, 3)
    ppm.write_bytes(b"P6\n1 1000\n255\n" + column.tobytes())
    out = tgafilter.read(ppm, mode="RGB")
    assert out.shape == (1000, 1, 3) and np.array_equal(out, column)
    with Image.open(ppm) as image:
        assert np.array_equal(tgafilter.read(ppm), np.asarray(image.convert("RGBA")))


def test_read_bands_are_what_iter_rows_gives(tmp_path):
    fixture = F.true_color(24, rle=True, height=256, width=3, name="tall-rle")
    path = fixture.write(tmp_path)
    for rows in ((127, 129), (0, 256), (255, 1)):
        expected = fixture.rgba[rows[0]:rows[0] + rows[1]]
        assert np.array_equal(tgafilter.read(path, rows=rows), expected)
        assert np.array_equal(np.stack(list(tgafilter.iter_rows(path, rows=rows))), expected)


class Unseekable:
    """A pipe-like binary file object: read() and nothing else."""

    def __init__(self, data: bytes):
        self._data = io.BytesIO(data)

    def read(self, size=-1):
        return self._data.read(size)


def routes(data: bytes, folder):
    """The same file by every input route: (route, source)."""
    path = folder / "f.tga"
    path.write_bytes(data)
    at_offset = io.BytesIO(b"\x00junk before the image" + data)
    at_offset.seek(22)
    handle = open(path, "rb")
    made = [("path", path), ("str", str(path)), ("bytearray", bytearray(data)), ("memoryview", memoryview(data)),
            ("file", handle), ("file at an offset", at_offset), ("without seek", Unseekable(data))]
    # bytes without a NUL byte name a file (no path holds one): data only with one.
    return made + [("bytes", data)] if b"\0" in data else made


ROUTE_FILES = FIXTURES + [F.true_color(32, rle=True, height=40, width=33, name="tall-bottom-up-rle")]


@pytest.mark.parametrize("fixture", ROUTE_FILES, ids=lambda f: f.name)
def test_every_input_route_gives_the_same_array(tmp_path, monkeypatch, fixture):
    private = tmp_path / "tmp"
    private.mkdir()
    monkeypatch.setenv("TMPDIR", str(private))
    expected = tgafilter.read(fixture.write(tmp_path))
    assert close(expected, fixture.rgba, tolerance(fixture))
    for mode in ("RGBA", "native"):
        for route, source in routes(fixture.data, tmp_path):
            with source if hasattr(source, "close") else contextlib.nullcontext():
                assert np.array_equal(tgafilter.read(source, mode="RGBA"), expected), route
        for route, source in routes(fixture.data, tmp_path):
            with source if hasattr(source, "close") else contextlib.nullcontext():
                rows = np.stack(list(tgafilter.iter_rows(source, mode=mode)))
                assert np.array_equal(rows, tgafilter.read(fixture.write(tmp_path), mode=mode)), route
    assert list(private.iterdir()) == []


@pytest.mark.parametrize("name", ["cut-in-pixels", "huge-rle", "bad-type", "map-cut", "text", "empty"])
def test_every_input_route_fails_alike(tmp_path, name):
    data = hostile_files()[name]
    kinds = set()
    for route, source in routes(data, tmp_path):
        with pytest.raises(ValueError) as caught:
            tgafilter.read(source)
        kinds.add(type(caught.value))
    assert kinds == {tgafilter.FormatError}


def test_a_file_objects_failure_is_its_own(tmp_path):
    class Broken(io.RawIOBase):
        def readable(self):
            return True

        def readinto(self, buffer):
            raise OSError(errno.EIO, "the disk went away")

    with pytest.raises(OSError, match="the disk went away"):
        tgafilter.read(Broken())
    with pytest.raises(TypeError):
        tgafilter.read(12)


def test_write_and_convert_to_file_objects(tmp_path):
    out = io.BytesIO()
    tgafilter.write(out, RGB, format="png")
    with Image.open(io.BytesIO(out.getvalue())) as image:
        assert image.format == "PNG" and np.array_equal(np.asarray(image), RGB)
    with open(tmp_path / "named.ppm", "wb") as named:  # the format from the object's name
        tgafilter.write(named, RGB)
    assert (tmp_path / "named.ppm").read_bytes().startswith(b"P6")
    with pytest.raises(ValueError, match="format"):
        tgafilter.write(io.BytesIO(), RGB)
    failed = io.BytesIO()
    with pytest.raises(ValueError):
        tgafilter.write(failed, np.zeros((2, 70000, 3), np.uint8), format="tga")  # wider than TGA holds
    assert failed.getvalue() == b""  # nothing of a failed save
    tgafilter.write(tmp_path / "in.tga", RGB)
    converted = io.BytesIO()
    tgafilter.convert(tmp_path / "in.tga", converted, format="png")
    with Image.open(io.BytesIO(converted.getvalue())) as image:
        assert np.array_equal(np.asarray(image), RGB)
    assert sorted(os.listdir(tmp_path)) == ["in.tga", "named.ppm"]
