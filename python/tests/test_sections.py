"""Equalizer.sos and response() are the very sections the engine runs: scipy
gets the same filter, and the response is exact at any frequency."""
import numpy as np
import pytest
from scipy import signal

import stereq
from conftest import BAND_PRESET, COEFF_PRESET

RATE = 48000
PRESETS = {"band form": BAND_PRESET, "ten sections and a preamp": COEFF_PRESET,
           "pass filters with their own Q": "Filter 1: ON HP Fc 25 Hz Q 0.71\nFilter 2: ON LP Fc 15000 Hz Q 0.9\n",
           "a chain": "".join(f"Filter {i + 1}: ON PK Fc {40 * 1.3 ** i:.1f} Hz Gain {(-1) ** i * 2} dB Q 1.5\n"
                              for i in range(14))}


def impulse_through(eq, frames=8192):
    x = np.zeros((frames, 2), np.float32)
    x[0] = 1.0
    return eq.process(x)[:, 0].astype(np.float64)


@pytest.mark.parametrize("precision", ["single", "double"])
@pytest.mark.parametrize("name", PRESETS)
def test_scipy_runs_the_engine_s_filter(name, precision):
    eq = stereq.Equalizer(RATE, preset_text=PRESETS[name], precision=precision)
    sos = eq.sos
    assert sos.shape == (eq.settings.sections, 6) and np.all(sos[:, 3] == 1.0)
    if precision == "single":  # the engine's float coefficients, exactly
        assert np.array_equal(sos.astype(np.float32).astype(np.float64), sos)
    x = np.zeros(8192)
    x[0] = 1.0
    ours = impulse_through(stereq.Equalizer(RATE, preset_text=PRESETS[name], precision=precision))
    theirs = signal.sosfilt(sos, x)
    # Float arithmetic through up to fourteen sections, or float32 output samples in double mode.
    tolerance = 1e-4 if precision == "single" else 1e-6
    assert np.max(np.abs(ours - theirs)) <= tolerance * np.max(np.abs(theirs))


def test_the_response_is_exact_between_fft_bins():
    eq = stereq.Equalizer(RATE, bands=[("peaking", 20, 6, 10)])  # narrow and low: between any bins
    assert abs(eq.response_db([20.0])[0] - 6.0) < 1e-9  # a bell's gain at its centre, exactly
    freqs = np.geomspace(10, RATE / 2, 500)
    _, h = signal.sosfreqz(eq.sos, worN=freqs, fs=RATE)
    assert np.allclose(eq.response(freqs), h, rtol=1e-12, atol=0)


def test_channels_that_differ_have_a_cascade_each():
    text = "Channel: L\nFilter 1: ON PK Fc 300 Hz Gain 5 dB Q 1\nChannel: R\nFilter 2: ON LSC Fc 100 Hz Gain -4 dB Q 0.7\n"
    eq = stereq.Equalizer(RATE, preset_text=text)
    with pytest.raises(ValueError, match="sos_channels"):
        eq.sos
    with pytest.raises(ValueError, match="channel='left' or 'right'"):
        eq.response([100.0])
    left, right = eq.sos_channels
    assert not eq.mid_side and left.shape == right.shape == (1, 6) and not np.array_equal(left, right)
    assert abs(eq.response_db([300.0], channel="left")[0] - 5.0) < 1e-9
    assert abs(eq.response_db([300.0], channel=1)[0] - eq.response_db([300.0], channel="right")[0]) == 0
    y = impulse_through(eq)
    assert np.max(np.abs(y - signal.sosfilt(left, np.eye(1, 8192)[0]))) < 1e-6


def test_no_filter_is_one_pass_through_section():
    eq = stereq.Equalizer(RATE)
    assert np.array_equal(eq.sos, [[1.0, 0.0, 0.0, 1.0, 0.0, 0.0]])
    assert np.all(eq.response([0.0, 1000.0, 24000.0]) == 1.0)
