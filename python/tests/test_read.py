# SPDX-License-Identifier: MIT
"""read, iter_rows, info, write and convert against hand-built files, Pillow,
ImageMagick and tgatool's PNG output; hostile files; threads."""

from __future__ import annotations

import json
import os
import subprocess
import threading
import time
import tracemalloc

import numpy as np
import pytest

import tga_fixtures as F
import tgafilter
from conftest import SAMPLES, close, magick_rgba, pillow_rgba, same_png_but_writer, tgatool_path, tool_png_rgba

# The package's own pictures (random levels, any size) with the stored values
# read(mode="native") gives; 5-bit channels may differ by one from the
# oracles, which scale 0..31 to 0..255 by truncation, not bit replication.
FIXTURES = [
    F.true_color(24),
    F.true_color(24, rle=True),                                  # runs cross rows
    F.true_color(24, rle=True, across_rows=False, name="tc24-rle-rowwise"),
    F.true_color(32),
    F.true_color(32, rle=True, top_down=True),
    F.true_color(16),
    F.true_color(16, alpha_bits=1, name="tc16-alpha"),         # the header declares bit 15 as alpha
    F.gray(8),
    F.gray(8, rle=True),
    F.gray(16),
    F.color_mapped(24),
    F.color_mapped(24, rle=True),
    F.color_mapped(24, first=3, name="map24-first3"),
    F.color_mapped(32),
    F.color_mapped(16),
    F.color_mapped(15),
]
PILLOW_REFUSES = {"tc24-rle", "tc32-rle-top", "gray8-rle", "map24-rle", "map32"}
# Pillow 9.4 shows 15-bit color maps as gray, and opens a 16-bit file whose
# header declares an alpha bit as RGB; the module's alpha rules keep that bit.
PILLOW_WRONG = {"map15", "tc16-alpha"}


def tolerance(fixture):
    five_bit = "16" in fixture.name and fixture.kind != "gray" or "map15" in fixture.name
    return 1 if five_bit else 0


@pytest.fixture(params=FIXTURES, ids=lambda f: f.name)
def fixture_file(request, tmp_path):
    return request.param, request.param.write(tmp_path)


# The shared table of kinds (tests/data/kinds.py): each file with the pixels
# an RGBA read with the file's own alpha gives and the peers that decode it so.
KINDS = F.kinds.kinds()
# Pillow refuses run packets that run on into the next row (the format allows
# them) and color maps of 32-bit entries.
KINDS_PILLOW_REFUSES = {"runs24-across", "runs32-across", "runs-gray8-across", "runs-map24-across", "map32",
                        "map32-rle"}


@pytest.mark.parametrize("kind", KINDS, ids=lambda k: k.name)
def test_rgba_read_matches_the_table_and_every_oracle(kind, tmp_path):
    path = tmp_path / f"{kind.name}.tga"
    path.write_bytes(kind.data)
    expected = np.array(kind.rgba, np.uint8)
    pixels = tgafilter.read(path)
    assert pixels.dtype == np.uint8 and pixels.shape == expected.shape
    assert np.array_equal(pixels, expected), "differs from the table"
    h, w = pixels.shape[:2]
    if "imagemagick" in kind.oracles:
        assert np.array_equal(pixels, magick_rgba(path, h, w)), "differs from ImageMagick"
    if "pillow" in kind.oracles:
        assert np.array_equal(pixels, pillow_rgba(path)), "differs from Pillow"
    elif kind.name in KINDS_PILLOW_REFUSES:
        from PIL import Image

        with pytest.raises((OSError, ValueError, SyntaxError)):
            with Image.open(path) as image:
                image.load()
    assert np.array_equal(pixels, tool_png_rgba(tgatool_path(), path, tmp_path)), "differs from tgatool's PNG"
    facts = tgafilter.info(path)
    for key in ("width", "height", "bitsPerPixel", "attributesType", "author", "comments", "software"):
        if key in kind.facts:
            assert facts[key] == kind.facts[key], key
    assert ("palette" in facts) == (kind.facts["kind"] == "color-mapped")


