# SPDX-License-Identifier: MIT
"""tgafilter.dask.convert_many on a LocalCluster of two worker processes:
64 files converted as tgatool converts them, and none lost when a worker
is killed in the middle of the run."""

from __future__ import annotations

import os
import signal
import subprocess
import time
from threading import Thread

import numpy as np
import pytest

distributed = pytest.importorskip("distributed")

import tga_fixtures as F  # noqa: E402
import tgafilter.dask  # noqa: E402
from conftest import pillow_rgba, same_png_but_writer  # noqa: E402
from PIL import Image  # noqa: E402

FILES = 64


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                                       worker_dashboard_address=":0")
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inputs")
    made = []
    for i in range(FILES):
        kind = i % 4
        if kind == 0:
            f = F.true_color(32, rle=True, height=120, width=160, name=f"f{i:02}")
        elif kind == 1:
            f = F.color_mapped(24, rle=True, height=120, width=160, name=f"f{i:02}")
        elif kind == 2:
            f = F.gray(8, rle=True, height=120, width=160, name=f"f{i:02}")
        else:
            f = F.true_color(24, top_down=True, height=120, width=160, name=f"f{i:02}")
        made.append((f, f.write(folder)))
    return made


def tool_outputs(tgatool, inputs, folder):
    folder.mkdir()
    subprocess.run([tgatool, "convert", "--to", "png", "--out-dir", str(folder), "-j", "2",
                    *(str(p) for _, p in inputs)], check=True,
                   capture_output=True)
    return folder


def test_64_files_as_tgatool_converts_them(tmp_path, client, inputs, tgatool):
    out = tmp_path / "out"
    results = tgafilter.dask.convert_many([p for _, p in inputs], out, to="png", client=client)
    assert [r.error for r in results] == [None] * FILES
    assert [os.path.basename(r.output) for r in results] == [f"{p.stem}.png" for _, p in inputs]
    expected = tool_outputs(tgatool, inputs, tmp_path / "tool")
    for (fixture, path), result in zip(inputs, results):
        assert same_png_but_writer(open(result.output, "rb").read(), (expected / f"{path.stem}.png").read_bytes())
        assert np.array_equal(pillow_rgba(result.output), fixture.rgba)
    assert sorted(os.listdir(out)) == sorted(f"{p.stem}.png" for _, p in inputs)


def test_a_bad_file_is_its_own_result(tmp_path, client, inputs):
    bad = tmp_path / "bad.tga"
    bad.write_bytes(b"no image here" * 3)
    paths = [inputs[0][1], bad, tmp_path / "missing.tga"]
    results = tgafilter.dask.convert_many(paths, tmp_path / "out", to="tga", client=client)
    assert results[0].error is None and os.path.exists(results[0].output)
    assert results[1].output is None and "bad.tga" in results[1].error
    assert results[2].output is None and "missing.tga" in results[2].error
    with pytest.raises(ValueError):
        tgafilter.dask.convert_many([inputs[0][1], inputs[0][1]], tmp_path / "out", client=client)


def test_a_worker_killed_mid_run_loses_no_file(tmp_path, client, inputs):
    out = tmp_path / "out"
    # Larger files, so that the run is still going when the worker dies.
    sources = []
    for i in range(FILES):
        f = F.true_color(32, rle=True, height=600, width=800, name=f"big{i:02}")
        sources.append((f, f.write(tmp_path)))
    pids = sorted(client.run(os.getpid).values())
    assert len(pids) == 2

    killed = []

    def killer():
        # One worker dies as soon as the first outputs exist, while most tasks wait.
        while len(list(out.glob("*.png"))) < 4:
            time.sleep(0.002)
        killed.append(len(list(out.glob("*.png"))))
        os.kill(pids[0], signal.SIGKILL)

    thread = Thread(target=killer, daemon=True)
    thread.start()
    results = tgafilter.dask.convert_many([p for _, p in sources], out, to="png", client=client)
    thread.join(timeout=30)
    assert killed and killed[0] < FILES - 8, f"the worker was killed with {killed} of {FILES} outputs done"
    assert [r.error for r in results] == [None] * FILES
    done = sorted(os.listdir(out))
    assert done == sorted(f"{p.stem}.png" for _, p in sources), "a file is missing, or a temporary folder stayed"
    assert len([n for n in done if n.endswith(".png")]) == FILES
    for fixture, path in sources[::9]:
        assert np.array_equal(pillow_rgba(out / f"{path.stem}.png"), fixture.rgba)


