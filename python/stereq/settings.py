"""Band lists and presets turned into the engine's settings block for one rate.

Two ways to write bands, never mixed in one list:
  - strings in the tool's --band syntax, the engine's own parametrisation
    ("peaking 1000 Hz 6 dB Q 2", "highpass 30 Hz", "gain -6 dB"); they may be
    combined with a preset, as `stereq apply --preset ... --band ...` does;
  - dicts {"type", "freq", "gain", "q"} or tuples (type, freq, gain, q) in the
    conventions of the equaliser text files (cookbook peaking Q, shelves at
    their centre frequency), so values copied from a published preset give its
    curve. ("preamp", gain) adds to the overall gain.
"""
import ctypes
import math
import numbers
import os

from . import _lib
from .errors import StereqError

# Kind codes of StereqFilterKind, with the short names the text files use.
FILTER_KINDS = {
    "off": 0, "peaking": 1, "lowshelf": 2, "highshelf": 3, "lowpass": 4, "highpass": 5,
    "bandpass": 6, "notch": 7, "allpass": 8, "lowpass1": 9, "highpass1": 10,
    "lowshelf1": 11, "highshelf1": 12, "allpass1": 13,
}
ALIASES = {"pk": "peaking", "peak": "peaking", "ls": "lowshelf", "lsc": "lowshelf", "hs": "highshelf",
           "hsc": "highshelf", "lp": "lowpass", "lpq": "lowpass", "hp": "highpass", "hpq": "highpass",
           "bp": "bandpass", "no": "notch", "ap": "allpass", "gain": "preamp"}
DEFAULT_Q = 0.707
_KEYS = {"type", "freq", "gain", "q"}


class Settings:
    """Converted settings for one rate and precision: `uploads`, what each
    engine instance of the chain is sent (a ctypes array of StereqUpload,
    `count` of them: more than one for more than ten sections), or None for
    the engine's flat defaults; `sections` in all and `coefficient_form` (of
    any instance) as the host library reported them. `blocks`: the
    ParamEqSettings blocks (ctypes floats) when every upload is one (always
    in single precision for a preset whose channels are alike), else None;
    `words` the first of them."""

    def __init__(self, uploads=None, count=0, sections=0, coefficient_form=False):
        self.uploads = uploads
        self.count = count
        self.sections = sections
        self.coefficient_form = coefficient_form
        self.blocks = None
        if uploads is not None and all(uploads[i].param == _lib.PARAM_EQ_SETTINGS for i in range(count)):
            self.blocks = [_lib.SettingsWords.from_buffer_copy(bytes(uploads[i].block)[:4 * _lib.SETTINGS_MAX_WORDS])
                           for i in range(count)]
        self.words = self.blocks[0] if self.blocks else None

    @classmethod
    def flat(cls):
        """The engine's flat pass-through, as an upload (for changes back to nothing)."""
        uploads = (_lib.StereqUpload * 1)()
        uploads[0].param = _lib.PARAM_EQ_SETTINGS
        uploads[0].words = 3
        words = _lib.SettingsWords(1.0, 0.0, 0.0)
        ctypes.memmove(uploads[0].block, words, 12)
        return cls(uploads, 1, 0, False)

    def array(self):
        """The first block's words, as float32 numbers (empty for the defaults)."""
        import numpy as np
        if self.words is None:
            return np.zeros(0, np.float32)
        return np.frombuffer(self.words, np.float32).copy()

    def __getstate__(self):
        raw = None if self.uploads is None else bytes(self.uploads)
        return raw, self.count, self.sections, self.coefficient_form

    def __setstate__(self, state):
        raw, count, sections, coefficient_form = state
        uploads = None if raw is None else (_lib.StereqUpload * count).from_buffer_copy(raw)
        self.__init__(uploads, count, sections, coefficient_form)


def check_rate(sample_rate):
    if isinstance(sample_rate, bool) or not isinstance(sample_rate, numbers.Real):
        raise ValueError(f"sample_rate must be a number of Hz, not {type(sample_rate).__name__}")
    if not math.isfinite(sample_rate) or sample_rate != math.floor(sample_rate) or not 1 <= sample_rate <= 768000:
        raise ValueError(f"sample_rate {sample_rate!r}: must be a whole number of Hz from 1 to 768000")
    return int(sample_rate)


def _number(value, what, index):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError(f"band {index}: {what} must be a number, not {value!r}")
    return float(value)


