"""stereq for Python: numpy in, numpy out, bit for bit the stereq library.

    import stereq
    eq = stereq.Equalizer(48000, preset="ParametricEQ.txt")
    y = eq.process(x)            # float32/64, int16 or 24-bit int32; (n, c), (c, n) or (n,)

Files: stereq.apply_file(src, dst, preset=...), stereq.apply_files(paths, out_dir, jobs=N).
"""
from .errors import StereqError
from .equalizer import Equalizer, NonFiniteWarning, precision_supported
from .files import apply_file, apply_files
from ._lib import library_paths

__all__ = ["Equalizer", "NonFiniteWarning", "StereqError", "apply_file", "apply_files", "precision_supported", "library_paths"]
__version__ = "0.1.0"
