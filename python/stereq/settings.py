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
    """Converted settings: `blocks`, one settings block (ctypes floats,
    unused words zero) per engine instance of the chain (more than one for
    more than ten sections), or None for the engine's flat defaults; `words`
    the first block; `sections` in all and `coefficient_form` (of any block)
    as the host library reported them."""

    def __init__(self, words=None, sections=0, coefficient_form=False, blocks=None, uploads=None):
        if blocks is None and words is not None:
            blocks = [words]
        self.blocks = blocks
        self.words = blocks[0] if blocks else None
        self.sections = sections
        self.coefficient_form = coefficient_form
        # Per-channel settings: a ctypes array of StereqUpload, one per
        # instance, for the precision they were made for (blocks is None then).
        self.uploads = uploads

    def array(self):
        """The first block's words, as float32 numbers (empty for the defaults)."""
        import numpy as np
        if self.words is None:
            return np.zeros(0, np.float32)
        return np.frombuffer(self.words, np.float32).copy()

    def pointers(self):
        """(array of block pointers, count) as StereqLive*Blocks take them."""
        array = (ctypes.POINTER(ctypes.c_float) * len(self.blocks))(
            *(ctypes.cast(b, ctypes.POINTER(ctypes.c_float)) for b in self.blocks))
        return array, len(self.blocks)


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


def _from_filters(bands, rate, precision=None):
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
    if len(filters) > _lib.MAX_SECTIONS:
        return _filters_as_chain(array, len(filters), preamp, rate, numbers_of, precision)
    words = _lib.SettingsWords()
    info = _lib.StereqSettingsInfo()
    failed = ctypes.c_int32(-1)
    status = libs.host.StereqFiltersToSettings(array, len(filters), preamp, float(rate), words,
                                               ctypes.byref(info), ctypes.byref(failed))
    if status != 0:
        if 0 <= failed.value < len(numbers_of):
            i, name, freq = numbers_of[failed.value]
            reason = f"band {i} ({name} at {freq:g} Hz) cannot be designed at {rate} Hz"
        else:
            reason = (f"the bands cannot be converted at {rate} Hz: more than 10 sections "
                      f"are needed, or the preamp is not a usable gain")
        raise StereqError("StereqFiltersToSettings", status, reason, _lib.HOST_STATUS)
    if precision and info.coefficientForm:
        # Float coefficients: the double mode takes the sections designed in double.
        return _filters_as_chain(array, len(filters), preamp, rate, numbers_of, precision)
    return Settings(words, info.sections, bool(info.coefficientForm))


def _filters_as_chain(array, count, preamp, rate, numbers_of, precision=None):
    """More than ten filters: a preset of them, converted block by block."""
    libs = _lib.libs()
    handle = libs.host.StereqPresetCreate()
    if not handle:
        raise MemoryError("StereqPresetCreate: out of memory")
    error = ctypes.create_string_buffer(_lib.ERROR_SIZE)
    try:
        status = libs.host.StereqPresetAddFilters(handle, array, count, preamp, error, _lib.ERROR_SIZE)
        if status != 0:
            raise StereqError("StereqPresetAddFilters", status, _renumbered(_message(error), numbers_of),
                              _lib.HOST_STATUS)
        return _blocks(handle, rate, error, numbers_of, precision)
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


def _uploads(handle, rate, precision, error):
    """The preset's uploads at rate for precision (0 single, 1 double)."""
    host = _lib.libs().host
    count = host.StereqPresetUploadCount(handle, float(rate), precision, error, _lib.ERROR_SIZE)
    if count == 0:
        raise StereqError("StereqPresetUploadCount", 2, _message(error), _lib.HOST_STATUS)
    uploads = (_lib.StereqUpload * count)()
    for b in range(count):
        _check("StereqPresetUpload",
               host.StereqPresetUpload(handle, float(rate), precision, b, ctypes.byref(uploads[b]), error,
                                       _lib.ERROR_SIZE), error)
    return uploads


def _blocks(handle, rate, error, numbers_of=None, precision=None):
    """The preset's settings blocks at rate (one per chain instance), and
    with a precision the uploads for it (the same blocks in single
    precision; in double, sections designed in double where the blocks would
    carry float coefficients)."""
    host = _lib.libs().host
    count = host.StereqPresetBlockCount(handle, float(rate), error, _lib.ERROR_SIZE)
    if count == 0:
        message = _message(error)
        raise StereqError("StereqPresetBlockCount", 2, _renumbered(message, numbers_of or []), _lib.HOST_STATUS)
    blocks, sections, coefficient_form = [], 0, False
    for b in range(count):
        words = _lib.SettingsWords()
        info = _lib.StereqSettingsInfo()
        _check("StereqPresetBlockSettings",
               host.StereqPresetBlockSettings(handle, float(rate), b, words, ctypes.byref(info), error,
                                              _lib.ERROR_SIZE), error)
        blocks.append(words)
        sections += info.sections
        coefficient_form = coefficient_form or bool(info.coefficientForm)
    uploads = None if precision is None else _uploads(handle, rate, precision, error)
    return Settings(sections=sections, coefficient_form=coefficient_form, blocks=blocks, uploads=uploads)


