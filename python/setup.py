"""Build step: compiles libstereq and libstereq_host with CMake from the
repository this directory lives in (or STEREQ_SOURCE_DIR) and ships them in
stereq/_native/. STEREQ_CMAKE_ARGS adds CMake arguments; STEREQ_BUILD_JOBS
sets the parallel build (default 4).

The wheel is made to run on other Linux systems than the one that built it:
the system libraries the host library needs beyond those every Linux has
(yaml-cpp, NLopt) are shipped beside it under names of their own, and the
wheel's platform tag (manylinux_2_N) comes from auditing what the shipped
libraries link (wheel_audit.py)."""
import os
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
DEBIAN_PYTHON = "/usr/bin/python3"
# What an offline build needs in the interpreter that runs it, and the
# Debian package of each.
NEEDED_MODULES = {"setuptools": "python3-setuptools", "wheel": "python3-wheel", "numpy": "python3-numpy"}
NEEDED_PROGRAMS = {"cmake": "cmake", "c++": "g++"}


def missing_for_build():
    """(modules, programs) this interpreter and PATH lack for an offline build."""
    import importlib.util
    modules = [m for m in NEEDED_MODULES if importlib.util.find_spec(m) is None]
    programs = [p for p in NEEDED_PROGRAMS if shutil.which(p) is None]
    return modules, programs


def check_build_environment():
    """Stops with what is missing and which interpreter to use, before
    setuptools fails on a missing command with a message of its own."""
    modules, programs = missing_for_build()
    if not modules and not programs:
        return
    lines = [f"stereq cannot be built with {sys.executable} (Python {sys.version.split()[0]}):"]
    if modules:
        lines.append(f"  missing Python modules: {', '.join(modules)}")
    if programs:
        lines.append(f"  missing programs: {', '.join(programs)}")
    packages = [NEEDED_MODULES[m] for m in modules] + [NEEDED_PROGRAMS[p] for p in programs]
    lines.append(f"  on Debian: apt-get install {' '.join(packages)}")
    if modules and os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) \
            and os.path.exists(DEBIAN_PYTHON):
        lines.append(f"  this is not Debian's Python; with no package index, build with Debian's: "
                     f"{DEBIAN_PYTHON} -m venv --system-site-packages venv && "
                     "venv/bin/python -m pip install --no-build-isolation ./python")
    raise SystemExit("\n".join(lines))


check_build_environment()
from wheel.bdist_wheel import bdist_wheel  # noqa: E402  (checked just above)

sys.path.insert(0, HERE)
import wheel_audit  # noqa: E402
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
        if sys.platform.startswith("linux"):
            wheel_audit.vendor(native, list(LIBRARIES))


cmdclass = {"build_py": BuildWithLibraries}
class PlatformWheel(bdist_wheel):
    """Pure Python, but the wheel carries this platform's shared libraries."""

    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        _, _, plat = super().get_tag()
        native = os.path.join(self.get_finalized_command("build_py").build_lib, "stereq", "_native")
        if plat.startswith("linux_") and os.path.isdir(native):
            plat = wheel_audit.platform_tag(native, plat)
        return "py3", "none", plat


cmdclass["bdist_wheel"] = PlatformWheel

setup(cmdclass=cmdclass)
