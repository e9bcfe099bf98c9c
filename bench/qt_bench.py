#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""QImageReader::read of 4096 x 4096 TGA files through each Qt 5 plug-in
that claims "tga": ours, the KDE plug-in and Qt's own reader, each alone on
the plug-in path, in a child process of its own; interleaved rounds (the
order of the readers shuffled each round), medians with min-max.

Run as:  bench/qt_bench.py BUILD_DIR [--rounds N] [--report docs/performance.md]

With --report the section between its markers in that file is replaced (or
appended), as bench/python_bench.py does; without, the table is printed.
"""
import argparse
import json
import os
import platform
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time

SYSTEM = "/usr/lib/x86_64-linux-gnu/qt5/plugins/imageformats"
PYTHON = "/usr/bin/python3"  # Debian's, which has PyQt5
BEGIN = "<!-- qt plug-in: bench/qt_bench.py -->"
END = "<!-- end of the qt plug-in's figures -->"
PEERS = (("kde", "kimg_tga.so", "KDE plug-in"), ("qt", "libqtga.so", "Qt's reader"))

# One child: reads each file once after an untimed read of a small file (so
# that loading the plug-in is not timed), and says what each read gave.
CHILD = r"""
import json, os, sys, time
os.environ["QT_QPA_PLATFORM"] = "offscreen"
from PyQt5.QtCore import QCoreApplication
from PyQt5.QtGui import QImageReader
QCoreApplication.setLibraryPaths([sys.argv[1]])
app = QCoreApplication([])
QImageReader(sys.argv[2]).read()
out = []
for path in sys.argv[3:]:
    start = time.perf_counter()
    image = QImageReader(path).read()
    took = time.perf_counter() - start
    out.append(None if image.isNull() else [took, image.width(), image.height(), int(image.format())])
