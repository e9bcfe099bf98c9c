#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""tgatool on Windows (run under Wine) against tgatool on Linux.

Run as:  compare_tools.py LINUX_TGATOOL WINDOWS_TGATOOL_EXE WINEPREFIX

Both tools make the same conversions of the same inputs: PNG files of every
kind (gray at 1 to 16 bits, gray+alpha, palettes with and without tRNS, RGB,
RGBA, 16-bit, transparency keys, interlaced) and TGA files of every type the
module writes. PNG and TGA outputs are decoded with Pillow and their pixels
compared, not their bytes: libpng and the Windows Imaging Component encode
differently. Where Pillow reads the input exactly (8 bits or less per
channel), the output's pixels must also be the input's as Pillow decodes it.

Every input is put together byte by byte here, so that neither tool's own
writer has a part in making them. Exit status 0 when everything agrees.
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image


# ---------------- inputs

def pattern(count, seed):
    """Deterministic bytes with runs in them (so that RLE files hold both packet kinds)."""
    out = bytearray()
    state = seed * 2654435761 % 2**32 or 1
    while len(out) < count:
        state = (state * 1103515245 + 12345) % 2**31
        value = (state >> 16) & 0xFF
        out.extend([value] * (1 + (state >> 8) % 3 if (state >> 4) % 4 == 0 else 1))
    return bytes(out[:count])


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def png(color_type, depth, width, height, samples, palette=None, trns=None, interlaced=False):
    """A PNG of `samples` (one int per channel per pixel, top row first)."""
    channels = CHANNELS[color_type]
    pixel_bits = channels * depth

    def pack(row):  # row: a list of per-pixel sample tuples
        if depth == 16:
            return b"".join(struct.pack(">%dH" % channels, *p) for p in row)
        if depth == 8:
            return bytes(v for p in row for v in p)
        out, acc, used = bytearray(), 0, 0
        for p in row:
            acc = (acc << depth) | p[0]
            used += depth
            if used == 8:
                out.append(acc)
                acc, used = 0, 0
        if used:
            out.append(acc << (8 - used))
        return bytes(out)

    pixels = [tuple(samples[i * channels:(i + 1) * channels]) for i in range(width * height)]
    rows = [pixels[y * width:(y + 1) * width] for y in range(height)]
    raw = bytearray()
    if not interlaced:
        for row in rows:
            raw += b"\0" + pack(row)
    else:
        for x0, y0, dx, dy in ADAM7:
            if x0 >= width:
                continue
            for y in range(y0, height, dy):
                raw += b"\0" + pack(rows[y][x0::dx])
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0,
                                                            1 if interlaced else 0))
    if palette is not None:
        data += chunk(b"PLTE", bytes(palette))
    if trns is not None:
        data += chunk(b"tRNS", bytes(trns))
    assert pixel_bits > 0
    return data + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def png_inputs():
    w, h = 23, 7
    n = w * h
    out = {}

    def samples(channels, bits, seed):
        top = (1 << bits) - 1
        noise = pattern(n * channels * 2, seed)
        if bits == 16:
            return [(noise[2 * i] << 8 | noise[2 * i + 1]) for i in range(n * channels)]
        return [noise[i] % (top + 1) for i in range(n * channels)]

    for bits in (1, 2, 4, 8, 16):
        out["gray%d" % bits] = (png(0, bits, w, h, samples(1, bits, bits)), bits <= 8)
    out["gray8-interlaced"] = (png(0, 8, w, h, samples(1, 8, 3), interlaced=True), True)
    out["gray2-interlaced"] = (png(0, 2, w, h, samples(1, 2, 4), interlaced=True), True)
    out["gray8-trns"] = (png(0, 8, w, h, samples(1, 8, 5), trns=struct.pack(">H", 7)), True)
    out["gray16-trns"] = (png(0, 16, w, h, samples(1, 16, 6), trns=struct.pack(">H", 300)), False)
    for bits in (8, 16):
        out["gray-alpha%d" % bits] = (png(4, bits, w, h, samples(2, bits, 10 + bits)), bits == 8)
        out["rgb%d" % bits] = (png(2, bits, w, h, samples(3, bits, 20 + bits)), bits == 8)
        out["rgba%d" % bits] = (png(6, bits, w, h, samples(4, bits, 30 + bits)), bits == 8)
    out["gray-alpha8-interlaced"] = (png(4, 8, w, h, samples(2, 8, 40), interlaced=True), True)
    out["rgb8-interlaced"] = (png(2, 8, w, h, samples(3, 8, 41), interlaced=True), True)
    out["rgba16-interlaced"] = (png(6, 16, w, h, samples(4, 16, 42), interlaced=True), False)
    out["rgb8-trns"] = (png(2, 8, 4, 1, [1, 2, 3, 4, 5, 6, 1, 2, 3, 9, 9, 9], trns=struct.pack(">HHH", 1, 2, 3)), True)
    for bits in (1, 2, 4, 8):
        entries = min(1 << bits, 200)
        palette = pattern(3 * entries, 50 + bits)
        out["palette%d" % bits] = (png(3, bits, w, h, [v % entries for v in samples(1, 8, 60 + bits)], palette), True)
        alphas = pattern(entries, 70 + bits)[: max(1, entries // 2)]
        out["palette%d-trns" % bits] = (
            png(3, bits, w, h, [v % entries for v in samples(1, 8, 80 + bits)], palette, trns=alphas), True)
    out["palette4-trns-interlaced"] = (
        png(3, 4, w, h, [v % 16 for v in samples(1, 8, 90)], pattern(48, 91), trns=pattern(5, 92), interlaced=True),
        True)
    # Every 16-bit gray level: both tools must round each to 8 bits alike.
    out["gray16-every-level"] = (png(0, 16, 256, 256, list(range(65536))), False)
    return out


def tga(image_type, depth, width, height, pixels, color_map=b"", map_bits=24, top_down=False, rle=False):
    """A TGA of `pixels` (the bytes of each pixel as the file stores them, top row first)."""
    entry = (map_bits + 7) // 8
    pixel_bytes = (depth + 7) // 8
    descriptor = (0x20 if top_down else 0) | (8 if depth == 32 or (depth == 16 and image_type in (3, 11)) else 0)
    entries = len(color_map) // entry if color_map else 0
    header = struct.pack("<BBBHHBHHHHBB", 0, 1 if color_map else 0, image_type + (8 if rle else 0), 0, entries,
                         map_bits if color_map else 0, 0, 0, width, height, depth, descriptor)
    rows = [pixels[y * width * pixel_bytes:(y + 1) * width * pixel_bytes] for y in range(height)]
    if not top_down:
        rows.reverse()
    body = bytearray()
    for row in rows:
        if not rle:
            body += row
            continue
        px = [row[i * pixel_bytes:(i + 1) * pixel_bytes] for i in range(width)]
        x = 0
        while x < width:
            run = 1
            while x + run < width and run < 128 and px[x + run] == px[x]:
                run += 1
            if run > 1:
                body += bytes([0x80 | (run - 1)]) + px[x]
                x += run
                continue
            raw = 1
            while x + raw < width and raw < 128 and not (x + raw + 1 < width and px[x + raw] == px[x + raw + 1]):
                raw += 1
            body += bytes([raw - 1]) + b"".join(px[x:x + raw])
            x += raw
    return header + bytes(color_map) + bytes(body)


def tga_inputs():
    w, h = 29, 9
    n = w * h
    out = {}
    for rle in (False, True):
        for top_down in (False, True):
            tag = ("-rle" if rle else "") + ("-top" if top_down else "-bottom")
            out["mapped8" + tag] = (tga(1, 8, w, h, bytes(v % 40 for v in pattern(n, 1)), pattern(40 * 3, 2),
                                        top_down=top_down, rle=rle), True)
            out["mapped8-alpha-map" + tag] = (tga(1, 8, w, h, bytes(v % 40 for v in pattern(n, 3)),
                                                  pattern(40 * 4, 4), map_bits=32, top_down=top_down, rle=rle), False)
            out["gray8" + tag] = (tga(3, 8, w, h, pattern(n, 5), top_down=top_down, rle=rle), True)
            out["gray16" + tag] = (tga(3, 16, w, h, pattern(2 * n, 6), top_down=top_down, rle=rle), False)
            out["rgb16" + tag] = (tga(2, 16, w, h, pattern(2 * n, 7), top_down=top_down, rle=rle), False)
            out["rgb24" + tag] = (tga(2, 24, w, h, pattern(3 * n, 8), top_down=top_down, rle=rle), True)
            out["rgba32" + tag] = (tga(2, 32, w, h, pattern(4 * n, 9), top_down=top_down, rle=rle), True)
    return out


# ---------------- running and decoding

def decode(path):
    with Image.open(path) as image:
        image.load()
        return image.size, image.convert("RGBA").tobytes()


class Tools:
    def __init__(self, linux, windows, prefix, folder):
        self.linux, self.windows, self.folder = linux, windows, folder
        self.wine_env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        for side in ("linux", "windows"):
            os.makedirs(os.path.join(folder, side), exist_ok=True)

    def start_wine(self):
        """A wineserver that stays up between the runs, and Wine's own services
        started with nothing of ours: helpers that inherit a pipe hold it open."""
        quiet = dict(env=self.wine_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p", "30"], **quiet)
        subprocess.run(["wine", "cmd", "/c", "exit"], timeout=300, **quiet)

    def stop_wine(self):
        subprocess.run(["wineserver", "-k"], env=self.wine_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def run(self, side, args):
        """Runs one tool in its own folder with relative names; (exit code, standard error).
        Its output goes to files, never pipes, for the same reason as above."""
        cwd = os.path.join(self.folder, side)
        if side == "linux":
            command, env = [self.linux] + args, None
        else:
            command, env = ["wine", self.windows] + args, self.wine_env
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                code = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                      timeout=120).returncode
            except subprocess.TimeoutExpired:
                return -1, "no answer in 120 seconds"
            err.seek(0)
            return code, err.read().decode("utf-8", "replace")

    def put(self, name, data):
        for side in ("linux", "windows"):
            with open(os.path.join(self.folder, side, name), "wb") as f:
                f.write(data)

    def path(self, side, name):
        return os.path.join(self.folder, side, name)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    linux, windows, prefix = (os.path.abspath(a) for a in sys.argv[1:])
    failures = []
    compared = 0
    with tempfile.TemporaryDirectory(prefix="tgatool-compare-") as folder:
        tools = Tools(linux, windows, prefix, folder)
        tools.start_wine()
        try:
            conversions = []
            for name, (data, exact) in png_inputs().items():
                conversions.append((name + ".png", data, exact, [[], ["--depth", "32", "--rle"]], ".tga"))
            for name, (data, exact) in tga_inputs().items():
                conversions.append((name + ".tga", data, exact, [[]], ".png"))
                conversions.append((name + ".tga", data, False, [["--depth", "32", "--no-rle"]], ".tga"))
            for source, data, exact, option_sets, extension in conversions:
                tools.put(source, data)
                expected = None
                if exact:
                    expected = decode(io.BytesIO(data))
                for options in option_sets:
                    output = "out" + extension
                    label = "%s -> %s %s" % (source, extension[1:], " ".join(options))
                    results = {}
                    for side in ("linux", "windows"):
                        target = tools.path(side, output)
                        if os.path.exists(target):
                            os.remove(target)
                        code, err = tools.run(side, ["convert", source, output] + options)
                        if code != 0:
                            failures.append("%s: %s tool exited %d: %s" % (label, side, code, err.strip()))
                            break
                        results[side] = decode(target)
                    if len(results) != 2:
                        continue
                    compared += 1
                    if results["linux"] != results["windows"]:
                        failures.append("%s: the decoded pixels differ between Linux and Windows" % label)
                    elif expected is not None and results["linux"] != expected:
                        failures.append("%s: the decoded pixels differ from the input's" % label)
        finally:
            tools.stop_wine()
    for failure in failures:
        print("FAILED: " + failure)
    print("%d conversions compared, %d failures" % (compared, len(failures)))
    sys.exit(1 if failures or compared == 0 else 0)


if __name__ == "__main__":
    main()