def _filter_from(spec, index):
    """(kind name, freq, gain, q) from a dict or tuple band."""
    if isinstance(spec, dict):
        unknown = set(spec) - _KEYS
        if unknown:
            raise ValueError(f"band {index}: unknown key(s) {sorted(unknown)}; use type, freq, gain, q")
        if "type" not in spec:
            raise ValueError(f"band {index}: needs a 'type'")
        kind, freq, gain, q = spec["type"], spec.get("freq"), spec.get("gain", 0.0), spec.get("q", DEFAULT_Q)
    else:
        if not 1 <= len(spec) <= 4:
            raise ValueError(f"band {index}: a tuple is (type, freq, gain, q), got {spec!r}")
        kind = spec[0]
        if isinstance(kind, str) and ALIASES.get(kind.lower(), kind.lower()) == "preamp":
            if len(spec) != 2:
                raise ValueError(f"band {index}: a preamp is ('preamp', gain_db), got {spec!r}")
            return "preamp", None, _number(spec[1], "gain", index), None
        rest = list(spec[1:]) + [None] * (4 - len(spec))
        freq, gain, q = rest[0], 0.0 if rest[1] is None else rest[1], DEFAULT_Q if rest[2] is None else rest[2]
    if not isinstance(kind, str):
        raise ValueError(f"band {index}: type must be a name such as 'peaking', not {kind!r}")
    name = ALIASES.get(kind.lower(), kind.lower())
    if name == "preamp":
        return "preamp", None, _number(gain, "gain", index), None
    if name not in FILTER_KINDS:
        raise ValueError(f"band {index}: unknown type {kind!r}; one of {', '.join(FILTER_KINDS)} or preamp")
    if freq is None and name != "off":
        raise ValueError(f"band {index}: {name} needs a frequency ('freq')")
    freq = 0.0 if freq is None else _number(freq, "freq", index)
    return name, freq, _number(gain, "gain", index), _number(q, "q", index)


def _from_filters(bands, rate, precision):
    """Dict and tuple bands: a preset of their filter values, as their preset lines would make."""
    libs = _lib.libs()
    filters, numbers_of, preamp = [], [], 0.0
    for i, spec in enumerate(bands, 1):
        name, freq, gain, q = _filter_from(spec, i)
        if name == "preamp":
            preamp += gain
            continue
        filters.append(_lib.StereqFilter(FILTER_KINDS[name], freq, gain, q))
        numbers_of.append((i, name, freq))
    array = (_lib.StereqFilter * max(1, len(filters)))(*filters)
    handle = libs.host.StereqPresetCreate()
    if not handle:
        raise MemoryError("StereqPresetCreate: out of memory")
    error = ctypes.create_string_buffer(_lib.ERROR_SIZE)
    try:
        status = libs.host.StereqPresetAddFilters(handle, array, len(filters), preamp, error, _lib.ERROR_SIZE)
        if status != 0:
            raise StereqError("StereqPresetAddFilters", status, _renumbered(_message(error), numbers_of),
                              _lib.HOST_STATUS)
        if rate is None:
            return None
        return _uploads(handle, rate, precision, error, numbers_of)
    finally:
        libs.host.StereqPresetFree(handle)


def _renumbered(message, numbers_of):
    """The host library counts the filters it was given; the caller counts its bands."""
    if message.startswith("filter "):
        head, _, rest = message.partition(":")
        try:
            i, name, freq = numbers_of[int(head.split()[1]) - 1]
            return f"band {i} ({name} at {freq:g} Hz):{rest}"
        except (ValueError, IndexError):
            pass
    return message


def _uploads(handle, rate, precision, error, numbers_of=None):
    """What the preset sends each engine instance at rate, for the precision it runs."""
    host = _lib.libs().host
    count = host.StereqPresetUploadCount(handle, float(rate), precision, error, _lib.ERROR_SIZE)
    if count == 0:
        raise StereqError("StereqPresetUploadCount", 2, _renumbered(_message(error), numbers_of or []),
                          _lib.HOST_STATUS)
    uploads = (_lib.StereqUpload * count)()
    sections, coefficient_form = 0, False
    for b in range(count):
        _check("StereqPresetUpload",
               host.StereqPresetUpload(handle, float(rate), precision, b, ctypes.byref(uploads[b]), error,
                                       _lib.ERROR_SIZE), error)
        sections += uploads[b].sections
        coefficient_form = coefficient_form or bool(uploads[b].coefficientForm)
    return Settings(uploads, count, sections, coefficient_form)


def _message(buffer):
    return buffer.value.decode("utf-8", "replace")


def _check(function, status, buffer):
    if status == 3:
        raise MemoryError(f"{function}: out of memory")
    if status != 0:
        raise StereqError(function, status, _message(buffer) or "refused", _lib.HOST_STATUS)


