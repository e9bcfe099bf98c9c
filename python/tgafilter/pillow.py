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

import os
import struct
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
# alpha: register()'s rule; image_memory: decode into Pillow's memory where
# it shows its row table (False: through its unpacker, as Pillow 10 and
# later, which show none, always do; for the tests).
_settings = {"alpha": "auto", "image_memory": True}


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
        start = self.fp.tell()
        head = self.fp.read(18)
        if not _accept(head):
            raise SyntaxError("not a TGA file")
        self.fp.seek(start)
        name = self.filename if isinstance(self.filename, (str, bytes, os.PathLike)) else None
        if name and start == 0 and os.path.isfile(name):
            reader = _native.Reader(_native.SOURCE_PATH, os.fsencode(name))
        else:
            # A file object: read through it, from where the image starts.
            reader = _native.Reader(_native.SOURCE_FILE, self.fp, os.fsdecode(name) if name else None)
        weakref.finalize(self, reader.close)
        alpha = _settings["alpha"]
        try:
            facts = reader.describe()
        except tgafilter.FormatError as error:
            raise SyntaxError(str(error)) from None
        if facts["format"] != _native.FORMAT_TGA:
            raise SyntaxError("not a TGA file")
        # Pillow makes the image's memory before the decoder runs: a header
        # that declares more than the file can hold is refused here, first,
        # unless the caller asked for cut files to load (the rows there, the
        # rest black), where Pillow's own limit on pixels is the guard.
        if not ImageFile.LOAD_TRUNCATED_IMAGES:
            try:
                reader.check_size()
            except tgafilter.FormatError as error:
                raise OSError(str(error)) from None
        self._size = (facts["width"], facts["height"])
        _set_mode(self, self._mode_of(facts, reader))
        self.info["orientation"] = 1 if facts["topDown"] else -1
        if facts["compressed"]:
            self.info["compression"] = "tga_rle"
        if facts["imageId"]:
            self.info["id_section"] = facts["imageId"]
        if facts["hasMetadata"]:
            self.info.update(_info_of(reader.metadata()))
        self.tile = [(_DECODER, (0, 0) + self._size, 0, (reader, alpha, facts))]

    def _mode_of(self, facts, reader):
        kind, bits = facts["kind"], facts["bitsPerPixel"]
        if kind == _native.KIND_COLOR_MAPPED:
            palette = np.ascontiguousarray(facts["palette"], dtype=np.uint8)
            if (palette[:, 3] != 255).any():
                self.palette = ImagePalette.raw("RGBA", palette.tobytes())
            else:
                self.palette = ImagePalette.raw("RGB", palette[:, :3].tobytes())
            return "P"
        if kind == _native.KIND_GRAY:
            return "L"
        if kind == _native.KIND_GRAY_ALPHA:
            return "LA"
        if bits == 32:
            return "RGBA"
        alpha = facts["hasAlpha"]
        if bits == 16 and alpha and facts["alphaPending"] and _settings["alpha"] == "auto":
            try:
                alpha = reader.decide_alpha() != 0
            except tgafilter.FormatError:
                pass  # load() says why
        return "RGBA" if alpha and _settings["alpha"] != "ignore" or (bits == 16 and _settings["alpha"] == "keep"
                                                                       and facts["alphaBits"]) else "RGB"


