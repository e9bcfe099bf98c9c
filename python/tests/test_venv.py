# SPDX-License-Identifier: MIT
"""The offline install the README gives, into a fresh virtual environment,
from a copy of this source tree, then the README's one-liner: the package
must carry the extension, libtgahost, liboravik and the module, and find
them by itself."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tarfile

from conftest import SOURCE_DIR

ONE_LINER = ("import tgafilter, PIL.Image; tgafilter.pillow.register(); "
             "print(PIL.Image.open('samples/gradient-rle.tga').size)")


def test_pip_install_into_a_venv_and_the_readme_one_liner(tmp_path):
    tree = tmp_path / "src"
    shutil.copytree(SOURCE_DIR, tree, symlinks=True,
                    ignore=shutil.ignore_patterns(".git", "build", "*.egg-info", "__pycache__"))
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "LD_", "TGAFILTER_", "PIP_"))}
    env["TGAFILTER_BUILD_JOBS"] = str(min(os.cpu_count() or 2, 8))
    venv = tmp_path / "ENV"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, env=env)
    done = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index", "./python"],
                          cwd=tree, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-4000:]

    run = subprocess.run([str(venv / "bin" / "python"), "-c", ONE_LINER], cwd=tree, env=env, capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "(48, 32)"

    # The package found its own module, beside the extension, outside the source tree.
    where = subprocess.run([str(venv / "bin" / "python"), "-c",
                            "import tgafilter, os; print(os.path.dirname(tgafilter.__file__)); "
                            "print(tgafilter.module_path())"],
                           cwd=tmp_path, env=env, capture_output=True, text=True, check=True).stdout.split("\n")
    package, module = where[0], where[1]
    assert package.startswith(str(venv)) and module.startswith(package)
    names = set(os.listdir(package))
    assert {"libtgahost.so.0", "liboravik.so.0", "__init__.pyi", "py.typed"} <= names
    assert os.listdir(os.path.join(package, "module")) == ["tgafilter.so"]
    # help(tgafilter) lists the package's own submodules, not the libraries it carries.
    listed = subprocess.run([str(venv / "bin" / "python"), "-c",
                             "import pkgutil, tgafilter; print(sorted(m.name for m in pkgutil.iter_modules("
                             "tgafilter.__path__)))"], cwd=tmp_path, env=env, capture_output=True, text=True,
                            check=True).stdout.strip()
    assert listed == "['_native', 'dask', 'pillow']"
    readelf = shutil.which("readelf")
    if readelf:
        for name in names:
            if name.endswith(".so") or ".so." in name:
                dynamic = subprocess.run([readelf, "-d", os.path.join(package, name)], capture_output=True,
                                         text=True, check=True).stdout
                for line in dynamic.splitlines():
                    if "RUNPATH" in line or "RPATH" in line:
                        assert str(SOURCE_DIR) not in line and str(tree) not in line, f"{name}: {line}"


def test_sdist_installs_offline_and_the_wheel_carries_license_and_description(tmp_path):
    """The sdist alone (no source tree beside it) builds and installs; the
    installed wheel has LICENSE and the README as its description; an
    editable install is refused with a message that says what to do."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "LD_", "TGAFILTER_", "PIP_"))}
    env["TGAFILTER_BUILD_JOBS"] = str(min(os.cpu_count() or 2, 8))
    tree = tmp_path / "src"
    shutil.copytree(SOURCE_DIR, tree, symlinks=True,
                    ignore=shutil.ignore_patterns(".git", "build", "*.egg-info", "__pycache__"))
    dist = tmp_path / "dist"
    subprocess.run([sys.executable, "setup.py", "-q", "sdist", "-d", str(dist)], cwd=tree / "python", env=env,
                   check=True, capture_output=True)
    (archive,) = dist.glob("tgafilter-*.tar.gz")
    with tarfile.open(archive) as sdist:
        names = {n.split("/", 1)[1] for n in sdist.getnames() if "/" in n}
    assert {"setup.py", "LICENSE", "README.md", "src/native.cpp", "project/CMakeLists.txt", "project/LICENSE",
            "project/tgahost/api/Api.cpp", "project/python/src/native.cpp"} <= names
    venv = tmp_path / "ENV"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, env=env)
    refused = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index", "-e",
                              str(tree / "python")], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert refused.returncode != 0 and "cannot be installed in editable mode" in refused.stdout + refused.stderr
    shutil.rmtree(tree)  # nothing but the archive from here on

    done = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index", str(archive)],
                          cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-4000:]
    sample = SOURCE_DIR / "samples" / "gradient-rle.tga"
    run = subprocess.run([str(venv / "bin" / "python"), "-c",
                          f"import tgafilter; print(tgafilter.read({str(sample)!r}).shape)"],
                         cwd=tmp_path, env=env, capture_output=True, text=True)
    assert run.returncode == 0 and run.stdout.strip() == "(32, 48, 4)", run.stderr

    (info,) = (venv / "lib").glob("python3*/site-packages/tgafilter-*.dist-info")
    assert (info / "LICENSE").read_text().startswith("MIT License")
    metadata = (info / "METADATA").read_text()
    assert "# tgafilter for Python" in metadata and "pip install --no-build-isolation" in metadata