def test_no_clobber_keeps_existing_outputs_and_reports_them_skipped(tmp_path, client, inputs):
    out = tmp_path / "out"
    out.mkdir()
    kept = out / f"{inputs[0][1].stem}.png"
    kept.write_bytes(b"an output from before")
    sources = [inputs[0][1], inputs[1][1]]
    results = tgafilter.dask.convert_many(sources, out, to="png", client=client, no_clobber=True)
    assert kept.read_bytes() == b"an output from before"
    assert results[0].skipped and results[0].error is None and results[0].output == str(kept)
    assert not results[1].skipped and np.array_equal(pillow_rgba(results[1].output), inputs[1][0].rgba)
    # Without it, the old output is replaced.
    results = tgafilter.dask.convert_many(sources[:1], out, to="png", client=client)
    assert not results[0].skipped and np.array_equal(pillow_rgba(kept), inputs[0][0].rgba)


def test_folder_trees_are_kept_and_every_output_format_written(tmp_path, client):
    tree = tmp_path / "in"
    pictures = {}
    for folder in ("a", "b", "b/deep"):
        (tree / folder).mkdir(parents=True)
        fixture = F.true_color(24, height=6, width=5, name="x")
        fixture.write(tree / folder)
        pictures[folder] = fixture
    (tree / "notes.txt").write_text("not an image")
    out = tmp_path / "out"
    for to in ("png", "ppm", "tga"):
        by_folder = tgafilter.dask.convert_many(tree, out / to, to=to, client=client)
        assert [r.error for r in by_folder] == [None] * 3
        assert sorted(os.path.relpath(r.output, out / to) for r in by_folder) == sorted(
            f"{folder}/x.{to}" for folder in pictures)
        for folder, fixture in pictures.items():
            with Image.open(out / to / folder / f"x.{to}") as image:
                assert np.array_equal(np.asarray(image.convert("RGB")), fixture.rgba[..., :3])
    listed = tgafilter.dask.convert_many([tree / "a" / "x.tga", tree / "b" / "x.tga"], out / "listed", client=client)
    assert [os.path.relpath(r.output, out / "listed") for r in listed] == ["a/x.png", "b/x.png"]
    with pytest.raises(ValueError, match="both"):
        tgafilter.dask.convert_many([tree / "a" / "x.tga", tree / "b" / "x.tga"], out / "flat", client=client,
                                    keep_tree=False)


def test_options_are_checked_before_any_task(tmp_path, client, inputs):
    out = tmp_path / "out"
    for bad, kind in (({"depht": 8}, TypeError), ({"depth": 12}, ValueError), ({"alpha": "some"}, ValueError),
                      ({"format": "tga"}, TypeError)):
        with pytest.raises(kind):
            tgafilter.dask.convert_many([inputs[0][1]], out, client=client, **bad)
    with pytest.raises(ValueError, match="to must be"):
        tgafilter.dask.convert_many([inputs[0][1]], out, to="jpg", client=client)
    assert not out.exists()


def test_an_input_its_output_would_replace_is_refused(tmp_path, client, inputs):
    folder = tmp_path / "in"
    folder.mkdir()
    source = folder / "x.tga"
    source.write_bytes(inputs[0][0].data)
    results = tgafilter.dask.convert_many([source], folder, to="tga", client=client)
    assert results[0].output is None and "replace the input" in results[0].error
    assert source.read_bytes() == inputs[0][0].data


def test_failures_are_logged_and_progress_shown(tmp_path, client, inputs, caplog, capsys):
    with caplog.at_level("WARNING", logger="tgafilter"):
        results = tgafilter.dask.convert_many([tmp_path / "missing.tga", inputs[0][1]], tmp_path / "out",
                                              client=client, progress=True)
    assert any("missing.tga" in record.getMessage() for record in caplog.records)
    assert results[0].error and results[1].error is None
    assert "100%" in capsys.readouterr().out  # distributed's own bar, in a terminal or not
