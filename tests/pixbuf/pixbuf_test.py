#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The gdk-pixbuf loader, tried by programs we did not write.

Run as:  pixbuf_test.py GROUP --loader LOADER.so --query-loaders PROGRAM --work DIR
                        [--stock-loaders DIR] [--cmake CMAKE --build-dir DIR --moduledir DIR]

Every group runs through a loader cache made here by gdk-pixbuf-query-loaders
from our loader alone, so nothing but our module can read a TGA file (PNG and
JPEG are built into gdk-pixbuf, which its reference test needs). Groups:

  reftest            gdk-pixbuf's reference test program over its own TGA
                     reference images: every case ok, none skipped
  fail               its damaged-file program on its TGA cases
  randomly-modified  its randomly damaged files, TGA cases
  thumbnailer        gdk-pixbuf-thumbnailer on every kind of TGA built here,
                     against the hand-built pictures, Pillow and ImageMagick
  save               gdk_pixbuf_save through GObject introspection, read back
                     by Pillow and ImageMagick; its options and their errors
  incremental        the loader fed 1, 7 and 65536 bytes at a time; early
                     refusal of a bad header; cut-short and empty files
  progressive        rows as they arrive: the pixbuf once the header is in,
                     each row updated once in the file's order, before the
                     end; the end's alpha ruling applied; a file cut halfway
                     shows the rows it held
  memory             a 16384 x 16384 load holds the pixbuf and little else
  short              a short file declaring a huge image is refused before
                     the pixbuf is made: memory follows the file
  interrupted        a load killed halfway leaves no temporary file; loads
                     and saves need no temporary folder
  precedence         with gdk-pixbuf's own TGA loader in a cache too, the
                     loader listed later wins
  install            the installed loader, in its folder under a fresh
                     prefix, finds what it needs by itself

Exit status 0: passed; 1: failed; 77: a program the group needs is missing
(outside CI only: with CI set, that is a failure).
"""
import argparse
import glob
import os
import re
import resource
import shutil
import struct
import subprocess
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tga_fixtures as tga  # noqa: E402

INSTALLED_TESTS = "/usr/libexec/installed-tests/gdk-pixbuf"
IMAGES = INSTALLED_TESTS + "/test-images"
SKIP = 77
# 8-bit levels that a 5-bit channel holds and that every reader here widens
# alike (Pillow rounds down where others replicate the top bits: 32 or 33
# for level 4).
LEVELS5 = tga.LEVELS5
# Levels a 16-bit color map holds that every widening of 5 bits gives alike.
MAP_LEVELS5 = [0, 8, 16, 24]


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def need(path, package):
    if not path or not os.path.exists(path):
        raise Skip("%s is missing (Debian package %s)" % (path, package))
    return path


def magick():
    for candidate in ("/usr/bin/convert", shutil.which("convert")):
        if candidate and os.path.exists(candidate):
            out = subprocess.run([candidate, "-version"], capture_output=True, text=True)
            if "ImageMagick" in out.stdout:
                return candidate
    raise Skip("ImageMagick's convert is missing (Debian package imagemagick)")


class Context:
    def __init__(self, args):
        self.loader = os.path.abspath(args.loader)
        self.work = os.path.abspath(args.work)
        self.query_loaders = args.query_loaders
        self.stock_loaders = args.stock_loaders
        self.cmake = args.cmake
        self.build_dir = args.build_dir
        self.relative_moduledir = args.moduledir
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        need(args.query_loaders, "libgdk-pixbuf-2.0-0")
        self.cache = os.path.join(self.work, "loaders.cache")
        made = subprocess.run([args.query_loaders, self.loader], capture_output=True, text=True)
        check(made.returncode == 0, "gdk-pixbuf-query-loaders failed: %s" % made.stderr)
        with open(self.cache, "w") as f:
            f.write(made.stdout)
        # The cache names one module file, ours, and gives it the name "tga".
        modules = re.findall(r'^"(/[^"]+)"\s*$', made.stdout, re.M)
        check(modules == [self.loader], "the cache holds %s, not only %s" % (modules, self.loader))
        check(re.search(r'^"tga" \d+ "tgafilter"', made.stdout, re.M), "the cache lacks our tga format:\n" + made.stdout)
        # A temporary folder of the group's own, where the loader's spools and
        # the library's scratch files must not outlive a load or a save.
        self.tmp = self.path("tmp")
        os.makedirs(self.tmp)
        self.env = dict(os.environ, GDK_PIXBUF_MODULE_FILE=self.cache, TMPDIR=self.tmp)
        self.env.pop("GDK_PIXBUF_MODULEDIR", None)
        os.environ.update(GDK_PIXBUF_MODULE_FILE=self.cache, TMPDIR=self.tmp)
        os.environ.pop("GDK_PIXBUF_MODULEDIR", None)

    def path(self, name):
        return os.path.join(self.work, name)

    def check_no_temporary_files(self):
        left = os.listdir(self.tmp)
        check(not left, "temporary files left behind: %s" % left)

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path


# ---------------------------------------------------------------- TAP programs

TAP_LINE = re.compile(r"^(ok|not ok) \d+ (\S+)(.*)$")


def run_tap(ctx, argv, timeout=300):
    out = subprocess.run(argv, capture_output=True, text=True, env=ctx.env, cwd=ctx.work, timeout=timeout)
    results = {}
    for line in out.stdout.splitlines():
        m = TAP_LINE.match(line)
        if m:
            results[m.group(2)] = (m.group(1), m.group(3).strip())
    return out, results


def expect_all_ok(out, results, wanted, what):
    problems = []
    for name in wanted:
        if name not in results:
            problems.append("%s: did not run" % name)
        elif results[name][0] != "ok" or "SKIP" in results[name][1]:
            problems.append("%s: %s %s" % (name, *results[name]))
    if out.returncode != 0:
        problems.append("%s exited with %d" % (what, out.returncode))
    if problems:
        raise Failure("%s:\n  %s\n--- stdout tail\n%s\n--- stderr tail\n%s" % (
            what, "\n  ".join(problems), out.stdout[-3000:], out.stderr[-3000:]))
    print("%s: %d TGA cases ok, none skipped" % (what, len(wanted)))


def group_reftest(ctx):
    program = need(INSTALLED_TESTS + "/pixbuf-reftest", "gdk-pixbuf-tests")
    folder = IMAGES + "/reftests"
    files = sorted(glob.glob(folder + "/*.tga") + glob.glob(folder + "/tga/*.tga"))
    check(len(files) >= 40, "only %d TGA reference images in %s" % (len(files), folder))
    out, results = run_tap(ctx, [program, folder])
    expect_all_ok(out, results, ["/pixbuf/reftest" + f for f in files], "pixbuf-reftest")


def tga_cases(ctx, program, prefix):
    listed = subprocess.run([program, "-l"], capture_output=True, text=True, env=ctx.env, cwd=ctx.work)
    return [line.strip() for line in listed.stdout.splitlines()
            if line.startswith(prefix) and line.strip().endswith(".tga")]


def group_fail(ctx):
    program = need(INSTALLED_TESTS + "/pixbuf-fail", "gdk-pixbuf-tests")
    # This file's color-map type byte is 0, but its map fields declare 212
    # entries of 32 bits, which it stores: the module reads such a map, so the
    # file is loaded below instead of being expected to fail.
    readable = "colormap-image-without-colormap.tga"
    cases = [c for c in tga_cases(ctx, program, "/pixbuf/fail_") if not c.endswith("/" + readable)]
    check(len(cases) >= 8, "pixbuf-fail lists only %s" % cases)
    argv = [program]
    for case in cases:
        argv += ["-p", case]
    out, results = run_tap(ctx, argv)
    expect_all_ok(out, results, cases, "pixbuf-fail")

    from gi.repository import GdkPixbuf
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(IMAGES + "/fail/" + readable)
    check((pixbuf.get_width(), pixbuf.get_height()) == (48, 48), "%s: %dx%d" % (readable, pixbuf.get_width(),
                                                                                pixbuf.get_height()))
    # Every error the program saw came with a message that says why: try them here.
    for name in sorted(set(case.rsplit("/", 1)[1] for case in cases)):
        try:
            GdkPixbuf.Pixbuf.new_from_file(IMAGES + "/fail/" + name)
        except Exception as error:  # GLib.Error
            check(str(error).strip() != "", "%s: an error without a message" % name)
            print("  %s: %s" % (name, error))
        else:
            raise Failure("%s loaded" % name)


def group_randomly_modified(ctx):
    program = need(INSTALLED_TESTS + "/pixbuf-randomly-modified", "gdk-pixbuf-tests")
    cases = tga_cases(ctx, program, "/pixbuf/randomly-modified/")
    check(len(cases) >= 7, "pixbuf-randomly-modified lists only %s" % cases)
    argv = [program]
    for case in cases:
        argv += ["-p", case]
    out, results = run_tap(ctx, argv, timeout=280)
    expect_all_ok(out, results, cases, "pixbuf-randomly-modified")


# ---------------------------------------------------------------- pixels

def rgba_of_pixbuf(pixbuf):
    """A pixbuf's pixels as rows of RGBA tuples."""
    width, height, channels = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels()
    stride, data = pixbuf.get_rowstride(), pixbuf.get_pixels()
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            p = data[y * stride + x * channels: y * stride + x * channels + channels]
            row.append(tuple(p) if channels == 4 else tuple(p) + (255,))
        rows.append(row)
    return rows


