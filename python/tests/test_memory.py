# SPDX-License-Identifier: MIT
"""iter_rows of a 16384 x 16384 file in bounded memory: the process's peak
resident size stays under 64 MB (measured in a fresh interpreter, so that
pytest's own memory does not count)."""

from __future__ import annotations

import subprocess
import sys
import textwrap

import numpy as np

import tga_fixtures as F

SIDE = 16384


def write_big_rle(path):
    # Each row: 128 runs of 128 pixels, the run's color from its column and row,
    # so that every row differs and a mixed-up row shows.
    with open(path, "wb") as f:
        f.write(F.header(10, SIDE, SIDE, 24, 0x20))
        columns = np.arange(SIDE // 128, dtype=np.uint8)
        for y in range(SIDE):
            packets = np.empty((SIDE // 128, 4), np.uint8)
            packets[:, 0] = 0xFF
            packets[:, 1] = columns          # B
            packets[:, 2] = y & 0xFF          # G
            packets[:, 3] = (y >> 8) & 0xFF   # R
            f.write(packets.tobytes())


def test_iter_rows_of_a_16384_square_file_stays_under_64_mb(tmp_path):
    path = tmp_path / "big.tga"
    write_big_rle(path)
    script = textwrap.dedent(f"""
        import resource, sys
        import numpy as np
        import tgafilter
        columns = np.repeat(np.arange({SIDE} // 128, dtype=np.uint8), 128)
        count = 0
        for y, row in enumerate(tgafilter.iter_rows({str(path)!r}, mode="RGB")):
            if row.shape != ({SIDE}, 3):
                sys.exit(f"row {{y}} has shape {{row.shape}}")
            if y % 1021 == 0 or y == {SIDE} - 1:
                if not ((row[:, 0] == (y >> 8) & 255).all() and (row[:, 1] == y & 255).all()
                        and (row[:, 2] == columns).all()):
                    sys.exit(f"row {{y}} holds the wrong pixels")
            count += 1
        if count != {SIDE}:
            sys.exit(f"{{count}} rows")
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr + done.stdout
    peak_kib = int(done.stdout.split()[-1])
    assert peak_kib < 64 * 1024, f"peak resident size {peak_kib} KiB"


def test_a_small_file_declaring_a_huge_image_is_refused_within_an_address_space_cap(tmp_path):
    # 2,578 bytes of a top-down RLE file that declares 65535 x 65535 32-bit pixels
    # (16 GiB): read, and opened through the Pillow plugin, under a 1 GiB address-space
    # cap, each is refused before any array of that size is asked for, and the peak
    # resident size stays within the file's size plus the interpreter's own.
    path = tmp_path / "declares-65535.tga"
    body = (bytes([0xFF, 1, 2, 3, 255]) * 520)[:2560]
    path.write_bytes(F.header(10, 65535, 65535, 32, 0x28) + body)
    script = textwrap.dedent(f"""
        import resource, sys
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        import tgafilter
        import tgafilter.pillow
        from PIL import Image
        tgafilter.pillow.register()
        Image.MAX_IMAGE_PIXELS = None  # past Pillow's own guard, to our plugin's
        for attempt in ("read", "pillow"):
            try:
                if attempt == "read":
                    tgafilter.read({str(path)!r})
                else:
                    with Image.open({str(path)!r}) as im:
                        im.load()
            except MemoryError as e:
                sys.exit(f"{{attempt}}: MemoryError: {{e}}")
            except (ValueError, OSError) as e:
                print(attempt, type(e).__name__, e)
            else:
                sys.exit(f"{{attempt}}: read a 16 GiB image from 2,578 bytes")
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr + done.stdout
    assert "read FormatError" in done.stdout and "more than the input" in done.stdout, done.stdout
    peak_kib = int(done.stdout.split()[-1])
    assert peak_kib < 128 * 1024, f"peak resident size {peak_kib} KiB"
