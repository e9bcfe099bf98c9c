# SPDX-License-Identifier: MIT
"""tgafilter.pillow: Image.open and Image.save of TGA through the module,
against Pillow's own TGA plugin where that reads the file."""

from __future__ import annotations

import io

import numpy as np
import pytest
from PIL import Image, ImageFile

import tga_fixtures as F
import tgafilter
import tgafilter.pillow
from conftest import SAMPLES, close, magick_rgba
from test_read import FIXTURES, KINDS, PILLOW_REFUSES, PILLOW_WRONG, tolerance


@pytest.fixture
def registered():
    tgafilter.pillow.register()
    yield
    tgafilter.pillow.unregister()


def pillows_own(path):
    """Pillow's own plugin's decode: mode, info, RGBA pixels."""
    Image.init()
    assert Image.OPEN["TGA"][0].__module__ != "tgafilter.pillow"
    with Image.open(path) as image:
        image.load()
        return image.mode, dict(image.info), np.asarray(image.convert("RGBA")), image.getpalette()


@pytest.mark.parametrize("fixture", FIXTURES + [F.true_color(24, image_id=b"scene 7", name="with-id")],
                         ids=lambda f: f.name)
def test_open_gives_our_plugin_with_pillows_mode_info_and_pixels(tmp_path, fixture):
    path = fixture.write(tmp_path)
    theirs = pillows_own(path) if fixture.name not in PILLOW_REFUSES else None
    tgafilter.pillow.register()
    try:
        with Image.open(path) as image:
            assert type(image).__module__ == "tgafilter.pillow"
            assert image.format == "TGA" and image.size == fixture.rgba.shape[1::-1]
            mode, info = image.mode, dict(image.info)
            pixels = np.asarray(image.convert("RGBA"))
    finally:
        tgafilter.pillow.unregister()
    assert close(pixels, fixture.rgba, tolerance(fixture))
    if theirs is None:
        expected_mode = {"color-mapped": "P", "gray": "LA" if "16" in fixture.name else "L"}.get(
            fixture.kind, "RGBA" if fixture.name.startswith("tc32") else "RGB")
        assert mode == expected_mode
        assert info["orientation"] == (1 if fixture.top_down else -1)
        assert ("compression" in info) == fixture.rle
    else:
        their_mode, their_info, their_pixels, _ = theirs
        assert mode == ("RGBA" if fixture.name == "tc16-alpha" else their_mode)
        # Pillow's keys as Pillow gives them; the rest are the extension area's.
        assert {k: v for k, v in info.items() if k in their_info} == their_info
        assert set(info) - set(their_info) <= set(tgafilter.pillow._METADATA_KEYS)
        if fixture.name not in PILLOW_WRONG:
            assert close(pixels, their_pixels, tolerance(fixture))


def test_palette_of_a_mapped_file_is_pillows(tmp_path, registered):
    fixture = F.color_mapped(24, length=256, name="map24-256")
    path = fixture.write(tmp_path)
    with Image.open(path) as ours:
        ours.load()
        assert ours.mode == "P"
        assert np.array_equal(np.asarray(ours), fixture.native)
        palette = ours.getpalette()
    tgafilter.pillow.unregister()
    with Image.open(path) as theirs:
        assert palette[:768] == theirs.getpalette()[:768]
    tgafilter.pillow.register()


def test_a_32_bit_color_map_opens_with_its_alpha(tmp_path, registered):
    fixture = F.color_mapped(32)
    with Image.open(fixture.write(tmp_path)) as image:
        assert image.mode == "P"
        assert np.array_equal(np.asarray(image.convert("RGBA")), fixture.rgba)