def rgba_of_pil(path):
    from PIL import Image
    with Image.open(path) as image:
        rgba = image.convert("RGBA")
        data = list(rgba.getdata())
        return [data[y * rgba.width:(y + 1) * rgba.width] for y in range(rgba.height)]


def rgba_of_magick(convert, path, width, height):
    out = subprocess.run([convert, "tga:" + path, "-auto-orient", "-depth", "8", "rgba:-"], capture_output=True)
    check(out.returncode == 0, "ImageMagick cannot read %s: %s" % (path, out.stderr.decode(errors="replace")))
    data = out.stdout
    check(len(data) == width * height * 4, "ImageMagick gave %d bytes for %s" % (len(data), path))
    return [[tuple(data[(y * width + x) * 4:(y * width + x) * 4 + 4]) for x in range(width)] for y in range(height)]


def first_difference(a, b):
    if len(a) != len(b):
        return "%d rows against %d" % (len(a), len(b))
    for y, (ra, rb) in enumerate(zip(a, b)):
        if len(ra) != len(rb):
            return "row %d: %d pixels against %d" % (y, len(ra), len(rb))
        for x, (pa, pb) in enumerate(zip(ra, rb)):
            if pa != pb:
                return "pixel (%d, %d): %s against %s" % (x, y, pa, pb)
    return None


def opaque(rows):
    return [[(r, g, b, 255) for r, g, b, _ in row] for row in rows]


def fixture_table():
    """(name, bytes, expected picture, oracles that read the kind): the shared
    table of kinds (tests/data/kinds.py), each with the pixels a read with the
    file's own alpha gives."""
    return [(k.name, k.data, k.rgba, tuple("magick" if o == "imagemagick" else o for o in k.oracles))
            for k in tga.kinds()]


def group_thumbnailer(ctx):
    program = need(shutil.which("gdk-pixbuf-thumbnailer"), "libgdk-pixbuf2.0-bin")
    convert = magick()
    try:
        import PIL  # noqa: F401
    except ImportError:
        raise Skip("Pillow is missing (Debian package python3-pil)")
    loader_name = os.path.basename(ctx.loader)
    problems = []
    table = fixture_table()
    for name, data, expected, oracles in table:
        path = ctx.write(name + ".tga", data)
        out_png = ctx.path(name + ".png")
        height, width = len(expected), len(expected[0])
        env = dict(ctx.env, LD_DEBUG="libs")
        run = subprocess.run([program, "-s", str(max(width, height)), path, out_png], capture_output=True, text=True,
                             env=env, timeout=60)
        if run.returncode != 0 or not os.path.exists(out_png):
            problems.append("%s: the thumbnailer failed (%d): %s" % (name, run.returncode, run.stderr[-800:]))
            continue
        if not re.search(r"calling init: .*/" + re.escape(loader_name), run.stderr):
            problems.append("%s: the thumbnailer did not load %s" % (name, loader_name))
        ours = rgba_of_pil(out_png)
        checks = [("the hand-built picture", expected)]
        try:
            if "pillow" in oracles:
                checks.append(("Pillow", rgba_of_pil(path)))
            if "magick" in oracles:
                checks.append(("ImageMagick", rgba_of_magick(convert, path, width, height)))
        except (OSError, ValueError, Failure) as error:
            problems.append("%s: an oracle cannot read the file: %s" % (name, error))
            continue
        for oracle, theirs in checks:
            diff = first_difference(ours, theirs)
            if diff:
                problems.append("%s: the thumbnail against %s: %s" % (name, oracle, diff))
    check(not problems, "\n".join(problems))
    print("gdk-pixbuf-thumbnailer: %d kinds of TGA, each as built and as Pillow or ImageMagick (both where both read the kind) read it" % len(table))


# ---------------------------------------------------------------- saving

def pixbuf_from(rows, alpha):
    from gi.repository import GdkPixbuf, GLib
    height, width = len(rows), len(rows[0])
    channels = 4 if alpha else 3
    data = bytes(v for row in rows for p in row for v in p[:channels])
    return GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(data), GdkPixbuf.Colorspace.RGB, alpha, 8, width, height,
                                           width * channels)


