# SPDX-License-Identifier: MIT
"""The shared table's builder against two independent decoders: every kind
that Pillow or ImageMagick reads by the same rules decodes, through them, to
exactly the pixels the table says, so the packet encoder, the pixel encodings
and the stored orders are right before any front end's test relies on them."""
import os
import shutil
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kinds as K  # noqa: E402

KINDS = K.kinds()


def test_names_are_unique_and_every_kind_is_covered():
    names = [k.name for k in KINDS]
    assert len(names) == len(set(names))
    image_types = {k.facts["imageType"] for k in KINDS}
    assert image_types == {1, 2, 3, 9, 10, 11}
    assert {k.facts["alpha"] for k in KINDS} == {"none", "straight", "premultiplied"}
    assert {(k.facts["topDown"], k.facts["rightToLeft"]) for k in KINDS} == {
        (False, False), (False, True), (True, False), (True, True)}
    # Run packets, not only raw ones, in every compressed image type.
    assert {k.facts["imageType"] for k in KINDS if k.name.startswith("runs") and k.data[18 + k.data[0] + (
        k.facts.get("colorMapLength", 0) * 3 if k.facts["imageType"] == 9 else 0)] & 0x80} == {9, 10, 11}


@pytest.mark.parametrize("kind", [k for k in KINDS if "pillow" in k.oracles], ids=lambda k: k.name)
def test_pillow_decodes_the_table_pixels(kind, tmp_path):
    Image = pytest.importorskip("PIL.Image")
    path = tmp_path / (kind.name + ".tga")
    path.write_bytes(kind.data)
    with Image.open(path) as im:
        assert im.size == (kind.facts["width"], kind.facts["height"])
        assert im.convert("RGBA").tobytes() == K.rgba_bytes(kind.rgba)


@pytest.mark.parametrize("kind", [k for k in KINDS if "imagemagick" in k.oracles], ids=lambda k: k.name)
def test_imagemagick_decodes_the_table_pixels(kind, tmp_path):
    convert = shutil.which("convert")
    if convert is None:
        pytest.skip("ImageMagick (convert) not found")
    path = tmp_path / (kind.name + ".tga")
    path.write_bytes(kind.data)
    # -auto-orient: ImageMagick keeps rows in stored order and only tags the
    # orientation; applying the tag gives the image as displayed.
    got = subprocess.run([convert, "tga:" + str(path), "-auto-orient", "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout
    assert got == K.rgba_bytes(kind.rgba)


def test_written_files_hold_the_table(tmp_path):
    K.write(str(tmp_path))
    import json
    names = json.loads((tmp_path / "index.json").read_text())
    assert names == [k.name for k in KINDS]
    for k in KINDS:
        assert (tmp_path / (k.name + ".tga")).read_bytes() == k.data
        assert (tmp_path / (k.name + ".rgba")).read_bytes() == K.rgba_bytes(k.rgba)
        facts = json.loads((tmp_path / (k.name + ".json")).read_text())
        assert facts["width"] * facts["height"] * 4 == len(K.rgba_bytes(k.rgba))
