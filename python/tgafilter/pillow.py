# SPDX-License-Identifier: MIT
"""Pillow reading and writing TGA through the tgafilter module.

``register()`` makes ``PIL.Image.open`` and ``Image.save(..., format="TGA")``
(and saves to ``.tga`` names) go through the module; ``unregister()`` puts
Pillow's own TGA plugin back.

Opening follows Pillow's conventions: ``open`` reads the header, ``load``
decodes, and a damaged or cut-short file raises ``OSError`` from ``load``. An
opened image's plugin is :class:`TgaImageFile` of this module, and its
``info`` has the keys Pillow's own plugin sets: ``orientation`` (-1 bottom
origin, 1 top origin), ``compression`` (``"tga_rle"``) for RLE files and
``id_section`` where the file has an image ID.

Modes are Pillow's (``P`` with the palette for color-mapped files, ``L``,
``LA``, ``RGB``, ``RGBA``), except where the module's alpha rules decide:

- a 16-bit true-color file whose header declares an alpha bit opens as
  ``RGBA`` (Pillow: ``RGB``), as far as libtgahost takes that bit as alpha;
- a file whose extension area gives attributes type 1 or 2 (alpha to be
  ignored), or whose alpha is zero in every pixel, opens as opaque: ``RGB``,
  ``L``, or ``P`` with an RGB palette (Pillow: ``RGBA``, ``LA``);
- a color map of 32-bit entries gives ``P`` with an RGBA palette (Pillow
  refuses such files), and so do files whose runs cross rows (Pillow refuses
  those too).

Saving goes through the module wherever it writes what is asked: ``RGB``
and ``RGBA`` images (24 and 32 bits; ``bits=16`` packs 5-5-5, with one alpha
bit for ``RGBA``), and ``P`` images with a palette of 256 entries, raw or
with ``compression="tga_rle"``, bottom-left origin. Where the options or the
image ask for what the module does not write (``orientation=1``, an
``id_section``, the modes ``1``, ``L`` and ``LA``, a palette of fewer than 256
colors, which must come back as such), the save is handed to Pillow's own
TGA writer.
"""

from __future__ import annotations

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
_BITS = (8, 15, 16, 24, 32)
_DECODER = "tgafilter"


def _accept(prefix: bytes) -> bool:
    # TGA has no signature: the fixed fields of the header's first 16 bytes
    # (what Pillow hands over) must at least be sane; _open checks the rest.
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
        if len(head) < 18 or not _accept(head) or head[16] not in _BITS:
            raise SyntaxError("not a TGA file")
        path = self._path_of_source()
        width, height = struct.unpack_from("<HH", head, 12)
        image_type, bits, descriptor = head[2], head[16], head[17]
        self._size = (width, height)
        try:
            facts = _native.describe(path)
        except ValueError as error:
            # The header reads, the rest does not: Pillow's plugins fail in
            # load() for such files, so this one does too.
            self._tga_failure = OSError(str(error))
            facts = None
        if facts is not None:
            mode, read_mode = self._mode_of(facts)
            top_down, compressed, image_id = facts["topDown"], facts["compressed"], facts["imageId"]
        else:
            mode, read_mode = {1: ("P", "native"), 9: ("P", "native"), 3: ("L", "L"), 11: ("L", "L")}.get(
                image_type, ("RGBA" if bits == 32 else "RGB", "RGBA" if bits == 32 else "RGB"))
            top_down, compressed, image_id = bool(descriptor & 0x20), image_type >= 9, b""
            if mode == "P":
                self.palette = ImagePalette.raw("RGB", bytes(range(256)) * 3)
        _set_mode(self, mode)
        self.info["orientation"] = 1 if top_down else -1
        if compressed:
            self.info["compression"] = "tga_rle"
        if image_id:
            self.info["id_section"] = image_id
        self.tile = [(_DECODER, (0, 0) + self._size, 0, (path, read_mode, getattr(self, "_tga_failure", None)))]

    def _mode_of(self, facts):
        kind, alpha = facts["kind"], facts["hasAlpha"]
        if kind == _native.KIND_COLOR_MAPPED:
            palette = np.array(facts["palette"], dtype=np.uint8)
            entries = np.zeros((256, 4), np.uint8)
            entries[:, 3] = 255
            entries[:len(palette)] = palette[:256]
            if alpha and (entries[:, 3] != 255).any():
                self.palette = ImagePalette.raw("RGBA", entries.tobytes())
            else:
                self.palette = ImagePalette.raw("RGB", entries[:, :3].tobytes())
            return "P", "native"
        if kind == _native.KIND_GRAY:
            return "L", "L"
        if kind == _native.KIND_GRAY_ALPHA:
            return ("LA", "LA") if alpha else ("L", "L")
        return ("RGBA", "RGBA") if alpha else ("RGB", "RGB")

    def _path_of_source(self) -> str:
        # The module reads files by name: a file object without one is
        # copied to a temporary file that lives as long as the image.
        name = self.filename if isinstance(self.filename, (str, bytes, os.PathLike)) else getattr(self.fp, "name", None)
        if isinstance(name, (str, bytes, os.PathLike)) and name and os.path.isfile(name):
            return os.fsdecode(name)
        self.fp.seek(0)
        data = self.fp.read()
        handle, temporary = tempfile.mkstemp(suffix=".tga", prefix="tgafilter-")
        with os.fdopen(handle, "wb") as out:
            out.write(data)
        weakref.finalize(self, _remove_quietly, temporary)
        self.fp.seek(18)
        return temporary


def _remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass


class _Decoder(ImageFile.PyDecoder):
    """Decodes the whole image through the module in one call."""

    _pulls_fd = True

    def decode(self, buffer):
        path, read_mode, failure = self.args
        if failure is not None:
            raise failure
        try:
            pixels = tgafilter.read(path, mode=read_mode)
        except ValueError as error:
            raise OSError(str(error)) from error
        self.set_as_raw(pixels.tobytes(), "P" if read_mode == "native" else read_mode)
        return -1, 0


def _pillow_save(image, fp, filename):
    _saved["save"](image, fp, filename)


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
            tgafilter.write(temporary, pixels, depth=bits, rle=compression == "tga_rle", palette=palette)
        except ValueError as error:
            raise OSError(str(error)) from error
        with open(temporary, "rb") as written:
            fp.write(written.read())


_saved: dict = {}


def register() -> None:
    """Makes Pillow open and save TGA files through the module.

    Runs ``PIL.Image.init()`` first, so that Pillow's own TGA plugin, which
    registers itself when first imported, cannot take the format back later.
    """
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
