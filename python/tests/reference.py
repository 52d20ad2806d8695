"""The engine driven directly through its six exports with its own ctypes
declarations, and 24-bit packing done one sample at a time: the reference
that the package must equal byte for byte."""
import ctypes

import numpy as np

import stereq

PARAM_BYPASS = 0x10010040
PARAM_RAMP_TIME_MS = 0x10010050
PARAM_EQ_SETTINGS = 0x10010080
PARAM_PRECISION = 0x10010090
BLOCK = 1024

_engine = None
_host = None


def engine():
    global _engine
    if _engine is None:
        path = stereq.library_paths()[0]
        _engine = ctypes.CDLL(path)
        _engine.InitEffect.argtypes = [ctypes.c_uint8] * 3 + [ctypes.c_uint32]
        _engine.InitEffect.restype = ctypes.c_void_p
        _engine.Deallocate.argtypes = [ctypes.c_void_p]
        _engine.SetParam.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p]
        _engine.SetParam.restype = ctypes.c_int32
        _engine.Process.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint16]
        _engine.Process.restype = ctypes.c_int32
    return _engine


def preset_words(text, rate):
    """The settings block for preset text, straight from the host library."""
    global _host
    if _host is None:
        _host = ctypes.CDLL(stereq.library_paths()[1])
        _host.StereqPresetCreate.restype = ctypes.c_void_p
        _host.StereqPresetReadText.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                               ctypes.c_uint32, ctypes.c_char_p, ctypes.c_size_t]
        _host.StereqPresetSettings.argtypes = [ctypes.c_void_p, ctypes.c_double, ctypes.c_void_p, ctypes.c_void_p,
                                               ctypes.c_char_p, ctypes.c_size_t]
        _host.StereqPresetFree.argtypes = [ctypes.c_void_p]
    p = _host.StereqPresetCreate()
    words = (ctypes.c_float * 53)()
    info = (ctypes.c_int32 * 3)()
    data = text.encode()
    assert _host.StereqPresetReadText(p, data, len(data), None, 0, None, 0) == 0
    assert _host.StereqPresetSettings(p, float(rate), words, info, None, 0) == 0
    _host.StereqPresetFree(p)
    return np.frombuffer(words, np.float32)[: info[2]].copy()


def to_packed(values):
    """int 24-bit values (any shape) -> bytes, three little-endian bytes each."""
    return b"".join(int(v).to_bytes(3, "little", signed=True) for v in np.asarray(values).ravel())


def from_packed(data, shape):
    vals = [int.from_bytes(data[i:i + 3], "little", signed=True) for i in range(0, len(data), 3)]
    return np.array(vals, np.int32).reshape(shape)


class Engine:
    """One engine instance for a stereo stream of (bits, interleaved)."""

    def __init__(self, bits, interleaved, rate, words=None, precision="double"):
        self.e = engine().InitEffect(bits, 2, 1 if interleaved else 0, rate)
        assert self.e
        self.bits, self.interleaved = bits, interleaved
        if precision == "double":
            assert engine().SetParam(self.e, PARAM_PRECISION, ctypes.byref(ctypes.c_uint32(1))) == 0
        if words is not None:
            self.set_words(words)

    def set_words(self, words):
        block = (ctypes.c_float * 53)(*np.asarray(words, np.float32))
        assert engine().SetParam(self.e, PARAM_EQ_SETTINGS, block) == 0

    def set_param(self, pid, value):
        assert engine().SetParam(self.e, pid, ctypes.byref(ctypes.c_uint32(value))) == 0

    def close(self):
        engine().Deallocate(self.e)

    def process(self, x, block=BLOCK):
        """x: (n, 2) interleaved or (2, n) planar, in the stream's dtype; calls of `block` frames."""
        frames = x.shape[0] if self.interleaved else x.shape[1]
        out = np.empty_like(x)
        for at in range(0, frames, block):
            n = min(block, frames - at)
            piece = x[at:at + n] if self.interleaved else x[:, at:at + n]
            out_piece = self._call(np.ascontiguousarray(piece), n)
            if self.interleaved:
                out[at:at + n] = out_piece
            else:
                out[:, at:at + n] = out_piece
        return out

    def _call(self, piece, n):
        if self.bits == 24:
            if self.interleaved:
                src = ctypes.create_string_buffer(to_packed(piece), 6 * n)
                dst = ctypes.create_string_buffer(6 * n)
                assert engine().Process(src, dst, self.e, n) == 0
                return from_packed(dst.raw, piece.shape)
            rows = [ctypes.create_string_buffer(to_packed(piece[c]), 3 * n) for c in range(2)]
            outs = [ctypes.create_string_buffer(3 * n) for _ in range(2)]
            ins = (ctypes.c_void_p * 2)(*[ctypes.addressof(r) for r in rows])
            outp = (ctypes.c_void_p * 2)(*[ctypes.addressof(r) for r in outs])
            assert engine().Process(ins, outp, self.e, n) == 0
            return np.stack([from_packed(outs[c].raw, (n,)) for c in range(2)])
        out = np.empty_like(piece)
        if self.interleaved:
            assert engine().Process(piece.ctypes.data, out.ctypes.data, self.e, n) == 0
        else:
            ins = (ctypes.c_void_p * 2)(piece[0].ctypes.data, piece[1].ctypes.data)
            outp = (ctypes.c_void_p * 2)(out[0].ctypes.data, out[1].ctypes.data)
            assert engine().Process(ins, outp, self.e, n) == 0
        return out


class BypassFlags:
    def __init__(self, on, fade):
        self.on, self.fade = on, fade
        self.word = (1 if on else 0) | (0x10000 if fade else 0)
