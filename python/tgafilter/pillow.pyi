# SPDX-License-Identifier: MIT
from typing import Literal

from PIL import ImageFile

class TgaImageFile(ImageFile.ImageFile):
    format: str
    format_description: str

def register(alpha: Literal["auto", "keep", "ignore"] = ...) -> None: ...
def unregister() -> None: ...
