"""Band math as a Dask array: gridmill's to_dask against its own to_memory and against rioxarray.

1. gridmill `chain.to_dask().compute()` on Dask's default scheduler for arrays (threads, one per
   core; each task runs one engine worker unless "gridmill.threads-per-task" says more) against
   `chain.to_memory().data()`, with the default chunk size and with 1024 and 2048 rows a chunk.
2. rioxarray + Dask computing the same band math in float32 with the same chunks (rows x the full
   width), one band a chunk and all bands a chunk, with GDAL_NUM_THREADS=ALL_CPUS.
rasterio's wheels carry their own GDAL, which must not share a process with Debian's: the
rioxarray side runs in a virtual environment of its own without system site packages
(build/bench-rioxarray-venv, made on first use). Every measurement runs in its own process; best of
GRIDMILL_BENCH_REPEAT runs. Run from the repository root after `make build`:
    PYTHONPATH=build/main .venv/bin/python bench/bench_dask.py
"""

import json
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
REPEAT = int(os.environ.get("GRIDMILL_BENCH_REPEAT", "3"))
RIOXARRAY_VENV = os.environ.get("GRIDMILL_BENCH_RIOXARRAY_VENV",
                                os.path.join(ROOT, "build", "bench-rioxarray-venv"))
RIOXARRAY_PACKAGES = ["rasterio", "rioxarray", "dask[array]"]
# Settings that could point rasterio's own GDAL at Debian's files, or Python at Debian's packages.
FOREIGN_SETTINGS = ("PYTHONPATH", "PYTHONHOME", "GDAL_DATA", "GDAL_DRIVER_PATH", "PROJ_LIB",
                    "PROJ_DATA")
EXPLICIT_ROWS = (1024, 2048)


# --- the measured jobs (each runs in a child process; they import what they need) -----------------

def dask_scheduler(array):
    """The scheduler Dask picks for `array` and the size of its pool."""
    import dask
    from dask.base import get_scheduler
    from dask.system import CPU_COUNT

    scheduler = get_scheduler(collections=[array])
    name = f"{scheduler.__module__}.{scheduler.__name__}"
    workers = dask.config.get("num_workers", None) or CPU_COUNT
    return f"{name}, {workers} workers"


def job_gridmill_memory(src, expression, rows, option):
    import gridmill
    gridmill.open(src).algebra(expression).to_memory().data()
    return {}


def job_gridmill_dask(src, expression, rows, option):
    """`option`: the engine workers of each task."""
    import dask
    import gridmill
    with dask.config.set({"gridmill.threads-per-task": int(option)}):
        array = gridmill.open(src).algebra(expression).to_dask(None if rows == "default"
                                                               else int(rows))
        result = array.compute()
    assert result.dtype.name == "float32" and result.shape == array.shape
    return {"chunks": list(array.chunks[0]), "scheduler": dask_scheduler(array)}


def job_rioxarray(src, expression, rows, option):
    """The band math as rioxarray's users write it: chunked open, two bands as float32, compute;
    `option`: the bands of each chunk (1, or -1 for all)."""
    import dask
    import rasterio
    import rioxarray

    scene = rioxarray.open_rasterio(src, chunks={"band": int(option), "y": int(rows), "x": -1},
                                    lock=False)
    b1 = scene.sel(band=1).astype("float32")
    b2 = scene.sel(band=2).astype("float32")
    ratio = (b1 - b2) / (b1 + b2)
    result = ratio.compute()
    assert result.dtype.name == "float32" and result.shape == ratio.shape
    return {"chunks": list(ratio.chunks[0]), "scheduler": dask_scheduler(ratio.data),
            "versions": f"rasterio {rasterio.__version__} (GDAL {rasterio.__gdal_version__}), "
                        f"rioxarray {rioxarray.__version__}, dask {dask.__version__}",
            "gdal_num_threads": os.environ.get("GDAL_NUM_THREADS", "")}


def job_first_touch(src, expression, rows, option):
    """Writing a new output-sized array once: what a process pays for memory it has not used."""
    import numpy as np
    size = int(rows)
    np.empty((size, size), dtype=np.float32).fill(1)
    return {}


JOBS = {name[4:]: job for name, job in globals().items() if name.startswith("job_")}


def child(name, src, expression, rows, option):
    before = resource.getrusage(resource.RUSAGE_SELF)
    started = time.perf_counter()
    info = JOBS[name](src, expression, rows, option)
    elapsed = time.perf_counter() - started
    usage = resource.getrusage(resource.RUSAGE_SELF)
    cpu = usage.ru_utime + usage.ru_stime - before.ru_utime - before.ru_stime
    print(json.dumps({"seconds": elapsed, "rss_mib": usage.ru_maxrss / 1024, "cpu": cpu, **info}))


# --- the parent --------------------------------------------------------------------------------

def rioxarray_python():
    """The rioxarray environment's interpreter, the environment made on first use."""
    python = os.path.join(RIOXARRAY_VENV, "bin", "python")
    if not os.path.exists(python):
        print(f"creating {RIOXARRAY_VENV} (pip install {' '.join(RIOXARRAY_PACKAGES)}) ...",
              flush=True)
        clean = {key: value for key, value in os.environ.items() if key not in FOREIGN_SETTINGS}
        subprocess.run(["/usr/bin/python3", "-m", "venv", RIOXARRAY_VENV], check=True, env=clean)
        subprocess.run([python, "-m", "pip", "install", "--quiet", *RIOXARRAY_PACKAGES],
                       check=True, env=clean)
    return python


