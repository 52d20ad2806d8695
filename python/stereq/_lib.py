"""Finds and loads the engine (libstereq) and the host library (libstereq_host),
and declares the C functions this package calls.

Where the libraries come from, first match wins:
  STEREQ_LIBRARY / STEREQ_HOST_LIBRARY  a file each (either may be given alone)
  STEREQ_LIBRARY_DIR                    a directory holding both
  the package's own _native/ directory  what the build step shipped
  the checkout's CMake build tree       when this is the source tree, not installed:
                                        $STEREQ_BUILD_ROOT/native or build/native
The engine is loaded first and globally, so the host library binds to that
very engine (it asks for the engine by its soname, which is then in use).
"""
import ctypes
import os
import threading

_HERE = os.path.dirname(os.path.abspath(__file__))
_NATIVE = os.path.join(_HERE, "_native")

ENGINE_NAMES = ("libstereq.so.0", "libstereq.so")
HOST_NAMES = ("libstereq_host.so.0", "libstereq_host.so")

# Engine parameter identifiers and flags (stereq.h).
PARAM_LOAD_DEFAULTS = 0x10707
PARAM_BYPASS = 0x10010040
PARAM_RAMP_TIME_MS = 0x10010050
PARAM_EQ_SETTINGS = 0x10010080
PARAM_PRECISION = 0x10010090
PARAM_CHANNEL_SETTINGS = 0x100100A0
BYPASS_ON = 0x1
BYPASS_FADE = 0x10000

SETTINGS_MAX_WORDS = 53  # header and ten coefficient sections
MAX_SECTIONS = 10        # per engine instance (block); a chain holds up to CHAIN_MAX_BLOCKS
CHAIN_MAX_BLOCKS = 4
CHANNEL_SETTINGS_MAX_WORDS = 1 + 2 * (2 + 10 * MAX_SECTIONS)
PRESET_FOR_LEFT = 0x10   # StereqPresetForLeft: a file's filters for the left (or mid) channel only
PRESET_FOR_RIGHT = 0x20
ERROR_SIZE = 1024

ENGINE_STATUS = {0: "ok", 1: "refused", 2: "unsupported parameter"}
HOST_STATUS = {0: "ok", 1: "invalid argument", 2: "refused", 3: "out of memory", 4: "engine refused"}


class StereqFilter(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int32), ("frequency", ctypes.c_double),
                ("gainDb", ctypes.c_double), ("q", ctypes.c_double)]


class StereqSettingsInfo(ctypes.Structure):
    _fields_ = [("sections", ctypes.c_int32), ("coefficientForm", ctypes.c_int32),
                ("words", ctypes.c_int32)]


SettingsWords = ctypes.c_float * SETTINGS_MAX_WORDS


class StereqUpload(ctypes.Structure):
    """What one engine instance is sent: a parameter and its value block."""
    _fields_ = [("param", ctypes.c_uint32), ("words", ctypes.c_int32), ("sections", ctypes.c_int32),
                ("coefficientForm", ctypes.c_int32), ("block", ctypes.c_uint32 * CHANNEL_SETTINGS_MAX_WORDS)]

def _data_field_offset():
    """Where an ndarray object keeps its data pointer: numpy's C layout puts
    it first after the object header. Reading it there costs a fifth of
    array.ctypes.data, which matters for short blocks. Checked on a few arrays
    here; None (use array.ctypes.data) if it does not hold."""
    import numpy as np
    offset = object.__basicsize__
    try:
        for probe in (np.zeros(3, np.float32), np.zeros((5, 2), np.int16)[1:], np.empty(0, np.int32)):
            if ctypes.c_void_p.from_address(id(probe) + offset).value != probe.ctypes.data:
                return None
    except Exception:
        return None
    return offset


DATA_FIELD_OFFSET = _data_field_offset()


def data_pointer(array):
    """A pointer to a numpy array's first element, ready for a c_void_p argument."""
    if DATA_FIELD_OFFSET is None:
        return array.ctypes.data
    return ctypes.c_void_p.from_address(id(array) + DATA_FIELD_OFFSET)


