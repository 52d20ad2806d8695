"""The Dask example on a local cluster of two worker processes (loopback only)
writes exactly what apply_file writes here."""
import os

import pytest

import stereq
from conftest import BAND_PRESET
from test_files import same_bytes, write_inputs

distributed = pytest.importorskip("distributed")

from stereq.examples import dask_batch as example


def test_dask_example_on_two_workers(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    inputs = write_inputs(str(folder))
    out, local = tmp_path / "out", tmp_path / "local"
    out.mkdir()
    local.mkdir()
    with example.local_cluster(2) as cluster, distributed.Client(cluster) as client:
        outputs = example.equalise_catalogue(client, inputs, out, BAND_PRESET, batch_size=2)
        workers = client.run(os.getpid)
        environ = client.run(lambda: (os.environ.get("MALLOC_TRIM_THRESHOLD_"), os.environ.get("MALLOC_MMAP_THRESHOLD_")))
    assert len(workers) == 2 and os.getpid() not in workers.values()
    assert set(environ.values()) == {(str(64 << 20), str(32 << 20))}
    assert outputs == [str(out / os.path.basename(p)) for p in inputs]
    for src, dst in zip(inputs, outputs):
        ref = stereq.apply_file(src, local / os.path.basename(src), preset_text=BAND_PRESET)
        assert same_bytes(dst, ref), os.path.basename(src)
