"""A Dask workload over gridmill chains, every result held to the chain's own to_memory pixels.

- threaded computes at chunk heights from 1 row to more than the raster has, several graphs at
  once, some tasks with more than one engine worker;
- xarray reductions over DataArrays of the same chains, against NumPy's on the same pixels;
- a pickled chain computed in a child process.

Run on its own (scripts/dask-workload repeats it) or through run_workload from the soak. Failures
raise AssertionError; a crash of the native code ends the process.
"""

import argparse
import pickle
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

import numpy as np

import gridmill

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))

from rasters import sample_values, write_raster  # noqa: E402

import dask  # noqa: E402
import dask.array  # noqa: E402,F401

TRIANGLE = ('{"type": "Polygon", "coordinates": [[[500300, 4599900], [501800, 4599000], '
            '[500100, 4598600], [500300, 4599900]]]}')

CHAINS = {
    "algebra": lambda path: gridmill.open(path).algebra("(B1 - B2) / (B1 + B2 + 1)"),
    "clipped": lambda path: gridmill.open(path).algebra("B3 * 2").clip(TRIANGLE),
    "reprojected": lambda path: gridmill.open(path).reproject("EPSG:4326").algebra("B1 + B3"),
}

# From one row a task to one task for the whole raster.
CHUNK_ROWS = (1, 2, 3, 7, 16, 61, 100, 512, 1000, 100_000)
# Chunk heights of the graphs that run with several engine workers a task.
WIDE_TASK_ROWS = (7, 100, 100_000)
# How every graph is computed: Dask's threaded scheduler, four threads. The soak passes a pool of
# its own instead, so that no pool outlives it.
THREADED = {"scheduler": "threads", "num_workers": 4}


def write_source(folder):
    """Three UInt16 bands in 16-row tiles, tall enough for hundreds of one-row tasks."""
    bands = sample_values("UInt16", (3, 170, 130), seed=7)
    return write_raster(Path(folder) / "source.tif", bands, dtype="UInt16", block=(32, 16),
                        compress="DEFLATE", predictor=2)


def same_pixels(computed, expected, what):
    assert computed.dtype == np.float32 and computed.shape == expected.shape, what
    assert np.array_equal(computed.view(np.uint32), expected.view(np.uint32)), what


def threaded_computes(chains, expected, compute=THREADED):
    """Every chain at every chunk height, the graphs of one height computed together; two
    heights at a time from two threads. Returns the number of graphs computed."""
    def compute_heights(heights, threads_per_task):
        for rows in heights:
            with dask.config.set({"gridmill.threads-per-task": threads_per_task}):
                arrays = [chain.to_dask(chunk_rows=rows) for chain in chains.values()]
            computed = dask.compute(*arrays, **compute)
            for name, pixels in zip(chains, computed):
                same_pixels(pixels, expected[name], f"{name}, {rows} rows a chunk")

    failures = []

    def run(heights, threads_per_task):
        try:
            compute_heights(heights, threads_per_task)
        except BaseException as error:  # reported on the calling thread
            failures.append(error)

    workers = [threading.Thread(target=run, args=(CHUNK_ROWS[0::2], 1)),
               threading.Thread(target=run, args=(CHUNK_ROWS[1::2], 1)),
               threading.Thread(target=run, args=(WIDE_TASK_ROWS, 3))]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    if failures:
        raise failures[0]
    return (len(CHUNK_ROWS) + len(WIDE_TASK_ROWS)) * len(chains)


def xarray_reductions(chains, expected, compute=THREADED):
    """Whole-array and per-axis reductions of DataArrays against NumPy's on the same pixels.
    Returns the number of reductions checked."""
    checked = 0
    for name, chain in chains.items():
        pixels = expected[name].astype(np.float64)
        for rows in (1, 16, 100_000):
            data = chain.to_xarray(chunk_rows=rows).astype(np.float64)
            total, mean, low, high, row_sums, column_peaks, above = dask.compute(
                data.sum(), data.mean(), data.min(), data.max(), data.sum("x"), data.max("y"),
                (data > 0).sum(), **compute)
            what = f"{name}, {rows} rows a chunk"
            np.testing.assert_allclose(total, pixels.sum(), rtol=1e-9, err_msg=what)
            np.testing.assert_allclose(mean, pixels.mean(), rtol=1e-9, err_msg=what)
            np.testing.assert_allclose(row_sums, pixels.sum(axis=1), rtol=1e-9, err_msg=what)
            assert low == pixels.min() and high == pixels.max(), what
            assert np.array_equal(column_peaks, pixels.max(axis=0)), what
            assert int(above) == int((pixels > 0).sum()), what
            checked += 7
    return checked


def compute_in_child(chain, folder, chunk_rows):
    """The pickled chain computed by to_dask in a child process that imports gridmill afresh."""
    pickled = Path(folder) / "chain.pickle"
    result = Path(folder) / "child.npy"
    pickled.write_bytes(pickle.dumps(chain))
    subprocess.run([sys.executable, __file__, "--child", str(pickled), str(result),
                    str(chunk_rows)], check=True, timeout=600)
    return np.load(result)


def child_compute(pickled, result, chunk_rows):
    chain = pickle.loads(Path(pickled).read_bytes())
    np.save(result, chain.to_dask(chunk_rows=chunk_rows).compute(scheduler="threads"))


def pickled_chains_in_children(chains, expected, folder):
    for index, (name, chain) in enumerate(chains.items()):
        same_pixels(compute_in_child(chain, folder, CHUNK_ROWS[index * 3]), expected[name],
                    f"{name}, computed in a child process")
    return len(chains)


def run_workload(folder):
    """One pass of the workload over a source written in `folder`; returns counts by kind."""
    path = write_source(folder)
    chains = {name: make(path) for name, make in CHAINS.items()}
    expected = {name: chain.to_memory().data() for name, chain in chains.items()}
    return {
        "threaded computes": threaded_computes(chains, expected),
        "xarray reductions": xarray_reductions(chains, expected),
        "child computes": pickled_chains_in_children(chains, expected, folder),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--child", nargs=3, metavar=("PICKLE", "RESULT", "CHUNK_ROWS"),
                        help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.child:
        pickled, result, chunk_rows = arguments.child
        child_compute(pickled, result, int(chunk_rows))
        return
    with tempfile.TemporaryDirectory(prefix="gridmill-dask-workload-") as folder:
        counts = run_workload(folder)
    print(", ".join(f"{count} {kind}" for kind, count in counts.items()))


if __name__ == "__main__":
    main()