def test_open_reads_the_header_and_load_raises_oserror_for_a_damaged_file(tmp_path, registered):
    good = F.true_color(24, rle=True)
    path = tmp_path / "cut.tga"
    path.write_bytes(good.data[: len(good.data) // 2])
    image = Image.open(path)
    assert image.size == (7, 5) and image.mode == "RGB"
    with pytest.raises(OSError):
        image.load()
    image.close()


def test_files_that_are_not_tga_are_left_to_the_other_plugins(tmp_path, registered):
    png = tmp_path / "picture.png"
    Image.fromarray(F.picture()).save(png)
    with Image.open(png) as image:
        assert image.format == "PNG"
    junk = tmp_path / "junk.tga"
    junk.write_bytes(b"not an image at all" * 4)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(junk)


def test_open_from_a_file_object_without_a_name(tmp_path, registered):
    fixture = F.true_color(32, rle=True)  # runs across rows: Pillow's own refuses it
    with Image.open(io.BytesIO(fixture.data)) as image:
        assert type(image).__module__ == "tgafilter.pillow"
        assert np.array_equal(np.asarray(image), fixture.rgba)


def test_the_samples_open_through_the_module(registered):
    for sample in sorted(SAMPLES.glob("*.tga")):
        with Image.open(sample) as image:
            assert type(image).__module__ == "tgafilter.pillow"
            assert np.array_equal(np.asarray(image.convert("RGBA")), tgafilter.read(sample))


SAVES = [
    # mode, options, who writes it (ours: the module; theirs: Pillow's writer)
    ("RGB", {}, "ours"),
    ("RGB", {"compression": "tga_rle"}, "ours"),
    ("RGBA", {}, "ours"),
    ("RGBA", {"compression": "tga_rle"}, "ours"),
    ("P", {}, "ours"),
    ("P", {"compression": "tga_rle"}, "ours"),
    ("RGB", {"orientation": 1}, "theirs"),
    ("RGB", {"id_section": b"made here"}, "theirs"),
    ("L", {}, "theirs"),
    ("LA", {}, "theirs"),
    ("P16", {}, "theirs"),
]


def _image_of(mode):
    picture = F.picture(6, 10, seed=9)
    if mode in ("RGB", "RGBA"):
        return Image.fromarray(picture[..., :len(mode)].copy(), mode)
    if mode == "L":
        return Image.fromarray(picture[..., 0].copy(), "L")
    if mode == "LA":
        return Image.fromarray(picture[..., [0, 3]].copy(), "LA")
    image = Image.fromarray(picture[..., 0].copy() % (16 if mode == "P16" else 256), "P")
    colors = 16 if mode == "P16" else 256
    image.putpalette(np.random.default_rng(4).integers(0, 256, colors * 3, dtype=np.uint8).tobytes())
    return image


@pytest.mark.parametrize("mode,options,writer", SAVES, ids=[f"{m}-{'-'.join(o) or 'plain'}" for m, o, _ in SAVES])
def test_save_goes_through_the_module_where_it_can(tmp_path, registered, monkeypatch, mode, options, writer):
    image = _image_of(mode)
    calls = []
    real_write = tgafilter.write
    monkeypatch.setattr(tgafilter, "write", lambda *a, **k: (calls.append(a[0]), real_write(*a, **k)))
    path = tmp_path / "saved.tga"
    image.save(path, format="TGA", **options)
    assert (len(calls) == 1) == (writer == "ours")
    expected = np.asarray(image.convert("RGBA"))
    h, w = expected.shape[:2]
    if mode != "LA":  # ImageMagick reads 16-bit gray as one channel, not gray and alpha
        assert np.array_equal(magick_rgba(path, h, w), expected)
    with Image.open(path) as back:
        assert type(back).__module__ == "tgafilter.pillow"
        assert np.array_equal(np.asarray(back.convert("RGBA")), expected)
        assert back.info.get("compression") == options.get("compression")
        if "id_section" in options:
            assert back.info["id_section"] == options["id_section"]
        if "orientation" in options:
            assert back.info["orientation"] == options["orientation"]
    if mode == "P16":
        tgafilter.pillow.unregister()
        with Image.open(path) as back:
            assert len(back.getpalette()) == 16 * 3  # came back as 16 colors
        tgafilter.pillow.register()


def test_save_to_a_file_object(registered):
    image = _image_of("RGBA")
    buffer = io.BytesIO()
    image.save(buffer, format="TGA", compression="tga_rle")
    with Image.open(io.BytesIO(buffer.getvalue())) as back:
        assert np.array_equal(np.asarray(back), np.asarray(image))


def test_unregister_restores_pillows_plugin(tmp_path):
    before = (Image.OPEN.get("TGA"), Image.SAVE.get("TGA"), Image.EXTENSION.get(".tga"))
    tgafilter.pillow.register()
    tgafilter.pillow.register()  # twice: unregister still restores Pillow's own
    assert Image.OPEN["TGA"][0] is tgafilter.pillow.TgaImageFile
    tgafilter.pillow.unregister()
    assert (Image.OPEN.get("TGA"), Image.SAVE.get("TGA"), Image.EXTENSION.get(".tga")) == before
    path = F.true_color(24).write(tmp_path)
    with Image.open(path) as image:
        assert type(image).__module__ != "tgafilter.pillow"


def open_both(path_or_data):
    """(ours, Pillow's own) opened and loaded: mode, palette entries, info, RGBA pixels; an exception's class
    in place of what could not be opened."""
    def one():
        try:
            source = io.BytesIO(path_or_data) if isinstance(path_or_data, bytes) else path_or_data
            with Image.open(source) as image:
                image.load()
                entries = len(image.getpalette()) // 3 if image.mode == "P" else None
                return image.mode, entries, dict(image.info), np.asarray(image.convert("RGBA"))
        except Exception as error:  # noqa: BLE001 - the class is the result
            return type(error)
    tgafilter.pillow.register()
    try:
        ours = one()
    finally:
        tgafilter.pillow.unregister()
    return ours, one()


MODE_TABLE = [
    F.true_color(32, extension=F.extension_area(attributes_type=2), name="tc32-attributes-2"),
    F.true_color(32, alpha_bits=0, name="tc32-no-alpha-bits"),
    F.color_mapped(24, length=5, name="map24-5"),
    F.color_mapped(24, first=3, length=10, name="map24-first3-10"),
    F.color_mapped(16, length=200, name="map16-200"),
    F.gray(16),
    F.true_color(24, extension=F.extension_area(author=b"Bob", software=b"Painter"), name="tc24-author"),
]


@pytest.mark.parametrize("fixture", MODE_TABLE, ids=lambda f: f.name)
def test_modes_palettes_and_info_as_pillows_own(tmp_path, fixture):
    ours, theirs = open_both(fixture.write(tmp_path))
    mode, entries, info, pixels = ours
    their_mode, their_entries, their_info, their_pixels = theirs
    assert (mode, entries) == (their_mode, their_entries)
    assert {k: v for k, v in info.items() if k in their_info} == their_info
    expected = fixture.rgba.copy()
    if "attributes-2" in fixture.name:  # the extension area says: ignore the alpha
        expected[..., 3] = 255
    assert np.array_equal(pixels, expected)
    described = tgafilter.info(fixture.write(tmp_path))
    for key in set(info) - set(their_info):
        assert info[key] == described[key], key
    if "author" in fixture.name:
        assert info["author"] == "Bob" and info["software"] == "Painter"


def test_a_32_bit_file_the_rule_calls_opaque_is_rgba_with_alpha_255(tmp_path, registered):
    fixture = F.true_color(32, extension=F.extension_area(attributes_type=2), name="ignored-alpha")
    with Image.open(fixture.write(tmp_path)) as image:
        assert image.mode == "RGBA"
        assert (np.asarray(image)[..., 3] == 255).all()


CUT_FILES = [F.true_color(24, height=20, width=8), F.true_color(32, top_down=True, height=20, width=8),
             F.true_color(24, rle=True, across_rows=False, height=20, width=8, name="tc24-rle-rowwise")]


@pytest.mark.parametrize("fixture", CUT_FILES, ids=lambda f: f.name)
def test_load_truncated_images_as_pillow_does(tmp_path, fixture, monkeypatch):
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    cuts = (18 + 5, 18 + 100, len(fixture.data) // 2, len(fixture.data) - 3)
    for cut in cuts:
        ours, theirs = open_both(fixture.data[:cut])
        assert not isinstance(theirs, type), f"Pillow's own refused the cut at {cut}"
        assert ours[0] == theirs[0] and np.array_equal(ours[3], theirs[3]), f"cut at {cut}"
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", False)
    ours, theirs = open_both(fixture.data[:cuts[1]])
    assert ours is OSError and theirs is OSError


def test_save_keywords_are_written(tmp_path, registered):
    image = Image.fromarray(F.picture()[..., :3])
    path = tmp_path / "saved.tga"
    image.save(path, author="Bob", comments="one\ntwo", jobName="shot 4", jobTime="1:02:03")
    facts = tgafilter.info(path)
    assert (facts["author"], facts["comments"], facts["jobName"], facts["jobTime"]) == (
        "Bob", "one\ntwo", "shot 4", "1:02:03")
    # Opened again, the fields come back in info and go out again with a plain save.
    with Image.open(path) as again:
        assert again.info["author"] == "Bob"
        again.save(tmp_path / "again.tga")
    assert tgafilter.info(tmp_path / "again.tga")["author"] == "Bob"


def test_register_sets_the_alpha_rule(tmp_path):
    fixture = F.true_color(32, extension=F.extension_area(attributes_type=2), name="ignored-alpha")
    path = fixture.write(tmp_path)
    stored = F.picture()[..., 3]
    expected = {"auto": np.full_like(stored, 255), "keep": stored, "ignore": np.full_like(stored, 255)}
    try:
        for rule, alpha in expected.items():
            tgafilter.pillow.register(alpha=rule)
            with Image.open(path) as image:
                assert image.mode == "RGBA" and np.array_equal(np.asarray(image)[..., 3], alpha), rule
        with pytest.raises(ValueError):
            tgafilter.pillow.register(alpha="sometimes")
    finally:
        tgafilter.pillow.register()
        tgafilter.pillow.unregister()


@pytest.mark.parametrize("image_memory", [True, False], ids=["into-image-memory", "through-unpacker"])
def test_both_decode_paths_give_the_pictures(tmp_path, monkeypatch, image_memory):
    monkeypatch.setitem(tgafilter.pillow._settings, "image_memory", image_memory)
    tgafilter.pillow.register()
    try:
        for fixture in FIXTURES + MODE_TABLE:
            with Image.open(io.BytesIO(fixture.data)) as image:
                expected = fixture.rgba.copy()
                if "attributes-2" in fixture.name:
                    expected[..., 3] = 255
                assert close(np.asarray(image.convert("RGBA")), expected, tolerance(fixture)), fixture.name
        for kind in KINDS:  # the shared table: exactly its pixels
            with Image.open(io.BytesIO(kind.data)) as image:
                assert np.array_equal(np.asarray(image.convert("RGBA")), np.array(kind.rgba, np.uint8)), kind.name
    finally:
        tgafilter.pillow.unregister()
