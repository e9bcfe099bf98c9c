# SPDX-License-Identifier: MIT
"""Pillow reading and writing TGA through the tgafilter module.

``register()`` makes ``PIL.Image.open`` and ``Image.save(..., format="TGA")``
(and saves to ``.tga`` names) go through the module; ``unregister()`` puts
Pillow's own TGA plugin back.

Opening follows Pillow's conventions: ``open`` reads the header, ``load``
decodes, and a damaged or cut-short file raises ``OSError`` from ``load``;
with ``ImageFile.LOAD_TRUNCATED_IMAGES = True`` it loads instead, with the
rows decoded before the fault and black for the rest, as Pillow's plugins
do. An opened image's plugin is :class:`TgaImageFile` of this module.

Modes are those Pillow's own plugin gives:

- ``RGBA`` for 32-bit files, whatever the alpha rule says (where it says the
  file is opaque, alpha is 255); ``RGB`` for 24-bit and 15/16-bit files,
  except that a 16-bit file whose alpha bit the rule takes as alpha opens
  as ``RGBA``;
- ``L`` for 8-bit gray, ``LA`` for 16-bit gray + alpha;
- ``P`` for color-mapped files, with exactly the entries the color map
  covers (first index + length), an ``RGB`` palette, or ``RGBA`` for a map
  of 32-bit entries with alpha (Pillow refuses those files, and files whose
  runs cross rows; both open here).

``info`` has Pillow's keys, ``orientation`` (-1 bottom origin, 1 top
origin), ``compression`` (``"tga_rle"``) for RLE files and ``id_section``
where the file has an image ID, and the extension-area fields under the
keys of :func:`tgafilter.info` (``author``, ``comments``, ``dateTime``,
``jobName``, ``jobTime``, ``software``, ``softwareVersion``, ``keyColor``,
``pixelAspect``, ``gamma``, ``attributesType``) where the file has them.

Saving goes through the module wherever it writes what is asked: ``RGB``
and ``RGBA`` images (24 and 32 bits; ``bits=16`` packs 5-5-5, with one alpha
bit for ``RGBA``), and ``P`` images with a palette of 256 entries, raw or
with ``compression="tga_rle"``, bottom-left origin. The extension-area keys
above are taken as keyword arguments of ``save`` (``im.save("x.tga",
author="Bob")``), or from ``im.info``, and written as
:func:`tgafilter.write`'s ``metadata``. Where the options or the image ask
for what the module does not write (``orientation=1``, an ``id_section``,
the modes ``1``, ``L`` and ``LA``, a palette of fewer than 256 colors, which
must come back as such), the save is handed to Pillow's own TGA writer
(which writes no extension area).
"""

from __future__ import annotations

import json
import os
import struct
import tempfile
import weakref

import numpy as np
from PIL import Image, ImageFile, ImagePalette

import tgafilter
from tgafilter import _native

__all__ = ["register", "unregister", "TgaImageFile"]

_EXTENSIONS = [".tga", ".icb", ".vda", ".vst"]
_TYPES = (1, 2, 3, 9, 10, 11)
_DECODER = "tgafilter"
# The extension-area fields, under tgafilter.info's keys.
_METADATA_KEYS = ("author", "comments", "dateTime", "jobName", "jobTime", "software", "softwareVersion",
                  "keyColor", "pixelAspect", "gamma", "attributesType")
_ALPHA = {"auto": _native.ALPHA_AUTO, "keep": _native.ALPHA_KEEP, "ignore": _native.ALPHA_IGNORE}
_settings = {"alpha": "auto"}


def _accept(prefix: bytes) -> bool:
    # TGA has no signature: the fixed fields of the header's first 16 bytes
    # (what Pillow hands over) must at least be sane before the library is
    # asked, so that other formats' files are left to their plugins.
    return (len(prefix) >= 16 and prefix[1] in (0, 1) and prefix[2] in _TYPES
            and 0 not in struct.unpack_from("<HH", prefix, 12))