print(json.dumps(out))
"""

# Every file ends in the TGA 2.0 footer (no extension area): Qt's reader
# refuses files without it; ours and the KDE plug-in read them either way.
FOOTER = struct.pack("<II", 0, 0) + b"TRUEVISION-XFILE.\0"


def header(side, depth, rle):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 10 if rle else 2, 0, 0, 0, 0, 0, side, side, depth,
                       0x20 | (8 if depth == 32 else 0))


def make_files(folder, side=4096):
    files = []
    small = os.path.join(folder, "warm.tga")
    with open(small, "wb") as f:
        f.write(header(2, 24, False) + bytes(12) + FOOTER)
    for depth, rle in ((24, False), (32, False), (24, True), (32, True)):
        path = os.path.join(folder, "%d-bit %s.tga" % (depth, "RLE" if rle else "raw"))
        files.append(path)
        if os.path.exists(path):
            continue
        bpp = depth // 8
        base = bytes((x * 7 + c * 50) % 256 for x in range(side) for c in range(bpp))
        shifts = [bytes((v + s) % 256 for v in range(256)) for s in range(256)]
        with open(path, "wb") as f:
            f.write(header(side, depth, rle))
            for y in range(side):
                row = base.translate(shifts[y * 3 % 256])  # the gradient moves down the rows
                if rle:  # runs of 16 equal pixels, then raw packets of 16
                    out = bytearray()
                    for x in range(0, side, 32):
                        out.append(0x80 | 15)
                        out += row[x * bpp:(x + 1) * bpp]
                        out.append(15)
                        out += row[(x + 16) * bpp:(x + 32) * bpp]
                    f.write(out)
                else:
                    f.write(row)
            f.write(FOOTER)
    return small, files


def qt_version():
    run = subprocess.run([PYTHON, "-c", "from PyQt5.QtCore import QT_VERSION_STR; print(QT_VERSION_STR)"],
                         capture_output=True, text=True)
    return run.stdout.strip() or "?"


def spread(values, digits):
    fmt = "%%.%df" % digits
    return "%s (%s–%s)" % (fmt % statistics.median(values), fmt % min(values), fmt % max(values))


def measure(build, rounds):
    work = os.path.join(build, "bench-qt")
    os.makedirs(work, exist_ok=True)
    roots = {"ours": os.path.join(build, "qt5-plugins")}
    for name, library, _ in PEERS:
        folder = os.path.join(work, name, "imageformats")
        os.makedirs(folder, exist_ok=True)
        link = os.path.join(folder, library)
        if not os.path.lexists(link) and os.path.exists(os.path.join(SYSTEM, library)):
            os.symlink(os.path.join(SYSTEM, library), link)
        if os.path.exists(link):
            roots[name] = os.path.dirname(folder)
    small, files = make_files(work)
    times = {(peer, f): [] for peer in roots for f in files}
    ratios = {f: [] for f in files}
    shapes = {}
    order = list(roots)
    rng = random.Random(33)
    for _ in range(rounds):
        rng.shuffle(order)
        this_round = {}
        for peer in order:
            run = subprocess.run([PYTHON, "-c", CHILD, roots[peer], small] + files, capture_output=True, text=True)
            if run.returncode != 0:
                sys.exit("qt_bench: the %s reader failed: %s" % (peer, run.stderr[-500:]))
            for f, got in zip(files, json.loads(run.stdout)):
                if got is not None:
                    times[(peer, f)].append(got[0] * 1000)
                    this_round[(peer, f)] = got[0]
                    shapes[(peer, f)] = tuple(got[1:])
        for f in files:
            peers = [this_round[(p, f)] for p in roots if p != "ours" and (p, f) in this_round]
            if ("ours", f) in this_round and peers:
                ratios[f].append(min(peers) / this_round[("ours", f)])
    for f in files:
        if shapes.get(("ours", f), (0, 0))[:2] != (4096, 4096):
            sys.exit("qt_bench: our plug-in did not read %s" % f)
    return roots, files, times, ratios


def section(roots, files, times, ratios, rounds):
    names = [("ours", "ours")] + [(p, label) for p, _, label in PEERS if p in roots]
    lines = [
        BEGIN,
        "## Qt plug-in",
        "",
        f"Run {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on {platform.machine()}, {os.cpu_count()} CPUs, "
        f"Qt {qt_version()}; made by `bench/qt_bench.py` (`make bench`). `QImageReader(path).read()` of 4096 × 4096 "
        f"files through each Qt 5 plug-in that claims `tga`, each alone on the plug-in path in a process of its own "
        f"(PyQt5, the plug-in loaded by an untimed read first); {rounds} interleaved rounds, the readers' order "
        f"shuffled each round. Times: median (min–max) in ms; the ratio is the best peer's time / ours in the same "
        f"round, median (min–max).",
        "",
        "The files hold a gradient (RLE: runs of 16 equal pixels, then raw packets of 16) and end in the TGA 2.0 "
        "footer without an extension area, since Qt's own reader refuses files without it; it reads no RLE "
        "(\"—\"). Ours gives `Format_RGB32` for the 24-bit files and `Format_ARGB32` for the 32-bit ones (alpha "
        "declared), after one pass over a 32-bit file's alpha that the alpha rules need (a file whose every alpha is "
        "0 is opaque). Qt 6 is not measured: Debian 12 packages the KDE plug-in for Qt 5 alone.",
        "",
        "| file | " + " | ".join("%s (ms)" % label for _, label in names) + " | best peer / ours |",
        "|---|" + "---|" * (len(names) + 1),
    ]
    for f in files:
        cells = [spread(times[(p, f)], 1) if times[(p, f)] else "—" for p, _ in names]
        ratio = spread(ratios[f], 2) if ratios[f] else "—"
        lines.append("| %s | %s | %s |" % (os.path.splitext(os.path.basename(f))[0], " | ".join(cells), ratio))
    lines += ["", END, ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--report")
    args = parser.parse_args()
    roots, files, times, ratios = measure(args.build, args.rounds)
    text_out = section(roots, files, times, ratios, args.rounds)
    shutil.rmtree(os.path.join(args.build, "bench-qt"), ignore_errors=True)
    if not args.report:
        print(text_out)
        return
    text = open(args.report, encoding="utf-8").read() if os.path.exists(args.report) else ""
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        text = head + text_out + rest.split(END, 1)[1].lstrip("\n")
    else:
        text = text.rstrip("\n") + "\n\n" + text_out
    with open(args.report, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
