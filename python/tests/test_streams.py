"""Streams as audio libraries hand them over: float64, one channel as a
column or a row, any channel count, short last blocks; and an Equalizer's
life: close(), with, pickling, one thread at a time, one band at a time."""
import pickle
import subprocess
import threading
import time

import numpy as np
import pytest
import soundfile as sf

import stereq
from conftest import BAND_PRESET, signal

RATE = 48000


def stereo(x, **kwargs):
    return stereq.Equalizer(RATE, preset_text=BAND_PRESET, **kwargs).process(x)


def test_float64_runs_the_float_path_and_keeps_its_dtype():
    x = signal(np.float32, 3000, seed=1).astype(np.float64) * 0.5 + 1e-9  # not float32 values
    y = stereo(x)
    assert y.dtype == np.float64 and y.shape == x.shape
    assert y.tobytes() == stereo(x.astype(np.float32)).astype(np.float64).tobytes()


@pytest.mark.parametrize("shape_of", [lambda m: m[:, None], lambda m: m[None, :]], ids=["(n, 1)", "(1, n)"])
def test_one_channel_as_column_or_row_equals_mono(shape_of):
    mono = signal(np.int16, 2000, seed=2)[:, 0].copy()
    y = stereo(shape_of(mono))
    assert y.shape == shape_of(mono).shape
    assert y.ravel().tobytes() == stereo(mono).tobytes()


@pytest.mark.parametrize("channels", [3, 5, 6])
@pytest.mark.parametrize("layout", ["interleaved", "planar"])
def test_channels_run_in_pairs_and_a_lone_last_one_as_mono(channels, layout):
    rng = np.random.default_rng(channels)
    x = (0.3 * rng.standard_normal((1500, channels))).astype(np.float32)
    given = x if layout == "interleaved" else np.ascontiguousarray(x.T)
    y = stereq.Equalizer(RATE, preset_text=BAND_PRESET).process(given)
    y = y if layout == "interleaved" else y.T
    for first in range(0, channels, 2):
        if first + 1 < channels:
            want = stereo(np.ascontiguousarray(x[:, first:first + 2]))
            assert y[:, first:first + 2].tobytes() == want.tobytes(), first
        else:
            assert y[:, first].tobytes() == stereo(np.ascontiguousarray(x[:, first])).tobytes()


@pytest.mark.parametrize("layout,last", [("interleaved", (2, 2)), ("interleaved", (1, 2)), ("planar", (2, 2)),
                                         ("planar", (2, 1)), ("interleaved", (3, 3))])
def test_a_short_last_block_continues_the_stream_s_layout(layout, last):
    channels = last[1] if layout == "interleaved" else last[0]
    frames = 1000 + (last[0] if layout == "interleaved" else last[1])
    x = signal(np.float32, frames, seed=3)[:, :1].repeat(channels, axis=1) if channels != 2 else \
        signal(np.float32, frames, seed=3)
    given = x if layout == "interleaved" else np.ascontiguousarray(x.T)
    eq = stereq.Equalizer(RATE, preset_text=BAND_PRESET)
    if layout == "interleaved":
        pieces = [eq.process(given[:1000]), eq.process(given[1000:])]
        joined = np.concatenate(pieces)
    else:
        pieces = [eq.process(given[:, :1000]), eq.process(given[:, 1000:])]
        joined = np.concatenate(pieces, axis=1)
    whole = stereq.Equalizer(RATE, preset_text=BAND_PRESET).process(given, layout=layout)
    assert joined.tobytes() == whole.tobytes()


def test_close_and_with_release_the_stream():
    x = signal(np.float32, 500, seed=4)
    with stereq.Equalizer(RATE, preset_text=BAND_PRESET) as eq:
        first = eq.process(x)
    assert "closed" in repr(eq)
    with pytest.raises(ValueError, match="closed"):
        eq.process(x)
    eq.close()  # twice is harmless
    assert eq.settings.sections > 0 and first.shape == x.shape