def group_save(ctx):
    from gi.repository import GdkPixbuf, GLib
    convert = magick()
    rgb = tga.picture(11, 6)
    rgba = tga.picture(11, 6, alpha=True)
    five = tga.picture(11, 6, levels=LEVELS5)
    few = tga.palette_picture(11, 6, [(10, 20, 30, 255), (250, 10, 10, 255), (10, 250, 10, 255), (0, 0, 0, 255)])
    # (options, picture, alpha, image type and depth in the written header, picture read back)
    table = [
        ([], rgb, False, (2, 24), rgb),
        ([("compression", "none")], rgb, False, (2, 24), rgb),
        ([("compression", "rle")], rgb, False, (10, 24), rgb),
        ([("compression", "rle"), ("depth", "32")], rgb, False, (10, 32), rgb),
        ([], rgba, True, (2, 32), rgba),
        ([("compression", "none"), ("depth", "32")], rgba, True, (2, 32), rgba),
        ([("compression", "rle"), ("depth", "32")], rgba, True, (10, 32), rgba),
        ([("depth", "24")], rgba, True, (None, 24), opaque(rgba)),
        ([("depth", "16"), ("compression", "none")], five, False, (2, 16), five),
        ([("depth", "16"), ("compression", "rle")], five, False, (10, 16), five),
        ([("depth", "8")], few, False, (1, 8), few),
        ([("depth", "8"), ("compression", "rle")], few, False, (9, 8), few),
    ]
    problems = []
    for i, (options, rows, alpha, header, expected) in enumerate(table):
        what = "save %s%s" % ("rgba" if alpha else "rgb", "".join(" %s=%s" % kv for kv in options))
        pixbuf = pixbuf_from(rows, alpha)
        path = ctx.path("saved-%d.tga" % i)
        keys, values = [k for k, _ in options], [v for _, v in options]
        pixbuf.savev(path, "tga", keys, values)
        with open(path, "rb") as f:
            written = f.read()
        # The file names its writer: the loader, not the library underneath.
        if written[-18:] == b"TRUEVISION-XFILE.\0":
            area = int.from_bytes(written[-26:-22], "little")
            software = written[area + 426:area + 467].split(b"\0")[0]
            if not software.startswith(b"tgafilter gdk-pixbuf loader"):
                problems.append("%s: software %r" % (what, software))
        if header is not None:
            image_type, depth = header
            if image_type is not None and written[2] != image_type:
                problems.append("%s: image type %d" % (what, written[2]))
            if written[16] != depth:
                problems.append("%s: depth %d" % (what, written[16]))
        height, width = len(expected), len(expected[0])
        for oracle, theirs in (("Pillow", rgba_of_pil(path)), ("ImageMagick", rgba_of_magick(convert, path, width,
                                                                                                 height))):
            diff = first_difference(theirs, expected)
            if diff:
                problems.append("%s: %s reads back %s" % (what, oracle, diff))
        # The same through a callback (gdk_pixbuf_save_to_buffer): the same pixels.
        ok, buffer = pixbuf.save_to_bufferv("tga", keys, values)
        buffered = ctx.write("buffered-%d.tga" % i, bytes(buffer))
        diff = first_difference(rgba_of_pil(buffered), expected)
        if not ok or diff:
            problems.append("%s: saved to a buffer: %s" % (what, diff))

    # Options that cannot be honoured are refused, saying why, and leave no file.
    pixbuf = pixbuf_from(rgb, False)
    for key, value, words in [("compression", "zip", ["compression", "zip"]), ("depth", "12", ["depth", "12"]),
                              ("depth", "24bits", ["depth", "24bits"]), ("quality", "90", ["quality"])]:
        path = ctx.path("refused-%s.tga" % key)
        try:
            pixbuf.savev(path, "tga", [key], [value])
        except GLib.Error as error:
            if error.matches(GdkPixbuf.pixbuf_error_quark(), GdkPixbuf.PixbufError.BAD_OPTION) is False or \
                    not all(w in error.message for w in words):
                problems.append("%s=%s: refused with %s" % (key, value, error.message))
        else:
            problems.append("%s=%s: saved" % (key, value))
        if os.path.exists(path):
            problems.append("%s=%s: a file was left" % (key, value))
    # What the library refuses comes back with its reason, in the saver's words.
    path = ctx.path("refused-many-colors.tga")
    try:
        pixbuf_from(tga.picture(40, 30), False).savev(path, "tga", ["depth"], ["8"])
    except GLib.Error as error:
        if "256 colors" not in error.message or "tgafilter-save" in error.message or "--" in error.message:
            problems.append("depth 8 of 1200 colors: refused with %r" % error.message)
    else:
        problems.append("depth 8 of 1200 colors: saved")
    if os.path.exists(path):
        problems.append("depth 8 of 1200 colors: a file was left")
    check(not problems, "\n".join(problems))
    for name in ("compression", "depth"):
        check(GdkPixbuf.Pixbuf.get_formats and any(
            f.get_name() == "tga" and f.is_save_option_supported(name) for f in GdkPixbuf.Pixbuf.get_formats()),
            "the format does not say it takes %s" % name)
    ctx.check_no_temporary_files()
    print("gdk_pixbuf_save: %d saves read back alike by Pillow and ImageMagick; bad options refused" % len(table))


# ---------------------------------------------------------------- incremental loading

def feed(data, chunk):
    """Loads `data` through a GdkPixbufLoader in pieces of `chunk` bytes;
    returns the pixbuf and what the loader's signals said."""
    from gi.repository import GdkPixbuf
    loader = GdkPixbuf.PixbufLoader.new_with_type("tga")
    seen = {"size": [], "prepared": 0, "updated": []}
    loader.connect("size-prepared", lambda _l, w, h: seen["size"].append((w, h)))
    loader.connect("area-prepared", lambda _l: seen.__setitem__("prepared", seen["prepared"] + 1))
    loader.connect("area-updated", lambda _l, x, y, w, h: seen["updated"].append((x, y, w, h)))
    for start in range(0, len(data), chunk):
        loader.write(data[start:start + chunk])
    loader.close()
    return loader.get_pixbuf(), seen


