#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Qt 5 plug-in from Python and beside the other TGA plug-ins.

Run as:  qt_test.py GROUP --plugin-root DIR --work DIR [--cmake CMAKE --build-dir DIR --plugindir DIR]

  pyqt5       QImage("f.tga") and QImage.save("o.tga") in PyQt5 go through our
              plug-in (listed by QImageReader, its library mapped in the process)
  precedence  with the KDE plug-in's folder on the plug-in path too: the folder
              listed first wins the "tga" key, in both orders
  install     cmake --install into a fresh prefix puts the plug-in in Qt's
              folder under that prefix, under a name of its own, and from there
              it finds libtgahost and the module by itself

Exit status 0: passed; 1: failed; 77: what the group needs is missing
(outside CI only).
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pixbuf"))
import tga_fixtures as tga  # noqa: E402

SKIP = 77
SYSTEM_PLUGINS = "/usr/lib/x86_64-linux-gnu/qt5/plugins"

# Runs in a child: reads and saves through whatever plug-in path it is given.
CHILD = r"""
import json, os, sys
os.environ["QT_QPA_PLATFORM"] = "offscreen"
from PyQt5.QtCore import QCoreApplication
from PyQt5.QtGui import QImage, QImageReader
paths, source, saved = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3]
if paths is not None:
    QCoreApplication.setLibraryPaths(paths)
app = QCoreApplication([])
image = QImage(source)
ok = image.save(saved) if saved and not image.isNull() else None
with open("/proc/self/maps") as f:
    mapped = sorted({line.split()[-1] for line in f if "imageformats" in line})
print(json.dumps({"formats": [bytes(f).decode() for f in QImageReader.supportedImageFormats()],
                  "null": image.isNull(), "size": [image.width(), image.height()],
                  "pixel": image.pixel(0, 0) if not image.isNull() else 0,
                  "hasAlpha": image.hasAlphaChannel(), "saved": ok, "mapped": mapped}))
"""


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def child(paths, source, saved="", env=None):
    import json
    run = subprocess.run(["/usr/bin/python3", "-c", CHILD, json.dumps(paths), source, saved], capture_output=True,
                         text=True, timeout=60, env=env)
    check(run.returncode == 0, "the PyQt5 child failed: %s" % run.stderr[-2000:])
    return json.loads(run.stdout.strip().splitlines()[-1])


def rgba_of_pil(path):
    from PIL import Image
    with Image.open(path) as image:
        return list(image.convert("RGBA").getdata())


def sample(work):
    # Right to left, from the top right, RLE, with alpha: what the KDE plug-in gets wrong.
    rows = tga.picture(7, 4, alpha=True)
    path = os.path.join(work, "sample.tga")
    with open(path, "wb") as f:
        f.write(tga.build(rows, 32, "top-right", rle=True))
    return path, rows


def group_pyqt5(args):
    path, rows = sample(args.work)
    saved = os.path.join(args.work, "saved.tga")
    got = child([args.plugin_root], path, saved)
    check("tga" in got["formats"], "tga is not listed: %s" % got["formats"])
    check(got["mapped"] == [os.path.join(args.plugin_root, "imageformats", "libqtgafilter.so")],
          "image plug-ins mapped: %s" % got["mapped"])
    r, g, b, a = rows[0][0]
    check(not got["null"] and got["size"] == [7, 4] and got["hasAlpha"], "the read: %s" % got)
    check(got["pixel"] == (a << 24 | r << 16 | g << 8 | b), "pixel (0, 0) is %08x" % got["pixel"])
    check(got["saved"] is True, "QImage.save failed")
    check(rgba_of_pil(saved) == [p for row in rows for p in row], "Pillow reads the saved file otherwise")
    print("pyqt5: QImage reads and saves through libqtgafilter.so alone")


