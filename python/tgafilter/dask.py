# SPDX-License-Identifier: MIT
"""Converting many files on a Dask cluster.

Files are independent, so a folder that outgrows one machine is converted
by mapping :func:`tgafilter.convert` over its files on a
``distributed.Client``::

    from distributed import Client
    import tgafilter.dask

    client = Client("tcp://scheduler:8786")
    results = tgafilter.dask.convert_many(paths, "/shared/out", to="png", client=client)
    failed = [r for r in results if r.error]

Every worker needs the package installed and sees the input and output
folders under the same names.
"""

from __future__ import annotations

import os
import shutil
import uuid
from typing import Iterable, NamedTuple, Optional

import tgafilter

__all__ = ["ConvertResult", "convert_many", "convert_one"]

_TEMPORARY_PREFIX = ".tgafilter-part-"


class ConvertResult(NamedTuple):
    """What became of one input: ``output`` on success, else ``error`` says why."""

    source: str
    output: Optional[str]
    error: Optional[str]


def convert_one(source: str, output: str, temporary_root: str, options: dict) -> ConvertResult:
    """Converts one file into a folder of its own under ``temporary_root``,
    then renames the result to ``output``: a worker killed half-way leaves
    that folder behind and never a partial output. Runs on a worker."""
    folder = os.path.join(temporary_root, uuid.uuid4().hex)
    try:
        os.makedirs(folder)
        partial = os.path.join(folder, os.path.basename(output))
        tgafilter.convert(source, partial, **options)
        os.replace(partial, output)
        return ConvertResult(source, output, None)
    except Exception as error:  # each file's failure is its own result
        return ConvertResult(source, None, str(error) or type(error).__name__)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def _output_name(source: str, out_dir: str, to: str) -> str:
    stem = os.path.splitext(os.path.basename(source))[0]
    return os.path.join(out_dir, f"{stem}.{to}")


def convert_many(paths: Iterable, out_dir, to: str = "png", client=None, **options) -> list:
    """Converts every file of ``paths`` into ``out_dir`` as ``NAME.<to>``
    (``"png"`` or ``"tga"``) on a Dask cluster, one task a file.

    client
        A ``distributed.Client``; None takes the current one
        (``distributed.get_client()``).
    options
        What :func:`tgafilter.convert` takes (``depth``, ``rle``, ``alpha``...).

    Returns a :class:`ConvertResult` per input, in the order given: the
    output path, or the error message of a file that could not be
    converted. Nothing is lost when a worker dies: Dask runs its tasks again
    elsewhere, each output is committed by rename, and the temporary folders
    a killed worker leaves are removed at the end. Two inputs that would
    give the same output name raise ``ValueError`` before anything runs.
    """
    if to not in ("png", "tga"):
        raise ValueError(f"to must be 'png' or 'tga', not {to!r}")
    if client is None:
        from distributed import get_client

        client = get_client()
    sources = [os.path.abspath(os.fspath(p)) for p in paths]
    out_dir = os.path.abspath(os.fspath(out_dir))
    outputs = [_output_name(s, out_dir, to) for s in sources]
    seen = {}
    for source, output in zip(sources, outputs):
        if output in seen:
            raise ValueError(f"{seen[output]} and {source} would both be written to {output}")
        seen[output] = source
    os.makedirs(out_dir, exist_ok=True)
    temporary_root = os.path.join(out_dir, _TEMPORARY_PREFIX + uuid.uuid4().hex)
    os.makedirs(temporary_root)
    try:
        futures = client.map(convert_one, sources, outputs, temporary_root=temporary_root,
                             options=dict(options, format=to), pure=False)
        results = []
        for source, future in zip(sources, futures):
            try:
                results.append(future.result())
            except Exception as error:  # a task Dask gave up on (its workers kept dying)
                results.append(ConvertResult(source, None, f"{type(error).__name__}: {error}"))
        return results
    finally:
        shutil.rmtree(temporary_root, ignore_errors=True)
