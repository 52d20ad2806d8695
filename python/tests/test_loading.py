"""Where the libraries come from: the override variables, and one engine only."""
import os
import shutil
import subprocess
import sys

import stereq

SCRIPT = r"""
import numpy as np, stereq
y = stereq.Equalizer(48000, bands=["peaking 1000 Hz 6 dB Q 2"]).process(np.ones((64, 2), np.float32))
print(stereq.library_paths()[0])
print(sorted({line.split()[-1] for line in open("/proc/self/maps") if "libstereq" in line}))
"""


def run(env):
    out = subprocess.run([sys.executable, "-c", SCRIPT], env=env, check=True, capture_output=True, text=True)
    return out.stdout.splitlines()


def test_the_host_library_drives_the_engine_named_by_stereq_library(tmp_path):
    engine, host = stereq.library_paths()
    copy = tmp_path / "libstereq.so.0"
    shutil.copyfile(engine, copy)
    env = dict(os.environ, STEREQ_LIBRARY=str(copy), STEREQ_HOST_LIBRARY=host)
    env.pop("STEREQ_LIBRARY_DIR", None)
    chosen, mapped = run(env)
    assert chosen == str(copy)
    engines = [m for m in eval(mapped) if "libstereq_host" not in m]
    assert engines == [str(copy)]  # the host library did not bring in a second engine


def test_a_library_directory(tmp_path):
    engine, host = stereq.library_paths()
    shutil.copyfile(engine, tmp_path / "libstereq.so.0")
    shutil.copyfile(host, tmp_path / "libstereq_host.so.0")
    for companion in os.listdir(os.path.dirname(host)):  # an installed wheel's own copies of yaml-cpp and NLopt
        if "-stereq.so" in companion:
            shutil.copyfile(os.path.join(os.path.dirname(host), companion), tmp_path / companion)
    env = {k: v for k, v in os.environ.items() if k not in ("STEREQ_LIBRARY", "STEREQ_HOST_LIBRARY")}
    env["STEREQ_LIBRARY_DIR"] = str(tmp_path)
    chosen, mapped = run(env)
    assert chosen == str(tmp_path / "libstereq.so.0")
    assert eval(mapped) == sorted([str(tmp_path / "libstereq.so.0"), str(tmp_path / "libstereq_host.so.0")])


def test_a_missing_library_says_which_variable_to_set(tmp_path):
    env = dict(os.environ, STEREQ_LIBRARY=str(tmp_path / "nothing.so"))
    out = subprocess.run([sys.executable, "-c", "import stereq; stereq.Equalizer(48000)"], env=env,
                         capture_output=True, text=True)
    assert out.returncode != 0 and "STEREQ_LIBRARY" in out.stderr and "nothing.so" in out.stderr
