#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Pillow as an independent TGA oracle for the interop tests.

Run as:  pil_oracle.py batch MANIFEST
MANIFEST holds one command per line, its fields separated by tabs:

  decode IN.tga OUT.rgba
      Decodes IN with Pillow and writes its pixels as RGBA, top row first.
      Answers "ok WIDTH HEIGHT MODE" (MODE: the mode Pillow opened it in).
  encode IN.rgba WIDTH HEIGHT MODE RLE ORIGIN ID OUT.tga
      Reads WIDTH x HEIGHT RGBA pixels, top row first, turns them into MODE
      (1, L, LA, P, RGB or RGBA) and saves OUT with Pillow's TGA writer:
      RLE 1 = run-length encoded, ORIGIN top or bottom, ID the image ID text
      ("-" for none). P images get a palette of the source's distinct colors in
      order of first appearance, so that no color is approximated.
      Answers "ok".

One answer line per command, in order; a command that fails answers
"error MESSAGE" and the batch goes on. One process serves the whole batch,
because starting Python costs more than decoding a small file.
"""
import sys

from PIL import Image


def decode(src, out):
    with Image.open(src) as image:
        image.load()
        mode = image.mode
        rgba = image.convert("RGBA")
    with open(out, "wb") as f:
        f.write(rgba.tobytes())
    return "ok %d %d %s" % (rgba.width, rgba.height, mode)


def indexed(rgba):
    colors = {}
    indices = []
    for r, g, b, _ in rgba.getdata():
        key = (r, g, b)
        if key not in colors:
            if len(colors) == 256:
                raise ValueError("more than 256 colors for a P image")
            colors[key] = len(colors)
        indices.append(colors[key])
    image = Image.new("P", rgba.size)
    palette = []
    for key in sorted(colors, key=colors.get):
        palette.extend(key)
    image.putpalette(palette)
    image.putdata(indices)
    return image


def encode(src, width, height, mode, rle, origin, image_id, out):
    with open(src, "rb") as f:
        data = f.read()
    rgba = Image.frombytes("RGBA", (int(width), int(height)), data)
    image = indexed(rgba) if mode == "P" else rgba.convert(mode)
    options = {"orientation": 1 if origin == "top" else -1}
    if rle == "1":
        options["compression"] = "tga_rle"
    if image_id != "-":
        options["id_section"] = image_id.encode("ascii")
    image.save(out, format="TGA", **options)
    return "ok"


def main(argv):
    if len(argv) != 3 or argv[1] != "batch":
        sys.stderr.write(__doc__)
        return 2
    commands = {"decode": (decode, 2), "encode": (encode, 8)}
    with open(argv[2], encoding="utf-8") as manifest:
        for line in manifest:
            fields = line.rstrip("\n").split("\t")
            name, args = fields[0], fields[1:]
            try:
                handler, arity = commands[name]
                if len(args) != arity:
                    raise ValueError("%s takes %d fields" % (name, arity))
                answer = handler(*args)
            except Exception as error:  # report and go on with the batch
                answer = "error %s: %s" % (type(error).__name__, error)
            print(answer.replace("\n", " "), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
