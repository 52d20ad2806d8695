"""The Equalizer: one stereo stream through the live equaliser of the host
library (which, without changes, gives exactly the engine's bytes)."""
import contextlib
import ctypes
import threading
import warnings

import numpy as np

from . import _lib, samples, settings
from .errors import StereqError

PRECISIONS = {"single": 0, "double": 1}
NON_FINITE = ("zero", "error")


class NonFiniteWarning(RuntimeWarning):
    """Float input samples that were NaN or infinite were replaced by 0."""


def check_non_finite_mode(mode):
    if not isinstance(mode, str) or mode not in NON_FINITE:
        raise ValueError(f"non_finite {mode!r}: 'zero' (replace NaN and infinite input samples by 0) or 'error'")
    return mode
_NAMES = {32: "float32", 16: "int16", 24: "24-bit int32"}
_at = ctypes.c_void_p.from_address
_OFFSET = _lib.DATA_FIELD_OFFSET
_FLOAT32 = np.dtype(np.float32)
_IN_USE = "this Equalizer is in use by another thread at the same time; give each thread its own"


def _engine_error(function, status, reason):
    return StereqError(function, status, reason, _lib.ENGINE_STATUS)


def precision_supported():
    """True when the loaded engine accepts ParamPrecision (double-precision mode)."""
    return _probe_precision(1) == 0


def _probe_precision(value):
    engine = _lib.libs().engine
    e = engine.InitEffect(32, 2, 1, 48000)
    if not e:
        raise MemoryError("InitEffect: out of memory")
    try:
        return engine.SetParam(e, _lib.PARAM_PRECISION, ctypes.byref(ctypes.c_uint32(value)))
    finally:
        engine.Deallocate(e)


def _precision_code(precision):
    if precision not in PRECISIONS:
        raise ValueError(f"precision {precision!r}: 'single' or 'double'")
    code = PRECISIONS[precision]
    if code:
        status = _probe_precision(code)
        if status != 0:
            raise _engine_error("SetParam", status, "this engine has no double-precision mode "
                                "(ParamPrecision refused)" if status == 2 else "precision refused")
    return code


def _open_live(lib, bits, interleaved, rate, precision, chosen, bypass=False, fade_ms=None, crossfade_ms=None):
    """A live equaliser for the stream, set up as asked; freed again on any refusal."""
    host = lib.host
    live = host.StereqLiveCreate(bits, interleaved, rate)
    if not live:
        raise MemoryError("StereqLiveCreate: could not create the live equaliser")
    try:
        if precision:
            value = ctypes.c_uint32(precision)
            status = host.StereqLiveSetEngineParam(live, _lib.PARAM_PRECISION, ctypes.byref(value))
            if status != 0:
                raise _engine_error("StereqLiveSetEngineParam", status, "precision refused")
        if fade_ms is not None:
            host.StereqLiveSetRampTimeMs(live, int(fade_ms))
        if crossfade_ms is not None:
            host.StereqLiveSetCrossfadeMs(live, float(crossfade_ms))
        if chosen.uploads is not None:
            status = host.StereqLiveUploadsNow(live, chosen.uploads, chosen.count)
            if status != 0:
                raise StereqError("StereqLiveUploadsNow", status, "settings refused", _lib.HOST_STATUS)
        if bypass:
            host.StereqLiveSetBypass(live, _lib.BYPASS_ON)
    except BaseException:
        host.StereqLiveFree(live)
        raise
    return live


