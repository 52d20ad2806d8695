"""Equalise a catalogue of audio files on a Dask distributed cluster.

Each task runs stereq.apply_files on one batch of files inside a worker
(jobs=1: the worker is the process). Inputs and the output folder must be
reachable under the same paths on every worker (a shared filesystem); the
preset is read here and sent as text, so only the audio has to be shared.

    python3 -m stereq.examples.dask_batch --preset p.txt --out eq/ music/*.flac      # a local cluster
    python3 -m stereq.examples.dask_batch --scheduler tcp://10.0.0.5:8786 --preset p.txt --out /shared/eq /shared/in/*.wav

Dask's nanny starts workers with MALLOC_TRIM_THRESHOLD_=65536, which pins
glibc's mmap threshold: every block buffer of apply_file (half a megabyte)
is then mapped and unmapped anew, and a worker runs 1.5 to 2 times slower
than apply_files. The local cluster here starts its workers with thresholds
that keep such buffers on the heap and still return memory beyond 64 MiB
(WORKER_ENVIRON); give a cluster of your own the same settings
(distributed.nanny.pre-spawn-environ in its Dask configuration).
"""
import argparse
import os

import stereq

# Set for the workers before they start (see the module's note): blocks of
# up to 32 MiB from the heap, free heap beyond 64 MiB given back.
WORKER_ENVIRON = {"distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD_": str(64 << 20),
                  "distributed.nanny.pre-spawn-environ.MALLOC_MMAP_THRESHOLD_": str(32 << 20)}


def batches(paths, size):
    return [paths[i:i + size] for i in range(0, len(paths), size)]


def equalise_catalogue(client, paths, out_dir, preset_text, batch_size=8, **options):
    """Submits the work to the cluster behind client and waits for it;
    returns the output paths in the order of paths. Options as for apply_file."""
    paths = [os.path.abspath(p) for p in paths]
    out_dir = os.path.abspath(out_dir)
    futures = [client.submit(stereq.apply_files, batch, out_dir, jobs=1, preset_text=preset_text,
                             pure=False, **options)
               for batch in batches(paths, batch_size)]
    return [out for done in client.gather(futures) for out in done]


def local_cluster(workers):
    """A cluster of `workers` single-threaded worker processes on loopback,
    started with WORKER_ENVIRON."""
    import dask
    from dask.distributed import LocalCluster
    with dask.config.set(WORKER_ENVIRON):
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                            dashboard_address=None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--preset", required=True, help="equaliser preset file")
    parser.add_argument("--out", required=True, help="output folder (created if missing)")
    parser.add_argument("--scheduler", help="address of a running scheduler; default: a local cluster")
    parser.add_argument("--workers", type=int, default=2, help="workers of the local cluster")
    parser.add_argument("--batch", type=int, default=8, help="files per task")
    args = parser.parse_args()

    from dask.distributed import Client

    with open(args.preset, encoding="utf-8") as f:
        preset_text = f.read()
    os.makedirs(args.out, exist_ok=True)
    if args.scheduler:
        with Client(args.scheduler) as client:
            outputs = equalise_catalogue(client, args.files, args.out, preset_text, args.batch)
    else:
        with local_cluster(args.workers) as cluster, Client(cluster) as client:
            outputs = equalise_catalogue(client, args.files, args.out, preset_text, args.batch)
    print(f"{len(outputs)} files written to {args.out}")


if __name__ == "__main__":
    main()