def _set_mode(image, mode):
    # Pillow 9 keeps the mode in an attribute, later ones behind a property.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class TgaImageFile(ImageFile.ImageFile):
    """A TGA file opened through the tgafilter module."""

    format = "TGA"
    format_description = "Targa (tgafilter module)"

    def _open(self):
        head = self.fp.read(18)
        if not _accept(head):
            raise SyntaxError("not a TGA file")
        path = self._path_of_source()
        alpha = _settings["alpha"]
        failure = None
        try:
            facts = _native.describe(path)
        except tgafilter.FormatError as error:
            if error.format is not None:
                raise SyntaxError(str(error)) from None
            # The header reads, the rest does not: Pillow's plugins fail in
            # load() for such files (or load what there is, with
            # LOAD_TRUNCATED_IMAGES), so this one does too.
            facts, failure = None, error
        if facts is not None:
            if facts["format"] != _native.FORMAT_TGA:
                raise SyntaxError("not a TGA file")
            self._size = (facts["width"], facts["height"])
            mode, read_mode = self._mode_of(facts)
            top_down, compressed, image_id = facts["topDown"], facts["compressed"], facts["imageId"]
        else:
            # Only the header's fixed fields are known.
            image_type, bits, descriptor = head[2], head[16], head[17]
            self._size = struct.unpack_from("<HH", head, 12)
            mode, read_mode = {1: ("P", "native"), 9: ("P", "native"), 3: ("L", "L"), 11: ("L", "L")}.get(
                image_type, ("RGBA", "RGBA") if bits == 32 else ("RGB", "RGB"))
            if mode == "L" and bits == 16:
                mode, read_mode = "LA", "LA"
            top_down, compressed, image_id = bool(descriptor & 0x20), image_type >= 9, b""
            if mode == "P":
                self.palette = ImagePalette.raw("RGB", bytes(range(256)) * 3)
        _set_mode(self, mode)
        self.info["orientation"] = 1 if top_down else -1
        if compressed:
            self.info["compression"] = "tga_rle"
        if image_id:
            self.info["id_section"] = image_id
        if facts is not None and facts["metadata"]["present"]:
            described = json.loads(_native.describe_json(path))
            for key in _METADATA_KEYS:
                if described.get(key) not in (None, ""):
                    self.info[key] = described[key]
        self.tile = [(_DECODER, (0, 0) + self._size, 0, (path, read_mode, alpha, failure))]

    def _mode_of(self, facts):
        kind, alpha, bits = facts["kind"], facts["hasAlpha"], facts["bitsPerPixel"]
        if kind == _native.KIND_COLOR_MAPPED:
            palette = np.ascontiguousarray(facts["palette"], dtype=np.uint8)
            if (palette[:, 3] != 255).any():
                self.palette = ImagePalette.raw("RGBA", palette.tobytes())
            else:
                self.palette = ImagePalette.raw("RGB", palette[:, :3].tobytes())
            return "P", "native"
        if kind == _native.KIND_GRAY:
            return "L", "L"
        if kind == _native.KIND_GRAY_ALPHA:
            return "LA", "LA"
        if bits == 32 or alpha:
            return "RGBA", "RGBA"
        return "RGB", "RGB"

    def _path_of_source(self) -> bytes:
        # The module reads files by name: a file object without one is
        # copied to a temporary file that lives as long as the image.
        name = self.filename if isinstance(self.filename, (str, bytes, os.PathLike)) else getattr(self.fp, "name", None)
        if isinstance(name, (str, bytes, os.PathLike)) and name and os.path.isfile(name):
            return os.fsencode(name)
        self.fp.seek(0)
        data = self.fp.read()
        handle, temporary = tempfile.mkstemp(suffix=".tga", prefix="tgafilter-")
        with os.fdopen(handle, "wb") as out:
            out.write(data)
        weakref.finalize(self, _remove_quietly, temporary)
        self.fp.seek(18)
        return os.fsencode(temporary)


def _remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass


# How each mode's rows lie in Pillow's memory, and the read that gives
# exactly that: 4 bytes a pixel for RGB (the fourth 255), RGBA and LA (L, L,
# L, A); 1 for L and P.
_IN_MEMORY = {
    "RGBA": (_native.LAYOUT_RGBA8, 4, None),
    "RGB": (_native.LAYOUT_RGBA8, 4, _native.ALPHA_IGNORE),
    "LA": (_native.LAYOUT_RGBA8, 4, None),
    "L": (_native.LAYOUT_GRAY8, 1, None),
    "P": (_native.LAYOUT_STORED, 1, None),
}
_RAW_LAYOUTS = {"native": _native.LAYOUT_STORED, "L": _native.LAYOUT_GRAY8, "LA": _native.LAYOUT_GRAYA8,
                "RGB": _native.LAYOUT_RGB8, "RGBA": _native.LAYOUT_RGBA8}