def _message(buffer):
    return buffer.value.decode("utf-8", "replace")


def _check(function, status, buffer):
    if status == 3:
        raise MemoryError(f"{function}: out of memory")
    if status != 0:
        raise StereqError(function, status, _message(buffer) or "refused", _lib.HOST_STATUS)


def _read_into(handle, files, preset_text, strings, flags, error):
    """Preset files (each with its channel flag), preset text and --band strings, in that order."""
    host = _lib.libs().host
    for path, target in files:
        if path is not None:
            _check("StereqPresetReadFile",
                   host.StereqPresetReadFile(handle, _lib.c_path(path, "preset"), flags | target, error,
                                             _lib.ERROR_SIZE), error)
    if preset_text is not None:
        data = preset_text.encode("utf-8") if isinstance(preset_text, str) else bytes(preset_text)
        _check("StereqPresetReadText",
               host.StereqPresetReadText(handle, data, len(data), b"preset_text", flags, error, _lib.ERROR_SIZE),
               error)
    for i, spec in enumerate(strings, 1):
        _check("StereqPresetAddBand",
               host.StereqPresetAddBand(handle, _lib.c_string(spec, f"band {i}"), i, error, _lib.ERROR_SIZE), error)


def _with_preset(files, preset_text, strings, shelves_as_centre, use):
    """A preset of the files (each with its channel flag), text and --band
    strings, given to use(handle, error); freed afterwards."""
    host = _lib.libs().host
    handle = host.StereqPresetCreate()
    if not handle:
        raise MemoryError("StereqPresetCreate: out of memory")
    error = ctypes.create_string_buffer(_lib.ERROR_SIZE)
    try:
        _read_into(handle, files, preset_text, strings, 1 if shelves_as_centre else 0, error)
        return use(handle, error)
    finally:
        host.StereqPresetFree(handle)


def _from_preset(rate, preset, preset_text, strings, shelves_as_centre, precision=None):
    """Reads the preset and bands; converts them for rate unless rate is None."""
    return _with_preset([(preset, 0)], preset_text, strings, shelves_as_centre,
                        lambda handle, error: None if rate is None else _blocks(handle, rate, error, None, precision))


def convert_channels(sample_rate, precision, preset=None, preset_text=None, left=None, right=None, mid=None,
                     side=None, bands=None, shelves_as_centre=False):
    """Settings whose channels differ: preset/preset_text and --band strings
    for both channels, left/right (or mid/side) preset files for one each;
    precision 0 (single) or 1 (double), for which the uploads are made."""
    rate = check_rate(sample_rate)
    if (left is not None or right is not None) and (mid is not None or side is not None):
        raise ValueError("give left/right or mid/side, not both")
    strings = [bands] if isinstance(bands, str) else list(bands or [])
    if not all(isinstance(b, str) for b in strings):
        raise ValueError("with per-channel presets, bands are strings in the tool's --band syntax")
    files = [(preset, 0), (left if mid is None else mid, _lib.PRESET_FOR_LEFT),
             (right if side is None else side, _lib.PRESET_FOR_RIGHT)]

    def use(handle, error):
        if mid is not None or side is not None:
            _lib.libs().host.StereqPresetSetMidSide(handle, 1)
        uploads = _uploads(handle, rate, precision, error)
        return Settings(sections=sum(u.sections for u in uploads),
                        coefficient_form=any(u.coefficientForm for u in uploads), uploads=uploads)
    return _with_preset(files, preset_text, strings, shelves_as_centre, use)


def convert(sample_rate, bands=None, preset=None, preset_text=None, shelves_as_centre=False, precision=None):
    """The Settings for these bands and/or preset at sample_rate (Hz); with
    sample_rate None, only reads and checks them (raising as convert would).
    precision (0 single, 1 double): also the uploads for it, where they
    differ from the blocks or the preset's channels differ."""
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
        if rate is None:
            for i, spec in enumerate(filters, 1):
                _filter_from(spec, i)
            return None
        return _from_filters(filters, rate, precision)
    if preset is None and preset_text is None and not strings:
        return Settings()
    return _from_preset(rate, preset, preset_text, strings, shelves_as_centre, precision)
