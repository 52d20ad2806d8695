"""Audio files through the equaliser, as `stereq apply` does them: each file in
its own sample format through the matching engine path (16-bit, packed
24-bit, else float), mono as two equal channels. The output's container
comes from its extension (or format=), never from the input, chosen by the
host library as the tool chooses it; the samples keep the input's format
where the container holds it, else the nearest lossless one, and a lossy
container (ogg, opus, mp3) takes its codec. Output goes to a hidden
temporary file beside the destination and is renamed into place only when
complete; on any error it is removed and an existing file is left untouched."""
import ctypes
import concurrent.futures
import multiprocessing
import os
import tempfile

import numpy as np

from . import settings
from ._lib import libs
from .equalizer import Equalizer, _precision_code

BLOCK_FRAMES = 65536
# Lossy encoders (Vorbis at least) shape their output by how the samples
# arrive; the tool hands them blocks of this many frames (StereqFrameLimit),
# so the same file comes out of both.
ENCODER_FRAMES = 1024
SFC_SET_CLIPPING = 0x10C0  # libsndfile: clip, not wrap, floats written as integers
SUBTYPES = {"pcm8": None, "pcm16": "PCM_16", "pcm24": "PCM_24", "pcm32": "PCM_32", "float": "FLOAT",
            "double": "DOUBLE"}
LOSSY = {"VORBIS", "OPUS", "MPEG_LAYER_III"}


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


def _container(sf, name, from_extension):
    """(major, codec) for a name or a path's extension, if this libsndfile writes it."""
    major, codec = ctypes.c_char_p(), ctypes.c_char_p()
    if not libs().host.StereqAudioContainer(name.encode(), 1 if from_extension else 0, ctypes.byref(major),
                                            ctypes.byref(codec)):
        return None
    major, codec = major.value.decode(), codec.value.decode()
    if major not in sf.available_formats() or not sf.check_format(major, codec or "PCM_16"):
        return None
    return major, codec


def _written_here(sf):
    names, i = [], 0
    while (name := libs().host.StereqAudioContainerName(i)) is not None:
        if _container(sf, name.decode(), False) is not None:
            names.append(name.decode())
        i += 1
    return names


def _sample_formats(subtype):
    order = (ctypes.c_char_p * 8)()
    n = libs().host.StereqAudioSampleFormats(subtype.encode(), order, 8)
    return [order[i].decode() for i in range(min(n, 8))]


def _output_format(sf, src, dst, format, subtype):
    if format is not None:
        found = _container(sf, format, False)
        if found is None:
            raise ValueError(f"format {format!r}: unknown or not written here; one of {', '.join(_written_here(sf))}")
    else:
        found = _container(sf, dst, True)
        if found is None:
            raise ValueError(f"{dst}: cannot tell the container from the name (written here: "
                             f"{' '.join('.' + n for n in _written_here(sf))}); rename it or give format=")
    major, codec = found
    if not libs().host.StereqAudioRateFits(codec.encode(), src.samplerate):
        raise ValueError(f"{dst}: {major} {codec} cannot hold {src.samplerate} Hz; resample first or choose another "
                         "container")
    if subtype is not None:
        if subtype.lower() not in SUBTYPES:
            raise ValueError(f"subtype {subtype!r}: one of {', '.join(SUBTYPES)}")
        if codec:
            raise ValueError(f"subtype does not apply to {major} {codec}, a lossy container with its own codec")
        sub = SUBTYPES[subtype.lower()] or ("PCM_U8" if major == "WAV" else "PCM_S8")
    elif codec:
        sub = codec
    else:
        sub = next((s for s in _sample_formats(src.subtype) if sf.check_format(major, s)), None)
        if sub is None:
            raise ValueError(f"{dst}: no sample format of this container can be written")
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


def apply_file(src, dst, preset=None, preset_text=None, bands=None, precision="double",
               shelves_as_centre=False, format=None, subtype=None, in_place=False):
    """Equalises the audio file src into dst (see the module's note); returns dst.

    preset / preset_text / bands / precision as for Equalizer. dst's
    container comes from its extension unless format names one ('wav',
    'flac', 'aiff', 'w64', 'caf', 'rf64', 'au', 'ogg', 'opus', 'mp3', as
    libsndfile writes them here); an unknown extension is refused before
    anything is processed. subtype ('pcm8', 'pcm16', 'pcm24', 'pcm32', 'float',
    'double') defaults to src's where the container holds it, else the
    nearest lossless one; lossy containers take their own codec."""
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
        major, sub, endian = _output_format(sf, infile, dst, format, subtype)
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
                    if sub in LOSSY:
                        for at in range(0, len(y), ENCODER_FRAMES):
                            out.write(y[at:at + ENCODER_FRAMES])
                    else:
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


def usable_cpus():
    """The processors this process may run on (its affinity mask, where the
    system tells it), at least 1."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


_UNGUARDED = ("put the call under `if __name__ == \"__main__\":` in the script: the worker processes are "
              "started fresh (spawn) and import the script, which must not start more work when imported; "
              "or pass jobs=1")


def apply_files(paths, out_dir, jobs=None, **options):
    """Equalises every file in paths into out_dir (same file names), jobs at a
    time in worker processes (None: one per processor this process may use;
    1: in this process). Options as for apply_file. Returns the output paths
    in order. Every file is tried; if any fails, a RuntimeError names them
    all (the first failure as its cause) and the others are complete.

    The pool: `jobs` worker processes, started fresh ("spawn": no forked copy
    of this process's threads or library state) and ended on return; each
    file is one task, handed to the next free worker. Spawned workers import
    the calling script, so a script that calls apply_files must do so under
    `if __name__ == "__main__":` (without it, a clear RuntimeError)."""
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
    if jobs is not None and (isinstance(jobs, bool) or not isinstance(jobs, int) or jobs < 1):
        raise ValueError(f"jobs {jobs!r}: a whole number of processes, 1 or more")
    # Preset, band and option errors once, before any worker starts.
    unknown = set(options) - _OPTIONS
    if unknown:
        raise TypeError(f"apply_files: unknown option(s) {sorted(unknown)}")
    settings.convert(None, options.get("bands"), options.get("preset"), options.get("preset_text"),
                     options.get("shelves_as_centre", False))
    _precision_code(options.get("precision", "double"))
    work = [(p, o, options) for p, o in zip(paths, outputs)]
    failures = []
    if jobs == 1 or len(work) <= 1:
        for item in work:
            try:
                _apply_one(item)
            except Exception as e:
                failures.append((item[0], e))
    else:
        if getattr(multiprocessing.current_process(), "_inheriting", False):
            # A worker being started is importing the script that called us.
            raise RuntimeError(f"stereq.apply_files was called while a worker process started: {_UNGUARDED}")
        workers = min(jobs or usable_cpus(), len(work))
        context = multiprocessing.get_context("spawn")
        try:
            with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context) as pool:
                futures = [pool.submit(_apply_one, item) for item in work]
                for item, future in zip(work, futures):
                    try:
                        future.result()
                    except concurrent.futures.process.BrokenProcessPool:
                        raise
                    except Exception as e:
                        failures.append((item[0], e))
        except concurrent.futures.process.BrokenProcessPool as e:
            raise RuntimeError(f"stereq.apply_files: a worker process ended abruptly. If this runs from a "
                               f"script, {_UNGUARDED}") from e
    if failures:
        names = "; ".join(f"{p}: {e}" for p, e in failures)
        raise RuntimeError(f"{len(failures)} of {len(work)} files failed: {names}") from failures[0][1]
    return outputs