def _info_of(fields):
    """The extension-area fields under tgafilter.info's keys, as its JSON gives them."""
    info = {}
    for key in ("author", "comments", "jobName", "software"):
        if fields[key]:
            info[key] = fields[key]
    if fields["year"]:
        info["dateTime"] = "%04d-%02d-%02dT%02d:%02d:%02d" % tuple(
            fields[k] for k in ("year", "month", "day", "hour", "minute", "second"))
    if fields["jobHours"] or fields["jobMinutes"] or fields["jobSeconds"]:
        info["jobTime"] = "%d:%02d:%02d" % (fields["jobHours"], fields["jobMinutes"], fields["jobSeconds"])
    if fields["softwareVersion"] or fields["softwareLetter"].strip():
        version = fields["softwareVersion"]
        info["softwareVersion"] = f"{version // 100}.{version % 100:02d}{fields['softwareLetter'].strip()}"
    if fields["keyColor"]:
        info["keyColor"] = f"0x{fields['keyColor']:08X}"
    for key in ("pixelAspect", "gamma"):
        numerator, denominator = fields[key]
        if denominator:
            info[key] = numerator / denominator
    if fields["attributesType"] >= 0:
        info["attributesType"] = fields["attributesType"]
    return info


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
# Where Pillow shows no row table (Pillow 10 and later), where the stored bytes are what Pillow's unpacker takes for the mode, the
# library hands them over as stored (no conversion on our side, Pillow's own
# unpacker into its memory); otherwise it shapes them into the mode's raw
# layout. (layout, raw mode) by mode.
_SHAPED = {"RGBA": (_native.LAYOUT_RGBA8, "RGBA"), "RGB": (_native.LAYOUT_RGB8, "RGB"),
           "LA": (_native.LAYOUT_GRAYA8, "LA"), "L": (_native.LAYOUT_GRAY8, "L"), "P": (_native.LAYOUT_STORED, "P")}


def _stored_raw_mode(mode, facts, reader, alpha):
    """Pillow's raw mode of the stored bytes, where they need no rule of ours; else None."""
    kind, bits = facts["kind"], facts["bitsPerPixel"]
    if kind == _native.KIND_COLOR_MAPPED or (kind == _native.KIND_GRAY and bits == 8):
        return mode
    if kind == _native.KIND_TRUE_COLOR and bits == 24:
        return "BGR"
    # The fourth channel as stored, only where the rule takes it as it is.
    if alpha == "ignore":
        return None
    straight = alpha == "keep" or reader.decide_alpha() == _native.ALPHA_STRAIGHT_KIND
    if not straight:
        return None
    if kind == _native.KIND_TRUE_COLOR and bits == 32:
        return "BGRA"
    if kind == _native.KIND_GRAY_ALPHA:
        return "LA"
    return None


class _Decoder(ImageFile.PyDecoder):
    """Decodes the whole image through the library's reader into a buffer
    handed to Pillow's unpacker, which puts it in Pillow's image memory:
    the stored bytes where Pillow's raw modes take them as they are (BGR,
    BGRA, L, LA, P), else rows the library shaped into the mode's layout."""

    _pulls_fd = True

    def decode(self, buffer):
        reader, alpha, facts = self.args
        truncated = bool(ImageFile.LOAD_TRUNCATED_IMAGES)
        pointers = dict(getattr(self.im, "unsafe_ptrs", None) or ())
        whole = (self.state.xoff, self.state.yoff, self.state.xsize, self.state.ysize) == (0, 0) + self.im.size
        try:
            if _settings["image_memory"] and pointers.get("image") and whole:
                # Pillow shows where its rows lie: the library shapes them there.
                layout, size, forced = _IN_MEMORY[self.mode]
                reader.read_into_rows(layout, _ALPHA[alpha] if forced is None else forced, pointers["image"],
                                      self.im.size[1], self.im.size[0] * size, truncated)
                return -1, 0
            raw = _stored_raw_mode(self.mode, facts, reader, alpha)
            if raw is not None:
                data = reader.read_bytes(_native.LAYOUT_STORED, _ALPHA[alpha], truncated)
            else:
                layout, raw = _SHAPED[self.mode]
                forced = _native.ALPHA_IGNORE if self.mode in ("RGB", "L") else _ALPHA[alpha]
                data = reader.read_bytes(layout, forced, truncated)
            self.set_as_raw(data, raw)
        except ValueError as error:
            raise OSError(str(error)) from error
        finally:
            reader.close()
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
    try:
        # Straight into fp, once the save is complete: nothing on a failure.
        tgafilter.write(fp, np.asarray(image), depth=bits, rle=compression == "tga_rle", palette=palette,
                        metadata=_metadata_of(image), format="tga")
    except ValueError as error:
        raise OSError(str(error)) from error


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
