"""process() equals the engine driven directly, byte for byte, in every
sample format and layout; streams carry their state across calls."""
import pickle

import numpy as np
import pytest

import reference
import stereq
from conftest import BAND_PRESET, COEFF_PRESET, PRECISIONS, signal

DTYPES = [np.float32, np.int16, np.int32]
RATE = 48000


def as_layout(x, layout):
    return {"interleaved": x, "planar": np.ascontiguousarray(x.T), "mono": np.ascontiguousarray(x[:, 0])}[layout]


def expected(x, layout, words, precision="double", block=reference.BLOCK):
    bits = {np.dtype(np.float32): 32, np.dtype(np.int16): 16, np.dtype(np.int32): 24}[x.dtype]
    eng = reference.Engine(bits, layout != "planar", RATE, words, precision)
    try:
        if layout == "mono":
            return eng.process(np.stack([x, x], axis=1), block)[:, 0].copy()
        return eng.process(x, block)
    finally:
        eng.close()


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("preset", [BAND_PRESET, COEFF_PRESET], ids=["band-form", "coefficient-form"])
@pytest.mark.parametrize("layout", ["interleaved", "planar", "mono"])
@pytest.mark.parametrize("dtype", DTYPES, ids=["float32", "int16", "int24"])
def test_one_call_equals_the_engine(dtype, layout, preset, precision):
    x = as_layout(signal(dtype, 3001, seed=1), layout)
    words = reference.preset_words(preset, RATE)
    eq = stereq.Equalizer(RATE, preset_text=preset, precision=precision)
    assert eq.settings.array()[: len(words)].tobytes() == words.tobytes()
    y = eq.process(x)
    assert y.dtype == x.dtype and y.shape == x.shape
    assert y.tobytes() == expected(x, layout, words, precision).tobytes()
    assert not np.array_equal(y, x)


@pytest.mark.parametrize("layout", ["interleaved", "planar", "mono"])
@pytest.mark.parametrize("dtype", DTYPES, ids=["float32", "int16", "int24"])
def test_random_chunkings_equal_one_call(dtype, layout):
    frames = 70000
    x = as_layout(signal(dtype, frames, seed=2), layout)
    whole = stereq.Equalizer(RATE, preset_text=COEFF_PRESET).process(x)
    rng = np.random.default_rng(3)
    for trial in range(3):
        cuts = np.sort(rng.integers(0, frames, size=rng.integers(1, 40)))
        cuts = np.concatenate([cuts, [1, 2, 1024, 1025]]) if trial == 0 else cuts
        cuts = np.unique(np.clip(cuts, 0, frames))
        eq = stereq.Equalizer(RATE, preset_text=COEFF_PRESET)
        pieces, at = [], 0
        for end in list(cuts) + [frames]:
            piece = x[..., at:end] if layout == "planar" else x[at:end]
            pieces.append(eq.process(piece, layout=layout))
            at = end
        joined = np.concatenate(pieces, axis=1 if layout == "planar" else 0)
        assert joined.tobytes() == whole.tobytes(), f"cuts {list(cuts)}"


def test_reset_starts_a_fresh_stream_and_allows_another_format():
    x = signal(np.float32, 2000, seed=4)
    eq = stereq.Equalizer(RATE, preset_text=BAND_PRESET)
    first = eq.process(x)
    assert eq.process(x).tobytes() != first.tobytes()  # the filter memory carried over
    eq.reset()
    assert eq.process(x).tobytes() == first.tobytes()
    eq.reset()
    xi = signal(np.int16, 2000, seed=4)
    assert eq.process(xi.T.copy()).tobytes() == expected(xi.T.copy(), "planar",
                                                          reference.preset_words(BAND_PRESET, RATE)).tobytes()


def test_non_contiguous_and_foreign_byte_order_inputs():
    x = signal(np.int16, 1500, seed=5)
    words = reference.preset_words(BAND_PRESET, RATE)
    want = expected(x, "interleaved", words)
    eq = stereq.Equalizer(RATE, preset_text=BAND_PRESET)
    assert eq.process(np.asfortranarray(x)).tobytes() == want.tobytes()
    eq.reset()
    swapped = x.astype(">i2")
    y = eq.process(swapped)
    assert y.dtype == np.dtype(">i2") and np.array_equal(y, want)
    eq.reset()
    frozen = x.copy()
    frozen.flags.writeable = False
    assert eq.process(frozen).tobytes() == want.tobytes()
    eq.reset()
    planar_view = x.T  # (2, n) whose rows are not contiguous
    assert eq.process(planar_view).tobytes() == want.T.copy().tobytes()


def test_empty_input_gives_empty_output():
    eq = stereq.Equalizer(RATE, preset_text=BAND_PRESET)
    for x in (np.zeros((0, 2), np.float32), np.zeros((2, 0), np.int16), np.zeros(0, np.int32)):
        y = eq.process(x)
        assert y.shape == x.shape and y.dtype == x.dtype
        eq.reset()