def group_incremental(ctx):
    from gi.repository import GdkPixbuf, GLib
    big = tga.picture(300, 200)  # 180 000 bytes: three 64 KiB pieces
    colors = [(10, 20, 30, 255), (250, 10, 10, 255), (10, 250, 10, 255), (10, 10, 250, 255)]
    mapped = tga.palette_picture(37, 23, colors)
    gray_alpha = [[(r, r, r, a) for r, _, _, a in row] for row in tga.picture(29, 17, alpha=True)]
    cases = [
        ("24-bottom-left", tga.build(big, 24, "bottom-left"), big),
        ("rle-32-top-right", tga.build(tga.picture(41, 19, alpha=True), 32, "top-right", rle=True),
         tga.picture(41, 19, alpha=True)),
        ("map-first-rle", tga.build_mapped(mapped, colors, first=7, origin="bottom-right", rle=True), mapped),
        ("rle-gray-16", tga.build(gray_alpha, 16, "bottom-left", rle=True, gray=True, alpha_bits=0), gray_alpha),
    ]
    problems = []
    for name, data, expected in cases:
        path = ctx.write(name + ".tga", data)
        whole = rgba_of_pixbuf(GdkPixbuf.Pixbuf.new_from_file(path))
        diff = first_difference(whole, expected)
        if diff:
            problems.append("%s: the whole-file load: %s" % (name, diff))
        height, width = len(expected), len(expected[0])
        for chunk in (1, 7, 65536):
            pixbuf, seen = feed(data, chunk)
            diff = first_difference(rgba_of_pixbuf(pixbuf), whole)
            if diff:
                problems.append("%s by %d bytes: %s" % (name, chunk, diff))
            if seen["size"] != [(width, height)] or seen["prepared"] != 1:
                problems.append("%s by %d bytes: size told %s, prepared %d times" % (name, chunk, seen["size"],
                                                                                      seen["prepared"]))
            rows = sorted(set(y for _x, y0, _w, h in seen["updated"] for y in range(y0, y0 + h)))
            if rows != list(range(height)) or any(x != 0 or w != width for x, _y, w, _h in seen["updated"]):
                problems.append("%s by %d bytes: updates %s" % (name, chunk, seen["updated"][:8]))
            if len(seen["updated"]) < 2 and height > 16:
                problems.append("%s by %d bytes: the rows came in %d band(s)" % (name, chunk, len(seen["updated"])))

    good = cases[0][1]

    def refused_at_write(what, data, words):
        loader = GdkPixbuf.PixbufLoader.new_with_type("tga")
        try:
            loader.write(data)
        except GLib.Error as error:
            if not any(w in error.message for w in words):
                problems.append("%s: refused with %r" % (what, error.message))
            try:
                loader.close()
            except GLib.Error:
                pass
            return
        problems.append("%s: the first %d bytes were taken" % (what, len(data)))
        try:
            loader.close()
        except GLib.Error:
            pass

    # A header the module refuses is refused with its first bytes, not at the end.
    bad_type = bytearray(good[:18])
    bad_type[2] = 7
    refused_at_write("image type 7", bytes(bad_type), ["TGA"])
    bad_depth = bytearray(good[:18])
    bad_depth[16] = 13
    refused_at_write("13 bits per pixel", bytes(bad_depth), ["TGA"])
    png = subprocess.run([magick(), "-size", "4x4", "xc:red", "png:-"], capture_output=True).stdout
    refused_at_write("a PNG file", png[:64], ["TGA"])

    # Fewer bytes than a TGA header, of another format: said so when the data ends.
    loader = GdkPixbuf.PixbufLoader.new_with_type("tga")
    try:
        loader.write(b"P6\n1 1\n255\n\0\0\0")
        loader.close()
    except GLib.Error as error:
        if "not a TGA file" not in error.message:
            problems.append("a 14-byte PPM: %r" % error.message)
    else:
        problems.append("a 14-byte PPM: loaded")

    # Cut short, or empty: an error when the data ends, with a reason.
    for what, data in [("cut short", good[:len(good) - 1000]), ("header only", good[:18]), ("empty", b"")]:
        loader = GdkPixbuf.PixbufLoader.new_with_type("tga")
        try:
            if data:
                loader.write(data)
            loader.close()
        except GLib.Error as error:
            if not error.message.startswith("Cannot read the TGA image: ") or len(error.message) < 32:
                problems.append("%s: %r" % (what, error.message))
            print("  %s: %s" % (what, error.message))
        else:
            problems.append("%s: loaded" % what)

    # Asking for the size only reads the header (gdk_pixbuf_get_file_info).
    fmt, width, height = GdkPixbuf.Pixbuf.get_file_info(ctx.path(cases[0][0] + ".tga"))
    if fmt is None or fmt.get_name() != "tga" or "tgafilter" not in fmt.get_description() or (width, height) != (300,
                                                                                                             200):
        problems.append("get_file_info: %s %dx%d" % (fmt and fmt.get_description(), width, height))
    # A loader made for the type and dropped unused (gdk-pixbuf warns, and
    # never stops the load) leaves nothing behind either.
    unused = GdkPixbuf.PixbufLoader.new_with_type("tga")
    del unused
    check(not problems, "\n".join(problems))
    ctx.check_no_temporary_files()
    print("incremental: %d files by 1, 7 and 65536 bytes alike; refusals early, with reasons; no spool left" %
          len(cases))


# ---------------------------------------------------------------- rows as they arrive

def feed_watching(data, chunk, pause=0):
    """Loads `data` in pieces of `chunk` bytes (`pause` seconds apart, as a
    slow source gives them), noting after which piece the loader first had a
    pixbuf and which areas it updated before and at close. Returns (loader,
    seen, error of close or None)."""
    import time
    from gi.repository import GdkPixbuf, GLib
    loader = GdkPixbuf.PixbufLoader.new_with_type("tga")
    seen = {"updated": [], "first_pixbuf": None, "at_close": None}
    loader.connect("area-updated", lambda _l, x, y, w, h: seen["updated"].append((x, y, w, h)))
    failure = None
    try:
        for index, start in enumerate(range(0, len(data), chunk)):
            loader.write(data[start:start + chunk])
            if pause:
                time.sleep(pause)
            if seen["first_pixbuf"] is None and loader.get_pixbuf() is not None:
                seen["first_pixbuf"] = start + chunk
        seen["at_close"] = len(seen["updated"])
        loader.close()
    except GLib.Error as error:
        failure = error
        if seen["at_close"] is None:
            seen["at_close"] = len(seen["updated"])
        try:
            loader.close()
        except GLib.Error:
            pass
    return loader, seen, failure


def stored_row_ends(rows, depth, origin, rle, gray=False, before=18):
    """Where each stored row of a file tga.build made ends, in file order."""
    ends, at = [], before
    for row in tga.stored_rows(rows, origin):
        encoded = [tga.encode_pixel(p, depth, gray) for p in row]
        at += len(tga.rle_packets(encoded)) if rle else sum(len(p) for p in encoded)
        ends.append(at)
    return ends


def file_order(height, origin):
    return list(range(height)) if tga.ORIGINS[origin] & 0x20 else list(range(height - 1, -1, -1))


def rows_updated(updated, height, origin):
    """The rows the areas name, each area's rows in the file's order."""
    order = file_order(height, origin)
    rows = []
    for _x, y, _w, h in updated:
        rows += [r for r in order if y <= r < y + h]
    return rows


