"""Refusals: wrong dtype, shape, rate, preset or bands, each with its reason."""
import os

import numpy as np
import pytest

import stereq
from conftest import BAND_PRESET

RATE = 48000


@pytest.mark.parametrize("x,layout,match", [
    (np.zeros((10, 2), np.float16), None, "dtype float16"),
    (np.zeros((10, 2), np.int8), None, "dtype int8"),
    (np.zeros((10, 2), np.uint16), None, "dtype uint16"),
    (np.zeros((300, 300), np.float32), None, "layout='interleaved' or 'planar'"),
    (np.zeros((1000, 300), np.float32), None, "300 channels; 1 to 256"),
    (np.zeros((10, 300), np.float32), "interleaved", "300 channels"),
    (np.zeros((4, 2, 2), np.float32), None, "shape \\(4, 2, 2\\)"),
    (np.zeros((2, 2), np.float32), None, "layout='interleaved' or 'planar'"),
    (np.zeros((10, 2), np.float32), "mono", "not mono"),
    (np.zeros((10,), np.float32), "interleaved", "not interleaved"),
    (np.zeros((10, 2), np.float32), "sideways", "layout 'sideways'"),
    (np.full((10, 2), 1 << 23, np.int32), None, "-8388608 .. 8388607"),
    (np.full((10, 2), -(1 << 23) - 1, np.int32), None, "-8388608 .. 8388607"),
    ([[0.0, 0.0]] * 4, None, "numpy array"),
])
def test_samples_refused(x, layout, match):
    eq = stereq.Equalizer(RATE, preset_text=BAND_PRESET)
    with pytest.raises(ValueError, match=match):
        eq.process(x, layout=layout)


def test_a_stream_keeps_its_format_until_reset():
    eq = stereq.Equalizer(RATE)
    eq.process(np.zeros((8, 2), np.float32))
    eq.process(np.zeros(8, np.float32))  # mono runs as interleaved stereo
    with pytest.raises(ValueError, match="float32 interleaved \\(n, 2\\); int16 planar \\(2, n\\).*reset"):
        eq.process(np.zeros((2, 8), np.int16))
    with pytest.raises(ValueError, match="float32 interleaved \\(n, 2\\); float32 planar \\(3, n\\)"):
        eq.process(np.zeros((3, 8), np.float32))
    with pytest.raises(ValueError, match="interleaved \\(n, 2\\); float32 interleaved \\(n, 3\\)"):
        eq.process(np.zeros((8, 3), np.float32))
    eq.reset()
    eq.process(np.zeros((2, 8), np.int16))
    eq.process(np.zeros((4, 2), np.float32), reset=True)


@pytest.mark.parametrize("rate", [0, -48000, 44100.5, 800000, "48000", True, float("nan")])
def test_rates_refused(rate):
    with pytest.raises(ValueError, match="sample_rate"):
        stereq.Equalizer(rate)


@pytest.mark.parametrize("kwargs,error,match", [
    ({"preset_text": "Filter 1: ON XX Fc 100 Hz"}, stereq.StereqError, "preset_text:1: unknown filter type.*status 2"),
    ({"preset_text": "Filter 1: ON PK Fc 30000 Hz Gain 2 dB Q 1"}, stereq.StereqError, "status 2"),
    ({"preset": "/nonexistent/p.txt"}, stereq.StereqError, "/nonexistent/p.txt.*status"),
    ({"preset": "p.txt", "preset_text": "x"}, ValueError, "not both"),
    ({"preset": 42}, ValueError, "file path"),
    ({"bands": ["peaking 1000 Hz 6 dB Q 2", "wobble 3 Hz"]}, stereq.StereqError, "band 2.*status 2"),
    ({"bands": ["peaking 1000 Hz 6 dB Q 2", {"type": "peaking", "freq": 100}]}, ValueError, "not both"),
    ({"bands": [{"type": "peaking", "freq": 100}], "preset_text": BAND_PRESET}, ValueError, "preset"),
    ({"bands": [{"type": "peaking", "frequency": 100}]}, ValueError, "unknown key.*frequency"),
    ({"bands": [{"freq": 100}]}, ValueError, "needs a 'type'"),
    ({"bands": [("wobble", 100, 1, 1)]}, ValueError, "unknown type 'wobble'"),
    ({"bands": [("peaking",)]}, ValueError, "needs a frequency"),
    ({"bands": [("peaking", "1k", 3, 1)]}, ValueError, "freq must be a number"),
    ({"bands": [("preamp", 1, 2)]}, ValueError, "preamp is"),
    ({"bands": [42]}, ValueError, "band 1: a band is"),
    ({"bands": [("peaking", 100, 3, 1), ("peaking", 30000, 3, 1)]}, stereq.StereqError,
     "band 2 \\(peaking at 30000 Hz\\): frequency 30000 Hz must lie between 0 and half the sample rate.*status 2"),
    ({"bands": [("notch", 100, 0, 0)]}, stereq.StereqError, "band 1.*status 2"),
    ({"bands": [("peaking", 100 * (i + 1), 1, 1) for i in range(41)]}, stereq.StereqError,
     "band 41.*at most 40 sections"),
    ({"bands": [("peaking", 100 * (i + 1), 1, 1) for i in range(20)] + [("peaking", 900, 50, 1)]},
     stereq.StereqError, "band 21 \\(peaking at 900 Hz\\): Gain 50 dB"),
    ({"precision": "quad"}, ValueError, "'single' or 'double'"),
    ({"fade_ms": -5}, ValueError, "fade_ms"),
    ({"crossfade_ms": 5000}, ValueError, "crossfade_ms"),
])
def test_settings_refused(kwargs, error, match):
    with pytest.raises(error, match=match):
        stereq.Equalizer(RATE, **kwargs)