def test_flat_equalizer_passes_float_through():
    x = signal(np.float32, 3000, seed=6)
    assert stereq.Equalizer(RATE).process(x).tobytes() == expected(x, "interleaved", None).tobytes()


@pytest.mark.parametrize("dtype", DTYPES, ids=["float32", "int16", "int24"])
def test_bypass_switch_and_fade_equal_the_engine(dtype):
    x = signal(dtype, 40000, seed=7)
    words = reference.preset_words(BAND_PRESET, RATE)
    bits = {np.float32: 32, np.int16: 16, np.int32: 24}[dtype]
    eq = stereq.Equalizer(RATE, preset_text=BAND_PRESET, fade_ms=100)
    eng = reference.Engine(bits, True, RATE, words)
    eng.set_param(reference.PARAM_RAMP_TIME_MS, 100)
    steps = [(0, None), (5000, reference.BypassFlags(True, True)), (20000, reference.BypassFlags(False, False)),
             (25000, reference.BypassFlags(True, False)), (30000, reference.BypassFlags(False, True))]
    try:
        bounds = [s[0] for s in steps] + [len(x)]
        for (at, flags), end in zip(steps, bounds[1:]):
            if flags is not None:
                eq.bypass(flags.on, fade=flags.fade)
                eng.set_param(reference.PARAM_BYPASS, flags.word)
            for piece_at in range(at, end, 1000):  # the same calls into both
                piece = x[piece_at:min(piece_at + 1000, end)]
                assert eq.process(piece).tobytes() == eng.process(piece, block=1000).tobytes(), piece_at
    finally:
        eng.close()
    assert eq.bypassed is False


def test_bypass_before_the_stream_starts_passes_samples_through():
    x = signal(np.int16, 3000, seed=8)
    eq = stereq.Equalizer(RATE, preset_text=BAND_PRESET)
    eq.bypass(True)
    assert eq.bypassed
    assert np.array_equal(eq.process(x), x)


def test_plain_upload_equals_the_engine_taking_new_settings():
    x = signal(np.float32, 20000, seed=9)
    eq = stereq.Equalizer(RATE, preset_text=BAND_PRESET)
    eng = reference.Engine(32, True, RATE, reference.preset_words(BAND_PRESET, RATE))
    try:
        assert eq.process(x[:7000]).tobytes() == eng.process(x[:7000]).tobytes()
        eq.load_preset(preset_text=COEFF_PRESET, smooth=False)
        eng.set_words(reference.preset_words(COEFF_PRESET, RATE))
        assert eq.process(x[7000:]).tobytes() == eng.process(x[7000:]).tobytes()
    finally:
        eng.close()


def test_smooth_change_is_click_free_and_lands_on_the_new_settings():
    rate, frames = RATE, 48000
    t = np.arange(frames)
    x = np.repeat((0.5 * np.sin(2 * np.pi * 80 / rate * t)).astype(np.float32)[:, None], 2, axis=1)
    old, new = ["peaking 80 Hz 12 dB Q 1"], ["peaking 80 Hz -12 dB Q 1"]
    smooth = stereq.Equalizer(rate, bands=old)
    plain = stereq.Equalizer(rate, bands=old)
    settled = stereq.Equalizer(rate, bands=new).process(x)
    a = [smooth.process(x[:24150])]
    b = [plain.process(x[:24150])]
    smooth.set_bands(new)
    plain.set_bands(new, smooth=False)
    assert smooth.busy
    a.append(smooth.process(x[24150:]))
    b.append(plain.process(x[24150:]))
    assert not smooth.busy
    ys, yp = np.concatenate(a)[:, 0], np.concatenate(b)[:, 0]  # the change lands at a crest
    steady_step = np.abs(np.diff(ys[10000:24000])).max()
    assert np.abs(np.diff(ys[23000:30000])).max() <= 1.05 * steady_step
    assert np.abs(np.diff(yp[23000:30000])).max() > 1.5 * steady_step  # the plain upload clicks
    np.testing.assert_allclose(ys[40000:], settled[40000:, 0], atol=1e-4)


@pytest.mark.parametrize("bands,freq,db", [
    (["peaking 1000 Hz 6 dB Q 2"], 1000, 6.0),
    ([{"type": "peaking", "freq": 2000, "gain": -4.5, "q": 1.4}, ("preamp", -2)], 2000, -6.5),
    ([("lowshelf", 100, 6, 0.71)], 20, 6.0),
    ([("notch", 3000, 0, 5)], 3000, None),
])
def test_response_measured_through_the_library(bands, freq, db):
    eq = stereq.Equalizer(RATE, bands=bands)
    first = eq.response([freq])
    eq.set_bands(["peaking 5000 Hz 12 dB Q 1"], smooth=False)  # a new measurement, not the last one
    assert abs(abs(eq.response([5000])[0]) - 10 ** (12 / 20)) < 0.01
    eq.set_bands(bands)
    assert eq.response([freq]) == pytest.approx(first)
    level = eq.response_db([freq, 20000 if freq < 10000 else 100])
    if db is None:
        assert level[0] < -40
    else:
        assert abs(level[0] - db) < 0.05
    # Against the impulse response's transform evaluated right at the frequency.
    h = eq.impulse_response()
    n = np.arange(len(h))
    for f in (freq, 440.0, 15000.0):
        direct = np.sum(h * np.exp(-2j * np.pi * f / RATE * n))
        assert abs(eq.response([f])[0] - direct) < 1e-3 * max(1.0, abs(direct))