def address(array):
    """The address of a numpy array's first element, as an int."""
    return array.ctypes.data


def c_string(value, what):
    """value (str, bytes or a path) as the bytes of a C string; a NUL inside
    would end it early in C, so that a different name or text would be used
    without a word: refused."""
    data = os.fsencode(value) if isinstance(value, os.PathLike) else value
    data = data.encode("utf-8") if isinstance(data, str) else data
    if not isinstance(data, bytes):
        raise ValueError(f"{what} must be text or a path, not {type(value).__name__}")
    if b"\0" in data:
        raise ValueError(f"{what} {value!r} contains a NUL character")
    return data


def c_path(value, what):
    """A file path for C: str or bytes or os.PathLike, in the file system's encoding, without NUL."""
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise ValueError(f"{what} must be a file path, not {type(value).__name__}")
    data = os.fsencode(value)
    if b"\0" in data:
        raise ValueError(f"{what} {os.fsdecode(data)!r} contains a NUL character")
    if not data:
        raise ValueError(f"{what} is empty")
    return data


_lock = threading.Lock()
_loaded = None


def _first_existing(directory, names):
    for name in names:
        path = os.path.join(directory, name)
        if os.path.exists(path):
            return path
    return os.path.join(directory, names[0])


def _build_tree():
    """The native CMake build of the checkout this source package sits in, if any."""
    root = os.path.dirname(os.path.dirname(_HERE))
    if not os.path.isfile(os.path.join(root, "CMakeLists.txt")):
        return None
    build = os.path.join(os.environ.get("STEREQ_BUILD_ROOT") or os.path.join(root, "build"), "native")
    return build if os.path.isdir(build) else None


def library_paths():
    """(engine path, host library path) as they would be loaded now."""
    engine_dir = host_dir = os.environ.get("STEREQ_LIBRARY_DIR") or _NATIVE
    if engine_dir == _NATIVE and not os.path.isdir(_NATIVE):
        build = _build_tree()
        if build is not None:
            engine_dir, host_dir = build, os.path.join(build, "src", "host")
    engine = os.environ.get("STEREQ_LIBRARY") or _first_existing(engine_dir, ENGINE_NAMES)
    host = os.environ.get("STEREQ_HOST_LIBRARY") or _first_existing(host_dir, HOST_NAMES)
    return engine, host


def _open(path, what, variable):
    try:
        return ctypes.CDLL(path, mode=ctypes.RTLD_GLOBAL)
    except OSError as e:
        raise OSError(f"stereq: cannot load the {what} {path!r} ({e}); "
                      f"build the package (pip install ./python) or set {variable}") from None


