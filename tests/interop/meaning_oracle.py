#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# What independent readers make of a file, as one JSON object on stdout:
#   pil FILE      Pillow: mode, size and RGBA pixels (top row first)
#   pngmeta FILE  Pillow: a PNG's text chunks, gamma and pixel aspect
#   qt FILE       Qt 5 (PyQt5 with the desktop's image plug-ins): whether it
#                 has alpha, and the pixels as non-premultiplied RGBA
import json
import os
import sys


def pil(path):
    from PIL import Image
    with Image.open(path) as im:
        rgba = im.convert("RGBA")
        return {"mode": im.mode, "width": im.width, "height": im.height,
                "pixels": [c for p in rgba.getdata() for c in p]}


def pngmeta(path):
    from PIL import Image
    with Image.open(path) as im:
        im.load()
        text = {k: v for k, v in im.text.items()}
        return {"text": text, "gamma": im.info.get("gamma"), "aspect": im.info.get("aspect")}


def qt(path):
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    from PyQt5.QtGui import QImage
    from PyQt5.QtWidgets import QApplication
    app = QApplication.instance() or QApplication([])
    image = QImage(path)
    if image.isNull():
        return {"ok": False}
    image = image.convertToFormat(QImage.Format_ARGB32)
    pixels = []
    for y in range(image.height()):
        for x in range(image.width()):
            v = image.pixel(x, y)
            pixels += [(v >> 16) & 255, (v >> 8) & 255, v & 255, (v >> 24) & 255]
    del app
    return {"ok": True, "hasAlpha": QImage(path).hasAlphaChannel(), "width": image.width(),
            "height": image.height(), "pixels": pixels}


def main():
    command, path = sys.argv[1], sys.argv[2]
    print(json.dumps({"pil": pil, "pngmeta": pngmeta, "qt": qt}[command](path)))


if __name__ == "__main__":
    main()
