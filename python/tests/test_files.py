"""apply_file(s) write what `stereq apply` writes, and never a partial file."""
import os
import subprocess
import sys

import numpy as np
import pytest
import soundfile as sf

import stereq
from conftest import BAND_PRESET, COEFF_PRESET, signal

# (name, rate, channels, format, subtype, frames)
FILES = [
    ("s16.wav", 44100, 2, "WAV", "PCM_16", 70001),
    ("m24.wav", 48000, 1, "WAV", "PCM_24", 5000),
    ("s24.flac", 96000, 2, "FLAC", "PCM_24", 3000),
    ("sf.wav", 48000, 2, "WAV", "FLOAT", 4100),
    ("m16.aiff", 22050, 1, "AIFF", "PCM_16", 2500),
    ("s32.wav", 48000, 2, "WAV", "PCM_32", 2048),
]


def write_inputs(folder):
    paths = []
    for i, (name, rate, channels, fmt, subtype, frames) in enumerate(FILES):
        x = signal(np.float32, frames, seed=20 + i).astype(np.float64) * 0.99
        path = os.path.join(folder, name)
        sf.write(path, x[:, 0] if channels == 1 else x, rate, subtype=subtype, format=fmt)
        paths.append(path)
    return paths


def without_peak_time(data):
    """Float WAVs carry a PEAK chunk with the time of writing; blank that."""
    at = data.find(b"PEAK")
    if at < 0:
        return data
    return data[:at + 12] + b"\0\0\0\0" + data[at + 16:]


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return without_peak_time(fa.read()) == without_peak_time(fb.read())