def test_other_modes_and_the_stored_bytes(fixture_file):
    fixture, path = fixture_file
    rgba = fixture.rgba
    tol = tolerance(fixture)
    assert close(tgafilter.read(path), rgba, tol), "differs from the hand-built picture"
    assert close(tgafilter.read(path, mode="RGB"), rgba[..., :3], tol)
    native = tgafilter.read(path, mode="native")
    assert np.array_equal(native, fixture.native)
    if fixture.kind == "color-mapped":
        palette = tgafilter.info(path)["palette"]
        assert close(np.asarray(palette)[native], rgba, tol)
    if fixture.kind == "gray":
        assert np.array_equal(tgafilter.read(path, mode="L"), rgba[..., 0])
        assert np.array_equal(tgafilter.read(path, mode="LA"), rgba[..., [0, 3]])


def test_gray_of_a_color_file_is_pillows_luma(tmp_path):
    fixture = F.true_color(24)
    path = fixture.write(tmp_path)
    from PIL import Image

    with Image.open(path) as image:
        expected = np.asarray(image.convert("L"))
    assert close(tgafilter.read(path, mode="L"), expected, 1)
    assert tgafilter.read(path, mode="L").shape == fixture.rgba.shape[:2]


@pytest.mark.parametrize("rows", [(0, 1), (1, 3), (4, 1), (0, 5)])
@pytest.mark.parametrize("fixture", [FIXTURES[1], FIXTURES[4], FIXTURES[10]], ids=lambda f: f.name)
def test_row_bands_and_iter_rows(tmp_path, fixture, rows):
    path = fixture.write(tmp_path)
    first, count = rows
    expected = fixture.rgba[first:first + count]
    assert np.array_equal(tgafilter.read(path, rows=rows), expected)
    assert np.array_equal(np.stack(list(tgafilter.iter_rows(path, rows=rows))), expected)
    assert np.array_equal(np.stack(list(tgafilter.iter_rows(path))), fixture.rgba)
    native = np.stack(list(tgafilter.iter_rows(path, mode="native", rows=rows)))
    assert np.array_equal(native, fixture.native[first:first + count])


@pytest.mark.parametrize("rows", [(-1, 1), (0, 0), (4, 2), (5, 1), (1,), "ab"])
def test_rows_outside_the_image_are_refused(tmp_path, rows):
    path = F.true_color(24).write(tmp_path)
    with pytest.raises(ValueError):
        tgafilter.read(path, rows=rows)
    with pytest.raises(ValueError):
        next(tgafilter.iter_rows(path, rows=rows))


def test_iter_rows_closed_early_stops_the_read(tmp_path):
    fixture = F.true_color(32, rle=True, height=300, width=40, name="tall")
    path = fixture.write(tmp_path)
    rows = tgafilter.iter_rows(path)
    assert np.array_equal(next(rows), fixture.rgba[0])
    rows.close()
    assert np.array_equal(np.stack(list(tgafilter.iter_rows(path))), fixture.rgba)


def test_alpha_choices(tmp_path):
    fixture = F.true_color(32)
    path = fixture.write(tmp_path)
    assert np.array_equal(tgafilter.read(path, alpha="keep"), fixture.rgba)
    assert (tgafilter.read(path, alpha="ignore")[..., 3] == 255).all()
    # 32 bits whose alpha is zero everywhere: opaque, unless kept.
    zero = fixture.rgba.copy()
    zero[..., 3] = 0
    blank = tmp_path / "zero-alpha.tga"
    F.write_tga_from_rgba(blank, zero)
    assert (tgafilter.read(blank)[..., 3] == 255).all()
    assert (tgafilter.read(blank, alpha="keep")[..., 3] == 0).all()
    assert np.array_equal(tgafilter.read(blank, mode="RGB"), zero[..., :3])
    with pytest.raises(ValueError):
        tgafilter.read(path, alpha="premultiplied")
    with pytest.raises(ValueError):
        tgafilter.read(path, mode="CMYK")


