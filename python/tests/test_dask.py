"""The Dask example on a local cluster of two worker processes (loopback only)
writes exactly what apply_file writes here."""
import importlib.util
import os

import pytest

import stereq
from conftest import BAND_PRESET
from test_files import same_bytes, write_inputs

distributed = pytest.importorskip("distributed")

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "examples", "dask_batch.py")


def load_example():
    spec = importlib.util.spec_from_file_location("dask_batch", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_dask_example_on_two_workers(tmp_path):
    example = load_example()
    folder = tmp_path / "in"
    folder.mkdir()
    inputs = write_inputs(str(folder))
    out, local = tmp_path / "out", tmp_path / "local"
    out.mkdir()
    local.mkdir()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        outputs = example.equalise_catalogue(client, inputs, out, BAND_PRESET, batch_size=2)
        workers = client.run(os.getpid)
    assert len(workers) == 2 and os.getpid() not in workers.values()
    assert outputs == [str(out / os.path.basename(p)) for p in inputs]
    for src, dst in zip(inputs, outputs):
        ref = stereq.apply_file(src, local / os.path.basename(src), preset_text=BAND_PRESET)
        assert same_bytes(dst, ref), os.path.basename(src)
