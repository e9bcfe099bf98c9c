# SPDX-License-Identifier: MIT
from typing import Any, Optional

import numpy as np
import numpy.typing as npt

LAYOUT_RGBA8: int
LAYOUT_RGB8: int
LAYOUT_GRAY8: int
LAYOUT_GRAYA8: int
LAYOUT_STORED: int
LAYOUT_INDEX8: int
ALPHA_AUTO: int
ALPHA_KEEP: int
ALPHA_IGNORE: int
FORMAT_BY_NAME: int
FORMAT_TGA: int
FORMAT_PNG: int
FORMAT_PAM: int
FORMAT_PPM: int
FORMAT_PGM: int
KIND_TRUE_COLOR: int
KIND_GRAY: int
KIND_GRAY_ALPHA: int
KIND_COLOR_MAPPED: int

def version() -> str: ...
def kernel_counters() -> tuple[int, int, int]: ...
def use_module(path: str) -> None: ...
def module_path() -> str: ...
def describe_json(path: str) -> str: ...
def describe(path: str) -> dict[str, Any]: ...
def read_band(path: str, layout: int, alpha: int, first: int, count: int, row_bytes: int) -> npt.NDArray[np.uint8]: ...

class RowStream:
    def __init__(self, path: str, layout: int, alpha: int, first: int, count: int, row_bytes: int, depth: int = ...) -> None: ...
    def next(self) -> Optional[npt.NDArray[np.uint8]]: ...
    def stop(self) -> None: ...

def save(path: str, pixels: npt.NDArray[np.uint8], layout: int, format: int, depth: int, rle: int, no_extension: bool,
         no_clobber: bool, sync: bool, metadata: Optional[dict[str, Any]], palette: Optional[npt.NDArray[np.uint8]]) -> None: ...
def convert(input: str, output: str, format: int, depth: int, rle: int, no_extension: bool, no_clobber: bool, sync: bool,
            alpha: int, first: int, count: int, metadata: Optional[dict[str, Any]]) -> None: ...
