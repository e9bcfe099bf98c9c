# SPDX-License-Identifier: MIT
"""Builds the tgafilter package: runs the project's CMake on the project's
sources, then puts the extension, libtgahost, liboravik and the module in
the package, where the extension finds the libraries through $ORIGIN and the
package loads the module beside it. Offline, in a virtual environment:

    python3 -m venv --system-site-packages ENV
    ENV/bin/pip install --no-build-isolation --no-index ./python

The sources are the folder above this one in a checkout, or the copy an
sdist carries in project/ (``python3 setup.py sdist`` puts it there).
TGAFILTER_SOURCE_DIR names another source tree; TGAFILTER_CMAKE_ARGS adds
arguments to the configure; TGAFILTER_BUILD_JOBS the build's parallel jobs.
An editable install is refused: the package carries native libraries that
live only in a built wheel.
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
from setuptools.command.develop import develop
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
# What an sdist's project/ folder holds of the project: every top-level
# entry but those a package build never configures (tests, benchmarks,
# fuzzers, samples, the docs but the two files CMake names, and this folder
# but what its CMakeLists.txt builds), so that a part the top-level
# CMakeLists.txt adds is there without this list knowing it.
PROJECT_SKIP = {".git", ".ci", "build", "tests", "bench", "fuzz", "samples", "docs", "python"}
PROJECT_EXTRA = ["docs/Doxyfile", "docs/info.schema.json", "python/CMakeLists.txt", "python/src", "python/tgafilter"]
_BUILD_PRODUCTS = shutil.ignore_patterns("__pycache__", "*.so", "*.so.*", "*.pyc", "build", "build-*", "*.egg-info")


def source_dir() -> Path:
    if "TGAFILTER_SOURCE_DIR" in os.environ:
        return Path(os.environ["TGAFILTER_SOURCE_DIR"]).resolve()
    if (HERE / "project" / "CMakeLists.txt").exists():
        return HERE / "project"  # an sdist
    return HERE.parent


SOURCE = source_dir()
# What the package carries beside the extension, by the names the loader looks for.
LIBRARIES = ["libtgahost.so.0", "liboravik.so.0"]
MODULE = "tgafilter.so"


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
            "-DTGA_PYTHON=ON", "-DTGA_TESTS=OFF", "-DTGA_BENCH=OFF", "-DTGA_FUZZ=OFF", "-DTGA_PIXBUF=OFF",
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
        # The module in a folder of its own: beside the extension, a .so would
        # look like a submodule named tgafilter to Python's import system.
        (target.parent / "module").mkdir(exist_ok=True)
        shutil.copyfile(build / "bin" / MODULE, target.parent / "module" / MODULE)


class SdistWithProject(sdist):
    """An sdist that holds everything a build needs: the package and, in
    project/, the project's C++ sources, CMake files and LICENSE."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        parts = sorted(p.name for p in SOURCE.iterdir() if p.name not in PROJECT_SKIP and not p.name.startswith("."))
        for part in parts + PROJECT_EXTRA:
            if not (SOURCE / part).exists():
                continue
            source, target = SOURCE / part, Path(base_dir) / "project" / part
            target.parent.mkdir(parents=True, exist_ok=True)
            if source.is_dir():
                shutil.copytree(source, target, ignore=_BUILD_PRODUCTS)
            else:
                shutil.copyfile(source, target)


_EDITABLE_REFUSED = (
    "tgafilter cannot be installed in editable mode: the package carries libtgahost, liboravik and the module "
    "beside its extension, which only a built wheel holds. Install it normally "
    "(pip install --no-build-isolation --no-index ./python) and again after a change, or use the build tree's "
    "package (PYTHONPATH=build/default/python) while developing.")


class RefuseDevelop(develop):
    """setup.py develop (the older editable install): refused with what to do instead."""

    def run(self):
        raise SystemExit(_EDITABLE_REFUSED)


commands = {"build_ext": CMakeBuild, "sdist": SdistWithProject, "develop": RefuseDevelop}
try:
    from setuptools.command.editable_wheel import editable_wheel
except ImportError:  # setuptools before 64 has only develop
    pass
else:
    class RefuseEditableWheel(editable_wheel):
        """pip install -e: refused with what to do instead."""

        def run(self):
            raise SystemExit(_EDITABLE_REFUSED)

    commands["editable_wheel"] = RefuseEditableWheel


setup(
    version=project_version(),
    ext_modules=[Extension("tgafilter._native", sources=[])],
    cmdclass=commands,
)