class _Decoder(ImageFile.PyDecoder):
    """Decodes the whole image through the module in one call, straight
    into Pillow's image memory where Pillow shows where it lies (its row
    table); elsewhere through Pillow's raw unpacker."""

    _pulls_fd = True

    def decode(self, buffer):
        path, read_mode, alpha, failure = self.args
        truncated = bool(ImageFile.LOAD_TRUNCATED_IMAGES)
        if failure is not None and not truncated:
            raise OSError(str(failure))
        pointers = dict(getattr(self.im, "unsafe_ptrs", None) or ())
        whole = (self.state.xoff, self.state.yoff, self.state.xsize, self.state.ysize) == (0, 0) + self.im.size
        try:
            if pointers.get("image") and whole and self.mode in _IN_MEMORY:
                layout, size, forced = _IN_MEMORY[self.mode]
                _native.read_into_rows(path, layout, _ALPHA[alpha] if forced is None else forced, pointers["image"],
                                       self.im.size[1], self.im.size[0] * size, truncated)
            else:
                pixels = _native.read(path, _RAW_LAYOUTS[read_mode], _ALPHA[alpha], 0, 0, True, truncated)
                self.set_as_raw(pixels.tobytes(), "P" if read_mode == "native" else read_mode)
        except ValueError as error:
            raise OSError(str(error)) from error
        return -1, 0


def _pillow_save(image, fp, filename):
    _saved["save"](image, fp, filename)


def _metadata_of(image):
    options = image.encoderinfo
    fields = {}
    for key in _METADATA_KEYS:
        value = options.get(key, image.info.get(key))
        if value is not None:
            fields[key] = value
    fields.pop("attributesType", None)  # the writer's to say, from the pixels
    return fields or None


def _save(image, fp, filename):
    options = image.encoderinfo
    compression = options.get("compression", image.info.get("compression"))
    orientation = options.get("orientation", image.info.get("orientation", -1))
    id_section = options.get("id_section", image.info.get("id_section", b""))
    bits = options.get("bits")
    palette = None
    if orientation != -1 or id_section or image.mode not in ("RGB", "RGBA", "P") or bits not in (None, 16, 24, 32):
        return _pillow_save(image, fp, filename)
    if image.mode == "P":
        entries = image.getpalette("RGBA") or []
        if len(entries) != 256 * 4 or bits is not None:
            return _pillow_save(image, fp, filename)
        palette = np.frombuffer(bytes(entries), np.uint8).reshape(256, 4)
    pixels = np.asarray(image)
    with tempfile.TemporaryDirectory(prefix="tgafilter-") as folder:
        temporary = os.path.join(folder, "image.tga")
        try:
            tgafilter.write(temporary, pixels, depth=bits, rle=compression == "tga_rle", palette=palette,
                            metadata=_metadata_of(image))
        except ValueError as error:
            raise OSError(str(error)) from error
        with open(temporary, "rb") as written:
            fp.write(written.read())


_saved: dict = {}


def register(alpha: str = "auto") -> None:
    """Makes Pillow open and save TGA files through the module.

    alpha
        How later opens take a file's fourth channel, as
        :func:`tgafilter.read`'s ``alpha``: ``"auto"`` as the file says,
        ``"keep"`` the stored values as straight alpha, ``"ignore"`` every
        pixel opaque. The modes stay as above; only the values change.

    Runs ``PIL.Image.init()`` first, so that Pillow's own TGA plugin, which
    registers itself when first imported, cannot take the format back later.
    """
    if alpha not in _ALPHA:
        raise ValueError(f"alpha must be one of {', '.join(map(repr, _ALPHA))}, not {alpha!r}")
    _settings["alpha"] = alpha
    Image.init()
    if not _saved:
        _saved["open"] = Image.OPEN.get("TGA")
        _saved["save"] = Image.SAVE.get("TGA")
        _saved["extensions"] = {ext: Image.EXTENSION[ext] for ext in _EXTENSIONS if ext in Image.EXTENSION}
        _saved["mime"] = Image.MIME.get("TGA")
    Image.register_open(TgaImageFile.format, TgaImageFile, _accept)
    Image.register_save(TgaImageFile.format, _save)
    Image.register_extensions(TgaImageFile.format, _EXTENSIONS)
    Image.register_mime(TgaImageFile.format, "image/x-tga")
    Image.register_decoder(_DECODER, _Decoder)


def unregister() -> None:
    """Puts back Pillow's own TGA plugin, as it was before register()."""
    if not _saved:
        return
    if _saved["open"] is not None:
        Image.OPEN["TGA"] = _saved["open"]
    else:
        Image.OPEN.pop("TGA", None)
    if _saved["save"] is not None:
        Image.SAVE["TGA"] = _saved["save"]
    else:
        Image.SAVE.pop("TGA", None)
    for ext in _EXTENSIONS:
        if ext in _saved["extensions"]:
            Image.EXTENSION[ext] = _saved["extensions"][ext]
        else:
            Image.EXTENSION.pop(ext, None)
    if _saved["mime"] is not None:
        Image.MIME["TGA"] = _saved["mime"]
    Image.DECODERS.pop(_DECODER, None)
    _saved.clear()
