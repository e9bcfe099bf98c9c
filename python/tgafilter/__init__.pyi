# SPDX-License-Identifier: MIT
from os import PathLike
from typing import Any, Iterator, Literal, Optional, Protocol, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import dask as dask, pillow as pillow

class _Readable(Protocol):
    def read(self, size: int = ..., /) -> bytes: ...

class _Writable(Protocol):
    def write(self, data: bytes, /) -> Any: ...

_Path = Union[str, bytes, PathLike]
_Source = Union[_Path, bytes, bytearray, memoryview, _Readable]
_Target = Union[_Path, _Writable]
_Mode = Literal["RGBA", "RGB", "L", "LA", "native"]
_Alpha = Literal["auto", "keep", "ignore"]
_Format = Literal["tga", "png", "pam", "ppm", "pgm", "pnm"]

__version__: str

class FormatError(ValueError):
    filename: Optional[str]
    format: Optional[str]

def library_version() -> str: ...
def module_path() -> str: ...
def as_uint8(array: npt.ArrayLike) -> npt.NDArray[np.uint8]: ...
def info(path: _Source) -> dict[str, Any]: ...
def read(path: _Source, mode: _Mode = ..., rows: Optional[Tuple[int, int]] = ..., alpha: _Alpha = ...) -> npt.NDArray[np.uint8]: ...
def iter_rows(path: _Source, mode: _Mode = ..., rows: Optional[Tuple[int, int]] = ..., alpha: _Alpha = ...) -> Iterator[npt.NDArray[np.uint8]]: ...
def write(path: _Target, array: npt.ArrayLike, depth: Optional[Literal[8, 16, 24, 32]] = ..., rle: bool = ...,
          metadata: Optional[dict[str, Any]] = ..., *, palette: Optional[npt.ArrayLike] = ...,
          format: Optional[_Format] = ..., no_extension: bool = ..., no_clobber: bool = ..., sync: bool = ...) -> None: ...
def convert(src: _Source, dst: _Target, *, format: Optional[_Format] = ..., depth: Optional[Literal[8, 16, 24, 32]] = ...,
            rle: Optional[bool] = ..., alpha: _Alpha = ..., rows: Optional[Tuple[int, int]] = ...,
            metadata: Optional[dict[str, Any]] = ..., no_extension: bool = ..., no_clobber: bool = ..., sync: bool = ...) -> None: ...