@pytest.fixture
def inputs(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    return write_inputs(str(folder))


@pytest.mark.parametrize("jobs", [1, 2])
@pytest.mark.parametrize("preset", [BAND_PRESET, COEFF_PRESET], ids=["band-form", "coefficient-form"])
def test_apply_files_equals_the_tool(tool, inputs, tmp_path, preset, jobs):
    preset_path = tmp_path / "p.txt"
    preset_path.write_text(preset)
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    ours.mkdir()
    theirs.mkdir()
    outputs = stereq.apply_files(inputs, ours, preset=str(preset_path), jobs=jobs)
    assert outputs == [str(ours / os.path.basename(p)) for p in inputs]
    for src, out in zip(inputs, outputs):
        ref = theirs / os.path.basename(src)
        subprocess.run([tool, "apply", src, str(ref), "--preset", str(preset_path), "--quiet"],
                       check=True)
        assert same_bytes(out, ref), os.path.basename(src)
    assert sorted(os.listdir(ours)) == sorted(os.path.basename(p) for p in inputs)  # no temporary left


# apply_file and the tool share their default (double precision): the same
# bytes unless told otherwise, on either side alike.
@pytest.mark.parametrize("options,args", [
    ({"bands": ["peaking 1000 Hz 6 dB Q 2", "highpass 40 Hz"]},
     ["--band", "peaking 1000 Hz 6 dB Q 2", "--band", "highpass 40 Hz"]),
    ({"preset_text": BAND_PRESET, "subtype": "pcm24"},
     ["--preset", "{preset}", "--subtype", "pcm24"]),
    ({"preset_text": BAND_PRESET, "format": "w64", "subtype": "float", "precision": "single"},
     ["--preset", "{preset}", "--format", "w64", "--subtype", "float", "--precision", "single"]),
    ({"preset_text": BAND_PRESET, "precision": "double"}, ["--preset", "{preset}", "--precision", "double"]),
])
def test_apply_file_options_equal_the_tool(tool, inputs, tmp_path, options, args):
    preset_path = tmp_path / "p.txt"
    preset_path.write_text(BAND_PRESET)
    src = inputs[0]
    ours, theirs = tmp_path / "ours.wav", tmp_path / "theirs.wav"
    stereq.apply_file(src, ours, **options)
    subprocess.run([tool, "apply", src, str(theirs), "--quiet"] + [a.format(preset=preset_path) for a in args],
                   check=True)
    assert same_bytes(ours, theirs)


# (input, output name, extra options, container and sample format written)
CONTAINERS = [
    (2, "s24.wav", {}, "WAV", "PCM_24"),          # FLAC in, WAV out: OUT's name, not IN's container
    (0, "s16.flac", {}, "FLAC", "PCM_16"),
    (3, "sf.flac", {}, "FLAC", "PCM_24"),         # FLAC holds no float: the nearest lossless format
    (5, "s32.aif", {}, "AIFF", "PCM_32"),
    (4, "m16.ogg", {}, "OGG", "VORBIS"),          # a lossy container takes its codec
    (0, "s16.wav", {"format": "w64"}, "W64", "PCM_16"),  # format= overrides the name
]


@pytest.mark.parametrize("source,name,options,major,subtype", CONTAINERS)
def test_output_container_follows_the_name_as_the_tool(tool, inputs, tmp_path, source, name, options, major,
                                                       subtype):
    preset_path = tmp_path / "p.txt"
    preset_path.write_text(BAND_PRESET)
    (tmp_path / "ours").mkdir()
    (tmp_path / "theirs").mkdir()
    ours, theirs = tmp_path / "ours" / name, tmp_path / "theirs" / name
    stereq.apply_file(inputs[source], ours, preset_text=BAND_PRESET, **options)
    info = sf.info(str(ours))
    assert (info.format, info.subtype) == (major, subtype)
    args = ["--format", options["format"]] if "format" in options else []
    subprocess.run([tool, "apply", inputs[source], str(theirs), "--preset", str(preset_path), "--quiet"] + args, check=True)
    if major == "OGG":  # each Ogg stream gets a random serial number: compare what decodes
        assert np.array_equal(sf.read(str(ours))[0], sf.read(str(theirs))[0])
    else:
        assert same_bytes(ours, theirs)


def test_output_container_refusals(inputs, tmp_path):
    with pytest.raises(ValueError, match=r"o\.txt: cannot tell the container from the name \(written here: \.wav "):
        stereq.apply_file(inputs[0], tmp_path / "o.txt", preset_text=BAND_PRESET)
    with pytest.raises(ValueError, match="format 'mp4': unknown or not written here"):
        stereq.apply_file(inputs[0], tmp_path / "o.wav", preset_text=BAND_PRESET, format="mp4")
    with pytest.raises(ValueError, match="cannot hold 44100 Hz"):  # Opus carries 48 kHz, not 44.1
        stereq.apply_file(inputs[0], tmp_path / "o.opus", preset_text=BAND_PRESET)
    with pytest.raises(ValueError, match="subtype does not apply to OGG VORBIS"):
        stereq.apply_file(inputs[0], tmp_path / "o.ogg", preset_text=BAND_PRESET, subtype="pcm16")
    assert sorted(os.listdir(tmp_path)) == ["in"]


def test_nothing_half_written(inputs, tmp_path, monkeypatch):
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    dst = out_dir / "s16.wav"
    dst.write_bytes(b"the old file")
    # A preset this rate cannot design: refused before anything is written.
    with pytest.raises(stereq.StereqError, match="status 2"):
        stereq.apply_file(inputs[4], dst, preset_text="Filter 1: ON PK Fc 15000 Hz Gain 2 dB Q 1")
    with pytest.raises(ValueError, match="cannot hold"):
        stereq.apply_file(inputs[3], dst, preset_text=BAND_PRESET, format="flac", subtype="float")
    with pytest.raises(ValueError, match="cannot tell the container from the name"):
        stereq.apply_file(inputs[0], out_dir / "s16.out", preset_text=BAND_PRESET)
    # A failure halfway through the file: the temporary file goes, the old file stays.
    calls = []
    real = stereq.Equalizer.process

    def failing(self, x, layout=None):
        calls.append(len(x))
        if len(calls) == 2:
            raise RuntimeError("disk on fire")
        return real(self, x, layout)

    monkeypatch.setattr(stereq.Equalizer, "process", failing)
    with pytest.raises(RuntimeError, match="disk on fire"):
        stereq.apply_file(inputs[0], dst, preset_text=BAND_PRESET)
    assert len(calls) == 2
    assert dst.read_bytes() == b"the old file"
    assert os.listdir(out_dir) == ["s16.wav"]


def test_file_refusals(inputs, tmp_path):
    with pytest.raises(ValueError, match="is the input file"):
        stereq.apply_file(inputs[0], inputs[0], preset_text=BAND_PRESET)
    with pytest.raises(ValueError, match="cannot read as audio"):
        bad = tmp_path / "noise.wav"
        bad.write_bytes(b"not audio at all")
        stereq.apply_file(bad, tmp_path / "o.wav", preset_text=BAND_PRESET)
    three = tmp_path / "three.wav"
    sf.write(three, np.zeros((100, 3)), 48000, subtype="PCM_16")
    with pytest.raises(ValueError, match="3 channels"):
        stereq.apply_file(three, tmp_path / "o.wav", preset_text=BAND_PRESET)
    with pytest.raises(ValueError, match="subtype 'pcm12'"):
        stereq.apply_file(inputs[0], tmp_path / "o.wav", preset_text=BAND_PRESET, subtype="pcm12")


def test_apply_files_refusals(inputs, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    with pytest.raises(ValueError, match="not a directory"):
        stereq.apply_files(inputs, tmp_path / "missing", preset_text=BAND_PRESET)
    twin = tmp_path / "s16.wav"
    twin.write_bytes(open(inputs[0], "rb").read())
    with pytest.raises(ValueError, match="would both be written"):
        stereq.apply_files([inputs[0], twin], out, preset_text=BAND_PRESET)
    with pytest.raises(stereq.StereqError, match="unknown filter type"):
        stereq.apply_files(inputs, out, preset_text="Filter 1: ON XX Fc 100 Hz", jobs=2)
    with pytest.raises(ValueError, match="jobs"):
        stereq.apply_files(inputs, out, preset_text=BAND_PRESET, jobs=0)
    # One file fails (its rate cannot take the band); the rest are written whole.
    with pytest.raises(RuntimeError, match="1 of 6 files failed: .*m16.aiff") as info:
        stereq.apply_files(inputs, out, preset_text="Filter 1: ON PK Fc 15000 Hz Gain 2 dB Q 1", jobs=2)
    assert isinstance(info.value.__cause__, stereq.StereqError)
    assert sorted(os.listdir(out)) == sorted(os.path.basename(p) for p in inputs if not p.endswith(".aiff"))
    assert os.listdir(out)
    assert not os.path.exists(out / "m16.aiff")


def test_output_gets_a_new_files_mode(inputs, tmp_path):
    old = os.umask(0o027)
    try:
        out = stereq.apply_file(inputs[0], tmp_path / "o.wav", preset_text=BAND_PRESET)
    finally:
        os.umask(old)
    assert os.stat(out).st_mode & 0o777 == 0o640


def test_a_script_without_a_main_guard_gets_a_clear_error(inputs, tmp_path):
    script = tmp_path / "unguarded.py"
    out = tmp_path / "out"
    out.mkdir()
    script.write_text("import stereq\n"
                      f"stereq.apply_files({inputs[:2]!r}, {str(out)!r}, jobs=2, bands=['gain -1 dB'])\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120, env=env)
    assert run.returncode != 0
    assert 'if __name__ == "__main__":' in run.stderr and "terminated abruptly" not in run.stderr.splitlines()[-1]


def test_the_default_pool_follows_the_cpus_this_process_may_use():
    if not hasattr(os, "sched_getaffinity"):
        pytest.skip("no affinity mask on this system")
    assert stereq.files.usable_cpus() == len(os.sched_getaffinity(0))
    probe = subprocess.run(["taskset", "-c", "0", sys.executable, "-c",
                            "import stereq.files as f; print(f.usable_cpus())"], capture_output=True, text=True,
                           env=dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p)))
    if probe.returncode == 0:
        assert probe.stdout.strip() == "1"


def test_non_finite_samples_in_files(tool, tmp_path):
    """apply_file as `stereq apply`: NaN and infinities replaced by 0 with one
    warning for the file, the same bytes as the tool; or an error naming the
    first, with nothing written."""
    x = signal(np.float32, 3000, seed=3, loud=False)
    x[10, 1], x[2500, 0] = np.nan, -np.inf
    src = tmp_path / "bad.wav"
    sf.write(src, x, 48000, subtype="FLOAT")
    with pytest.warns(stereq.NonFiniteWarning, match="bad.wav: 2 input samples NaN or infinite, replaced by 0"):
        stereq.apply_file(src, tmp_path / "ours.wav", preset_text=BAND_PRESET)
    (tmp_path / "p.txt").write_text(BAND_PRESET)
    run = subprocess.run([tool, "apply", str(src), str(tmp_path / "theirs.wav"), "--preset", str(tmp_path / "p.txt")],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert "2 input samples NaN or infinite, replaced by 0" in run.stderr
    assert same_bytes(tmp_path / "ours.wav", tmp_path / "theirs.wav")
    with pytest.raises(ValueError, match=r"bad.wav: frame 10 \(right\) at 0.000 s is NaN"):
        stereq.apply_file(src, tmp_path / "e.wav", preset_text=BAND_PRESET, non_finite="error")
    assert not (tmp_path / "e.wav").exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.wav", "ours.wav", "p.txt", "theirs.wav"]
