# SPDX-License-Identifier: MIT
"""Shared pieces of the package's tests: where things are, and the
independent decoders the tests compare with (Pillow, ImageMagick, and
tgatool's PNG output read back by Pillow)."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(__file__))

SOURCE_DIR = Path(os.environ.get("TGAFILTER_SOURCE_DIR", Path(__file__).resolve().parents[2]))
SAMPLES = SOURCE_DIR / "samples"


def tgatool_path():
    tool = os.environ.get("TGATOOL")
    if not tool or not os.path.exists(tool):
        if os.environ.get("CI"):
            pytest.fail("TGATOOL names no built tgatool")
        pytest.skip("TGATOOL names no built tgatool")
    return tool


@pytest.fixture
def tgatool():
    return tgatool_path()


def pillow_rgba(path) -> np.ndarray:
    from PIL import Image

    with Image.open(path) as image:
        return np.asarray(image.convert("RGBA"))


def magick_rgba(path, height, width) -> np.ndarray:
    """ImageMagick's decode, top row first (-auto-orient applies the origin)."""
    convert = shutil.which("convert")
    if convert is None:
        if os.environ.get("CI"):
            pytest.fail("ImageMagick's convert is missing (imagemagick)")
        pytest.skip("ImageMagick's convert is missing (imagemagick)")
    out = subprocess.run([convert, str(path), "-auto-orient", "-depth", "8", "rgba:-"], capture_output=True,
                         check=True).stdout
    return np.frombuffer(out, np.uint8).reshape(height, width, 4)


def tool_png_rgba(tool, path, folder) -> np.ndarray:
    """tgatool's PNG of the file, decoded by Pillow."""
    png = Path(folder) / (Path(path).stem + "-tool.png")
    subprocess.run([tool, "convert", str(path), str(png)], check=True, capture_output=True)
    return pillow_rgba(png)


def close(a: np.ndarray, b: np.ndarray, tolerance: int = 0) -> bool:
    return a.shape == b.shape and int(np.abs(a.astype(np.int16) - b.astype(np.int16)).max(initial=0)) <= tolerance


def png_chunks_and_writer(data):
    """A PNG's chunks in order, the Software text set apart: (chunks, writer)."""
    import struct
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, writer, at = [], None, 8
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"tEXt" and body.startswith(b"Software\0"):
            writer = body[len(b"Software\0"):].decode("latin-1")
        else:
            chunks.append((kind, body))
        at += 12 + length
    return chunks, writer


def same_png_but_writer(ours, tools):
    """The same PNG byte for byte but for the writer each names: this package, and tgatool."""
    (a, ours_writer), (b, tool_writer) = png_chunks_and_writer(ours), png_chunks_and_writer(tools)
    return a == b and ours_writer.startswith("tgafilter-python ") and tool_writer.startswith("tgatool ")
