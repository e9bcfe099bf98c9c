# SPDX-License-Identifier: MIT
import logging
from os import PathLike
from typing import Any, Iterable, Literal, NamedTuple, Optional, Union

_Path = Union[str, bytes, PathLike]

log: logging.Logger

class ConvertResult(NamedTuple):
    source: str
    output: Optional[str]
    error: Optional[str]
    skipped: bool = ...

def convert_one(source: str, output: str, temporary_root: str, options: dict[str, Any],
                no_clobber: bool = ...) -> ConvertResult: ...
def convert_many(paths_or_folder: Union[_Path, Iterable[_Path]], out_dir: _Path,
                 to: Literal["png", "tga", "pam", "ppm", "pgm", "pnm"] = ..., client: Any = ..., *,
                 keep_tree: bool = ..., progress: bool = ..., no_clobber: bool = ...,
                 **options: Any) -> list[ConvertResult]: ...
