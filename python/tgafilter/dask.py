# SPDX-License-Identifier: MIT
"""Converting many files on a Dask cluster.

Files are independent, so a folder that outgrows one machine is converted
by mapping :func:`tgafilter.convert` over its files on a
``distributed.Client``::

    from distributed import Client
    import tgafilter.dask

    client = Client("tcp://scheduler:8786")
    results = tgafilter.dask.convert_many("/shared/textures", "/shared/out", to="png", client=client,
                                          progress=True)
    failed = [r for r in results if r.error]

Every worker needs the package installed and sees the input and output
folders under the same names. Failures are logged on the ``tgafilter``
logger (``logging.getLogger("tgafilter")``) as well as returned.
"""

from __future__ import annotations

import inspect
import logging
import os
import shutil
import uuid
from typing import Iterable, NamedTuple, Optional

import tgafilter

__all__ = ["ConvertResult", "convert_many", "convert_one"]

_TEMPORARY_PREFIX = ".tgafilter-part-"
# What convert_many writes, by `to`.
_OUTPUTS = ("png", "tga", "pam", "ppm", "pgm", "pnm")
# What a folder given as input is walked for: every format the library reads.
_INPUT_EXTENSIONS = (".tga", ".targa", ".icb", ".vda", ".vst", ".png", ".pam", ".ppm", ".pgm", ".pbm", ".pnm")

log = logging.getLogger("tgafilter")


class ConvertResult(NamedTuple):
    """What became of one input: ``output`` on success (and on a skip),
    else ``error`` says why; ``skipped`` when ``no_clobber`` left an existing
    output as it was."""

    source: str
    output: Optional[str]
    error: Optional[str]
    skipped: bool = False


def _commit(partial: str, output: str, no_clobber: bool) -> bool:
    """Moves the finished file to `output`; with no_clobber only where no
    file is, atomically (a hard link fails on an existing name). False: an
    output was there and is kept."""
    if not no_clobber:
        os.replace(partial, output)
        return True
    try:
        os.link(partial, output)
    except FileExistsError:
        return False
    except OSError:
        # No hard links here (some network and FAT file systems): the
        # check and the rename are then two steps.
        if os.path.lexists(output):
            return False
        os.replace(partial, output)
        return True
    os.unlink(partial)
    return True


def convert_one(source: str, output: str, temporary_root: str, options: dict, no_clobber: bool = False) -> ConvertResult:
    """Converts one file into a folder of its own under ``temporary_root``,
    then renames the result to ``output``: a worker killed half-way leaves
    that folder behind and never a partial output. With ``no_clobber`` an
    existing output is kept and the result says ``skipped``. Runs on a
    worker."""
    if no_clobber and os.path.lexists(output):
        return ConvertResult(source, output, None, True)
    folder = os.path.join(temporary_root, uuid.uuid4().hex)
    try:
        os.makedirs(folder)
        partial = os.path.join(folder, os.path.basename(output))
        tgafilter.convert(source, partial, **options)
        if not _commit(partial, output, no_clobber):
            return ConvertResult(source, output, None, True)
        return ConvertResult(source, output, None)
    except Exception as error:  # each file's failure is its own result
        return ConvertResult(source, None, str(error) or type(error).__name__)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def _check_options(options: dict) -> None:
    """Raises what convert would raise for every file, before any task: an
    unknown keyword (TypeError) or a value it refuses (ValueError)."""
    allowed = inspect.signature(tgafilter.convert).parameters
    for key in options:
        if key in ("src", "dst", "format", "no_clobber") or key not in allowed:
            raise TypeError(f"convert_many() got an unexpected keyword argument {key!r}")
    from tgafilter import _band, _check_mode, _depth_code, _metadata_fields

    _depth_code(options.get("depth"))
    _check_mode("RGBA", options.get("alpha", "auto"))
    _band(options.get("rows"))
    _metadata_fields(options.get("metadata"))


def _sources(paths_or_folder, out_dir: str):
    """The input files, and the folder their tree is kept under (None: none in common)."""
    if isinstance(paths_or_folder, (str, bytes, os.PathLike)) and os.path.isdir(paths_or_folder):
        root = os.path.abspath(os.fsdecode(paths_or_folder))
        found = []
        for folder, subfolders, names in os.walk(root):
            # Earlier outputs inside the input folder are not inputs.
            subfolders[:] = sorted(s for s in subfolders if os.path.join(folder, s) != out_dir
                                   and not s.startswith(_TEMPORARY_PREFIX))
            found += [os.path.join(folder, n) for n in sorted(names) if n.lower().endswith(_INPUT_EXTENSIONS)]
        return found, root
    if isinstance(paths_or_folder, (str, bytes, os.PathLike)):
        paths_or_folder = [paths_or_folder]
    sources = [os.path.abspath(os.fsdecode(os.fspath(p))) for p in paths_or_folder]
    if not sources:
        return sources, None
    try:
        root = os.path.commonpath([os.path.dirname(s) for s in sources])
    except ValueError:  # different drives
        root = None
    return sources, root


