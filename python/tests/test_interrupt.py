# SPDX-License-Identifier: MIT
"""Ctrl-C during a conversion: KeyboardInterrupt reaches the caller at once,
and nothing half-written is left or committed."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

pytestmark = pytest.mark.skipif(os.name != "posix", reason="SIGINT sent to a child process")

CHILD = r"""
import io, sys, time
import tgafilter
src, dst, route = sys.argv[1:4]
out = io.BytesIO() if route == "file object" else dst
print("converting", flush=True)
try:
    tgafilter.convert(src, out, format="png")
except KeyboardInterrupt:
    print("interrupted", len(out.getvalue()) if route == "file object" else "", flush=True)
else:
    print("finished", flush=True)
"""


@pytest.fixture(scope="module")
def large_tga(tmp_path_factory):
    # Noise, which compresses slowly: a conversion to PNG of several seconds.
    height, width = 4096, 4096
    folder = tmp_path_factory.mktemp("large")
    pixels = np.random.default_rng(7).integers(0, 256, (height, width, 3), dtype=np.uint8)
    header = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, width & 255, width >> 8, height & 255, height >> 8, 24, 0x20])
    path = folder / "noise.tga"
    path.write_bytes(header + pixels.tobytes())
    return path


@pytest.mark.parametrize("route", ["path", "file object"])
def test_ctrl_c_stops_a_convert_within_half_a_second_and_commits_nothing(tmp_path, large_tga, route):
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    dst = out_dir / "noise.png"
    dst.write_bytes(b"the old file")
    env = dict(os.environ, TMPDIR=str(scratch))
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(large_tga), str(dst), route], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "converting"
        time.sleep(0.3)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        answer = child.stdout.readline().split()
        elapsed = time.monotonic() - sent
        child.wait(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
    assert answer[:1] == ["interrupted"], (answer, child.stderr.read())
    assert elapsed < 0.5, f"KeyboardInterrupt came {elapsed:.2f} s after SIGINT"
    if route == "file object":
        assert answer[1] == "0"  # the file object got nothing
    # The old output as it was, no temporary file beside it or in TMPDIR.
    assert dst.read_bytes() == b"the old file"
    assert sorted(os.listdir(out_dir)) == ["noise.png"]
    assert os.listdir(scratch) == []