def _declare(engine, host):
    vp, i32, u32, u8, f32p = ctypes.c_void_p, ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint8, ctypes.c_void_p
    sz, cp, dbl = ctypes.c_size_t, ctypes.c_char_p, ctypes.c_double
    table = [
        (engine.InitEffect, [u8, u8, u8, u32], vp),
        (engine.Deallocate, [vp], i32),
        (engine.SetParam, [vp, u32, vp], i32),
        (engine.GetParam, [vp, u32], i32),
        (engine.Process, [vp, vp, vp, ctypes.c_uint16], i32),
        (host.StereqPresetCreate, [], vp),
        (host.StereqPresetFree, [vp], None),
        (host.StereqPresetReadText, [vp, cp, sz, cp, u32, cp, sz], i32),
        (host.StereqPresetReadFile, [vp, cp, u32, cp, sz], i32),
        (host.StereqPresetAddBand, [vp, cp, i32, cp, sz], i32),
        (host.StereqPresetFilterCount, [vp], i32),
        (host.StereqPresetSettings, [vp, dbl, f32p, ctypes.POINTER(StereqSettingsInfo), cp, sz], i32),
        (host.StereqPresetAddFilters, [vp, ctypes.POINTER(StereqFilter), i32, dbl, cp, sz], i32),
        (host.StereqPresetUploadCount, [vp, dbl, u32, cp, sz], i32),
        (host.StereqPresetSetMidSide, [vp, i32], i32),
        (host.StereqPresetUpload, [vp, dbl, u32, i32, ctypes.POINTER(StereqUpload), cp, sz], i32),
        (host.StereqUploadSections, [ctypes.POINTER(StereqUpload), dbl, u32, i32, ctypes.POINTER(dbl),
                                     ctypes.POINTER(i32)], i32),
        (host.StereqLiveSetUploads, [vp, ctypes.POINTER(StereqUpload), i32], i32),
        (host.StereqLiveUploadsNow, [vp, ctypes.POINTER(StereqUpload), i32], i32),
        (host.StereqFiltersToSettings, [ctypes.POINTER(StereqFilter), i32, dbl, dbl, f32p,
                                        ctypes.POINTER(StereqSettingsInfo), ctypes.POINTER(i32)], i32),
        (host.StereqLiveCreate, [u8, u8, u32], vp),
        (host.StereqLiveFree, [vp], None),
        (host.StereqLiveSetSettings, [vp, f32p], i32),
        (host.StereqLiveUploadNow, [vp, f32p], i32),
        (host.StereqLiveSetCrossfadeMs, [vp, dbl], i32),
        (host.StereqLiveSetBypass, [vp, u32], i32),
        (host.StereqLiveGetBypass, [vp], i32),
        (host.StereqLiveSetRampTimeMs, [vp, i32], i32),
        (host.StereqLiveSetEngineParam, [vp, u32, vp], i32),
        (host.StereqLiveProcess, [vp, vp, vp, u32], i32),
        (host.StereqLiveBusy, [vp], i32),
        (host.StereqLiveReset, [vp], i32),
        (host.StereqAudioContainer, [cp, i32, ctypes.POINTER(cp), ctypes.POINTER(cp)], i32),
        (host.StereqAudioContainerName, [i32], cp),
        (host.StereqAudioSampleFormats, [cp, ctypes.POINTER(cp), i32], i32),
        (host.StereqAudioRateFits, [cp, u32], i32),
        (host.StereqOutputsCheck, [ctypes.POINTER(cp), i32, ctypes.POINTER(cp), i32, ctypes.POINTER(i32), cp, sz],
         i32),
        (host.StereqOutputOpen, [cp, ctypes.POINTER(vp), cp, sz], i32),
        (host.StereqOutputKind, [vp], i32),
        (host.StereqOutputDescriptor, [vp], i32),
        (host.StereqOutputWrite, [vp, ctypes.c_char_p, sz, cp, sz], i32),
        (host.StereqOutputSeek, [vp, ctypes.c_int64, i32], ctypes.c_int64),
        (host.StereqOutputLength, [vp], ctypes.c_int64),
        (host.StereqOutputDescribeFailure, [vp, i32, cp, sz], i32),
        (host.StereqOutputCommit, [vp, cp, sz], i32),
        (host.StereqOutputAbandon, [vp], None),
        (host.StereqSamplesReplaceNonFinite, [vp, sz], sz),
        (host.StereqSamplesFirstNonFinite, [vp, sz], sz),
    ]
    for fn, args, res in table:
        fn.argtypes = args
        fn.restype = res


class Libraries:
    def __init__(self, engine_path, host_path):
        self.engine_path = engine_path
        self.host_path = host_path
        self.engine = _open(engine_path, "engine library", "STEREQ_LIBRARY or STEREQ_LIBRARY_DIR")
        self.host = _open(host_path, "host library", "STEREQ_HOST_LIBRARY or STEREQ_LIBRARY_DIR")
        _declare(self.engine, self.host)



def libs():
    """The loaded libraries (loaded on first use, once per process)."""
    global _loaded
    if _loaded is None:
        with _lock:
            if _loaded is None:
                _loaded = Libraries(*library_paths())
    return _loaded
