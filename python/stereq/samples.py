"""numpy arrays in the engine's sample formats and layouts.

Formats: float32 (32-bit float path), int16 (16-bit path) and int32 arrays
holding 24-bit values, -8388608 .. 8388607 (the packed 3-byte path).
Layouts: (n, 2) interleaved, (2, n) planar, (n,) mono, which the engine
hears as two equal channels (as `stereq apply` treats a mono file).
"""
import sys

import numpy as np

BITS = {np.dtype(np.float32): 32, np.dtype(np.int16): 16, np.dtype(np.int32): 24}
LAYOUTS = ("interleaved", "planar", "mono")
INT24_MIN, INT24_MAX = -(1 << 23), (1 << 23) - 1
_LITTLE = sys.byteorder == "little"


def bits_for(dtype):
    """The engine's bitsPerSample for an array dtype; ValueError for any other."""
    dtype = np.dtype(dtype)
    bits = BITS.get(dtype.newbyteorder("=") if dtype.byteorder not in "=|" else dtype)
    if bits is not None:
        return bits
    if dtype == np.float64:
        raise ValueError("float64 samples are not processed (the engine works on float32): "
                         "convert with x.astype(np.float32) and accept the rounding")
    raise ValueError(f"samples of dtype {dtype} are not supported: use float32, int16 "
                     f"or int32 holding 24-bit values")


def layout_of(x, layout=None):
    """'interleaved', 'planar' or 'mono' for array x; ValueError if its shape fits none."""
    shape = x.shape
    if layout is not None:
        if layout not in LAYOUTS:
            raise ValueError(f"layout {layout!r}: one of {', '.join(LAYOUTS)}")
        fits = {"interleaved": len(shape) == 2 and shape[1] == 2,
                "planar": len(shape) == 2 and shape[0] == 2,
                "mono": len(shape) == 1}[layout]
        if not fits:
            raise ValueError(f"shape {shape} is not {layout} ((n, 2) interleaved, (2, n) planar, (n,) mono)")
        return layout
    if len(shape) == 1:
        return "mono"
    if len(shape) == 2:
        if shape == (2, 2):
            raise ValueError("shape (2, 2) could be interleaved or planar: pass layout='interleaved' or 'planar'")
        if shape[1] == 2:
            return "interleaved"
        if shape[0] == 2:
            return "planar"
    raise ValueError(f"shape {shape}: samples must be (n, 2) interleaved, (2, n) planar or (n,) mono")


def check_int24(x):
    if x.size and (int(x.min()) < INT24_MIN or int(x.max()) > INT24_MAX):
        raise ValueError("24-bit samples must lie in -8388608 .. 8388607 (int32 arrays hold "
                         "24-bit values right-aligned; shift libsndfile's left-aligned ints by >> 8)")


def pack24(x):
    """Contiguous int32 24-bit values -> the packed little-endian 3-byte layout (uint8, shape + (3,))."""
    x = np.ascontiguousarray(x, dtype="<i4")
    return np.ascontiguousarray(x.view(np.uint8).reshape(x.shape + (4,))[..., :3])


def unpack24(b):
    """Packed 3-byte samples (uint8, shape + (3,)) -> int32 24-bit values, sign-extended."""
    wide = np.zeros(b.shape[:-1] + (4,), np.uint8)
    wide[..., 1:] = b  # the value in the top three bytes: an arithmetic shift sign-extends
    return wide.view("<i4")[..., 0] >> 8
