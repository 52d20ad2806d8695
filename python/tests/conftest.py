import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(__file__))

import stereq  # noqa: E402

# A band-form preset and one that needs the coefficient form (ten sections with a preamp).
BAND_PRESET = ("Preamp: -3.5 dB\n"
               "Filter 1: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71\n"
               "Filter 2: ON PK Fc 1000 Hz Gain 9.0 dB Q 1.41\n"
               "Filter 3: ON HSC Fc 8000 Hz Gain 4.0 dB Q 0.71\n")
COEFF_PRESET = "Preamp: 2 dB\n" + "".join(
    f"Filter {i + 1}: ON PK Fc {40 * 2 ** i:.0f} Hz Gain {(-1) ** i * 6} dB Q {0.7 + 0.3 * i:.2f}\n"
    for i in range(9))

PRECISIONS = ["single", pytest.param("double", marks=pytest.mark.skipif(
    not stereq.precision_supported(),
    reason="this engine has no double-precision mode (ParamPrecision returns status 2)"))]


def signal(dtype, frames, seed=0, loud=True):
    """Stereo noise and a sine, (frames, 2) interleaved; loud enough that the
    integer paths clip where the preset boosts."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames)
    x = 0.45 * rng.standard_normal((frames, 2)) + 0.5 * np.sin(2 * np.pi * 1000 / 48000 * t)[:, None]
    if not loud:
        x *= 0.1
    x = np.clip(x, -1, 1)
    if dtype == np.float32:
        return x.astype(np.float32)
    if dtype == np.int16:
        return np.round(x * 32767).astype(np.int16)
    return np.round(x * 8388607).astype(np.int32)


@pytest.fixture
def tool():
    path = os.environ.get("STEREQ_TOOL")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("set STEREQ_TOOL to the stereq program of the CMake build (scripts/test.sh does)")
    return path
