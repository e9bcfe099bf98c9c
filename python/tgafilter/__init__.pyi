# SPDX-License-Identifier: MIT
from os import PathLike
from typing import Any, Iterator, Literal, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import dask as dask, pillow as pillow

_Path = Union[str, bytes, PathLike]
_Mode = Literal["RGBA", "RGB", "L", "LA", "native"]
_Alpha = Literal["auto", "keep", "ignore"]

__version__: str

def library_version() -> str: ...
def module_path() -> str: ...
def info(path: _Path) -> dict[str, Any]: ...
def read(path: _Path, mode: _Mode = ..., rows: Optional[Tuple[int, int]] = ..., alpha: _Alpha = ...) -> npt.NDArray[np.uint8]: ...
def iter_rows(path: _Path, mode: _Mode = ..., rows: Optional[Tuple[int, int]] = ..., alpha: _Alpha = ...) -> Iterator[npt.NDArray[np.uint8]]: ...
def write(path: _Path, array: npt.ArrayLike, depth: Optional[Literal[8, 16, 24, 32]] = ..., rle: bool = ...,
          metadata: Optional[dict[str, Any]] = ..., *, palette: Optional[npt.ArrayLike] = ..., no_extension: bool = ...,
          no_clobber: bool = ..., sync: bool = ...) -> None: ...
def convert(src: _Path, dst: _Path, *, format: Optional[Literal["tga", "png"]] = ..., depth: Optional[Literal[8, 16, 24, 32]] = ...,
            rle: Optional[bool] = ..., alpha: _Alpha = ..., rows: Optional[Tuple[int, int]] = ...,
            metadata: Optional[dict[str, Any]] = ..., no_extension: bool = ..., no_clobber: bool = ..., sync: bool = ...) -> None: ...