def test_a_refused_change_keeps_the_settings_in_force():
    eq = stereq.Equalizer(RATE, preset_text=BAND_PRESET)
    x = np.zeros((100, 2), np.float32)
    x[0] = 1
    before = eq.process(x)
    with pytest.raises(stereq.StereqError):
        eq.set_bands([("peaking", 30000, 3, 1)])
    with pytest.raises(ValueError):
        eq.load_preset()
    eq.reset()
    assert eq.process(x).tobytes() == before.tobytes()


def test_response_frequencies_checked():
    eq = stereq.Equalizer(RATE, preset_text=BAND_PRESET)
    for f in ([-1.0], [24001.0], [float("nan")]):
        with pytest.raises(ValueError, match="between 0 and 24000 Hz"):
            eq.response(f)


@pytest.mark.parametrize("call", [
    lambda t: stereq.Equalizer(RATE, preset=str(t / "p.txt") + "\0junk"),
    lambda t: stereq.Equalizer(RATE, preset=(str(t / "p.txt") + "\0junk").encode()),
    lambda t: stereq.Equalizer(RATE, bands=["peaking 1000 Hz 6 dB\0 Q 9"]),
    lambda t: stereq.Equalizer(RATE, bands=["gain -3 dB", "peaking 1 kHz 6 dB Q 2\0"]),
    lambda t: stereq.apply_file(str(t / "in.wav") + "\0x", t / "o.wav", preset_text=BAND_PRESET),
    lambda t: stereq.apply_file(t / "in.wav", str(t / "o.wav") + "\0x", preset_text=BAND_PRESET),
    lambda t: stereq.apply_file(t / "in.wav", t / "o.wav", preset=str(t / "p.txt") + "\0", preset_text=None),
    lambda t: stereq.apply_file(t / "in.wav", t / "o.wav", preset_text=BAND_PRESET, format="wav\0mp3"),
    lambda t: stereq.apply_file(t / "in.wav", t / "o.wav", preset_text=BAND_PRESET, subtype="pcm16\0"),
    lambda t: stereq.apply_files([str(t / "in.wav") + "\0"], t, preset_text=BAND_PRESET, jobs=1),
], ids=["preset", "preset-bytes", "band", "second-band", "src", "dst", "apply-preset", "format", "subtype",
        "apply_files"])
def test_nul_in_anything_passed_to_c_is_refused(call, tmp_path):
    """C would read a string only up to the NUL: another file, band or format, silently."""
    (tmp_path / "p.txt").write_text(BAND_PRESET)
    import soundfile as sf
    sf.write(tmp_path / "in.wav", np.zeros((100, 2)), RATE, subtype="PCM_16")
    with pytest.raises((ValueError, RuntimeError), match="NUL character"):
        call(tmp_path)
    assert sorted(os.listdir(tmp_path)) == ["in.wav", "p.txt"]


@pytest.mark.parametrize("length", [0, -5, 2.5, True, 1 << 40, "64"])
def test_impulse_lengths_are_checked(length):
    with pytest.raises(ValueError, match="a whole number of samples"):
        stereq.Equalizer(RATE, preset_text=BAND_PRESET).impulse_response(length)


def test_non_finite_mode_is_checked():
    with pytest.raises(ValueError, match="non_finite 'keep'"):
        stereq.Equalizer(RATE, non_finite="keep")
