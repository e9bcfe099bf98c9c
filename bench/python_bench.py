#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Python package's benchmark: tgafilter.read and Pillow through
tgafilter.pillow against Pillow's own TGA plugin (open + load, and
numpy.asarray of it) on 24-bit and 32-bit, raw and RLE files at two sizes, and
tgafilter.dask.convert_many with 1, 2 and 4 workers against tgatool -j on
the same 64 files, with the machine's parallel capacity measured in the
same run. Interleaved rounds: in every round each contender runs in turn,
in an order shuffled anew; figures are medians of per-round ratios with the
lowest and highest round in brackets.

    PYTHONPATH=build/default/python python3 bench/python_bench.py \\
        --tgatool build/default/bin/tgatool [--report docs/performance.md] [--rounds N] [--batch-rounds N] [--sizes N ...]

With --report the section between its markers in that file is replaced (or
appended); without, it is printed.
"""

from __future__ import annotations

import argparse
import multiprocessing
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

import numpy as np
import PIL
import PIL.Image

BEGIN = "<!-- python package: bench/python_bench.py -->"
END = "<!-- end of the python package's figures -->"


# ---------------- Images, as the C++ benchmark makes them: "photo" (smooth
# gradients plus noise, few runs) and "flat" (blocks of 512 x 512 in 16 colors).

def photo(size, channels, seed=1):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:size, 0:size].astype(np.float32) / size
    planes = [128 + 100 * np.sin(6 * x + 3 * y + c) * np.cos(4 * y - 2 * x + c) for c in range(channels)]
    image = np.stack(planes, -1) + rng.normal(0, 6, (size, size, channels))
    return np.clip(image, 0, 255).astype(np.uint8)


def flat(size, channels, seed=2):
    rng = np.random.default_rng(seed)
    colors = rng.integers(0, 256, (16, channels), dtype=np.uint8)
    blocks = (np.arange(size) // 512)
    index = (blocks[:, None] * 7 + blocks[None, :] * 3) % 16
    return colors[index]


def tga_bytes(image):
    """An uncompressed top-left TGA: true color (BGR(A)) or gray."""
    h, w = image.shape[:2]
    channels = 1 if image.ndim == 2 else image.shape[2]
    image_type = 3 if channels == 1 else 2
    alpha = 8 if channels == 4 else 0
    header = bytes([0, 0, image_type, 0, 0, 0, 0, 0, 0, 0, 0, 0, w & 255, w >> 8, h & 255, h >> 8, channels * 8,
                    0x20 | alpha])
    if channels >= 3:
        image = image[..., [2, 1, 0, 3][:channels]]
    return header + np.ascontiguousarray(image).tobytes()


def make_images(folder, sizes):
    """name, path, mode, picture: 24-bit and 32-bit, raw and RLE, at each size.
    The RLE files are Pillow's (its writer keeps packets within rows, so
    that its reader takes them)."""
    made = []
    for size in sizes:
        for channels, mode in ((3, "RGB"), (4, "RGBA")):
            picture = photo(size, channels)
            for rle in (False, True):
                name = f"{size}² {channels * 8}-bit {'RLE' if rle else 'raw'}"
                path = folder / f"image-{size}-{channels * 8}{'-rle' if rle else ''}.tga"
                if rle:
                    PIL.Image.fromarray(picture, mode).save(path, format="TGA", compression="tga_rle")
                else:
                    path.write_bytes(tga_bytes(picture))
                made.append((name, path, mode, picture))
    return made


# ---------------- Rounds

def timed(function, budget=0.04, setup=None):
    """The mean time of one call, calling for about `budget` seconds (at
    least once), after `setup` (untimed)."""
    if setup is not None:
        setup()
    calls, start = 0, time.perf_counter()
    while True:
        function()
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= budget:
            return elapsed / calls


def rounds_of(contenders, rounds, budget=0.04):
    """{name: [time per round]}, the contenders shuffled anew every round.
    A contender is a function or (setup, function)."""
    times = {name: [] for name in contenders}
    order = list(contenders)
    for _ in range(rounds):
        random.shuffle(order)
        for name in order:
            setup, function = contenders[name] if isinstance(contenders[name], tuple) else (None, contenders[name])
            times[name].append(timed(function, budget, setup))
    return times


def ratio_figure(numerator, denominator):
    ratios = [a / b for a, b in zip(numerator, denominator)]
    return statistics.median(ratios), min(ratios), max(ratios)


def fmt(figure):
    median, low, high = figure
    return f"{median:.2f} ({low:.2f}–{high:.2f})"


# ---------------- Parallel capacity: the same CPU-bound work in k processes at once

_WORK = np.random.default_rng(3).integers(0, 64, 4 << 20, dtype=np.uint8).tobytes()


def _cpu_work(_):
    start = time.perf_counter()
    zlib.compress(_WORK, 6)
    return time.perf_counter() - start


def parallel_time(pool_of, k):
    """The wall time of k processes doing the same work at once."""
    start = time.perf_counter()
    pool_of[k].map(_cpu_work, range(k), chunksize=1)
    return time.perf_counter() - start


def run_batch(args, work, distributed, tgafilter):
    """The batch rounds: {"dask k" / "tool k": [seconds]}, {k: [capacity]}, the one file's size."""
    # The batch: 64 copies of one RLE photo, as tgatool's batch figure uses.
    batch = work / "batch"
    batch.mkdir()
    one = work / "batch-image.tga"
    raw = work / "batch-raw.tga"
    raw.write_bytes(tga_bytes(photo(args.batch_size, 3)))
    subprocess.run([args.tgatool, "convert", str(raw), str(one), "--rle"], check=True, capture_output=True)
    sources = []
    for i in range(args.files):
        sources.append(batch / f"photo-{i:02}.tga")
        shutil.copyfile(one, sources[-1])
    out = work / "out"
    workers = [1, 2, 4]
    clusters = {k: distributed.LocalCluster(n_workers=k, threads_per_worker=1, processes=True,
                                            dashboard_address=":0") for k in workers}
    clients = {k: distributed.Client(clusters[k]) for k in workers}
    pools = {k: multiprocessing.get_context("spawn").Pool(k) for k in workers}

    def empty_out():
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()

    def run_dask(k):
        empty_out()
        results = tgafilter.dask.convert_many(sources, out, to="png", client=clients[k])
        if any(r.error for r in results):
            sys.exit(f"python_bench: convert_many failed: {[r.error for r in results if r.error][:3]}")

    def run_tool(k):
        empty_out()
        subprocess.run([args.tgatool, "convert", "--to", "png", "--out-dir", str(out), "-j", str(k), "-q",
                        *map(str, sources)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def written():
        # Each file's PNG chunks but the writer's name (the package's, tgatool's).
        files = {}
        for p in out.iterdir():
            data, at, chunks = p.read_bytes(), 8, []
            while at < len(data):
                length = int.from_bytes(data[at:at + 4], "big")
                chunk = data[at:at + 12 + length]
                if not (chunk[4:8] == b"tEXt" and chunk[8:].startswith(b"Software\0")):
                    chunks.append(chunk)
                at += 12 + length
            files[p.name] = chunks
        return files

    run_dask(1)
    expected = written()
    run_tool(1)
    if written() != expected:
        sys.exit("python_bench: convert_many and tgatool wrote different files")
    for k in workers:  # warm every cluster and pool once
        run_dask(k)
        parallel_time(pools, k)
    batch_times = {f"dask {k}": [] for k in workers}
    batch_times.update({f"tool {k}": [] for k in workers})
    parallel = {k: [] for k in workers}
    order = list(batch_times) + [f"capacity {k}" for k in workers]
    for _ in range(args.batch_rounds):
        random.shuffle(order)
        for name in order:
            what, k = name.split()
            k = int(k)
            if what == "capacity":
                parallel[k].append(parallel_time(pools, k))
                continue
            start = time.perf_counter()
            (run_dask if what == "dask" else run_tool)(k)
            batch_times[name].append(time.perf_counter() - start)
    for k in workers:
        clients[k].close()
        clusters[k].close()
        pools[k].terminate()
    capacities = {k: [k * one / many for one, many in zip(parallel[1], parallel[k])] for k in workers}
    return batch_times, capacities, one.stat().st_size, workers


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tgatool", required=True)
    parser.add_argument("--report")
    parser.add_argument("--rounds", type=int, default=11, help="rounds of the reads")
    parser.add_argument("--batch-rounds", type=int, default=5, help="rounds of the batch conversions")
    parser.add_argument("--sizes", type=int, nargs="+", default=[2048, 256])
    parser.add_argument("--batch-size", type=int, default=1024)
    parser.add_argument("--files", type=int, default=64)
    parser.add_argument("--dir")
    parser.add_argument("--reads-only", action="store_true", help="leave the batch conversions out")
    args = parser.parse_args()

    import distributed

    import tgafilter
    import tgafilter.dask

    work = Path(tempfile.mkdtemp(prefix="tgafilter-bench-", dir=args.dir))
    lines = []
    try:
        images = make_images(work, args.sizes)
        import tgafilter.pillow

        def pillows_own():
            tgafilter.pillow.unregister()

        def through_ours():
            tgafilter.pillow.register()

        def load(path):
            with PIL.Image.open(path) as image:
                image.load()

        def as_array(path):
            with PIL.Image.open(path) as image:
                return np.asarray(image)

        read_rows = []
        for name, path, mode, picture in images:
            pillows_own()
            theirs = as_array(path)
            through_ours()
            plugin = as_array(path)
            pillows_own()
            ours = tgafilter.read(path, mode=mode)
            if not (np.array_equal(ours, theirs) and np.array_equal(ours, picture) and np.array_equal(plugin, ours)):
                sys.exit(f"python_bench: {name}: tgafilter and Pillow read different pixels")
            times = rounds_of({
                "read": lambda p=path, m=mode: tgafilter.read(p, mode=m),
                "plugin": (through_ours, lambda p=path: load(p)),
                "load": (pillows_own, lambda p=path: load(p)),
                "array": (pillows_own, lambda p=path: as_array(p)),
            }, args.rounds)
            pillows_own()
            read_rows.append((name, mode, {
                "plugin": ratio_figure(times["load"], times["plugin"]),
                "array": ratio_figure(times["array"], times["read"]),
                "load": ratio_figure(times["load"], times["read"]),
            }, {k: statistics.median(v) for k, v in times.items()}))

        batch = None if args.reads_only else run_batch(args, work, distributed, tgafilter)
        lines += [
            BEGIN,
            "## The Python package",
            "",
            f"Run {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on {platform.processor() or platform.machine()}, "
            f"{os.cpu_count()} CPUs, Python {platform.python_version()}, NumPy {np.__version__}, "
            f"Pillow {PIL.__version__}, Dask {distributed.__version__}; made by `bench/python_bench.py` "
            f"(`make bench`). Interleaved rounds: {args.rounds} of the reads, each contender for about 40 ms or "
            f"at least once a round; {args.batch_rounds} of the batch conversions, each run once a round.",
            "",
            "### Reading: ours against Pillow's own TGA plugin",
            "",
            f"24-bit and 32-bit photos at {' and '.join(f'{n} × {n}' for n in args.sizes)}, raw and RLE "
            "(the RLE ones written by Pillow, whose packets stay within rows, so that its reader takes them), "
            "each read into a new image or array of Pillow's mode and checked equal to the picture before the "
            "rounds. Figures are Pillow's time / ours: **plugin**, `Image.open` + `load` through "
            "`tgafilter.pillow.register()` against Pillow's own plugin (goal ≥ 1.2); **read + array**, "
            "`tgafilter.read` against Pillow's `open` + `load` + `np.asarray` (goal ≥ 1.5); **read**, "
            "`tgafilter.read` against Pillow's `open` + `load` alone (goal ≥ 1.2).",
            "",
            "| Image | plugin | read + array | read | ours: plugin, read (ms) | Pillow: load, array (ms) | "
            "Reached |",
            "|---|---|---|---|---|---|---|",
        ]
        for name, mode, figures, ms in read_rows:
            reached = (figures["plugin"][0] >= 1.2 and figures["array"][0] >= 1.5 and figures["load"][0] >= 1.2)
            lines.append(f"| {name} | {fmt(figures['plugin'])} | {fmt(figures['array'])} | {fmt(figures['load'])} | "
                         f"{ms['plugin'] * 1e3:.2f}, {ms['read'] * 1e3:.2f} | "
                         f"{ms['load'] * 1e3:.2f}, {ms['array'] * 1e3:.2f} | {'yes' if reached else '**no**'} |")
        missed = [(name, [goal for goal, key, floor in (("plugin", "plugin", 1.2), ("read + array", "array", 1.5),
                                                        ("read", "load", 1.2)) if figures[key][0] < floor], ms)
                  for name, mode, figures, ms in read_rows]
        missed = [(name, goals, ms) for name, goals, ms in missed if goals]
        if missed:
            lines += [
                "",
                "Missed: " + "; ".join(f"{name} ({', '.join(goals)})" for name, goals, _ in missed) + ". "
                "At this size the pixels are a small part of an open + load: Pillow's `Image.open` tries the "
                "plugins registered before TGA, whoever reads it, and ours adds a fixed cost per file (the "
                "library's reader opens and describes the file, header, footer and extension area, before "
                "Pillow's machinery around the read: "
                + ", ".join(f"{name}: {(ms['plugin'] - ms['read']) * 1e6:.0f} µs of the plugin's "
                            f"{ms['plugin'] * 1e6:.0f} µs beside `tgafilter.read`'s {ms['read'] * 1e6:.0f} µs"
                            for name, _, ms in missed[:2]) + "). The probing is Pillow's and the same for both; "
                "the rest is the library's description of the file, which opens it more than once on the way, "
                "where Pillow's own plugin parses an 18-byte header.",
            ]
        lines += [
            "",
            "Both decode the whole image into memory; ours reads through the library's reader "
            "(`tgahostReaderReadImage`), which puts each row in its place as the module decodes it, whatever "
            "the file's origin: into the array, or, through the plugin, into a buffer handed to Pillow's "
            "unpacker (the stored bytes where Pillow's raw modes take them, BGR, BGRA, L, LA and P).",
        ]
        if batch is not None:
            batch_times, capacities, one_size, workers = batch
            lines += [
                "",
                f"### `tgafilter.dask.convert_many` against `tgatool convert -j`: {args.files} files to PNG",
                "",
                f"Each file the same {args.batch_size} × {args.batch_size} 24-bit RLE photo ({one_size} bytes), "
                "converted to PNG into a folder emptied before each run (untimed). `convert_many` runs on a "
                "`distributed.LocalCluster` of k worker processes with one thread each, started before the rounds; "
                "tgatool is one process per run with `-j k`. Speed-up: the time with 1 / the time with k, "
                "medians of the per-round ratios. Parallel capacity: k processes compressing the same buffer "
                "with zlib at once, k × one's time / their wall time, in the same rounds.",
                "",
                "| k | convert_many (ms) | speed-up | tgatool -j k (ms) | speed-up | tgatool / convert_many | "
                "parallel capacity | convert_many speed-up / capacity (goal ≥ 0.8) |",
                "|---|---|---|---|---|---|---|---|",
            ]
            for k in workers:
                dask_ms = statistics.median(batch_times[f"dask {k}"]) * 1e3
                tool_ms = statistics.median(batch_times[f"tool {k}"]) * 1e3
                lines.append(
                    f"| {k} | {dask_ms:.0f} | {fmt(ratio_figure(batch_times['dask 1'], batch_times[f'dask {k}']))} | "
                    f"{tool_ms:.0f} | {fmt(ratio_figure(batch_times['tool 1'], batch_times[f'tool {k}']))} | "
                    f"{fmt(ratio_figure(batch_times[f'tool {k}'], batch_times[f'dask {k}']))} | "
                    f"{fmt((statistics.median(capacities[k]), min(capacities[k]), max(capacities[k])))} | "
                    f"{fmt(ratio_figure([d1 / dk for d1, dk in zip(batch_times['dask 1'], batch_times[f'dask {k}'])], capacities[k]))} |")
        lines += ["", END, ""]
    finally:
        shutil.rmtree(work, ignore_errors=True)

    section = "\n".join(lines)
    if not args.report:
        print(section)
        return
    report = Path(args.report)
    text = report.read_text(encoding="utf-8") if report.exists() else ""
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        tail = rest.split(END, 1)[1].lstrip("\n")
        text = head + section + tail
    else:
        text = text.rstrip("\n") + "\n\n" + section
    report.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
