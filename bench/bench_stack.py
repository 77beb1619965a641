"""NDVI from two band files, as public archives store a scene: a gridmill band stack against
rioxarray + Dask and against gdalbuildvrt -separate + gdal_calc.py.

The scene: a red and a near-infrared band, each its own 10980 x 10980 UInt16 GeoTIFF (the size of
a 10 m scene), 512 tiles, DEFLATE with predictor 2; generated on first use. NDVI in float32:
1. into memory: gridmill `stack(...).algebra(NDVI).to_dask(chunk_rows).compute()` and
   `.to_memory()` against rioxarray + Dask (both files opened with the same row chunks, aligned,
   computed), with GDAL_NUM_THREADS=ALL_CPUS;
2. into a GeoTIFF: gridmill `save_local` against `gdalbuildvrt -separate` then `gdal_calc.py` on
   the VRT (both DEFLATE).
rioxarray runs in the virtual environment of bench_dask.py (rasterio's wheels carry their own
GDAL). Every measurement runs in its own process; best of GRIDMILL_BENCH_REPEAT runs, taken in
rounds of every job; peak RSS includes the processes a job starts. Run from the repository root
after `make build`:
    PYTHONPATH=build/main .venv/bin/python bench/bench_stack.py
"""

import json
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPEAT = int(os.environ.get("GRIDMILL_BENCH_REPEAT", "3"))
SIZE = 10980
CHUNK_ROWS = 1024
NDVI = "(nir - red) / (nir + red)"


def make_band(path, seed):
    """A smooth field with noise, written tile row by tile row to keep memory small."""
    import numpy as np
    from osgeo import gdal, osr

    options = ["TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512", "COMPRESS=DEFLATE",
               "PREDICTOR=2", "NUM_THREADS=ALL_CPUS"]
    dataset = gdal.GetDriverByName("GTiff").Create(path, SIZE, SIZE, 1, gdal.GDT_UInt16, options)
    dataset.SetGeoTransform((600000.0, 10.0, 0.0, 5000040.0, 0.0, -10.0))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    dataset.SetProjection(srs.ExportToWkt())
    rng = np.random.default_rng(seed)
    x = np.arange(SIZE, dtype=np.float32) / SIZE
    for y0 in range(0, SIZE, 512):
        rows = min(512, SIZE - y0)
        y = (np.arange(y0, y0 + rows, dtype=np.float32) / SIZE)[:, None]
        smooth = 3000 + 2000 * np.sin((seed + 2) * 3 * x + 2 * y) * np.cos(4 * y + seed)
        values = np.clip(smooth + rng.normal(0, 100, smooth.shape), 1, 65535).astype(np.uint16)
        dataset.GetRasterBand(1).WriteArray(values, 0, y0)
    dataset = None


# --- the measured jobs (each runs in a child process; they import what they need) -----------------

def job_gridmill_dask(red, nir, out):
    import gridmill
    array = gridmill.stack({"red": red, "nir": nir}).algebra(NDVI).to_dask(CHUNK_ROWS)
    result = array.compute()
    assert result.dtype.name == "float32" and result.shape == (SIZE, SIZE)


def job_gridmill_memory(red, nir, out):
    import gridmill
    gridmill.stack({"red": red, "nir": nir}).algebra(NDVI).to_memory().data()


def job_gridmill_save(red, nir, out):
    import gridmill
    gridmill.stack({"red": red, "nir": nir}).algebra(NDVI).save_local(out)


def job_rioxarray(red, nir, out):
    """As rioxarray's users write it: both files opened chunked, aligned, NDVI in float32."""
    import rioxarray
    import xarray

    chunks = {"band": 1, "y": CHUNK_ROWS, "x": -1}
    red_band = rioxarray.open_rasterio(red, chunks=chunks, lock=False).sel(band=1)
    nir_band = rioxarray.open_rasterio(nir, chunks=chunks, lock=False).sel(band=1)
    red_band, nir_band = xarray.align(red_band, nir_band, join="exact")
    red_band, nir_band = red_band.astype("float32"), nir_band.astype("float32")
    result = ((nir_band - red_band) / (nir_band + red_band)).compute()
    assert result.dtype.name == "float32" and result.shape == (SIZE, SIZE)