def test_double_precision_is_refused_clearly_when_the_engine_lacks_it():
    if stereq.precision_supported():
        eq = stereq.Equalizer(RATE, preset_text=BAND_PRESET, precision="double")
        x = signal(np.float32, 4000, seed=10)
        single = stereq.Equalizer(RATE, preset_text=BAND_PRESET, precision="single")
        assert eq.process(x).tobytes() != single.process(x).tobytes()
    else:
        with pytest.raises(stereq.StereqError, match="status 2") as info:
            stereq.Equalizer(RATE, preset_text=BAND_PRESET, precision="double")
        assert info.value.status == 2 and "double-precision" in str(info.value)


@pytest.mark.parametrize("layout", ["interleaved", "planar", "mono"])
def test_non_finite_samples_are_replaced_by_zero_or_refused(layout):
    """A NaN would make the rest of the engine's block NaN: replaced by 0 (the
    output then equals the input with zeros there), counted and warned; or,
    with non_finite='error', refused with nothing processed."""
    x = signal(np.float32, 5000, seed=7, loud=False)
    bad = [(3, 0), (1024, 1), (1025, 0), (4999, 1)]
    dirty, clean = x.copy(), x.copy()
    for (i, c), v in zip(bad, [np.nan, np.inf, -np.inf, np.nan]):
        dirty[i, c], clean[i, c] = v, 0.0
    shape = {"interleaved": lambda a: a, "planar": lambda a: np.ascontiguousarray(a.T), "mono": lambda a: a[:, 0]}
    dirty, clean = shape[layout](dirty), shape[layout](clean)
    expected_count = 4 if layout != "mono" else 2
    for chunks in ([dirty.shape[-1] if layout == "planar" else len(dirty)], [700, 1400, 2900]):
        eq, ref = stereq.Equalizer(48000, preset_text=BAND_PRESET), stereq.Equalizer(48000, preset_text=BAND_PRESET)
        outs, refs, at = [], [], 0
        with pytest.warns(stereq.NonFiniteWarning, match="replaced by 0"):
            for n in chunks:
                part = (slice(None), slice(at, at + n)) if layout == "planar" else slice(at, at + n)
                outs.append(eq.process(dirty[part]))
                refs.append(ref.process(clean[part]))
                at += n
        axis = 1 if layout == "planar" else 0
        assert np.array_equal(np.concatenate(outs, axis), np.concatenate(refs, axis))
        assert eq.non_finite_count == expected_count
    # The input array itself is left as it was.
    assert np.isnan(dirty).sum() == (2 if layout != "mono" else 1)
    eq = stereq.Equalizer(48000, preset_text=BAND_PRESET, non_finite="error")
    with pytest.raises(ValueError, match="is nan, not a number"):
        eq.process(dirty)
    # Nothing of the refused call reached the filters.
    assert np.array_equal(eq.process(clean), stereq.Equalizer(48000, preset_text=BAND_PRESET).process(clean))


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("dtype", [np.float32, np.int16])
def test_each_channel_gets_its_own_preset(tmp_path, precision, dtype):
    """left=/right=: each output channel is that channel of an Equalizer
    running its file alone; mid=/side= encode, equalise and decode."""
    left, right = tmp_path / "l.txt", tmp_path / "r.txt"
    left.write_text("Preamp: -2 dB\nFilter 1: ON PK Fc 200 Hz Gain 6 dB Q 1\n")
    right.write_text("Filter 1: ON HP Fc 40 Hz Q 0.9\nFilter 2: ON PK Fc 3000 Hz Gain -5 dB Q 2\n")
    x = signal(dtype, 3000, seed=4, loud=False)
    split = stereq.Equalizer(48000, left=str(left), right=str(right), precision=precision)
    y = split.process(x)
    want_left = stereq.Equalizer(48000, preset=str(left), precision=precision).process(x)
    want_right = stereq.Equalizer(48000, preset=str(right), precision=precision).process(x)
    np.testing.assert_array_equal(y[:, 0], want_left[:, 0])
    np.testing.assert_array_equal(y[:, 1], want_right[:, 1])
    first, second = split.sos_channels
    assert not np.array_equal(first, second)  # each channel its own cascade
    copy = pickle.loads(pickle.dumps(split))
    np.testing.assert_array_equal(copy.process(x), y)
    mid_side = stereq.Equalizer(48000, mid=str(left), side=str(right), precision=precision)
    assert mid_side.mid_side and not split.mid_side
    ms = mid_side.process(x)
    assert ms.shape == x.shape and not np.array_equal(ms, y)
    with pytest.raises(ValueError, match="left/right or mid/side"):
        stereq.Equalizer(48000, left=str(left), side=str(right))
