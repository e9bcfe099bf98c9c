# SPDX-License-Identifier: MIT
"""Builds the tgafilter package: runs the project's CMake on the folder above
this one, then puts the extension, libtgahost, liboravik and the module in
the package, where the extension finds the libraries through $ORIGIN and the
package loads the module beside it. Offline, in a virtual environment:

    python3 -m venv --system-site-packages ENV
    ENV/bin/pip install --no-build-isolation --no-index ./python

TGAFILTER_SOURCE_DIR names another source tree; TGAFILTER_CMAKE_ARGS adds
arguments to the configure; TGAFILTER_BUILD_JOBS the build's parallel jobs.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
SOURCE = Path(os.environ.get("TGAFILTER_SOURCE_DIR", HERE.parent)).resolve()
# What the package carries beside the extension, by the names the loader looks for.
LIBRARIES = ["libtgahost.so.0", "liboravik.so.0", "tgafilter.so"]


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(tgafilter\s+VERSION\s+([0-9.]+)", text)
    if not match:
        raise RuntimeError(f"no project version in {SOURCE / 'CMakeLists.txt'}")
    return match.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build), *generator,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DTGA_PYTHON=ON", "-DTGA_TESTS=OFF", "-DTGA_BENCH=OFF", "-DTGA_FUZZ=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
            # Every library finds the others beside itself, as they lie in the package.
            "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON",
            *shlex.split(os.environ.get("TGAFILTER_CMAKE_ARGS", "")),
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("TGAFILTER_BUILD_JOBS", str(os.cpu_count() or 2))
        subprocess.run(["cmake", "--build", str(build), "--target", "tgafilter_python", "-j", jobs], check=True)

        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        target.parent.mkdir(parents=True, exist_ok=True)
        built = sorted((build / "python" / "tgafilter").glob("_native*.so"))
        if not built:
            raise RuntimeError(f"the build made no extension in {build / 'python' / 'tgafilter'}")
        shutil.copyfile(built[0], target)
        for name in LIBRARIES:
            shutil.copyfile(build / "bin" / name, target.parent / name)  # follows the .so.0 links


setup(
    version=project_version(),
    ext_modules=[Extension("tgafilter._native", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
