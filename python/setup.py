"""Build step: compiles libstereq and libstereq_host with CMake from the
repository this directory lives in (or STEREQ_SOURCE_DIR) and ships them in
stereq/_native/. STEREQ_CMAKE_ARGS adds CMake arguments; STEREQ_BUILD_JOBS
sets the parallel build (default 4)."""
import os
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # pragma: no cover - wheel is listed in pyproject.toml
    bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARIES = {"libstereq.so.0": "", "libstereq_host.so.0": "src/host"}


def source_dir():
    root = os.environ.get("STEREQ_SOURCE_DIR") or os.path.dirname(HERE)
    if not os.path.isfile(os.path.join(root, "CMakeLists.txt")):
        raise SystemExit(f"stereq: no CMakeLists.txt in {root}; set STEREQ_SOURCE_DIR to the stereq checkout")
    return root


class BuildWithLibraries(build_py):
    def run(self):
        super().run()
        build = os.path.abspath(os.path.join(self.get_finalized_command("build").build_temp, "cmake"))
        configure = ["cmake", "-S", source_dir(), "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DSTEREQ_BUILD_TESTS=OFF", "-DSTEREQ_BUILD_TOOLS=OFF",
                     # The host library finds the engine beside it, wherever the package is installed.
                     "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON", "-DCMAKE_INSTALL_RPATH=$ORIGIN"]
        configure += os.environ.get("STEREQ_CMAKE_ARGS", "").split()
        subprocess.check_call(configure, stdout=subprocess.DEVNULL)
        subprocess.check_call(["cmake", "--build", build, "--target", "stereq", "stereq_host",
                               "-j", os.environ.get("STEREQ_BUILD_JOBS", "4")])
        native = os.path.join(self.build_lib, "stereq", "_native")
        os.makedirs(native, exist_ok=True)
        for name, sub in LIBRARIES.items():
            shutil.copyfile(os.path.join(build, sub, name), os.path.join(native, name))


cmdclass = {"build_py": BuildWithLibraries}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """Pure Python, but the wheel carries this platform's shared libraries."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            _, _, plat = super().get_tag()
            return "py3", "none", plat

    cmdclass["bdist_wheel"] = PlatformWheel

setup(cmdclass=cmdclass)
