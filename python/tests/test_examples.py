"""The documented examples run as written."""
import os
import re
import subprocess
import sys

import pytest

from conftest import BAND_PRESET

HERE = os.path.dirname(__file__)
EXAMPLES = os.path.join(HERE, "..", "examples")
DOC = os.path.join(HERE, "..", "..", "docs", "python.md")


def test_plot_example_writes_a_png(tmp_path):
    pytest.importorskip("matplotlib")
    preset = tmp_path / "p.txt"
    preset.write_text(BAND_PRESET)
    png = tmp_path / "response.png"
    env = dict(os.environ, MPLBACKEND="Agg")
    subprocess.run([sys.executable, os.path.join(EXAMPLES, "plot_response.py"), str(preset), str(png), "44100"],
                   check=True, env=env, cwd=tmp_path)
    data = png.read_bytes()
    assert data.startswith(b"\x89PNG\r\n\x1a\n") and len(data) > 10000


def test_the_guide_shows_the_examples_as_they_are():
    if not os.path.exists(DOC):
        pytest.skip("docs/python.md is not beside this checkout of the tests")
    guide = open(DOC, encoding="utf-8").read()
    blocks = re.findall(r"```python\n(.*?)```", guide, re.S)
    plot = open(os.path.join(EXAMPLES, "plot_response.py"), encoding="utf-8").read()
    assert plot in blocks, "docs/python.md must show examples/plot_response.py unchanged"


def test_the_guide_quick_example_runs(tmp_path):
    if not os.path.exists(DOC):
        pytest.skip("docs/python.md is not beside this checkout of the tests")
    guide = open(DOC, encoding="utf-8").read()
    quick = re.findall(r"```python\n(.*?)```", guide, re.S)[0]
    (tmp_path / "ParametricEQ.txt").write_text(BAND_PRESET)
    subprocess.run([sys.executable, "-c", "import numpy as np\nx = np.zeros((4800, 2), np.float32)\n" + quick],
                   check=True, cwd=tmp_path)


def test_the_benchmark_runs(tmp_path):
    """A short run, that the script works; its figures are not judged here."""
    pytest.importorskip("scipy")
    bench = os.path.join(HERE, "..", "bench.py")
    code = ("import runpy, sys; sys.argv = ['bench.py', '--seconds', '0.2', '--repeats', '1']; "
            f"runpy.run_path({bench!r}, run_name='__main__')")
    out = subprocess.run([sys.executable, "-c", code], check=True, cwd=tmp_path, capture_output=True, text=True)
    assert "vs sosfilt float32, 1024-frame calls" in out.stdout and "per-call overhead" in out.stdout