def convert_many(paths_or_folder, out_dir, to: str = "png", client=None, *, keep_tree: bool = True,
                 progress: bool = False, no_clobber: bool = False, **options) -> list:
    """Converts every file into ``out_dir`` as ``NAME.<to>`` on a Dask
    cluster, one task a file.

    paths_or_folder
        An iterable of paths, or a folder, which is walked for every format
        the package reads (``.tga`` and the other TGA names, ``.png``,
        ``.pam``, ``.ppm``, ``.pgm``, ``.pbm``, ``.pnm``).
    to
        The output format: ``"png"``, ``"tga"``, ``"pam"``, ``"ppm"``,
        ``"pgm"`` or ``"pnm"``.
    keep_tree
        True: each output keeps its input's folder relative to the folder
        given (or to the inputs' common folder), so ``a/x.tga`` and
        ``b/x.tga`` become ``out_dir/a/x.png`` and ``out_dir/b/x.png``.
        False: every output goes straight into ``out_dir``.
    progress
        Shows ``distributed``'s own progress bar (in a terminal or a
        notebook) while the tasks run.
    no_clobber
        An existing output is kept as it is and its result says
        ``skipped`` (checked per file, when its task runs, and again at the
        commit, which never replaces a file).
    client
        A ``distributed.Client``; None takes the current one
        (``distributed.get_client()``).
    options
        What :func:`tgafilter.convert` takes (``depth``, ``rle``,
        ``alpha``, ``rows``, ``metadata``, ``no_extension``, ``sync``),
        checked once before any task is submitted: an unknown keyword raises
        ``TypeError``, a bad value ``ValueError``.

    Returns a :class:`ConvertResult` per input, in the order given (a
    folder: in sorted order): the output path, or the error message of a
    file that could not be converted. An input that its output would
    replace (an input inside ``out_dir`` converted to its own format) is
    refused as its own result. Two inputs that would give the same output
    raise ``ValueError`` before anything runs. Nothing is lost when a worker
    dies: Dask runs its tasks again elsewhere, each output is committed by
    rename, and the temporary folders a killed worker leaves are removed at
    the end.
    """
    if to not in _OUTPUTS:
        raise ValueError(f"to must be one of {', '.join(map(repr, _OUTPUTS))}, not {to!r}")
    _check_options(options)
    out_dir = os.path.abspath(os.fsdecode(os.fspath(out_dir)))
    sources, root = _sources(paths_or_folder, out_dir)
    outputs = []
    for source in sources:
        stem = os.path.splitext(os.path.basename(source))[0]
        relative = os.path.relpath(os.path.dirname(source), root) if keep_tree and root is not None else "."
        outputs.append(os.path.normpath(os.path.join(out_dir, relative, f"{stem}.{to}")))
    seen = {}
    for source, output in zip(sources, outputs):
        if output in seen:
            raise ValueError(f"{seen[output]} and {source} would both be written to {output}")
        seen[output] = source
    if client is None:
        from distributed import get_client

        client = get_client()
    results: list = [None] * len(sources)
    tasks = []
    for i, (source, output) in enumerate(zip(sources, outputs)):
        if os.path.normcase(source) == os.path.normcase(output) or (
                os.path.exists(output) and os.path.exists(source) and os.path.samefile(source, output)):
            results[i] = ConvertResult(source, None, f"{output}: the output would replace the input")
        else:
            tasks.append(i)
    for folder in sorted({os.path.dirname(outputs[i]) for i in tasks} | {out_dir}):
        os.makedirs(folder, exist_ok=True)
    temporary_root = os.path.join(out_dir, _TEMPORARY_PREFIX + uuid.uuid4().hex)
    os.makedirs(temporary_root)
    try:
        futures = client.map(convert_one, [sources[i] for i in tasks], [outputs[i] for i in tasks],
                             temporary_root=temporary_root, options=dict(options, format=to),
                             no_clobber=bool(no_clobber), pure=False)
        if progress and futures:
            from distributed import progress as show_progress

            show_progress(futures)
        for i, future in zip(tasks, futures):
            try:
                results[i] = future.result()
            except Exception as error:  # a task Dask gave up on (its workers kept dying)
                results[i] = ConvertResult(sources[i], None, f"{type(error).__name__}: {error}")
    finally:
        shutil.rmtree(temporary_root, ignore_errors=True)
    for result in results:
        if result.error:
            log.warning("%s: not converted: %s", result.source, result.error)
        elif result.skipped:
            log.info("%s: skipped, %s exists", result.source, result.output)
    return results
