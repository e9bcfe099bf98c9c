#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""QImageReader::read of 4096 x 4096 TGA files through each Qt 5 plug-in
that claims "tga": ours, the KDE plug-in and Qt's own reader, each alone on
the plug-in path, in a child process of its own, interleaved rounds, medians.

Run as:  bench/qt_bench.py BUILD_DIR [ROUNDS]
"""
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "pixbuf"))

SYSTEM = "/usr/lib/x86_64-linux-gnu/qt5/plugins/imageformats"
CHILD = r"""
import json, os, sys, time
os.environ["QT_QPA_PLATFORM"] = "offscreen"
from PyQt5.QtCore import QCoreApplication
from PyQt5.QtGui import QImageReader
QCoreApplication.setLibraryPaths([sys.argv[1]])
app = QCoreApplication([])
times = []
for path in sys.argv[2:]:
    reader = QImageReader(path)
    start = time.perf_counter()
    image = reader.read()
    times.append(None if image.isNull() else time.perf_counter() - start)  # Qt's own reads no RLE
print(json.dumps(times))
"""


def make_files(folder):
    import struct
    side = 4096
    files = []
    for depth, rle in ((24, False), (32, False), (24, True), (32, True)):
        path = os.path.join(folder, "bench-%d%s.tga" % (depth, "-rle" if rle else ""))
        files.append(path)
        if os.path.exists(path):
            continue
        bpp = depth // 8
        row = bytes((x * 7 + c * 50) % 256 for x in range(side) for c in range(bpp))
        header = struct.pack("<BBBHHBHHHHBB", 0, 0, 10 if rle else 2, 0, 0, 0, 0, 0, side, side, depth,
                             0x20 | (8 if depth == 32 else 0))
        with open(path, "wb") as f:
            f.write(header)
            for y in range(side):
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
    return files


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    work = os.path.join(build, "bench-qt")
    peers = {"ours": os.path.join(build, "qt5-plugins")}
    for name, library in (("kde", "kimg_tga.so"), ("qt", "libqtga.so")):
        folder = os.path.join(work, name, "imageformats")
        os.makedirs(folder, exist_ok=True)
        link = os.path.join(folder, library)
        if not os.path.exists(link) and os.path.exists(os.path.join(SYSTEM, library)):
            os.symlink(os.path.join(SYSTEM, library), link)
        peers[name] = os.path.dirname(folder)
    files = make_files(work)
    times = {(peer, f): [] for peer in peers for f in files}
    for _ in range(rounds):
        for peer, root in peers.items():
            run = subprocess.run(["/usr/bin/python3", "-c", CHILD, root] + files, capture_output=True, text=True)
            if run.returncode != 0:
                print("%s failed: %s" % (peer, run.stderr[-500:]))
                continue
            for f, t in zip(files, json.loads(run.stdout)):
                if t is not None:
                    times[(peer, f)].append(t)
    print("| file (4096 x 4096) | ours ms | KDE plug-in ms | Qt's reader ms | best peer / ours |")
    print("|---|---|---|---|---|")
    for f in files:
        med = {p: statistics.median(times[(p, f)]) * 1000 for p in peers if times[(p, f)]}
        best = min(v for p, v in med.items() if p != "ours")  # the KDE plug-in reads every file
        print("| %s | %.1f | %.1f | %.1f | %.2f |" % (os.path.basename(f), med["ours"], med.get("kde", float("nan")),
                                                      med.get("qt", float("nan")), best / med["ours"]))


if __name__ == "__main__":
    main()