def test_info_is_what_tgatool_info_json_gives(tgatool):
    samples = sorted(SAMPLES.glob("*.tga"))
    assert samples
    listed = json.loads(subprocess.run([tgatool, "info", "--json", *map(str, samples)], check=True,
                                       capture_output=True, text=True).stdout)
    for sample, expected in zip(samples, listed):
        facts = tgafilter.info(sample)
        palette = facts.pop("palette", None)
        facts["file"] = expected["file"]  # the name as each was given
        assert facts == expected
        assert (palette is not None) == (expected["kind"] == "color-mapped")


def test_info_palette_is_rgba_per_index(tmp_path):
    fixture = F.color_mapped(32, first=2, length=10, name="map32-first2")
    path = fixture.write(tmp_path)
    palette = np.asarray(tgafilter.info(path)["palette"])
    assert palette.shape[1] == 4 and palette.dtype == np.uint8
    assert np.array_equal(palette[2:12], fixture.palette[2:12])


# ---------------- Writing

PICTURE = F.picture(9, 11, seed=3)
WRITES = [
    # channels, depth, rle, what must come back (RGBA), tolerance
    (4, None, False, PICTURE, 0),
    (4, 32, True, PICTURE, 0),
    (3, None, False, np.concatenate([PICTURE[..., :3], np.full(PICTURE.shape[:2] + (1,), 255, np.uint8)], -1), 0),
    (3, 24, True, np.concatenate([PICTURE[..., :3], np.full(PICTURE.shape[:2] + (1,), 255, np.uint8)], -1), 0),
    (3, 16, False, None, 8),
    (3, 16, True, None, 8),
    (1, None, False, np.stack([PICTURE[..., 0]] * 3 + [np.full(PICTURE.shape[:2], 255, np.uint8)], -1), 0),
    (1, 8, True, np.stack([PICTURE[..., 0]] * 3 + [np.full(PICTURE.shape[:2], 255, np.uint8)], -1), 0),
    (2, None, True, np.stack([PICTURE[..., 0]] * 3 + [PICTURE[..., 3]], -1), 0),
]


@pytest.mark.parametrize("channels,depth,rle,expected,tol", WRITES,
                         ids=[f"{c}ch-{d}-{'rle' if r else 'raw'}" for c, d, r, _, _ in WRITES])
def test_write_then_read_back_and_oracles(tmp_path, channels, depth, rle, expected, tol):
    array = {4: PICTURE, 3: PICTURE[..., :3], 2: PICTURE[..., [0, 3]], 1: PICTURE[..., 0]}[channels]
    if expected is None:
        expected = np.concatenate([PICTURE[..., :3], np.full(PICTURE.shape[:2] + (1,), 255, np.uint8)], -1)
    path = tmp_path / "out.tga"
    tgafilter.write(path, array, depth=depth, rle=rle)
    facts = tgafilter.info(path)
    assert facts["compression"] == ("Run Length" if rle else "uncompressed") or (facts["compression"] != "uncompressed") == rle
    if depth:
        assert facts["bitsPerPixel"] == depth
    h, w = PICTURE.shape[:2]
    back = tgafilter.read(path)
    assert close(back, expected, tol)
    assert close(magick_rgba(path, h, w), expected, tol), "ImageMagick reads otherwise"
    if not rle or depth in (None, 8, 16, 24, 32) and facts["kind"] != "gray + alpha":
        try:
            assert close(pillow_rgba(path), expected, tol), "Pillow reads otherwise"
        except OSError:
            assert rle  # Pillow refuses runs across rows, which the module writes