def test_a_pickled_equalizer_has_the_settings_and_starts_a_new_stream():
    x = signal(np.int16, 3000, seed=5)
    eq = stereq.Equalizer(RATE, bands=[("peaking", 1000, 6, 2), ("lowshelf", 100, 3, 0.7)], precision="single",
                          fade_ms=50)
    eq.process(x)
    eq.bypass(True, fade=False)
    copy = pickle.loads(pickle.dumps(eq))
    assert copy.precision == "single" and copy.bypassed and copy.bands == eq.bands
    copy.bypass(False, fade=False)
    fresh = stereq.Equalizer(RATE, bands=eq.bands, precision="single")
    assert copy.process(x).tobytes() == fresh.process(x).tobytes()


def test_set_band_changes_one_band_of_the_list():
    bands = [("peaking", 1000, 6, 2), ("highshelf", 8000, -3, 0.7)]
    eq = stereq.Equalizer(RATE, bands=bands)
    eq.set_band(1, ("highshelf", 6000, 2, 0.7), smooth=False)
    want = stereq.Equalizer(RATE, bands=[bands[0], ("highshelf", 6000, 2, 0.7)])
    x = signal(np.float32, 2000, seed=6)
    assert eq.process(x).tobytes() == want.process(x).tobytes()
    with pytest.raises(IndexError, match="2 band"):
        eq.set_band(2, ("peaking", 100, 1, 1))
    with pytest.raises(ValueError, match="runs a preset"):
        stereq.Equalizer(RATE, preset_text=BAND_PRESET).set_band(0, ("peaking", 100, 1, 1))


def test_two_threads_at_once_on_one_equalizer_are_refused():
    eq = stereq.Equalizer(RATE, preset_text=BAND_PRESET)
    big = signal(np.float32, 2_000_000, seed=7)
    eq.process(big[:10])
    errors, started, stop = [], threading.Event(), threading.Event()

    def other():
        started.set()
        while not stop.is_set():
            try:
                eq.process(big[:64])
            except RuntimeError as e:
                errors.append(e)
                return

    worker = threading.Thread(target=other)
    worker.start()
    started.wait()
    deadline = time.monotonic() + 20
    while not errors and time.monotonic() < deadline:
        try:
            eq.process(big)  # the library runs without the GIL: the other thread meets it busy
        except RuntimeError as e:
            errors.append(e)
    stop.set()
    worker.join()
    assert errors and "another thread" in str(errors[0])

def chain_preset(count, shift=1.0):
    return "Preamp: -4 dB\n" + "".join(
        f"Filter {i + 1}: ON PK Fc {30 * 1.2 ** i:.1f} Hz Gain {shift * (-1) ** i * 2:.1f} dB Q 1.2\n"
        for i in range(count))


@pytest.mark.parametrize("precision", ["single", "double"])
def test_presets_of_up_to_forty_filters_run_as_the_tool_runs_them(tool, tmp_path, precision):
    x = signal(np.float32, 20000, seed=8)
    src, preset = tmp_path / "in.wav", tmp_path / "p.txt"
    sf.write(src, x, RATE, subtype="FLOAT")
    preset.write_text(chain_preset(25))
    subprocess.run([tool, "apply", str(src), str(tmp_path / "tool.wav"), "--preset", str(preset), "--precision",
                    precision, "--quiet"], check=True)
    eq = stereq.Equalizer(RATE, preset=str(preset), precision=precision)
    assert len(eq.settings.blocks) == 3 and "chain of 3" in repr(eq)
    want = sf.read(tmp_path / "tool.wav", dtype="float32")[0]
    assert eq.process(x).tobytes() == want.tobytes()


def test_changes_between_chains_and_single_instances_are_smooth():
    x = signal(np.float32, 48000, seed=9, loud=False)
    eq = stereq.Equalizer(RATE, preset_text=chain_preset(5))
    before = eq.process(x[:12000])
    eq.load_preset(preset_text=chain_preset(33, shift=0.5))
    assert eq.busy
    after = eq.process(x[12000:])
    assert not eq.busy and np.all(np.isfinite(after))
    # No step at the switch: the first frames after it stay near the last before it.
    assert np.max(np.abs(after[:8] - before[-1])) < 0.1
    eq.set_bands([("peaking", 1000, 3, 1)], smooth=False)
    assert len(eq.settings.blocks) == 1