def group_progressive(ctx):
    """Rows as they arrive: the loader has its pixbuf as soon as the header
    is in, updates each row once in the order the file stores them (a
    bottom-up file from the bottom, a top-down one from the top) and, fed
    slowly, before the end; the end's alpha ruling is applied with one more
    update of the whole image before close returns; a file cut short shows
    the rows it held."""
    from gi.repository import GdkPixbuf
    big = tga.picture(300, 200)
    small_alpha = tga.picture(41, 19, alpha=True)
    colors = [(10, 20, 30, 255), (250, 10, 10, 255), (10, 250, 10, 255), (10, 10, 250, 255)]
    mapped = tga.palette_picture(37, 23, colors)
    gray = [[(r, r, r, 255) for r, _, _, _ in row] for row in tga.picture(29, 17)]
    # Stored premultiplied with alpha 51: each channel a multiple of 10 up to 50,
    # so the straight value is exactly five times it.
    premultiplied = [[(10 * (x % 6), 10 * (y % 6), 10 * ((x + y) % 6), 51) for x in range(23)] for y in range(11)]
    straight = [[(5 * r, 5 * g, 5 * b, a) for r, g, b, a in row] for row in premultiplied]
    zero_alpha = [[(r, g, b, 0) for r, g, b, _ in row] for row in tga.picture(19, 13)]
    # (name, bytes, picture expected, origin, header bytes (header, ID, map), stored row ends, the end
    #  changes the alpha ruling, chunk sizes)
    all_chunks = (1, 7, 4096, 65536)
    cases = [
        ("24-bottom-left", tga.build(big, 24, "bottom-left"), big, "bottom-left", 18,
         stored_row_ends(big, 24, "bottom-left", False), False, (7, 4096, 65536)),
        ("24-top-left", tga.build(big, 24, "top-left"), big, "top-left", 18,
         stored_row_ends(big, 24, "top-left", False), False, (4096, 65536)),
        ("rle-32-top-right", tga.build(small_alpha, 32, "top-right", rle=True), small_alpha, "top-right", 18,
         stored_row_ends(small_alpha, 32, "top-right", True), False, all_chunks),
        ("map-rle-bottom-right", tga.build_mapped(mapped, colors, first=7, origin="bottom-right", rle=True), mapped,
         "bottom-right", 18 + 3 * len(colors), None, False, all_chunks),
        ("gray-id-top-left", tga.build(gray, 8, "top-left", gray=True, image_id=b"rows"), gray, "top-left", 22,
         stored_row_ends(gray, 8, "top-left", False, gray=True, before=22), False, all_chunks),
        # The end of the file decides the alpha.
        ("32-attributes-2", tga.with_extension(tga.build(small_alpha, 32, "bottom-left"), 2), opaque(small_alpha),
         "bottom-left", 18, None, True, all_chunks),
        ("32-attributes-3", tga.with_extension(tga.build(small_alpha, 32, "top-left"), 3), small_alpha,
         "top-left", 18, None, False, all_chunks),
        ("rle-32-premultiplied", tga.with_extension(tga.build(premultiplied, 32, "bottom-left", rle=True), 4),
         straight, "bottom-left", 18, None, True, all_chunks),
        ("32-every-alpha-0", tga.build(zero_alpha, 32, "top-left"), opaque(zero_alpha), "top-left", 18, None, True,
         all_chunks),
    ]
    problems = []
    for name, data, expected, origin, header_bytes, ends, end_decides, chunks in cases:
        height, width = len(expected), len(expected[0])
        path = ctx.write(name + ".tga", data)
        whole = rgba_of_pixbuf(GdkPixbuf.Pixbuf.new_from_file(path))
        diff = first_difference(whole, expected)
        if diff:
            problems.append("%s: the whole-file load: %s" % (name, diff))
        for chunk in chunks:
            what = "%s by %d bytes" % (name, chunk)
            loader, seen, failure = feed_watching(data, chunk)
            if failure is not None:
                problems.append("%s: %s" % (what, failure.message))
                continue
            diff = first_difference(rgba_of_pixbuf(loader.get_pixbuf()), whole)
            if diff:
                problems.append("%s: against the whole-file load: %s" % (what, diff))
            header_piece = -(-header_bytes // chunk) * chunk
            if seen["first_pixbuf"] is None or seen["first_pixbuf"] > header_piece:
                problems.append("%s: the pixbuf came after %s bytes, the header is in after %d" % (
                    what, seen["first_pixbuf"], header_piece))
            updated = seen["updated"]
            if any(x != 0 or w != width for x, _y, w, _h in updated):
                problems.append("%s: areas narrower than the image: %s" % (what, updated[:6]))
            wanted = file_order(height, origin)
            if end_decides:
                # The rows by the header's rule, then the whole image once more by the end's.
                if not updated or updated[-1] != (0, 0, width, height) or seen["at_close"] == len(updated):
                    problems.append("%s: no update of the whole image in close: %s" % (what, updated[-3:]))
                else:
                    updated = updated[:-1]
            got = rows_updated(updated, height, origin)
            if got != wanted:
                problems.append("%s: rows updated %s..., not %s..." % (what, got[:12], wanted[:12]))

        # Fed as a slow source gives it, a file of several of the reader's 64 KiB blocks shows rows before its end.
        if len(data) >= 160 * 1024:
            loader, seen, failure = feed_watching(data, 4096, pause=0.002)
            if failure is not None or seen["at_close"] == 0:
                problems.append("%s by 4096 bytes 2 ms apart: no row updated before close (%s)" % (
                    name, failure and failure.message))
            elif rows_updated(seen["updated"], height, origin) != file_order(height, origin):
                problems.append("%s by 4096 bytes 2 ms apart: rows updated out of order" % name)

    # Cut halfway: the load fails, and the rows the part held are there.
    for name, data, expected, origin, _header, ends, _end, _chunks in cases[:3]:
        height = len(expected)
        cut = data[:len(data) // 2]
        held = sum(1 for end in ends if end <= len(cut))
        if not tga.ORIGINS[origin] & 0x20:
            held -= 16  # a bottom-up file's rows come in bands of 16, the last one cut short lost
        order = file_order(height, origin)
        for chunk in (7, 4096):
            what = "%s cut to %d bytes, by %d" % (name, len(cut), chunk)
            loader, seen, failure = feed_watching(cut, chunk)
            if failure is None:
                problems.append("%s: loaded" % what)
                continue
            pixbuf = loader.get_pixbuf()
            if pixbuf is None:
                problems.append("%s: no pixbuf (%s)" % (what, failure.message))
                continue
            shown = rgba_of_pixbuf(pixbuf)
            wrong = [y for y in order[:held] if shown[y] != expected[y]]
            if wrong:
                problems.append("%s: of the %d rows it held, rows %s differ" % (what, held, wrong[:6]))
            got = rows_updated(seen["updated"], height, origin)
            if got[:held] != order[:held]:
                problems.append("%s: rows updated %s..., not %s..." % (what, got[:8], order[:8]))
    check(not problems, "\n".join(problems))
    print("progressive: %d files by %s bytes: a pixbuf once the header is in, each row updated once in the file's "
          "order, before the end; the end's alpha with one more update; cut halfway, the rows held shown" % (
              len(cases), list(all_chunks)))


# ---------------------------------------------------------------- precedence

PRECEDENCE_CHILD = r"""
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
fmt, _w, _h = GdkPixbuf.Pixbuf.get_file_info(sys.argv[1])
named = GdkPixbuf.PixbufLoader.new_with_type("tga")
typed = GdkPixbuf.PixbufLoader.new_with_mime_type("image/x-tga")
for loader in (named, typed):
    loader.write(open(sys.argv[1], "rb").read())
    loader.close()
print("|".join([fmt.get_description(), named.get_format().get_description(), typed.get_format().get_description()]))
"""


def group_precedence(ctx):
    """With gdk-pixbuf's own TGA loader in the cache too, the loader listed
    later wins: by content, by name (which saving uses) and by MIME type."""
    stock = ctx.stock_loaders
    need(stock and os.path.join(stock, "libpixbufloader-tga.so"), "libgdk-pixbuf-2.0-0")
    others = sorted(glob.glob(os.path.join(stock, "*.so")))
    sample = ctx.write("sample.tga", tga.build(tga.picture(5, 3), 24, "top-left"))
    problems = []
    for order, modules, ours_wins in (("stock loaders, then ours", others + [ctx.loader], True),
                                      ("ours, then the stock loaders", [ctx.loader] + others, False)):
        cache = ctx.path("%s.cache" % ("ours-last" if ours_wins else "ours-first"))
        made = subprocess.run([ctx.query_loaders] + modules, capture_output=True, text=True)
        with open(cache, "w") as f:
            f.write(made.stdout)
        run = subprocess.run([sys.executable, "-c", PRECEDENCE_CHILD, sample], capture_output=True, text=True,
                             env=dict(ctx.env, GDK_PIXBUF_MODULE_FILE=cache), timeout=60)
        if run.returncode != 0:
            problems.append("%s: %s" % (order, run.stderr[-1500:]))
            continue
        chosen = run.stdout.strip().split("|")
        if [("tgafilter" in c) for c in chosen] != [ours_wins] * 3:
            problems.append("%s: chosen by content, name and type: %s" % (order, chosen))
    check(not problems, "\n".join(problems))
    print("precedence: the loader listed later in the cache wins, by content, name and MIME type")


# ---------------------------------------------------------------- install

def group_install(ctx):
    """`cmake --install` into a fresh prefix: the loader lands in gdk-pixbuf's
    loader folder under that prefix and, from there, finds libtgahost and the
    module by itself (no build tree on any path), reads and saves."""
    check(ctx.cmake and ctx.build_dir, "--cmake and --build-dir are needed")
    prefix = ctx.path("prefix")
    run = subprocess.run([ctx.cmake, "--install", ctx.build_dir, "--prefix", prefix], capture_output=True, text=True)
    check(run.returncode == 0, "cmake --install failed: %s" % run.stderr[-2000:])
    found = glob.glob(os.path.join(prefix, "**", "libpixbufloader-tgafilter.so"), recursive=True)
    wanted = os.path.join(prefix, ctx.relative_moduledir, "libpixbufloader-tgafilter.so")
    check(found == [wanted], "installed as %s, not %s" % (found, wanted))
    made = subprocess.run([ctx.query_loaders, wanted], capture_output=True, text=True)
    check('"%s"' % wanted in made.stdout and '"tga"' in made.stdout, "the installed loader is not taken: %s %s" % (
        made.stdout, made.stderr))
    cache = ctx.write("installed.cache", made.stdout.encode())
    data = tga.build(tga.picture(9, 4, alpha=True), 32, "bottom-right", rle=True)
    sample = ctx.write("installed.tga", data)
    child = r"""
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
pixbuf = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
pixbuf.savev(sys.argv[2], "tga", ["compression"], ["none"])
print(pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels())
"""
    saved = ctx.path("installed-saved.tga")
    env = {k: v for k, v in ctx.env.items() if k not in ("LD_LIBRARY_PATH",)}
    env["GDK_PIXBUF_MODULE_FILE"] = cache
    run = subprocess.run([sys.executable, "-c", child, sample, saved], capture_output=True, text=True, env=env,
                         cwd=ctx.work, timeout=60)
    check(run.returncode == 0 and run.stdout.split() == ["9", "4", "4"], "the installed loader: %s %s" % (
        run.stdout, run.stderr[-1500:]))
    diff = first_difference(rgba_of_pil(saved), tga.picture(9, 4, alpha=True))
    check(diff is None, "the installed loader's save reads back with %s" % diff)

    # Linked from a loader folder elsewhere, with a cache made there: the
    # loader still finds libtgahost and reads the file.
    elsewhere = ctx.path("elsewhere/loaders")
    os.makedirs(elsewhere)
    link = os.path.join(elsewhere, "libpixbufloader-tgafilter.so")
    os.symlink(wanted, link)
    made = subprocess.run([ctx.query_loaders, link], capture_output=True, text=True)
    check('"%s"' % link in made.stdout and '"tga"' in made.stdout, "the linked loader is not taken: %s %s" % (
        made.stdout, made.stderr))
    env["GDK_PIXBUF_MODULE_FILE"] = ctx.write("linked.cache", made.stdout.encode())
    run = subprocess.run([sys.executable, "-c", child, sample, ctx.path("linked-saved.tga")], capture_output=True,
                         text=True, env=env, cwd=ctx.work, timeout=60)
    check(run.returncode == 0 and run.stdout.split() == ["9", "4", "4"], "the linked loader: %s %s" % (
        run.stdout, run.stderr[-1500:]))
    # A copy far from the library: listed, and each load says what is missing.
    alone = ctx.path("alone/libpixbufloader-tgafilter.so")
    os.makedirs(os.path.dirname(alone))
    shutil.copy(wanted, alone)
    made = subprocess.run([ctx.query_loaders, alone], capture_output=True, text=True)
    env["GDK_PIXBUF_MODULE_FILE"] = ctx.write("alone.cache", made.stdout.encode())
    run = subprocess.run([sys.executable, "-c", child, sample, ctx.path("alone-saved.tga")], capture_output=True,
                         text=True, env=env, cwd=ctx.work, timeout=60)
    check(run.returncode != 0 and "Cannot read the TGA image: the loader cannot open libtgahost.so" in run.stderr,
          "the loader without its library: %s %s" % (run.stdout, run.stderr[-1500:]))
    print("install: %s, which finds libtgahost and the module by itself, also through a link from %s" % (
        os.path.relpath(wanted, prefix), os.path.relpath(elsewhere, ctx.work)))


# ---------------------------------------------------------------- memory

CHILD = r"""
import resource, sys
from gi.repository import GdkPixbuf
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
if sys.argv[2] == "file":
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
else:
    loader = GdkPixbuf.PixbufLoader.new_with_type("tga")
    with open(sys.argv[1], "rb") as f:
        while True:
            piece = f.read(65536)
            if not piece:
                break
            loader.write(piece)
    loader.close()
    pixbuf = loader.get_pixbuf()
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
w, h, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
corner = GdkPixbuf.Pixbuf.new_subpixbuf(pixbuf, w - 2, h - 1, 2, 1).get_pixels()[:6]
top = GdkPixbuf.Pixbuf.new_subpixbuf(pixbuf, 0, 0, 2, 1).get_pixels()[:6]
print(w, h, pixbuf.get_n_channels(), stride, before, after, top.hex(), corner.hex())
"""


def group_memory(ctx):
    side = 16384
    # Rows alternate two colors in runs of 128 pixels: 512 bytes a row, 8 MiB in all.
    red = bytes([0xFF, 0x00, 0x00, 0xFF])  # a run packet of 128 pixels, B G R = 0 0 255
    blue = bytes([0xFF, 0xFF, 0x00, 0x00])
    row = (red + blue) * (side // 256)
    header = bytes([0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0]) + side.to_bytes(2, "little") * 2 + bytes([24, 0x20])
    path = ctx.path("huge.tga")
    with open(path, "wb") as f:
        f.write(header)
        f.write(row * side)
    pixbuf_bytes = side * side * 3
    allowance = 64 * 1024 * 1024
    for how in ("file", "pieces"):
        run = subprocess.run([sys.executable, "-c", CHILD, path, how], capture_output=True, text=True, env=ctx.env,
                             timeout=280)
        check(run.returncode == 0, "%s: %s" % (how, run.stderr[-2000:]))
        w, h, channels, stride, before, after, top, corner = run.stdout.split()
        check((int(w), int(h), int(channels)) == (side, side, 3), "%s: %s x %s x %s" % (how, w, h, channels))
        check(top == "ff0000ff0000" and corner == "0000ff0000ff", "%s: pixels %s %s" % (how, top, corner))
        grown = (int(after) - int(before)) * 1024
        print("%s: peak memory grew by %.1f MiB for a pixbuf of %.1f MiB" % (how, grown / 2**20, pixbuf_bytes / 2**20))
        check(grown <= pixbuf_bytes + allowance, "%s: peak memory grew by %d bytes, the pixbuf is %d" % (
            how, grown, pixbuf_bytes))
    # A raw 32-bit file whose extension area says premultiplied: the end of the file changes every
    # pixel, and the one reader that held the bytes reads them again, so memory is the pixbuf and the
    # file once each (and, for a moment, the file's block as it grows). R 128 with alpha 128, premultiplied, is R 255 straight.
    width, height = 4096, 2048
    path = ctx.path("premultiplied.tga")
    header = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0]) + width.to_bytes(2, "little") + height.to_bytes(2, "little")
    with open(path, "wb") as f:
        f.write(header + bytes([32, 0x28]))
        f.write(bytes([0, 0, 128, 128]) * (width * height))
        area_at = f.tell()
        area = bytearray(495)
        area[0:2] = (495).to_bytes(2, "little")
        area[494] = 4
        f.write(bytes(area) + area_at.to_bytes(4, "little") + bytes(4) + b"TRUEVISION-XFILE.\0")
    file_bytes = os.path.getsize(path)
    # The peak by the process's own high-water mark, which starts afresh at exec (ru_maxrss keeps the
    # parent's).
    child = CHILD.replace("resource.getrusage(resource.RUSAGE_SELF).ru_maxrss", "hwm()").replace(
        "import resource, sys\n", "import re, sys\n"
        "def hwm():\n"
        "    return int(re.search(r'VmHWM:\\s+(\\d+)', open('/proc/self/status').read()).group(1))\n")
    run = subprocess.run([sys.executable, "-c", child, path, "pieces"], capture_output=True, text=True, env=ctx.env,
                         timeout=280)
    check(run.returncode == 0, "premultiplied: %s" % run.stderr[-2000:])
    w, h, channels, stride, before, after, top, corner = run.stdout.split()
    check((int(w), int(h), int(channels)) == (width, height, 4), "premultiplied: %s x %s x %s" % (w, h, channels))
    check(top == "ff000080ff00" and corner == top, "premultiplied: pixels %s %s" % (top, corner))
    grown = (int(after) - int(before)) * 1024
    print("premultiplied: peak memory grew by %.1f MiB for a pixbuf and a file of %.1f MiB each" % (
        grown / 2**20, file_bytes / 2**20))
    # The held bytes grow by doubling, and for the moment of a growth the old block and the new one
    # are both there: how much of the pixbuf is decoded by then depends on the machine's load, so the
    # bound allows the file twice (the loader that kept a second reader took about 132 MiB here).
    check(grown <= width * height * 4 + 2 * file_bytes + 16 * 2**20, "premultiplied: peak memory grew by %d bytes" %
          grown)


def peak_rss(argv, env, timeout=120):
    """Runs `argv`; its exit status, standard error and peak resident memory in bytes."""
    import tempfile
    with tempfile.TemporaryFile() as err:
        child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=err, env=env)
        try:
            _pid, status, usage = os.wait4(child.pid, 0)
        finally:
            child.returncode = 0  # reaped by wait4
        err.seek(0)
        return os.waitstatus_to_exitcode(status), err.read().decode(errors="replace"), usage.ru_maxrss * 1024


