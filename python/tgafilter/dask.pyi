# SPDX-License-Identifier: MIT
from os import PathLike
from typing import Any, Iterable, NamedTuple, Optional, Union

class ConvertResult(NamedTuple):
    source: str
    output: Optional[str]
    error: Optional[str]

def convert_one(source: str, output: str, temporary_root: str, options: dict[str, Any]) -> ConvertResult: ...
def convert_many(paths: Iterable[Union[str, PathLike]], out_dir: Union[str, PathLike], to: str = ..., client: Any = ...,
                 **options: Any) -> list[ConvertResult]: ...
