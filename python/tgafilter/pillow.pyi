# SPDX-License-Identifier: MIT
from PIL import ImageFile

class TgaImageFile(ImageFile.ImageFile):
    format: str
    format_description: str

def register() -> None: ...
def unregister() -> None: ...