SHORT_CHILD = r"""
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib
try:
    if sys.argv[2] == "file":
        GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
    else:
        loader = GdkPixbuf.PixbufLoader.new_with_type("tga")
        loader.write(open(sys.argv[1], "rb").read())
        loader.close()
except GLib.Error as error:
    sys.exit(error.message)
"""


def group_short(ctx):
    """Memory follows the file, not its header: a short file that declares a
    huge image is refused before a pixbuf of that size is made, by the
    thumbnailer, a whole-file load and an incremental load alike, with peak
    memory no more than the file plus a constant; a file that holds its
    pixels at the format's best packing still loads."""
    program = need(shutil.which("gdk-pixbuf-thumbnailer"), "libgdk-pixbuf2.0-bin")

    def header(image_type, width, height, depth, descriptor, map_type=0, map_length=0, map_bits=0):
        return struct.pack("<BBBHHBHHHHBB", 0, map_type, image_type, 0, map_length, map_bits, 0, 0, width, height,
                           depth, descriptor)

    # (name, bytes): each declares far more than it holds.
    cases = [
        ("raw-32", header(2, 16384, 16384, 32, 0x08) + bytes(42)),
        ("rle-32-top-down", header(10, 16384, 16384, 32, 0x28) + bytes(42)),
        ("rle-24-65535", header(10, 65535, 65535, 24, 0x20) + bytes([0xFF, 1, 2, 3]) * 640),
        ("map-raw", header(1, 16384, 16384, 8, 0x00, map_type=1, map_length=256, map_bits=24) + bytes(768 + 4096)),
        # A megabyte of full run packets: 26 M of the 268 M pixels declared, which would fill 100 MiB of pixbuf.
        ("rle-32-1mib", header(10, 16384, 16384, 32, 0x20) + bytes([0xFF, 1, 2, 3, 255]) * (1 << 18)),
        # Six packets could hold the 768 pixels; these hold 767: refused by the read, not before.
        ("rle-767-of-768", header(10, 384, 2, 24, 0x20) + bytes([0xFF, 9, 9, 9]) * 5 + bytes([0xFE, 9, 9, 9])),
    ]
    allowance = 40 * 1024 * 1024
    problems = []
    for name, data in cases:
        path = ctx.write(name + ".tga", data)
        runs = [("thumbnailer", [program, "-s", "128", path, ctx.path(name + ".png")])]
        runs += [("python " + how, [sys.executable, "-c", SHORT_CHILD, path, how]) for how in ("file", "pieces")]
        for how, argv in runs:
            status, err, peak = peak_rss(argv, ctx.env)
            print("  %s, %s: %d bytes, peak memory %.1f MiB" % (name, how, len(data), peak / 2**20))
            if status == 0:
                problems.append("%s, %s: loaded" % (name, how))
            elif "too short" not in err and "ends early" not in err:
                problems.append("%s, %s: refused with %s" % (name, how, err.strip()[-300:]))
            if peak > len(data) + allowance:
                problems.append("%s, %s: peak memory %d bytes for a %d-byte file" % (name, how, peak, len(data)))
    # Best packing exactly: 768 pixels in six full run packets.
    from gi.repository import GdkPixbuf
    path = ctx.write("rle-best-packing.tga", header(10, 384, 2, 24, 0x20) + bytes([0xFF, 30, 20, 10]) * 6)
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    rows = rgba_of_pixbuf(pixbuf)
    if rows != [[(10, 20, 30, 255)] * 384] * 2:
        problems.append("six full run packets: %s" % first_difference(rows, [[(10, 20, 30, 255)] * 384] * 2))
    check(not problems, "\n".join(problems))
    ctx.check_no_temporary_files()
    print("short: %d short files refused with peak memory under the file's size + %d MiB" % (
        len(cases), allowance // 2**20))


INTERRUPTED_CHILD = r"""
import os, signal, sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
data = open(sys.argv[1], "rb").read()
loader = GdkPixbuf.PixbufLoader.new_with_type("tga")
loader.write(data[:len(data) // 2])
print(len(os.listdir(os.environ["TMPDIR"])), flush=True)
signal.pause()
"""


NO_TMPDIR_CHILD = r"""
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
source, out = sys.argv[1], sys.argv[2]
pixbuf = GdkPixbuf.Pixbuf.new_from_file(source)
loader = GdkPixbuf.PixbufLoader.new_with_type("tga")
loader.write(open(source, "rb").read())
loader.close()
pixbuf.savev(out, "tga", ["compression"], ["rle"])
ok, saved = pixbuf.save_to_bufferv("tga", [], [])
print(pixbuf.get_width(), loader.get_pixbuf().get_height(), int(ok), len(saved))
"""


def group_interrupted(ctx):
    """A load stopped by TERM, KILL or HUP halfway leaves nothing in the
    temporary folder, and while it runs nothing there has a name."""
    data = tga.build(tga.picture(300, 200), 24, "bottom-left")
    path = ctx.write("half.tga", data)
    import signal
    problems = []
    for sig in (signal.SIGTERM, signal.SIGKILL, signal.SIGHUP):
        child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_CHILD, path], stdout=subprocess.PIPE,
                                 env=ctx.env, text=True)
        named = child.stdout.readline().strip()
        during = os.listdir(ctx.tmp)
        child.send_signal(sig)
        child.wait(timeout=30)
        after = os.listdir(ctx.tmp)
        if named != "0" or during:
            problems.append("%s: during the load the temporary folder held %s" % (sig.name, during or named))
        if after:
            problems.append("%s: left %s" % (sig.name, after))
            for name in after:
                os.unlink(os.path.join(ctx.tmp, name))
    # With no temporary folder at all, loads and saves work alike: nothing of theirs goes there.
    saved = ctx.path("no-tmpdir.tga")
    run = subprocess.run([sys.executable, "-c", NO_TMPDIR_CHILD, path, saved], capture_output=True, text=True,
                         env=dict(ctx.env, TMPDIR=ctx.path("no-such-folder")), timeout=60)
    if run.returncode != 0 or run.stdout.split()[:3] != ["300", "200", "1"]:
        problems.append("without a temporary folder: %s %s" % (run.stdout, run.stderr[-1500:]))
    elif first_difference(rgba_of_pil(saved), tga.picture(300, 200)):
        problems.append("without a temporary folder, the save reads back wrong")
    check(not problems, "\n".join(problems))
    print("interrupted: TERM, KILL and HUP halfway through a load leave the temporary folder empty; without one, "
          "loads and saves work")