def job_gdal_tools(red, nir, out):
    vrt = out + ".vrt"
    subprocess.run(["gdalbuildvrt", "-q", "-separate", vrt, red, nir], check=True)
    subprocess.run(["gdal_calc.py", "--quiet", "--overwrite", "-A", vrt, "--A_band=1", "-B", vrt,
                    "--B_band=2", "--type=Float32", "--co=COMPRESS=DEFLATE", "--co=TILED=YES",
                    "--calc=(B.astype(numpy.float32) - A) / (B.astype(numpy.float32) + A)",
                    f"--outfile={out}"], check=True)


JOBS = {name[4:]: job for name, job in globals().items() if name.startswith("job_")}


def child(name, red, nir, out):
    started = time.perf_counter()
    JOBS[name](red, nir, out)
    elapsed = time.perf_counter() - started
    peak = max(resource.getrusage(who).ru_maxrss
               for who in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN))
    print(json.dumps({"seconds": elapsed, "rss_mib": peak / 1024}))


# --- the parent --------------------------------------------------------------------------------

def run_once(python, name, red, nir, out, env=None):
    result = subprocess.run([python, __file__, "--child", name, red, nir, out], check=True,
                            capture_output=True, text=True, env=env)
    return json.loads(result.stdout.strip().splitlines()[-1])


def measure_in_rounds(jobs, red, nir, out):
    """Each job's best of REPEAT runs. Every round runs every job once, so that a machine whose
    speed drifts during the benchmark (page faults on a virtual machine) weighs on all alike."""
    best = {}
    for _ in range(REPEAT):
        for name, (python, env) in jobs.items():
            run = run_once(python, name, red, nir, out, env)
            if name not in best or run["seconds"] < best[name]["seconds"]:
                best[name] = run
    return best


def figures(run):
    return f"{run['seconds']:6.2f} s  peak RSS {run['rss_mib']:6.0f} MiB"


def compare(label, ours, theirs):
    print(f"  {label}: gridmill is {theirs['seconds'] / ours['seconds']:.2f}x faster (goal >= 2x) "
          f"at {ours['rss_mib'] / theirs['rss_mib']:.2f}x the peak memory (goal < 1x)")


def main():
    sys.path.insert(0, HERE)
    from bench_dask import FOREIGN_SETTINGS, rioxarray_python

    folder = os.environ.get("GRIDMILL_BENCH_DATA", os.path.join(tempfile.gettempdir(),
                                                                "gridmill-bench"))
    os.makedirs(folder, exist_ok=True)
    red, nir = (os.path.join(folder, f"{name}_{SIZE}_uint16.tif") for name in ("red", "nir"))
    for seed, path in enumerate((red, nir)):
        if not os.path.exists(path):
            print(f"generating {path} ...", flush=True)
            make_band(path, seed)
    out = os.path.join(folder, "ndvi_stack.tif")
    theirs = rioxarray_python()
    their_env = {key: value for key, value in os.environ.items() if key not in FOREIGN_SETTINGS}
    their_env["GDAL_NUM_THREADS"] = "ALL_CPUS"

    ours = (sys.executable, None)
    jobs = {"gridmill_dask": ours, "gridmill_memory": ours, "gridmill_save": ours,
            "gdal_tools": ours, "rioxarray": (theirs, their_env)}
    runs = measure_in_rounds(jobs, red, nir, out)

    print(f"NDVI of two {SIZE} x {SIZE} UInt16 band files (512 tiles, DEFLATE predictor 2) in "
          f"float32; {os.cpu_count()} cores, best of {REPEAT} runs")
    for name, run in runs.items():
        print(f"{name:18s}{figures(run)}")
    compare(f"to_dask({CHUNK_ROWS}) against rioxarray + Dask", runs["gridmill_dask"],
            runs["rioxarray"])
    compare("to_memory against rioxarray + Dask", runs["gridmill_memory"], runs["rioxarray"])
    compare("save_local against gdalbuildvrt + gdal_calc.py", runs["gridmill_save"],
            runs["gdal_tools"])


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(*sys.argv[2:6])
    else:
        main()