def measure(python, name, src, expression, rows, option="1", env=None):
    """The best run of REPEAT (by wall time): seconds, peak RSS, CPU seconds and what it reports."""
    best = None
    for _ in range(REPEAT):
        result = subprocess.run([python, __file__, "--child", name, src, expression, str(rows),
                                 str(option)],
                                check=True, capture_output=True, text=True, env=env)
        run = json.loads(result.stdout.strip().splitlines()[-1])
        if best is None or run["seconds"] < best["seconds"]:
            best = run
    return best


def figures(run):
    return (f"{run['seconds']:6.2f} s  CPU {run['cpu']:5.2f} s  peak RSS "
            f"{run['rss_mib']:5.0f} MiB")


def chunk_text(chunks):
    rows = sorted(set(chunks), reverse=True)
    return f"{len(chunks)} chunks of {' / '.join(str(r) for r in rows)} rows"


def main():
    sys.path.insert(0, HERE)
    from bench_band_math import EXPRESSION, SIZE, make_scene

    folder = os.environ.get("GRIDMILL_BENCH_DATA", os.path.join(tempfile.gettempdir(),
                                                                "gridmill-bench"))
    os.makedirs(folder, exist_ok=True)
    src = os.path.join(folder, "scene_8192_uint16.tif")
    if not os.path.exists(src):
        print(f"generating {src} ...", flush=True)
        make_scene(src)
    ours = sys.executable
    theirs = rioxarray_python()
    their_env = {key: value for key, value in os.environ.items() if key not in FOREIGN_SETTINGS}
    their_env["GDAL_NUM_THREADS"] = "ALL_CPUS"

    import dask
    from gridmill._dask import _default_chunk_rows
    default_rows = _default_chunk_rows(SIZE, SIZE)

    touch = measure(ours, "first_touch", src, EXPRESSION, SIZE)
    memory = measure(ours, "gridmill_memory", src, EXPRESSION, 0)
    dask_runs = {rows: measure(ours, "gridmill_dask", src, EXPRESSION, rows)
                 for rows in ("default", *EXPLICIT_ROWS)}
    two_threads = measure(ours, "gridmill_dask", src, EXPRESSION, "default", "2")
    all_rows = list(dict.fromkeys([default_rows, *EXPLICIT_ROWS]))
    rio_runs = {(rows, band): measure(theirs, "rioxarray", src, EXPRESSION, rows, band, their_env)
                for rows in all_rows for band in (1, -1)}

    print(f"{SIZE} x {SIZE} x 3 UInt16, 512 tiles DEFLATE predictor 2, pixel-interleaved; "
          f"'{EXPRESSION}' in float32; {os.cpu_count()} cores, best of {REPEAT} runs")
    print(f"first write to a new {SIZE * SIZE * 4 >> 20} MiB array in a fresh process: "
          f"{touch['seconds']:.2f} s (what memory new to a process costs on this machine)")
    print(f"gridmill default chunk_rows = {default_rows} (whole 512-row tile rows near Dask's "
          f"array.chunk-size = {dask.config.get('array.chunk-size')})")
    print(f"gridmill scheduler: {dask_runs['default']['scheduler']}, one engine worker a task")
    print(f"{'to_memory().data()':36s}{figures(memory)}")
    for rows, run in dask_runs.items():
        label = f"to_dask({'' if rows == 'default' else f'chunk_rows={rows}'}).compute()"
        print(f"{label:36s}{figures(run)} -> {run['seconds'] / memory['seconds']:.2f}x to_memory "
              f"(goal <= 1.2x); {chunk_text(run['chunks'])}")
    print(f"{'  threads-per-task 2':36s}{figures(two_threads)} -> "
          f"{two_threads['seconds'] / memory['seconds']:.2f}x to_memory; "
          f"{chunk_text(two_threads['chunks'])}")

    sample = rio_runs[(default_rows, 1)]
    print(f"rioxarray: {sample['versions']}; GDAL_NUM_THREADS={sample['gdal_num_threads']}, "
          f"scheduler {sample['scheduler']}, lock=False")
    for rows in all_rows:
        ours_run = dask_runs["default" if rows == default_rows else rows]
        best = min((rio_runs[(rows, band)] for band in (1, -1)), key=lambda run: run["seconds"])
        for band in (1, -1):
            run = rio_runs[(rows, band)]
            label = f"y={rows} band={'1' if band == 1 else 'all'}"
            print(f"rioxarray {label:26s}{figures(run)} -> gridmill is "
                  f"{run['seconds'] / ours_run['seconds']:.2f}x faster; "
                  f"{chunk_text(run['chunks'])}")
        print(f"  {rows} rows: gridmill against rioxarray's better layout is "
              f"{best['seconds'] / ours_run['seconds']:.2f}x faster (goal >= 2x)")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(*sys.argv[2:7])
    else:
        main()
