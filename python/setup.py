# SPDX-License-Identifier: Apache-2.0
"""Builds nb57._nb57 with the project's CMake (the same target, flags and
codec sources as the in-tree build), then packages it with setuptools."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (ROOT / "CMakeLists.txt").exists():
            raise RuntimeError("nb57 is built from its source tree: run pip install on the python/ folder of a checkout")
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        config = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DNB57_PYTHON=ON", "-DNB57_TESTS=OFF", "-DNB57_TOOLS=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja"):
            config += ["-G", "Ninja"]
        try:
            import pybind11

            config.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass  # CMake finds pybind11-dev's own configuration
        subprocess.run(config, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "6")
        subprocess.run(["cmake", "--build", str(build), "--target", "nb57_python", "-j", jobs], check=True)
        built = next((build / "python" / "nb57").glob("_nb57*"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[CMakeExtension("nb57._nb57")], cmdclass={"build_ext": CMakeBuild})