def group_precedence(args):
    kde = os.path.join(SYSTEM_PLUGINS, "imageformats", "kimg_tga.so")
    if not os.path.exists(kde):
        raise Skip("%s is missing (Debian package kimageformat-plugins)" % kde)
    # A folder holding the KDE plug-in alone, so that Qt's own TGA reader stays out.
    theirs = os.path.join(args.work, "kde")
    os.makedirs(os.path.join(theirs, "imageformats"), exist_ok=True)
    link = os.path.join(theirs, "imageformats", "kimg_tga.so")
    if not os.path.exists(link):
        os.symlink(kde, link)
    path, rows = sample(args.work)
    problems = []
    for order, paths, winner in (("ours first", [args.plugin_root, theirs], "libqtgafilter.so"),
                                 ("KDE first", [theirs, args.plugin_root], "kimg_tga.so")):
        got = child(paths, path)
        # Both are loaded to ask them for their keys; the one that read is told
        # by the result: the KDE plug-in mirrors a right-to-left file.
        r, g, b, a = rows[0][0]
        ours = got["pixel"] == (a << 24 | r << 16 | g << 8 | b)
        if (winner == "libqtgafilter.so") != ours:
            problems.append("%s: the %s plug-in did not read the file (pixel %08x)" % (order, winner, got["pixel"]))
    # Qt's own order: QT_PLUGIN_PATH comes before Qt's folder, so ours wins there too.
    env = dict(os.environ, QT_PLUGIN_PATH=args.plugin_root)
    got = child(None, path, os.path.join(args.work, "precedence-env.tga"), env=env)
    r, g, b, a = rows[0][0]
    if got["pixel"] != (a << 24 | r << 16 | g << 8 | b):
        problems.append("QT_PLUGIN_PATH before Qt's folder: ours did not read the file")
    check(not problems, "\n".join(problems))
    print("precedence: the folder listed first wins; QT_PLUGIN_PATH comes before Qt's own folder")


def group_install(args):
    prefix = os.path.join(args.work, "prefix")
    shutil.rmtree(prefix, ignore_errors=True)
    run = subprocess.run([args.cmake, "--install", args.build_dir, "--prefix", prefix], capture_output=True, text=True)
    check(run.returncode == 0, "cmake --install failed: %s" % run.stderr[-2000:])
    found = sorted(glob.glob(os.path.join(prefix, "**", "imageformats", "*"), recursive=True))
    wanted = os.path.join(prefix, args.plugindir, "libqtgafilter.so")
    check(wanted in found, "installed: %s, not %s" % (found, wanted))
    check(not any(os.path.basename(f).startswith("kimg_") or os.path.basename(f) == "libqtga.so" for f in found),
          "installed under another plug-in's name: %s" % found)
    path, rows = sample(args.work)
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "QT_PLUGIN_PATH")}
    saved = os.path.join(args.work, "installed-saved.tga")
    got = child([os.path.dirname(os.path.dirname(wanted))], path, saved, env=env)
    check(got["mapped"] == [wanted], "mapped: %s" % got["mapped"])
    check(got["saved"] is True and rgba_of_pil(saved) == [p for row in rows for p in row], "the installed plug-in: %s" % got)
    print("install: %s, which finds libtgahost and the module by itself" % os.path.relpath(wanted, prefix))


GROUPS = {"pyqt5": group_pyqt5, "precedence": group_precedence, "install": group_install}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=sorted(GROUPS))
    parser.add_argument("--plugin-root", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cmake", default="")
    parser.add_argument("--build-dir", default="")
    parser.add_argument("--plugindir", default="")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    try:
        try:
            import PyQt5.QtGui  # noqa: F401
        except ImportError:
            raise Skip("PyQt5 is missing (Debian package python3-pyqt5)")
        GROUPS[args.group](args)
    except Skip as why:
        if os.environ.get("CI"):
            print("FAILED (CI has every dependency installed): %s" % why)
            return 1
        print("SKIPPED: %s" % why)
        return SKIP
    except Failure as why:
        print("FAILED: %s" % why)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