def _from_preset(rate, files, preset_text, strings, shelves_as_centre, precision, mid_side=False):
    """Reads the preset files (each with its channel flag), text and bands;
    converts them for rate unless rate is None."""
    libs = _lib.libs()
    host = libs.host
    handle = host.StereqPresetCreate()
    if not handle:
        raise MemoryError("StereqPresetCreate: out of memory")
    error = ctypes.create_string_buffer(_lib.ERROR_SIZE)
    flags = 1 if shelves_as_centre else 0
    try:
        for preset, target in files:
            if preset is not None:
                path = _lib.c_path(preset, "preset")
                _check("StereqPresetReadFile",
                       host.StereqPresetReadFile(handle, path, flags | target, error, _lib.ERROR_SIZE), error)
        if preset_text is not None:
            data = preset_text.encode("utf-8") if isinstance(preset_text, str) else bytes(preset_text)
            _check("StereqPresetReadText",
                   host.StereqPresetReadText(handle, data, len(data), b"preset_text", flags, error, _lib.ERROR_SIZE),
                   error)
        for i, spec in enumerate(strings, 1):
            _check("StereqPresetAddBand",
                   host.StereqPresetAddBand(handle, _lib.c_string(spec, f"band {i}"), i, error,
                                            _lib.ERROR_SIZE), error)
        if mid_side:
            host.StereqPresetSetMidSide(handle, 1)
        if rate is None:
            return None
        return _uploads(handle, rate, precision, error)
    finally:
        host.StereqPresetFree(handle)


def convert_channels(sample_rate, precision, preset=None, preset_text=None, left=None, right=None, mid=None,
                     side=None, bands=None, shelves_as_centre=False):
    """Settings whose channels differ: preset/preset_text and --band strings
    for both channels, left/right (or mid/side) preset files for one each."""
    rate = check_rate(sample_rate)
    if (left is not None or right is not None) and (mid is not None or side is not None):
        raise ValueError("give left/right or mid/side, not both")
    strings = [bands] if isinstance(bands, str) else list(bands or [])
    if not all(isinstance(b, str) for b in strings):
        raise ValueError("with per-channel presets, bands are strings in the tool's --band syntax")
    mid_side = mid is not None or side is not None
    files = [(preset, 0), (mid if mid_side else left, _lib.PRESET_FOR_LEFT),
             (side if mid_side else right, _lib.PRESET_FOR_RIGHT)]
    return _from_preset(rate, files, preset_text, strings, shelves_as_centre, precision, mid_side)


def convert(sample_rate, bands=None, preset=None, preset_text=None, shelves_as_centre=False, precision=1):
    """The Settings for these bands and/or preset at sample_rate (Hz), for
    the precision the engine runs (0 single, 1 double); with sample_rate
    None, only reads and checks them (raising as convert would)."""
    rate = None if sample_rate is None else check_rate(sample_rate)
    if preset is not None and preset_text is not None:
        raise ValueError("give preset (a file) or preset_text, not both")
    if preset is not None and not isinstance(preset, (str, bytes, os.PathLike)):
        raise ValueError(f"preset must be a file path, not {type(preset).__name__} (use preset_text for text)")
    if preset is not None:
        _lib.c_path(preset, "preset")
    if preset_text is not None and not isinstance(preset_text, (str, bytes)):
        raise ValueError(f"preset_text must be str or bytes, not {type(preset_text).__name__}")
    if isinstance(bands, (str, dict)):
        bands = [bands]
    bands = list(bands) if bands is not None else []
    strings = [b for b in bands if isinstance(b, str)]
    filters = [b for b in bands if not isinstance(b, str)]
    for i, b in enumerate(bands, 1):
        if not isinstance(b, (str, dict, tuple, list)):
            raise ValueError(f"band {i}: a band is a string, dict or tuple, not {type(b).__name__}")
        if isinstance(b, str):
            _lib.c_string(b, f"band {i}")
    if strings and filters:
        raise ValueError("bands: use either strings (the tool's --band syntax) or dicts/tuples "
                         "(preset conventions) in one list, not both")
    if filters:
        if preset is not None or preset_text is not None:
            raise ValueError("dict/tuple bands cannot be combined with a preset; "
                             "write them as --band strings or add them to the preset text")
        return _from_filters(filters, rate, precision)
    if preset is None and preset_text is None and not strings:
        return Settings()
    return _from_preset(rate, [(preset, 0)], preset_text, strings, shelves_as_centre, precision)
