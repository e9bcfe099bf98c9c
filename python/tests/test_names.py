# SPDX-License-Identifier: MIT
"""What the package names: the format of an input it refuses, whatever the
route the bytes came by, and itself as the writer of every file it saves."""

from __future__ import annotations

import io
import struct

import numpy as np
import pytest
from PIL import Image

import tgafilter
import tgafilter.pillow
from conftest import png_chunks_and_writer

# The first bytes of files of other formats, as their own specifications lay
# them out, padded past any TGA header.
OTHER_FORMATS = {
    "JPEG": b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00",
    "GIF": b"GIF89a\x04\x00\x04\x00\x80\x00\x00",
    "BMP": b"BM" + struct.pack("<IHHI", 70, 0, 0, 54) + struct.pack("<IiiHH", 40, 4, 4, 1, 24),
    "WebP": b"RIFF" + struct.pack("<I", 100) + b"WEBPVP8 ",
}


class Unseekable(io.RawIOBase):
    """A pipe-like file object: read, no seek."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, buffer):
        chunk = self._data.read(len(buffer))
        buffer[:len(chunk)] = chunk
        return len(chunk)


def routes(data, tmp_path):
    """The same bytes by every input route."""
    path = tmp_path / "input.tga"
    path.write_bytes(data)
    at_offset = io.BytesIO(b"prefix" + data)
    at_offset.seek(6)
    return {"path": path, "bytes": data, "bytearray": bytearray(data), "memoryview": memoryview(data),
            "file at an offset": at_offset, "file without seek": Unseekable(data)}


@pytest.mark.parametrize("name", OTHER_FORMATS)
def test_every_route_names_the_format_a_refused_input_is(tmp_path, name):
    data = OTHER_FORMATS[name] + bytes(200)
    for route, source in routes(data, tmp_path).items():
        with pytest.raises(tgafilter.FormatError) as caught:
            tgafilter.read(source)
        assert caught.value.format == name, route
        assert f"a {name} file, not TGA" in str(caught.value), route


def test_a_damaged_tga_names_no_other_format(tmp_path):
    # A true-color header that declares far more pixels than follow.
    data = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 24, 0x20]) + bytes(30)
    for route, source in routes(data, tmp_path).items():
        with pytest.raises(tgafilter.FormatError) as caught:
            tgafilter.read(source)
        assert caught.value.format is None, route


WRITER = f"tgafilter-python {tgafilter.__version__}"


def tga_writer(data):
    """The software field and its version of a TGA file's extension area, read from the bytes."""
    assert data[-18:] == b"TRUEVISION-XFILE.\0"
    (area,) = struct.unpack("<I", data[-26:-22])
    assert area > 0
    software = data[area + 426:area + 467].split(b"\0")[0].decode("latin-1")
    (version,) = struct.unpack("<H", data[area + 467:area + 469])
    return software, version


def expected_version():
    # The last word's MAJOR.MINOR[.PATCH] as the field keeps it: 1.2.3 is 1.23, kept as 123.
    parts = [int(p) for p in tgafilter.__version__.split(".")] + [0, 0]
    return parts[0] * 100 + parts[1] * 10 + parts[2]


def test_files_written_name_the_package_as_their_writer(tmp_path):
    picture = np.arange(6 * 5 * 4, dtype=np.uint8).reshape(6, 5, 4)
    tgafilter.write(tmp_path / "a.tga", picture, metadata={"software": "someone else", "author": "Bob"})
    tgafilter.write(tmp_path / "a.png", picture)
    sink = io.BytesIO()
    tgafilter.write(sink, picture, format="tga", rle=True)
    tgafilter.convert(tmp_path / "a.png", tmp_path / "b.tga")
    tgafilter.convert(tmp_path / "a.tga", tmp_path / "b.png")
    tgafilter.pillow.register()
    try:
        Image.fromarray(picture, "RGBA").save(tmp_path / "c.tga", author="Ann")
    finally:
        tgafilter.pillow.unregister()
    tgas = {"write": (tmp_path / "a.tga").read_bytes(), "write to a file object": sink.getvalue(),
            "convert": (tmp_path / "b.tga").read_bytes(), "Pillow's save": (tmp_path / "c.tga").read_bytes()}
    for how, data in tgas.items():
        assert tga_writer(data) == (WRITER, expected_version()), how
    assert tgafilter.info(tmp_path / "a.tga")["author"] == "Bob"
    for png in ("a.png", "b.png"):
        assert png_chunks_and_writer((tmp_path / png).read_bytes())[1] == WRITER, png
    # And the pixels are still what was written (Pillow's own reader as the judge).
    with Image.open(tmp_path / "b.png") as image:
        assert np.array_equal(np.asarray(image), picture)


def test_a_large_uncompressed_read_in_bands_is_whole_and_in_order(tmp_path):
    # More than one band of rows (about 16 MiB each), a height that leaves a
    # short last band, stored bottom-up: every row must land in its place.
    height, width = 2101, 2050
    picture = np.random.default_rng(5).integers(0, 256, (height, width, 4), dtype=np.uint8)
    header = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, width & 255, width >> 8, height & 255, height >> 8, 32, 8])
    stored = picture[::-1, :, [2, 1, 0, 3]]  # bottom row first, B G R A
    path = tmp_path / "bands.tga"
    path.write_bytes(header + stored.tobytes())
    assert np.array_equal(tgafilter.read(path), picture)
    assert np.array_equal(tgafilter.read(path.read_bytes(), mode="RGB"), picture[:, :, :3])
    with Image.open(path) as image:  # Pillow's own plugin as the second judge
        assert np.array_equal(np.asarray(image), picture)
