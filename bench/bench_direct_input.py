"""gridmill's own block reading against GDAL's, on the band-math scene and a Float32 scene.

1. Decoding every block on one thread (bench_decode, native) against GDAL reading the same file on
   one thread.
2. Band math with to_memory, GRIDMILL_INPUT=direct against GRIDMILL_INPUT=gdal, and against
   GDAL + NumPy with GDAL_NUM_THREADS=ALL_CPUS; peak RSS of each.
Every measurement runs in its own process. Run from the repository root after `make test`:
    PYTHONPATH=build/main .venv/bin/python bench/bench_direct_input.py
"""

import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np
from osgeo import gdal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_band_math import EXPRESSION, SIZE, make_scene, numpy_ratio, utm_wkt  # noqa: E402

gdal.UseExceptions()
REPEAT = int(os.environ.get("GRIDMILL_BENCH_REPEAT", "3"))
DECODER = os.environ.get("GRIDMILL_BENCH_DECODE", "build/main/bench_decode")
FLOAT_EXPRESSION = "B1 * 0.5 + 1"


def make_float_scene(path):
    """One Float32 band of smooth values plus noise, DEFLATE with the floating-point predictor."""
    options = ["TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512", "COMPRESS=DEFLATE", "PREDICTOR=3",
               "NUM_THREADS=ALL_CPUS"]
    dataset = gdal.GetDriverByName("GTiff").Create(path, SIZE, SIZE, 1, gdal.GDT_Float32, options)
    dataset.SetGeoTransform((500000.0, 10.0, 0.0, 4600000.0, 0.0, -10.0))
    dataset.SetProjection(utm_wkt())
    rng = np.random.default_rng(2)
    x = np.arange(SIZE, dtype=np.float32) / SIZE
    for y0 in range(0, SIZE, 512):
        y = (np.arange(y0, y0 + 512, dtype=np.float32) / SIZE)[:, None]
        values = 300 * np.sin(5 * x + 3 * y) + rng.normal(0, 2, (512, SIZE))
        dataset.GetRasterBand(1).WriteArray(values.astype(np.float32), 0, y0)
    dataset = None


def job_gridmill(src, expression):
    import gridmill
    gridmill.open(src).algebra(expression).to_memory()


def job_numpy(src, expression):
    if expression == EXPRESSION:
        numpy_ratio(src)
    else:
        dataset = gdal.Open(src)
        band = dataset.GetRasterBand(1).ReadAsArray(buf_type=gdal.GDT_Float32)
        band * np.float32(0.5) + np.float32(1)


JOBS = {"gridmill": job_gridmill, "numpy": job_numpy}


def child(name, src, expression):
    gdal.SetConfigOption("GDAL_NUM_THREADS", "ALL_CPUS")
    started = time.perf_counter()
    JOBS[name](src, expression)
    elapsed = time.perf_counter() - started
    print(f"{elapsed} {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}")


def measure(name, src, expression, env=None):
    """Best wall time over REPEAT runs and the peak RSS (MiB) of that run."""
    best = None
    for _ in range(REPEAT):
        result = subprocess.run([sys.executable, __file__, "--child", name, src, expression],
                                check=True, capture_output=True, text=True,
                                env={**os.environ, **(env or {})})
        seconds, rss_kib = result.stdout.split()
        if best is None or float(seconds) < best[0]:
            best = (float(seconds), int(rss_kib) / 1024)
    return best


def decode_one_thread(src):
    result = subprocess.run([DECODER, src, str(REPEAT)], check=True, capture_output=True,
                            text=True)
    ours, gdal_seconds = (float(value) for value in result.stdout.split())
    return ours, gdal_seconds


def report(title, src, expression):
    ours, theirs = decode_one_thread(src)
    direct, direct_rss = measure("gridmill", src, expression, {"GRIDMILL_INPUT": "direct"})
    via_gdal, gdal_rss = measure("gridmill", src, expression, {"GRIDMILL_INPUT": "gdal"})
    numpy_seconds, numpy_rss = measure("numpy", src, expression)
    print(title)
    print(f"  decode, 1 thread   {ours:6.2f} s  GDAL {theirs:6.2f} s -> {theirs / ours:.2f}x "
          f"faster (goal >= 1.3x)")
    print(f"  to_memory direct   {direct:6.2f} s  peak RSS {direct_rss:5.0f} MiB")
    print(f"  to_memory gdal     {via_gdal:6.2f} s  peak RSS {gdal_rss:5.0f} MiB -> direct is "
          f"{via_gdal / direct:.2f}x faster (goal >= 1.3x)")
    print(f"  GDAL + NumPy       {numpy_seconds:6.2f} s  peak RSS {numpy_rss:5.0f} MiB "
          f"(GDAL_NUM_THREADS=ALL_CPUS) -> direct is {numpy_seconds / direct:.2f}x faster")


def main():
    folder = os.environ.get("GRIDMILL_BENCH_DATA", os.path.join(tempfile.gettempdir(),
                                                                "gridmill-bench"))
    os.makedirs(folder, exist_ok=True)
    scene = os.path.join(folder, "scene_8192_uint16.tif")
    if not os.path.exists(scene):
        print(f"generating {scene} ...", flush=True)
        make_scene(scene)
    float_scene = os.path.join(folder, "scene_8192_float32_pred3.tif")
    if not os.path.exists(float_scene):
        print(f"generating {float_scene} ...", flush=True)
        make_float_scene(float_scene)
    print(f"{os.cpu_count()} cores, best of {REPEAT} runs")
    report(f"8192 x 8192 x 3 UInt16, 512 tiles, DEFLATE predictor 2; '{EXPRESSION}'", scene,
           EXPRESSION)
    report(f"8192 x 8192 Float32, 512 tiles, DEFLATE predictor 3; '{FLOAT_EXPRESSION}'",
           float_scene, FLOAT_EXPRESSION)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(*sys.argv[2:5])
    else:
        main()