def test_write_indices_with_a_palette(tmp_path):
    palette = np.random.default_rng(5).integers(0, 256, (256, 4), dtype=np.uint8)
    palette[:, 3] = 255
    index = np.random.default_rng(6).integers(0, 256, (6, 9), dtype=np.uint8)
    path = tmp_path / "mapped.tga"
    tgafilter.write(path, index, palette=palette)
    assert tgafilter.info(path)["kind"] == "color-mapped"
    assert np.array_equal(tgafilter.read(path, mode="native"), index)
    assert np.array_equal(pillow_rgba(path), palette[index])
    with pytest.raises(ValueError):
        tgafilter.write(path, index, palette=palette[:10])  # indices past the palette


def test_write_refuses_what_it_cannot_write_and_keeps_the_old_file(tmp_path):
    path = tmp_path / "kept.tga"
    tgafilter.write(path, PICTURE)
    before = path.read_bytes()
    for bad in (np.zeros((4, 4, 5), np.uint8), np.zeros((0, 4, 3), np.uint8), np.full((4, 4), np.nan)):
        with pytest.raises(ValueError):
            tgafilter.write(path, bad)
    with pytest.raises(TypeError):
        tgafilter.write(path, PICTURE.astype(np.complex64))
    with pytest.raises(ValueError):
        tgafilter.write(path, PICTURE, depth=12)
    with pytest.raises(FileExistsError):
        tgafilter.write(path, PICTURE[..., :3], no_clobber=True)
    with pytest.raises(FileNotFoundError):
        tgafilter.write(tmp_path / "no-such-folder" / "x.tga", PICTURE)
    assert path.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.tga"]


def test_write_strided_and_non_contiguous_arrays(tmp_path):
    view = np.asfortranarray(PICTURE)[::2, ::-1]
    path = tmp_path / "view.tga"
    tgafilter.write(path, view)
    assert np.array_equal(tgafilter.read(path), view)


def test_convert_is_tgatools_convert(tmp_path, tgatool):
    source = F.true_color(32, rle=True, top_down=True).write(tmp_path)
    ours, theirs = tmp_path / "ours.png", tmp_path / "theirs.png"
    tgafilter.convert(source, ours)
    subprocess.run([tgatool, "convert", str(source), str(theirs)], check=True, capture_output=True)
    assert same_png_but_writer(ours.read_bytes(), theirs.read_bytes())
    assert np.array_equal(pillow_rgba(ours), F.true_color(32, rle=True, top_down=True).rgba)
    back = tmp_path / "back.tga"
    tgafilter.convert(ours, back, rle=True)
    assert tgafilter.info(back)["compression"] != "uncompressed"
    assert np.array_equal(tgafilter.read(back), pillow_rgba(ours))
    band = tmp_path / "band.png"
    tgafilter.convert(source, band, rows=(1, 2))
    assert np.array_equal(pillow_rgba(band), pillow_rgba(ours)[1:3])


# ---------------- Hostile files and errors


