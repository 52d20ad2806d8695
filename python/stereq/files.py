"""Audio files through the equaliser, as `stereq apply` does them: each file in
its own sample format through the matching engine path (16-bit, packed
24-bit, else float), mono as two equal channels, written in the input's
container and sample format unless told otherwise. Output goes to a hidden
temporary file beside the destination and is renamed into place only when
complete; on any error it is removed and an existing file is left untouched."""
import concurrent.futures
import multiprocessing
import os
import tempfile

import numpy as np

from . import settings
from .equalizer import Equalizer, _precision_code

BLOCK_FRAMES = 65536
SFC_SET_CLIPPING = 0x10C0  # libsndfile: clip, not wrap, floats written as integers
SUBTYPES = {"pcm8": None, "pcm16": "PCM_16", "pcm24": "PCM_24", "pcm32": "PCM_32", "float": "FLOAT",
            "double": "DOUBLE"}
FORMATS = {"wav": "WAV", "flac": "FLAC", "aiff": "AIFF", "w64": "W64", "caf": "CAF"}


def _soundfile():
    try:
        import soundfile
    except ImportError as e:  # pragma: no cover - a packaging fault
        raise ImportError("stereq.apply_file needs soundfile (Debian: python3-soundfile)") from e
    return soundfile


def _path_for(subtype):
    if subtype == "PCM_16":
        return np.int16
    if subtype == "PCM_24":
        return np.int32
    return np.float32


def _output_format(sf, src, format, subtype):
    major = src.format
    if format is not None:
        if format.lower() not in FORMATS:
            raise ValueError(f"format {format!r}: one of {', '.join(FORMATS)}")
        major = FORMATS[format.lower()]
    sub = src.subtype
    if subtype is not None:
        if subtype.lower() not in SUBTYPES:
            raise ValueError(f"subtype {subtype!r}: one of {', '.join(SUBTYPES)}")
        sub = SUBTYPES[subtype.lower()] or ("PCM_U8" if major == "WAV" else "PCM_S8")
    endian = src.endian if major == src.format else "FILE"
    if not sf.check_format(major, sub, endian):
        raise ValueError(f"{major} cannot hold {sub} samples; choose another format or subtype")
    return major, sub, endian


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def _umask():
    """The process's umask, read without changing it where Linux tells it
    (setting it to read it back would race with other threads' new files)."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _set_clipping(sf, handle):
    snd, ffi = getattr(sf, "_snd", None), getattr(sf, "_ffi", None)
    if snd is not None and ffi is not None:
        snd.sf_command(handle._file, SFC_SET_CLIPPING, ffi.NULL, 1)


def apply_file(src, dst, preset=None, preset_text=None, bands=None, precision="single",
               shelves_as_centre=False, format=None, subtype=None, in_place=False):
    """Equalises the audio file src into dst (see the module's note); returns dst.

    preset / preset_text / bands / precision as for Equalizer; format
    ('wav', 'flac', 'aiff', 'w64', 'caf') and subtype ('pcm8', 'pcm16',
    'pcm24', 'pcm32', 'float', 'double') of dst default to src's."""
    sf = _soundfile()
    src, dst = os.fspath(src), os.fspath(dst)
    if not in_place and _same_file(src, dst):
        raise ValueError(f"{dst}: is the input file; pass in_place=True to replace it")
    if os.path.isdir(src):
        raise ValueError(f"{src}: is a directory, not an audio file")
    try:
        infile = sf.SoundFile(src)
    except RuntimeError as e:  # soundfile's LibsndfileError is one
        raise ValueError(f"{src}: cannot read as audio: {e}") from None
    with infile:
        if infile.channels not in (1, 2):
            raise ValueError(f"{src}: has {infile.channels} channels; only mono and stereo can be equalised")
        eq = Equalizer(infile.samplerate, bands=bands, preset=preset, preset_text=preset_text,
                       precision=precision, shelves_as_centre=shelves_as_centre)
        major, sub, endian = _output_format(sf, infile, format, subtype)
        dtype = _path_for(infile.subtype)
        folder = os.path.dirname(os.path.abspath(dst))
        fd, temp = tempfile.mkstemp(prefix="." + os.path.basename(dst) + ".stereq-", dir=folder)
        os.close(fd)
        try:
            os.chmod(temp, 0o666 & ~_umask())  # mkstemp makes it private; give it a new file's mode
            with sf.SoundFile(temp, "w", infile.samplerate, infile.channels, sub, endian, major) as out:
                _set_clipping(sf, out)
                while True:
                    block = infile.read(BLOCK_FRAMES, dtype=dtype, always_2d=True)
                    if len(block) == 0:
                        break
                    if dtype is np.int32:
                        block >>= 8  # libsndfile's ints are left-aligned; the engine's 24-bit values are not
                    y = eq.process(block[:, 0] if infile.channels == 1 else block, layout=None if
                                   infile.channels == 1 else "interleaved")
                    if dtype is np.int32:
                        y <<= 8
                    out.write(y)
            os.replace(temp, dst)
        except BaseException:
            try:
                os.unlink(temp)
            except OSError:
                pass
            raise
    return dst


_OPTIONS = {"preset", "preset_text", "bands", "precision", "shelves_as_centre", "format", "subtype"}


def _apply_one(args):
    src, dst, options = args
    return apply_file(src, dst, **options)


def apply_files(paths, out_dir, jobs=None, **options):
    """Equalises every file in paths into out_dir (same file names), jobs at a
    time in worker processes (None: one per processor; 1: in this process).
    Options as for apply_file. Returns the output paths in order. Every file
    is tried; if any fails, a RuntimeError names them all (the first failure
    as its cause) and the others are complete."""
    paths = [os.fspath(p) for p in paths]
    out_dir = os.fspath(out_dir)
    if not os.path.isdir(out_dir):
        raise ValueError(f"{out_dir}: is not a directory")
    outputs = [os.path.join(out_dir, os.path.basename(p)) for p in paths]
    seen = {}
    for p, o in zip(paths, outputs):
        if o in seen:
            raise ValueError(f"{seen[o]} and {p} would both be written to {o}")
        seen[o] = p
    if jobs is not None and (not isinstance(jobs, int) or jobs < 1):
        raise ValueError(f"jobs {jobs!r}: a whole number of processes, 1 or more")
    # Preset, band and option errors once, before any worker starts.
    unknown = set(options) - _OPTIONS
    if unknown:
        raise TypeError(f"apply_files: unknown option(s) {sorted(unknown)}")
    settings.convert(None, options.get("bands"), options.get("preset"), options.get("preset_text"),
                     options.get("shelves_as_centre", False))
    _precision_code(options.get("precision", "single"))
    work = [(p, o, options) for p, o in zip(paths, outputs)]
    failures = []
    if jobs == 1 or len(work) <= 1:
        for item in work:
            try:
                _apply_one(item)
            except Exception as e:
                failures.append((item[0], e))
    else:
        workers = min(jobs or os.cpu_count() or 1, len(work))
        context = multiprocessing.get_context("spawn")  # no forked copies of threads or library state
        with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context) as pool:
            futures = [pool.submit(_apply_one, item) for item in work]
            for item, future in zip(work, futures):
                try:
                    future.result()
                except Exception as e:
                    failures.append((item[0], e))
    if failures:
        names = "; ".join(f"{p}: {e}" for p, e in failures)
        raise RuntimeError(f"{len(failures)} of {len(work)} files failed: {names}") from failures[0][1]
    return outputs
