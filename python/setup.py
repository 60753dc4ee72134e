"""Builds the module with the project's own CMake build, so that it is
compiled with the flags every hapfreq result depends on (-ffp-contract=off,
-O2) and gives the program's results bit for bit."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
PROJECT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (PROJECT / "CMakeLists.txt").exists():
            raise RuntimeError(f"the hapfreq sources are not beside {HERE} (pip must build in place)")
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        jobs = os.environ.get("HAPFREQ_BUILD_JOBS", str(min(4, os.cpu_count() or 1)))
        subprocess.run(["cmake", "-S", str(PROJECT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DHAPFREQ_PYTHON=ON", "-DHAPFREQ_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}"],
                       check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "hapfreq_python", "-j", jobs], check=True)
        built = next((build / "python" / "hapfreq").glob("_hapfreq*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("hapfreq._hapfreq", sources=[])], cmdclass={"build_ext": CMakeBuild})
