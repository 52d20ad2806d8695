"""Files per second through apply_files and through the Dask example, at 1,
2, 4 and 8 workers, on the same generated catalogue in one run: the Dask
example should cost no more per worker than apply_files (its workers start
with the heap thresholds of stereq.examples.dask_batch.WORKER_ENVIRON; pass
--dask-defaults to see Dask's own MALLOC_TRIM_THRESHOLD_=65536 instead).
Timings are the best of --repeats runs, rounds interleaved (the machine may
be shared).

    python3 python/bench_batch.py [--files N] [--seconds S] [--workers 1,2,4,8]
"""
import argparse
import contextlib
import os
import shutil
import tempfile
import time

import numpy as np
import soundfile as sf

import stereq
from stereq.examples import dask_batch

PRESET = "Preamp: -6 dB\n" + "".join(
    f"Filter {i + 1}: ON PK Fc {31.25 * 2 ** i:g} Hz Gain {(-1) ** i * 3} dB Q 1\n" for i in range(10))


def catalogue(folder, files, seconds):
    rng = np.random.default_rng(3)
    paths = []
    for i in range(files):
        x = np.clip(0.2 * rng.standard_normal((int(seconds * 48000), 2)), -1, 1)
        path = os.path.join(folder, f"track{i:03d}.wav")
        sf.write(path, x, 48000, subtype="PCM_24")
        paths.append(path)
    return paths


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=32)
    parser.add_argument("--seconds", type=float, default=20.0, help="length of each file")
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--dask-defaults", action="store_true", help="keep Dask's own worker environment")
    args = parser.parse_args()
    import dask
    from dask.distributed import Client, LocalCluster

    counts = [int(n) for n in args.workers.split(",")]
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "in"))
        inputs = catalogue(os.path.join(tmp, "in"), args.files, args.seconds)
        out = os.path.join(tmp, "out")
        print(f"{args.files} files of {args.seconds:g} s, 24-bit stereo 48 kHz, ten sections; "
              f"{stereq.files.usable_cpus()} CPUs usable")
        print("workers  apply_files s  dask s  dask/apply_files  apply_files speed-up")
        base = None
        for n in counts:
            best_local, best_dask = float("inf"), float("inf")
            environ = {} if args.dask_defaults else dask_batch.WORKER_ENVIRON
            with dask.config.set(environ):
                cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None)
            with cluster, Client(cluster) as client:
                batch = max(1, args.files // (2 * n))
                for _ in range(args.repeats):
                    for fn, run in (("local", lambda: stereq.apply_files(inputs, out, jobs=n, preset_text=PRESET)),
                                    ("dask", lambda: dask_batch.equalise_catalogue(client, inputs, out, PRESET,
                                                                                   batch_size=batch))):
                        shutil.rmtree(out, ignore_errors=True)
                        os.makedirs(out)
                        t = timed(run)
                        if fn == "local":
                            best_local = min(best_local, t)
                        else:
                            best_dask = min(best_dask, t)
            base = base or best_local
            print(f"{n:7d}  {best_local:13.2f}  {best_dask:6.2f}  {best_dask / best_local:16.2f}  "
                  f"{base / best_local:20.2f}")


if __name__ == "__main__":
    with contextlib.suppress(KeyboardInterrupt):
        main()