def hostile_files():
    good = F.true_color(24, rle=True).data
    mapped = F.color_mapped(24).data
    huge = F.header(2, 65535, 65535, 32, 8) + b"\0" * 64
    return {
        "empty": b"",
        "header-only": good[:18],
        "cut-in-pixels": good[: len(good) // 2],
        "huge-dimensions": huge,
        "huge-rle": F.header(10, 65535, 65535, 24) + bytes([0xFF, 1, 2, 3]) * 8,
        "zero-width": F.header(2, 0, 5, 24) + b"\0" * 64,
        "bad-depth": F.header(2, 4, 4, 13) + b"\0" * 64,
        "bad-type": F.header(7, 4, 4, 24) + b"\0" * 64,
        "map-missing": F.header(1, 4, 4, 8) + b"\0" * 64,
        "map-type-2": F.header(1, 4, 4, 8, map_type=2, map_length=4, map_bits=24) + b"\0" * 64,
        "map-16-bit-indices": F.header(1, 4, 4, 16, map_type=1, map_length=4, map_bits=24) + b"\0" * 64,
        "map-past-65535": F.header(1, 4, 4, 8, map_type=1, map_first=65000, map_length=60000, map_bits=32) + b"\0" * 64,
        "map-cut": mapped[:18 + 10],
        "png-signature": b"\x89PNG\r\n\x1a\n" + b"\0" * 40,
        "text": b"this is not an image file at all, just words\n" * 3,
    }


PIXELS_ONLY = {"header-only", "cut-in-pixels", "huge-dimensions", "huge-rle", "zero-width"}


@pytest.mark.parametrize("name", sorted(hostile_files()))
def test_hostile_files_raise_value_error(tmp_path, name):
    path = tmp_path / f"{name}.tga"
    path.write_bytes(hostile_files()[name])
    with pytest.raises(ValueError) as raised:
        tgafilter.read(path)
    assert str(path) in str(raised.value) or path.name in str(raised.value)
    with pytest.raises(ValueError):
        list(tgafilter.iter_rows(path))
    # info describes the header, as tgatool info does: it refuses what is no
    # TGA header, and leaves pixels that are missing or wrong to the reads.
    if name in PIXELS_ONLY:
        assert tgafilter.info(path)["width"] >= 0
    else:
        with pytest.raises(ValueError):
            tgafilter.info(path)


def _resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_failures_leak_nothing(tmp_path):
    files = []
    for name, data in hostile_files().items():
        files.append(tmp_path / f"{name}.tga")
        files[-1].write_bytes(data)
    missing = tmp_path / "missing.tga"

    def round_of_failures():
        for path in files + [missing]:
            for call in (tgafilter.read, tgafilter.info, lambda p: list(tgafilter.iter_rows(p))):
                try:
                    call(path)
                except (ValueError, OSError):
                    pass

    for _ in range(3):
        round_of_failures()
    tracemalloc.start()
    before_python = tracemalloc.take_snapshot()
    before = _resident_bytes()
    for _ in range(40):
        round_of_failures()
    grown = _resident_bytes() - before
    after_python = tracemalloc.take_snapshot()
    tracemalloc.stop()
    python_growth = sum(s.size_diff for s in after_python.compare_to(before_python, "filename"))
    assert python_growth < 256 * 1024, f"Python objects grew by {python_growth} bytes"
    assert tgafilter._native.kernel_counters()[:2] == (0, 0), "kernel blocks or files left (live blocks, open files)"
    assert grown < 4 * 1024 * 1024, f"resident memory grew by {grown} bytes over 40 rounds of failures"


def test_reads_and_writes_leave_no_kernel_block_or_file(tmp_path):
    fixture = F.true_color(32, rle=True, height=40, width=30, name="counted")
    path = fixture.write(tmp_path)
    tgafilter.read(path)
    rows = tgafilter.iter_rows(path)
    next(rows)
    rows.close()  # stopped half-way
    tgafilter.write(tmp_path / "w.tga", fixture.rgba, rle=True)
    tgafilter.convert(path, tmp_path / "c.png")
    assert tgafilter._native.kernel_counters()[:2] == (0, 0)


def test_errors_name_the_file_and_the_reason(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        tgafilter.read(tmp_path / "missing.tga")
    assert "missing.tga" in str(raised.value)
    with pytest.raises(FileNotFoundError):
        tgafilter.info(tmp_path / "missing.tga")
    with pytest.raises(FileNotFoundError):
        tgafilter.convert(tmp_path / "missing.tga", tmp_path / "out.png")
    with pytest.raises((ValueError, IsADirectoryError)):
        tgafilter.read(tmp_path)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file: no permission is refused")
def test_permission_error(tmp_path):
    path = F.true_color(24).write(tmp_path)
    path.chmod(0)
    with pytest.raises(PermissionError):
        tgafilter.read(path)


# ---------------- Threads


def test_threads_read_different_files_at_once(tmp_path):
    fixtures = [F.true_color(32, rle=True, height=160, width=200, name=f"t{i}") for i in range(4)]
    fixtures += [F.color_mapped(24, rle=True, height=160, width=200, name=f"m{i}") for i in range(4)]
    paths = [f.write(tmp_path) for f in fixtures]
    failures = []
    barrier = threading.Barrier(len(paths))

    def work(fixture, path):
        barrier.wait()
        for _ in range(10):
            if not np.array_equal(tgafilter.read(path), fixture.rgba):
                failures.append(path.name)
            out = tmp_path / f"{path.stem}-copy.tga"
            tgafilter.write(out, fixture.rgba[..., :3], rle=True)
            if not np.array_equal(tgafilter.read(out, mode="RGB"), fixture.rgba[..., :3]):
                failures.append(out.name)

    threads = [threading.Thread(target=work, args=pair) for pair in zip(fixtures, paths)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_the_gil_is_released_while_the_module_reads(tmp_path):
    # The reader enters one long read; the main thread sleeps a little and
    # must wake (take the GIL) before that read returns.
    big = tmp_path / "big.tga"
    F.write_tga_from_rgba(big, np.tile(np.arange(256, dtype=np.uint8).reshape(1, 64, 4), (4096, 64, 1)))
    started = threading.Event()
    finished = []

    def reader():
        started.set()
        tgafilter.read(big, mode="RGB")
        finished.append(time.perf_counter())

    thread = threading.Thread(target=reader)
    thread.start()
    started.wait()
    time.sleep(0.005)
    woke = time.perf_counter()
    thread.join()
    assert woke < finished[0], "the main thread ran only after the read returned"


METADATA = {
    "author": "A. Painter", "comments": "first line\nsecond line", "dateTime": "2024-05-06T07:08:09",
    "jobName": "scene 7", "jobTime": "1:02:03", "software": "tgafilter tests", "softwareVersion": "4.10b",
    "keyColor": "0xFF102030", "pixelAspect": 1.25, "gamma": 2.2, "attributesType": 2,
}


def test_write_takes_metadata_in_tgatools_json_form(tmp_path):
    path = tmp_path / "meta.tga"
    tgafilter.write(path, PICTURE, metadata=METADATA)
    # A read's own facts go back in as they are: what describes the file is left out.
    tgafilter.write(tmp_path / "again.tga", PICTURE, metadata=tgafilter.info(path))
    assert np.array_equal(tgafilter.read(path), PICTURE)
    for bad in ({"author": "x", "colour": 1}, {"dateTime": "yesterday"}, {"jobTime": "1:99:00"},
                {"softwareVersion": "four"}, {"gamma": -1}, {"author": "x" * 41}):
        with pytest.raises(ValueError):
            tgafilter.write(tmp_path / "bad.tga", PICTURE, metadata=bad)
    assert not (tmp_path / "bad.tga").exists()


def test_metadata_written_comes_back_through_info(tmp_path):
    # The fields a file carries; software, its version and the date are the
    # writer's own (libtgahost stamps them), as for tgatool convert.
    carried = ("author", "comments", "jobName", "jobTime", "keyColor")
    path = tmp_path / "meta.tga"
    tgafilter.write(path, PICTURE, metadata=METADATA)
    facts = tgafilter.info(path)
    assert {k: facts[k] for k in carried} == {k: METADATA[k] for k in carried}
    assert facts["pixelAspect"] == pytest.approx(1.25) and facts["gamma"] == pytest.approx(2.2)
    # And from the facts of that file to another, as they are.
    again = tmp_path / "again.tga"
    tgafilter.write(again, PICTURE, metadata=facts)
    assert {k: tgafilter.info(again)[k] for k in carried + ("pixelAspect", "gamma")} == \
        {k: facts[k] for k in carried + ("pixelAspect", "gamma")}
