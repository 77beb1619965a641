"""A preview at 1/16 of the resolution of the 8192 x 8192 UInt16 bench scene with internal
overviews: gridmill reading the overview level gdalwarp reads (the default) against reading the full
resolution (overviews="none") and against gdalwarp (-ovr AUTO, threaded), to memory.

Each measurement runs in its own process. Run from the repository root after `make build`:
    PYTHONPATH=build/main .venv/bin/python bench/bench_overviews.py
"""

import os
import shutil
import subprocess
import sys
import time

from osgeo import gdal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_band_math import REPEAT, make_scene, utm_wkt  # noqa: E402

gdal.UseExceptions()
TARGET = "EPSG:4326"
COARSER = 16

CHILD = """
import sys, time
import gridmill
chain = gridmill.open(sys.argv[1])
gt = chain.reproject(sys.argv[2]).get_info()["geotransform"]
chain = chain.reproject(sys.argv[2], res_x=gt[1] * float(sys.argv[3]),
                        res_y=-gt[5] * float(sys.argv[3]), overviews=sys.argv[4]).algebra("B1")
started = time.perf_counter()
chain.to_memory()
print(time.perf_counter() - started)
"""


def best(seconds_of_one_run):
    return min(seconds_of_one_run() for _ in range(REPEAT))


def ours(src, overviews):
    def run():
        result = subprocess.run([sys.executable, "-c", CHILD, src, TARGET, str(COARSER),
                                 overviews], check=True, capture_output=True, text=True)
        return float(result.stdout)
    return best(run)


def gdalwarp(src, folder):
    import gridmill
    chain = gridmill.open(src)
    gt = chain.reproject(TARGET).get_info()["geotransform"]
    info = chain.reproject(TARGET, res_x=gt[1] * COARSER, res_y=-gt[5] * COARSER).get_info()
    g, width, height = info["geotransform"], info["width"], info["height"]
    bounds = [g[0], g[3] + g[5] * height, g[0] + g[1] * width, g[3]]
    command = ["gdalwarp", "-q", "-overwrite", "-multi", "-wo", "NUM_THREADS=ALL_CPUS",
               "-t_srs", TARGET, "-te", *map(repr, bounds), "-ts", str(width), str(height),
               "-r", "bilinear", "-ot", "Float32", "-dstnodata", "-9999", "-ovr", "AUTO", src,
               os.path.join(folder, "preview_gdalwarp.tif")]

    def run():
        started = time.perf_counter()
        subprocess.run(command, check=True, capture_output=True,
                       env={**os.environ, "GDAL_NUM_THREADS": "ALL_CPUS"})
        return time.perf_counter() - started
    return best(run)


def main():
    folder = os.environ.get("GRIDMILL_BENCH_DATA", os.path.join("/tmp", "gridmill-bench"))
    os.makedirs(folder, exist_ok=True)
    scene = os.path.join(folder, "scene_8192_uint16.tif")
    if not os.path.exists(scene):
        print(f"generating {scene} ...", flush=True)
        make_scene(scene)
    src = os.path.join(folder, "scene_8192_uint16_overviews.tif")
    if not os.path.exists(src):
        print(f"adding overviews to a copy: {src} ...", flush=True)
        shutil.copyfile(scene, src)
        dataset = gdal.Open(src, gdal.GA_Update)
        if not dataset.GetProjection():
            dataset.SetProjection(utm_wkt())
        dataset.BuildOverviews("AVERAGE", [2, 4, 8, 16, 32])
        dataset = None
    print(f"1/{COARSER} preview of the 8192 x 8192 UInt16 scene into {TARGET}, bilinear, to "
          f"memory, {os.cpu_count()} cores, best of {REPEAT}")
    auto = ours(src, "auto")
    full = ours(src, "none")
    warp = gdalwarp(src, folder)
    print(f"  overviews='auto' {auto:6.3f} s; overviews='none' {full:6.3f} s -> "
          f"{full / auto:.1f}x faster (goal >= 10x)")
    print(f"  gdalwarp -ovr AUTO to an uncompressed file {warp:6.3f} s -> gridmill "
          f"{warp / auto:.2f}x faster", flush=True)


if __name__ == "__main__":
    main()