class Equalizer:
    """Equalises one stream of any number of channels; filter memory carries across calls.

    Equalizer(48000, bands=[...]), Equalizer(48000, preset="p.txt") or
    preset_text="Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 2"; with neither, the
    engine's flat defaults. precision 'double' (the default, as the stereq
    program's) or 'single' (the library's defined single-precision bytes).
    fade_ms: length of a whole bypass fade (engine default 600);
    crossfade_ms: length of a smooth settings change (default 20).

    left=/right= (preset files) give each channel filters of its own, as
    `stereq apply --left FILE --right FILE` does (preset, preset_text and
    string bands then reach both channels); mid=/side= equalise the mid and
    side signals. A stream of more than two channels runs each pair so.

    Float input samples that are NaN or infinite would make the output NaN to
    the end of the engine's block; non_finite='zero' (the default) replaces
    each by 0, counts them in `non_finite_count` and warns (NonFiniteWarning)
    on the call; non_finite='error' raises ValueError naming the first one,
    and nothing of that call is processed.

    The first process() call fixes the stream's sample format, layout and
    channel count (mono counts as interleaved); channels run in pairs, each
    pair through its own engine instance, an odd last channel alone.
    reset() clears filter memory and frees them; close() (or a with block)
    releases the libraries' memory at once. One thread at a time per
    Equalizer (a second one gets RuntimeError); the library runs without the
    GIL, so Equalizers in different threads process at once.
    """

    def __init__(self, sample_rate, bands=None, preset=None, preset_text=None, precision="double",
                 shelves_as_centre=False, fade_ms=None, crossfade_ms=None, non_finite="zero", left=None,
                 right=None, mid=None, side=None):
        self.sample_rate = settings.check_rate(sample_rate)
        self.non_finite = check_non_finite_mode(non_finite)
        self.non_finite_count = 0
        self._warn_non_finite = True
        self.precision = precision
        self._precision = _precision_code(precision)
        if fade_ms is not None and not (isinstance(fade_ms, (int, np.integer)) and 0 <= fade_ms <= 1_000_000):
            raise ValueError(f"fade_ms {fade_ms!r}: a whole number of ms from 0 to 1000000")
        if crossfade_ms is not None and not 0 <= crossfade_ms <= 1000:
            raise ValueError(f"crossfade_ms {crossfade_ms!r}: from 0 to 1000 ms")
        self._fade_ms = fade_ms
        self._crossfade_ms = crossfade_ms
        self._shelves_as_centre = shelves_as_centre
        per_channel = not (left is None and right is None and mid is None and side is None)
        if per_channel:
            self.settings = settings.convert_channels(self.sample_rate, self._precision, preset, preset_text, left,
                                                      right, mid, side, bands, shelves_as_centre)
        else:
            self.settings = settings.convert(self.sample_rate, bands, preset, preset_text, shelves_as_centre,
                                             self._precision)
        self._bands = _band_list(bands) if preset is None and preset_text is None and not per_channel else None
        self._bypass = False
        self._closed = False
        self._busy = threading.Lock()
        self._impulse = None  # (settings, impulse response) last measured
        self._lib = _lib.libs()
        self._live_process = self._lib.host.StereqLiveProcess
        self._first_bad = self._lib.host.StereqSamplesFirstNonFinite
        self._forget_stream()

    def _forget_stream(self):
        self._lives = []        # one live equaliser per pair of channels (or odd last channel)
        self._live = None       # the first of them, for the two-channel short way
        self._format = None     # (bits, layout, channels) of the stream, once it has started
        self._fast_dtype = None  # set once a float32 or int16 interleaved stereo stream runs

    # -- the stream -------------------------------------------------------
    def _start(self, bits, layout, channels):
        lives = []
        try:
            for first in range(0, channels, 2):
                # Stereo keeps the stream's layout; other counts run their pairs
                # planar (rows of the channels), a lone channel as mono.
                pair = first + 1 < channels
                interleaved = 0 if pair and (layout == "planar" or channels != 2) else 1
                lives.append(_open_live(self._lib, bits, interleaved, self.sample_rate, self._precision,
                                        self.settings, self._bypass, self._fade_ms, self._crossfade_ms))
        except BaseException:
            for live in lives:
                self._lib.host.StereqLiveFree(live)
            raise
        self._lives = lives
        self._live = lives[0]
        self._format = (bits, layout, channels)

    def _run(self, live, inp, out, frames):
        process = self._lib.host.StereqLiveProcess
        done = 0
        while done < frames:
            n = min(frames - done, 0xFFFFFFFF)
            status = process(live, inp(done), out(done), n)
            if status != 0:
                raise StereqError("StereqLiveProcess", status, "processing refused", _lib.HOST_STATUS)
            done += n

    def process(self, x, layout=None, reset=False):
        """Equalises x and returns a new array of x's dtype and shape.

        x: float32, float64, int16 or int32 (24-bit values); (n, c)
        interleaved, (c, n) planar or (n,) mono. The first call's layout holds
        for the stream; layout= names it where the shape cannot ((2, 2) as a
        first block). reset=True starts a new stream first (as reset() does).
        Filter memory carries over to the next call."""
        if not self._busy.acquire(blocking=False):
            raise RuntimeError(_IN_USE)
        try:
            if reset:
                self._free_lives()
            # The common case first, with as little Python as possible between
            # the caller and the library: a C-ordered (n, 2) block in the
            # float32 or int16 stereo stream already running.
            if type(x) is np.ndarray and x.dtype is self._fast_dtype and layout is None:
                shape = x.shape
                if len(shape) == 2 and shape[1] == 2 and x.flags.c_contiguous and shape[0] <= 0xFFFFFFFF:
                    if x.dtype is _FLOAT32:
                        n = 2 * shape[0]
                        if self._first_bad(x.ctypes.data if _OFFSET is None else _at(id(x) + _OFFSET), n) < n:
                            x = self._finite(x)
                    y = np.empty(shape, x.dtype)
                    if _OFFSET is None:
                        status = self._live_process(self._live, x.ctypes.data, y.ctypes.data, shape[0])
                    else:
                        status = self._live_process(self._live, _at(id(x) + _OFFSET), _at(id(y) + _OFFSET),
                                                    shape[0])
                    if status != 0:
                        raise StereqError("StereqLiveProcess", status, "processing refused", _lib.HOST_STATUS)
                    return y
            return self._process(x, layout)
        finally:
            self._busy.release()

    def _process(self, x, layout):
        if self._closed:
            raise ValueError("this Equalizer is closed")
        if not isinstance(x, np.ndarray):
            raise ValueError(f"samples must be a numpy array, not {type(x).__name__}")
        bits = samples.bits_for(x.dtype)
        known = None if self._format is None else self._format[1:]
        reading = samples.layout_of(x, layout, known)
        if self._format is not None and (reading is None or self._format[0] != bits):
            self._refuse_continuation(x, layout, bits, reading)
        kind, channels = reading
        dtype = x.dtype
        if dtype.kind == "f" and dtype.itemsize == 8:
            x = x.astype(np.float32)  # the float path's own precision; widened again on the way out
        elif not dtype.isnative:
            x = x.astype(dtype.newbyteorder("="))
        if bits == 24:
            samples.check_int24(x)
        if bits == 32:
            x = np.ascontiguousarray(x)
            if self._first_non_finite(x) < x.size:
                x = self._finite(x)
        if self._format is None:
            self._start(bits, kind, channels)
        if kind == "mono":
            y = self._interleaved(self._live, bits, np.repeat(x, 2).reshape(-1, 2))[:, 0].copy()
        elif channels == 2:
            if kind == "interleaved":
                y = self._interleaved(self._live, bits, x)
                if bits != 24 and x.dtype == dtype:
                    self._fast_dtype = y.dtype  # this stream may take the short way from now on
            else:
                y = self._planar(self._live, bits, x)
        else:
            y = self._channels(bits, kind, channels, x)
        return y if y.dtype == dtype else y.astype(dtype)

    def _refuse_continuation(self, x, layout, bits, reading):
        had_bits, had_kind, had_channels = self._format
        try:
            now = samples.describe(*(reading or samples.layout_of(x, layout)))
        except ValueError:
            now = f"shape {x.shape}"
        raise ValueError(f"this stream is {_NAMES[had_bits]} {samples.describe(had_kind, had_channels)}; "
                         f"{_NAMES[bits]} {now} samples need reset() first (or reset=True) or another Equalizer")

    def _channels(self, bits, kind, channels, x):
        """Any channel count but two: pairs through their instances, a lone last channel as mono."""
        planar = x if kind == "planar" else x.T
        y = np.empty_like(planar)
        for pair, live in enumerate(self._lives):
            first = 2 * pair
            if first + 1 < channels:
                y[first:first + 2] = self._planar(live, bits, planar[first:first + 2])
            else:
                mono = np.repeat(planar[first], 2).reshape(-1, 2)
                y[first] = self._interleaved(live, bits, mono)[:, 0]
        return y if kind == "planar" else np.ascontiguousarray(y.T)

    def _first_non_finite(self, x):
        return self._lib.host.StereqSamplesFirstNonFinite(x.ctypes.data, x.size)

    def _finite(self, x):
        """A copy of the contiguous float32 samples x with NaN and infinities
        replaced by 0 (counted, warned), or ValueError in 'error' mode."""
        if self.non_finite == "error":
            flat = self._first_non_finite(x)
            value = x.reshape(-1)[flat]
            where = f"sample {flat}" if x.ndim == 1 else f"sample {np.unravel_index(flat, x.shape)}"
            raise ValueError(f"input {where} is {value!r}, not a number the equaliser can take "
                             "(non_finite='zero' replaces such samples by 0)")
        y = x.copy()
        found = self._lib.host.StereqSamplesReplaceNonFinite(y.ctypes.data, y.size)
        self.non_finite_count += found
        if self._warn_non_finite:
            warnings.warn(f"{found} input sample{'s' if found != 1 else ''} NaN or infinite, replaced by 0",
                          NonFiniteWarning, stacklevel=3)
        return y

    def _interleaved(self, live, bits, x):
        frames = x.shape[0]
        src = samples.pack24(x) if bits == 24 else np.ascontiguousarray(x)
        dst = np.empty_like(src)
        stride = 6 if bits == 24 else 2 * src.itemsize
        a, b = _lib.address(src), _lib.address(dst)
        self._run(live, lambda f: a + f * stride, lambda f: b + f * stride, frames)
        return samples.unpack24(dst) if bits == 24 else dst

    def _planar(self, live, bits, x):
        frames = x.shape[1]
        if bits == 24:
            src = samples.pack24(x)
            size = 3
        else:
            src = np.ascontiguousarray(x)
            size = src.itemsize
        dst = np.empty_like(src)
        a, b = _lib.address(src), _lib.address(dst)
        row = frames * size
        pair = ctypes.c_void_p * 2
        self._run(live, lambda f: pair(a + f * size, a + row + f * size),
                  lambda f: pair(b + f * size, b + row + f * size), frames)
        return samples.unpack24(dst) if bits == 24 else dst

    def _free_lives(self):
        for live in self._lives:
            self._lib.host.StereqLiveFree(live)
        self._forget_stream()

    def reset(self):
        """Clears the filter memory and forgets the stream's format; settings,
        precision and bypass state are kept for the next process() call."""
        with self._guard():
            self._free_lives()

    def close(self):
        """Frees the library's memory now; the Equalizer cannot process after
        this (its settings can still be read). Closing twice is harmless."""
        with self._guard():
            self._free_lives()
            self._closed = True

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @contextlib.contextmanager
    def _guard(self):
        if not self._busy.acquire(blocking=False):
            raise RuntimeError(_IN_USE)
        try:
            yield
        finally:
            self._busy.release()

    # -- changes ----------------------------------------------------------
    def set_bands(self, bands, smooth=True):
        """New bands (the same forms as the constructor's). smooth: a click-free
        change through the live equaliser's crossfade, from the next call;
        False: a plain upload now, which clears filter memory (may click)."""
        new = settings.convert(self.sample_rate, bands, precision=self._precision)
        self._change(new, smooth)
        self._bands = _band_list(bands)

    def set_band(self, index, band, smooth=True):
        """Replaces band `index` (from 0) of the bands this Equalizer was given
        (constructor or set_bands) and applies the whole list as set_bands does."""
        if self._bands is None:
            raise ValueError("set_band changes a list of bands; this Equalizer runs a preset "
                             "(use load_preset, or set_bands with the bands)")
        if isinstance(index, bool) or not isinstance(index, (int, np.integer)) or not 0 <= index < len(self._bands):
            raise IndexError(f"band index {index!r}: this Equalizer has {len(self._bands)} band(s), from 0")
        bands = list(self._bands)
        bands[index] = band
        self.set_bands(bands, smooth)

    @property
    def bands(self):
        """The bands as given (a copy), or None when the settings came from a preset."""
        return None if self._bands is None else list(self._bands)

    def load_preset(self, preset=None, preset_text=None, smooth=True):
        """A preset file (or preset_text) instead of the present settings; smooth as for set_bands."""
        if preset is None and preset_text is None:
            raise ValueError("load_preset needs preset (a file) or preset_text")
        self._change(settings.convert(self.sample_rate, None, preset, preset_text, self._shelves_as_centre,
                                      self._precision), smooth)
        self._bands = None

    def _change(self, new, smooth):
        if new.uploads is None:  # no bands: a flat (pass-through) block
            new = settings.Settings.flat()
        with self._guard():
            host = self._lib.host
            fn = host.StereqLiveSetUploads if smooth else host.StereqLiveUploadsNow
            for live in self._lives:
                status = fn(live, new.uploads, new.count)
                if status != 0:
                    raise StereqError(fn.__name__, status, "settings refused", _lib.HOST_STATUS)
            self.settings = new

    @property
    def busy(self):
        """True while a smooth change is running or waiting."""
        return any(self._lib.host.StereqLiveBusy(live) == 1 for live in self._lives)

    def bypass(self, on=True, fade=True):
        """Bypass on or off; fade: through the engine's click-free fade (down to
        silence, switch, back up over fade_ms), else at once."""
        with self._guard():
            self._bypass = bool(on)
            flags = (_lib.BYPASS_ON if on else 0) | (_lib.BYPASS_FADE if fade else 0)
            for live in self._lives:
                self._lib.host.StereqLiveSetBypass(live, flags)

    @property
    def bypassed(self):
        """The bypass state in force (during a fade it changes at the silence)."""
        if self._live is None:
            return self._bypass
        return self._lib.host.StereqLiveGetBypass(self._live) == 1

    # -- copies -----------------------------------------------------------
    def __reduce__(self):
        # Settings, precision, bypass and timings travel; filter memory does
        # not (the copy starts a new stream, as after reset()).
        state = (self.sample_rate, self.precision, self._shelves_as_centre, self._fade_ms, self._crossfade_ms,
                 self.settings, self._bands, self._bypass, self.non_finite)
        return _restore, state

    # -- measurement ------------------------------------------------------
    def impulse_response(self, length=None):
        """The settings' impulse response (float64 array), measured through a
        fresh float32 engine stream in this precision (bypass is ignored)."""
        if length is None:
            length = 1
            while length < 2.5 * self.sample_rate:
                length *= 2
        elif isinstance(length, bool) or not isinstance(length, (int, np.integer)) or not 1 <= length <= 1 << 28:
            raise ValueError(f"length {length!r}: a whole number of samples from 1 to {1 << 28}")
        cached = self._impulse
        if cached is not None and cached[0] is self.settings and len(cached[1]) == length:
            return cached[1].copy()
        probe = _open_live(self._lib, 32, 1, self.sample_rate, self._precision, self.settings)
        x = np.zeros((int(length), 2), np.float32)
        x[0] = 1.0
        try:
            status = self._lib.host.StereqLiveProcess(probe, x.ctypes.data, x.ctypes.data, len(x))
            if status != 0:
                raise StereqError("StereqLiveProcess", status, "processing refused", _lib.HOST_STATUS)
        finally:
            self._lib.host.StereqLiveFree(probe)
        h = x[:, 0].astype(np.float64)
        self._impulse = (self.settings, h)
        return h.copy()

    def _sections(self):
        """The (n, 5) arrays b0 b1 b2 negA1 negA2 that channels 0 and 1 run, all
        instances in series, and whether they are mid and side."""
        cached = getattr(self, "_sections_cache", None)
        if cached is not None and cached[0] is self.settings:
            return cached[1]
        s = self.settings
        parts, mid_side = [[], []], False
        if s.uploads is not None:
            buffer = (ctypes.c_double * (5 * _lib.MAX_SECTIONS))()
            flag = ctypes.c_int32(0)
            for i in range(s.count):
                for channel in (0, 1):
                    n = self._lib.host.StereqUploadSections(ctypes.byref(s.uploads[i]), float(self.sample_rate),
                                                           self._precision, channel, buffer, ctypes.byref(flag))
                    if n < 0:
                        raise StereqError("StereqUploadSections", 1, "the settings cannot be read back",
                                          _lib.HOST_STATUS)
                    parts[channel].append(np.frombuffer(buffer, np.float64, 5 * n).reshape(n, 5).copy())
                    mid_side = mid_side or flag.value == 1
        found = ([np.concatenate(p) if p else np.zeros((0, 5)) for p in parts], mid_side)
        self._sections_cache = (self.settings, found)
        return found

    @property
    def mid_side(self):
        """True when the settings equalise mid and side rather than left and right."""
        return self._sections()[1]

    @property
    def sos(self):
        """The cascade as scipy's second-order sections, (n, 6) float64 rows
        b0 b1 b2 1 a1 a2 (scipy's signs): exactly the coefficients the engine
        runs in this precision, every instance of a chain in order (one
        pass-through row when nothing is filtered). scipy.signal.sosfilt(eq.sos, x)
        is then the same filter in float64. ValueError when the channels run
        different cascades: see sos_channels."""
        (left, right), mid_side = self._sections()
        if mid_side or not np.array_equal(left, right):
            raise ValueError("the channels run different cascades (left and right, or mid and side): use sos_channels")
        return _as_sos(left)

    @property
    def sos_channels(self):
        """(first, second) SOS arrays as sos gives them: left and right, or mid
        and side when mid_side is true."""
        (left, right), _ = self._sections()
        return _as_sos(left), _as_sos(right)

    def response(self, freqs, channel=None):
        """The complex frequency response at freqs (Hz, 0 .. fs/2), computed
        exactly from the sections the engine runs (sos). 20*log10(abs(h))
        gives dB; np.angle(h) the phase. channel: None where both channels
        run the same cascade, else 'left' or 'right' ('mid' or 'side' for
        mid/side settings), or 0 / 1."""
        f = np.asarray(freqs, dtype=np.float64)
        if not np.all(np.isfinite(f)) or np.any(f < 0) or np.any(f > self.sample_rate / 2):
            raise ValueError(f"freqs must lie between 0 and {self.sample_rate / 2:g} Hz (half the rate)")
        (left, right), mid_side = self._sections()
        names = ("mid", "side") if mid_side else ("left", "right")
        if channel is None:
            if mid_side or not np.array_equal(left, right):
                raise ValueError(f"the channels run different cascades: give channel='{names[0]}' or '{names[1]}'")
            chosen = left
        elif channel in (0, 1) or channel in names:
            chosen = (left, right)[channel if channel in (0, 1) else names.index(channel)]
        else:
            raise ValueError(f"channel {channel!r}: {names[0]!r} or {names[1]!r} (or 0, 1)")
        z = np.exp(-2j * np.pi * f / self.sample_rate)
        h = np.ones_like(z)
        for b0, b1, b2, neg_a1, neg_a2 in chosen:
            h *= (b0 + z * (b1 + z * b2)) / (1.0 - z * (neg_a1 + z * neg_a2))
        return h

    def response_db(self, freqs, channel=None):
        """The magnitude response in dB at freqs (Hz), ready to plot."""
        return 20 * np.log10(np.maximum(np.abs(self.response(freqs, channel)), 1e-300))

    def __del__(self):
        for live in getattr(self, "_lives", ()):
            try:
                self._lib.host.StereqLiveFree(live)
            except Exception:
                pass

    def __repr__(self):
        s = self.settings
        form = "flat defaults" if s.uploads is None else f"{s.sections} sections, " \
            f"{'coefficient' if s.coefficient_form else 'band'} form"
        if s.count > 1:
            form += f", a chain of {s.count} instances"
        closed = ", closed" if self._closed else ""
        return f"Equalizer({self.sample_rate} Hz, {form}, {self.precision} precision{closed})"


def _as_sos(sections):
    if len(sections) == 0:
        return np.array([[1.0, 0.0, 0.0, 1.0, 0.0, 0.0]])
    b0, b1, b2, neg_a1, neg_a2 = sections.T
    return np.column_stack([b0, b1, b2, np.ones_like(b0), -neg_a1, -neg_a2])


def _band_list(bands):
    if bands is None:
        return []
    return [bands] if isinstance(bands, (str, dict)) else list(bands)


def _restore(rate, precision, shelves_as_centre, fade_ms, crossfade_ms, chosen, bands, bypass, non_finite):
    eq = Equalizer(rate, precision=precision, shelves_as_centre=shelves_as_centre, fade_ms=fade_ms,
                   crossfade_ms=crossfade_ms, non_finite=non_finite)
    eq.settings = chosen
    eq._bands = bands
    eq._bypass = bypass
    return eq
