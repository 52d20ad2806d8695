"""Audio files through the equaliser, as `stereq apply` does them: each file in
its own sample format through the matching engine path (16-bit, packed
24-bit, else float), mono as two equal channels. The output's container
comes from its extension (or format=), never from the input, chosen by the
host library as the tool chooses it; the samples keep the input's format
where the container holds it, else the nearest lossless one, and a lossy
container (ogg, opus, mp3) takes its codec. Output goes to a hidden
temporary file beside the destination and is renamed into place only when
complete; on any error it is removed and an existing file is left untouched
(the host library's writer, the one the tool uses)."""
import ctypes
import concurrent.futures
import multiprocessing
import os
import stat

import numpy as np

import warnings

from . import settings
from ._lib import ERROR_SIZE, c_path, c_string, libs
from .equalizer import Equalizer, NonFiniteWarning, _precision_code, check_non_finite_mode

BLOCK_FRAMES = 65536
# Lossy encoders (Vorbis at least) shape their output by how the samples
# arrive; the tool hands them blocks of this many frames (StereqFrameLimit),
# so the same file comes out of both.
ENCODER_FRAMES = 1024
SFC_SET_CLIPPING = 0x10C0  # libsndfile: clip, not wrap, floats written as integers
SUBTYPES = {"pcm8": None, "pcm16": "PCM_16", "pcm24": "PCM_24", "pcm32": "PCM_32", "float": "FLOAT",
            "double": "DOUBLE"}
