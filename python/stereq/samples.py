"""numpy arrays in the engine's sample formats and layouts.

Formats: float32 (32-bit float path), int16 (16-bit path) and int32 arrays
holding 24-bit values, -8388608 .. 8388607 (the packed 3-byte path);
float64 goes through the float path, rounded to float32 on the way in and
widened again on the way out.
Layouts: (n, c) interleaved, (c, n) planar, any number c of channels, and
(n,) mono, which the engine hears as two equal channels (as `stereq apply`
treats a mono file).
"""
import sys

import numpy as np

BITS = {np.dtype(np.float32): 32, np.dtype(np.int16): 16, np.dtype(np.int32): 24, np.dtype(np.float64): 32}
# More channels than this in one array is almost surely a transposed block.
MAX_CHANNELS = 256
LAYOUTS = ("interleaved", "planar", "mono")
INT24_MIN, INT24_MAX = -(1 << 23), (1 << 23) - 1
_LITTLE = sys.byteorder == "little"


def bits_for(dtype):
    """The engine's bitsPerSample for an array dtype; ValueError for any other."""
    dtype = np.dtype(dtype)
    bits = BITS.get(dtype.newbyteorder("=") if dtype.byteorder not in "=|" else dtype)
    if bits is not None:
        return bits
    raise ValueError(f"samples of dtype {dtype} are not supported: use float32, float64, int16 "
                     f"or int32 holding 24-bit values")


def layout_of(x, layout=None, known=None):
    """(layout, channels) for array x: layout 'interleaved' ((n, c)), 'planar'
    ((c, n)) or 'mono' ((n,)). known: the (layout, channels) of the stream x
    continues, which decides shapes that fit several readings, as a stream's
    short last block may; None where x cannot continue it. ValueError if the
    shape fits no reading, or several and nothing decides."""
    shape = x.shape
    if layout is not None and layout not in LAYOUTS:
        raise ValueError(f"layout {layout!r}: one of {', '.join(LAYOUTS)}")
    if known is not None:
        return _continuing(shape, layout, known)
    if len(shape) == 1:
        if layout not in (None, "mono"):
            raise ValueError(f"shape {shape} is mono, not {layout}")
        return "mono", 1
    if len(shape) != 2:
        raise ValueError(f"shape {shape}: samples must be (n, c) interleaved, (c, n) planar or (n,) mono")
    if layout == "mono":
        raise ValueError(f"shape {shape} is not mono ((n,))")
    rows, cols = shape
    if layout is None and min(rows, cols) == 0 and rows != cols:
        layout = "interleaved" if rows == 0 else "planar"  # no frames: the other side holds the channels
    if layout is None:
        if rows == cols and rows != 1:
            raise ValueError(f"shape {shape} could be interleaved or planar: pass layout='interleaved' or 'planar'")
        # The shorter side holds the channels (one channel reads the same either way).
        layout = "interleaved" if cols <= rows else "planar"
    channels = cols if layout == "interleaved" else rows
    if not 1 <= channels <= MAX_CHANNELS:
        raise ValueError(f"shape {shape} as {layout} has {channels} channels; 1 to {MAX_CHANNELS} are equalised")
    return layout, channels


# Mono runs as interleaved stereo, so the two may follow each other in a stream.
_STEREO_ALIKE = {("mono", 1), ("interleaved", 2)}


def _continuing(shape, layout, known):
    kind, channels = known
    if len(shape) == 1:
        reading = ("mono", 1)
    elif len(shape) == 2 and layout in (None, "interleaved") and (kind == "interleaved" or known == ("mono", 1)):
        reading = ("interleaved", shape[1])
    elif len(shape) == 2 and layout in (None, "planar") and kind == "planar":
        reading = ("planar", shape[0])
    else:
        return None
    if layout is not None and layout != reading[0]:
        return None
    if reading == known or {reading, known} <= _STEREO_ALIKE:
        return reading
    return None


def describe(kind, channels):
    """'interleaved (n, 2)', 'planar (2, n)' or 'mono (n,)'."""
    if kind == "mono":
        return "mono (n,)"
    return f"{kind} (n, {channels})" if kind == "interleaved" else f"{kind} ({channels}, n)"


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
