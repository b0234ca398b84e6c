"""The build of the Python package kalvent for pip and python3 -m build (the metadata is in
pyproject.toml).

The compiled modules kalvent._kalvent and kalvent._groups are built by the project's own
CMake build, not described a second time here: the one build step below configures a CMake
build directory with the library and the modules only (no tests, benchmarks or examples),
builds the two module targets and the generated stub, and installs the CMake component
"python" (the modules, the pure-Python files, the stubs, py.typed and _version.py) into the
wheel's directory.

Environment:
  KALVENT_CMAKE_BUILD_DIR   the CMake build directory (default: cmake in setuptools'
                            directory for this platform and interpreter under the build
                            base), kept between builds, so that building again recompiles
                            only what changed
  KALVENT_BUILD_BASE        setuptools' build directory (default build-pip: the project's
                            CMake build lives in build/)
  CMAKE_BUILD_PARALLEL_LEVEL  compile jobs (default 2)
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = Path(__file__).resolve().parent
PACKAGE = "kalvent"
# The targets of python/CMakeLists.txt that make kalvent._kalvent, kalvent._groups and the
# stub kalvent/_fit.pyi (written from the field table of the built module).
MODULE_TARGETS = ("kalvent_python", "kalvent_groups_python", "kalvent_python_stub")
DEFAULT_JOBS = "2"
BUILD_BASE = Path(os.environ.get("KALVENT_BUILD_BASE") or SOURCE_DIR / "build-pip")


def cmake_configure_arguments(build_dir):
    """The arguments that configure `build_dir` for the package: an optimised build of the
    library and the modules for this interpreter, nothing else, the package installed at
    the top of the installation prefix."""
    arguments = [
        "cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir),
        "-DCMAKE_BUILD_TYPE=Release",
        "-DBUILD_SHARED_LIBS=OFF",
        "-DKALVENT_PYTHON=ON",
        f"-DPython_EXECUTABLE={sys.executable}",
        "-DKALVENT_PYTHON_INSTALL_DIR=.",
        "-DKALVENT_TESTS=OFF",
        "-DKALVENT_BENCH=OFF",
        "-DKALVENT_EXAMPLES=OFF",
        "-DKALVENT_FUZZ=OFF",
    ]
    if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
        arguments += ["-G", "Ninja"]
    return arguments


def run(command):
    print(" ".join(command), flush=True)
    subprocess.run(command, check=True)


class CMakeBuild(build_ext):
    """build_ext that builds the compiled modules with the project's CMake build and lays
    out the whole package in build_lib."""

    def run(self):
        if self.inplace or getattr(self, "editable_mode", False):
            raise SystemExit(
                "kalvent: editable installs are not supported; use `pip install "
                "--no-build-isolation --no-index .`, or a CMake build with "
                "PYTHONPATH=build/python")
        build_dir = Path(os.environ.get("KALVENT_CMAKE_BUILD_DIR")
                         or Path(self.build_temp) / "cmake").resolve()
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or DEFAULT_JOBS
        run(cmake_configure_arguments(build_dir))
        run(["cmake", "--build", str(build_dir), "--parallel", jobs, "--target",
             *MODULE_TARGETS])
        package_dir = Path(self.build_lib) / PACKAGE
        shutil.rmtree(package_dir, ignore_errors=True)  # no file of an earlier build stays
        run(["cmake", "--install", str(build_dir), "--component", "python",
             "--prefix", str(Path(self.build_lib).resolve())])

    def get_outputs(self):
        package_dir = Path(self.build_lib) / PACKAGE
        return [str(p) for p in sorted(package_dir.rglob("*")) if p.is_file()]


BUILD_BASE.mkdir(parents=True, exist_ok=True)
setup(
    version=(SOURCE_DIR / "VERSION").read_text(encoding="ascii").strip(),
    # The package is laid out by CMake (CMakeBuild), not found by setuptools.
    packages=[],
    # Placeholders that make the wheel platform-specific; CMakeBuild builds them.
    ext_modules=[Extension(f"{PACKAGE}._kalvent", sources=[]),
                 Extension(f"{PACKAGE}._groups", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Out of build/ (the project's CMake build directory) and out of the source root.
    options={"build": {"build_base": str(BUILD_BASE)}, "egg_info": {"egg_base": str(BUILD_BASE)}},
    zip_safe=False,
)