LOSSY = {"VORBIS", "OPUS", "MPEG_LAYER_III"}
OUTPUT_TEMPORARY, OUTPUT_DEVICE, OUTPUT_FIFO = 0, 1, 2  # StereqOutputKind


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
    if not libs().host.StereqAudioContainer(c_string(name, "format"), 1 if from_extension else 0, ctypes.byref(major),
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


def _is_special(path):
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False
    return not stat.S_ISREG(mode) and not stat.S_ISDIR(mode)


def _output_format(sf, src, dst, format, subtype):
    if format is not None:
        found = _container(sf, format, False)
        if found is None:
            raise ValueError(f"format {format!r}: unknown or not written here; one of {', '.join(_written_here(sf))}")
    else:
        found = _container(sf, dst, True)
        if found is None and _is_special(dst):
            # A device or FIFO (/dev/null, a pipe) has a name that says nothing
            # of a format: it takes the input's container, as a plain copy would.
            found = _container(sf, src.format.lower(), False)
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


def _set_clipping(sf, handle):
    snd, ffi = getattr(sf, "_snd", None), getattr(sf, "_ffi", None)
    if snd is not None and ffi is not None:
        snd.sf_command(handle._file, SFC_SET_CLIPPING, ffi.NULL, 1)


class _Output:
    """Where apply_file writes: the host library's careful writer (the one
    the tool uses). A regular or new file goes to a temporary file beside it,
    written through soundfile's virtual I/O so that a full disk or the file
    size limit comes back in our words; a device or FIFO is written in
    place through its descriptor."""

    def __init__(self, path):
        self._host = libs().host
        self._error = ctypes.create_string_buffer(ERROR_SIZE)
        self.handle = ctypes.c_void_p()
        self.failure = None
        if self._host.StereqOutputOpen(path, ctypes.byref(self.handle), self._error, ERROR_SIZE) != 0:
            raise OSError(self._message())
        self.kind = self._host.StereqOutputKind(self.handle)

    def _message(self):
        return self._error.value.decode("utf-8", "replace")

    def target(self):
        """What soundfile opens: this object (virtual I/O) or the descriptor."""
        return self if self.kind == OUTPUT_TEMPORARY else self._host.StereqOutputDescriptor(self.handle)

    # The file-like methods soundfile's virtual I/O calls; a failure is kept
    # (an exception would be lost inside libsndfile's callback).
    def write(self, data):
        if self.failure is not None:
            return 0
        if self._host.StereqOutputWrite(self.handle, bytes(data), len(data), self._error, ERROR_SIZE) != 0:
            self.failure = self._message()
            return 0
        return len(data)

    def seek(self, offset, whence=os.SEEK_SET):
        return self._host.StereqOutputSeek(self.handle, offset, whence)

    def tell(self):
        return self._host.StereqOutputSeek(self.handle, 0, os.SEEK_CUR)

    def failure_after(self, sf, exc):
        """Our words for a failure soundfile reported, when there are any."""
        if self.failure is not None:
            return self.failure
        error = getattr(getattr(sf, "_ffi", None), "errno", 0)
        if self.kind != OUTPUT_TEMPORARY and isinstance(exc, RuntimeError) and error:
            self._host.StereqOutputDescribeFailure(self.handle, error, self._error, ERROR_SIZE)
            return self._message()
        return None

    def commit(self):
        handle, self.handle = self.handle, None
        if self._host.StereqOutputCommit(handle, self._error, ERROR_SIZE) != 0:
            raise OSError(self._message())

    def abandon(self):
        if self.handle is not None:
            self._host.StereqOutputAbandon(self.handle)
        self.handle = None


def _refuse_non_finite(src, block, done, rate):
    """ValueError naming the first NaN or infinite sample of the block, in the tool's words."""
    block = np.ascontiguousarray(block)
    first = libs().host.StereqSamplesFirstNonFinite(block.ctypes.data, block.size)
    if first == block.size:
        return
    frame, channel = divmod(first, block.shape[1])
    value = block.reshape(-1)[first]
    side = "" if block.shape[1] == 1 else (" (left)" if channel == 0 else " (right)")
    what = "NaN" if np.isnan(value) else ("+infinity" if value > 0 else "-infinity")
    raise ValueError(f"{src}: frame {done + frame}{side} at {(done + frame) / rate:.3f} s is {what}, not a sample "
                     "value; non_finite='zero' replaces such samples by 0")


def _check_outputs(dst, inputs):
    """ValueError when dst names one of the inputs (by name, link or hard
    link) or cannot be created; returns the clashing input's index or -1."""
    outs = (ctypes.c_char_p * 1)(dst)
    ins = (ctypes.c_char_p * max(1, len(inputs)))(*inputs)
    which = ctypes.c_int32(-1)
    error = ctypes.create_string_buffer(ERROR_SIZE)
    status = libs().host.StereqOutputsCheck(outs, 1, ins, len(inputs), ctypes.byref(which), error, ERROR_SIZE)
    if status == 3:
        raise MemoryError("StereqOutputsCheck: out of memory")
    return status, which.value, error.value.decode("utf-8", "replace")


def apply_file(src, dst, preset=None, preset_text=None, bands=None, precision="double",
               shelves_as_centre=False, format=None, subtype=None, in_place=False, non_finite="zero"):
    """Equalises the audio file src into dst (see the module's note); returns dst.

    preset / preset_text / bands / precision as for Equalizer. dst's
    container comes from its extension unless format names one ('wav',
    'flac', 'aiff', 'w64', 'caf', 'rf64', 'au', 'ogg', 'opus', 'mp3', as
    libsndfile writes them here); an unknown extension is refused before
    anything is processed. subtype ('pcm8', 'pcm16', 'pcm24', 'pcm32', 'float',
    'double') defaults to src's where the container holds it, else the
    nearest lossless one; lossy containers take their own codec.

    dst may not be src (unless in_place) nor the preset file, by name, link
    or hard link. A link is followed and the file it names replaced; a device
    or FIFO is written in place. NaN or infinite input samples are replaced
    by 0 with one NonFiniteWarning giving their count (non_finite='zero', the
    default) or stop the file with ValueError (non_finite='error')."""
    sf = _soundfile()
    check_non_finite_mode(non_finite)
    src_c, dst_c = c_path(src, "src"), c_path(dst, "dst")
    src, dst = os.fsdecode(src_c), os.fsdecode(dst_c)
    inputs = ([] if in_place else [src_c]) + ([c_path(preset, "preset")] if preset is not None else [])
    status, which, message = _check_outputs(dst_c, inputs)
    if status != 0:
        if which == 0 and not in_place:
            raise ValueError(f"{dst}: is the input file; pass in_place=True to replace it")
        raise ValueError(message)
    if format is not None:
        c_string(format, "format")
    if subtype is not None:
        c_string(subtype, "subtype")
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
                       precision=precision, shelves_as_centre=shelves_as_centre, non_finite=non_finite)
        eq._warn_non_finite = False  # one warning for the whole file, below
        major, sub, endian = _output_format(sf, infile, dst, format, subtype)
        dtype = _path_for(infile.subtype)
        output = _Output(dst_c)
        done = 0
        try:
            try:
                out = sf.SoundFile(output.target(), "w", infile.samplerate, infile.channels, sub, endian, major,
                                   closefd=False)
            except RuntimeError as e:
                ours = output.failure_after(sf, e)
                if ours is None and output.kind == OUTPUT_FIFO:
                    ours = (f"{dst}: a pipe cannot take {major} {sub}, whose header is rewritten once the file "
                            f"is complete; choose format='flac' ({e})")
                raise OSError(ours or f"{dst}: cannot write {major} {sub}: {e}") from None
            try:
                with out:
                    _set_clipping(sf, out)
                    while True:
                        block = infile.read(BLOCK_FRAMES, dtype=dtype, always_2d=True)
                        if len(block) == 0:
                            break
                        if dtype is np.int32:
                            block >>= 8  # libsndfile's ints are left-aligned; the engine's 24-bit values are not
                        if non_finite == "error" and dtype is np.float32:
                            _refuse_non_finite(src, block, done, infile.samplerate)
                        y = eq.process(block[:, 0] if infile.channels == 1 else block, layout=None if
                                       infile.channels == 1 else "interleaved")
                        done += len(block)
                        if dtype is np.int32:
                            y <<= 8
                        if sub in LOSSY:
                            for at in range(0, len(y), ENCODER_FRAMES):
                                out.write(y[at:at + ENCODER_FRAMES])
                        else:
                            out.write(y)
            except (RuntimeError, AssertionError) as e:
                ours = output.failure_after(sf, e if isinstance(e, RuntimeError) else RuntimeError())
                if ours is None:
                    raise
                raise OSError(ours) from None
            if output.failure is not None:
                raise OSError(output.failure)
            output.commit()
        except BaseException:
            output.abandon()
            raise
    if eq.non_finite_count:
        count = eq.non_finite_count
        warnings.warn(f"{src}: {count} input sample{'s' if count != 1 else ''} NaN or infinite, replaced by 0",
                      NonFiniteWarning, stacklevel=2)
    return dst


_OPTIONS = {"preset", "preset_text", "bands", "precision", "shelves_as_centre", "format", "subtype", "non_finite"}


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