GROUPS = {
    "reftest": group_reftest,
    "fail": group_fail,
    "randomly-modified": group_randomly_modified,
    "thumbnailer": group_thumbnailer,
    "save": group_save,
    "incremental": group_incremental,
    "progressive": group_progressive,
    "memory": group_memory,
    "short": group_short,
    "interrupted": group_interrupted,
    "precedence": group_precedence,
    "install": group_install,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=sorted(GROUPS))
    parser.add_argument("--loader", required=True)
    parser.add_argument("--query-loaders", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--stock-loaders", default="", help="gdk-pixbuf's own loader folder")
    parser.add_argument("--cmake", default="")
    parser.add_argument("--build-dir", default="")
    parser.add_argument("--moduledir", default="", help="the loader's folder, relative to the install prefix")
    args = parser.parse_args()
    try:
        try:
            import gi
            gi.require_version("GdkPixbuf", "2.0")
        except (ImportError, ValueError):
            raise Skip("GObject introspection for gdk-pixbuf is missing (python3-gi, gir1.2-gdkpixbuf-2.0)")
        ctx = Context(args)
        GROUPS[args.group](ctx)
    except Skip as why:
        if os.environ.get("CI"):
            print("FAILED (CI has every dependency installed): %s" % why)
            return 1
        print("SKIPPED: %s" % why)
        return SKIP
    except Failure as why:
        print("FAILED: %s" % why)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    return 0


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    sys.exit(main())
