"""Three indices of the 8192 x 8192 3-band UInt16 bench scene as one chain (one read of the source)
against three one-band chains, and one index alone; to memory and to GeoTIFF. Then the whole scene
reprojected to EPSG:4326 and kept 3-band UInt16 (bilinear, nodata 0) against tuned gdalwarp with the
same creation options, to GeoTIFF and to memory (gdalwarp's MEM format).

Each measurement runs in its own process (best of GRIDMILL_BENCH_REPEAT runs). Run from the
repository root after `make build`:  PYTHONPATH=build/main .venv/bin/python bench/bench_bands.py
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_band_math  # noqa: E402
from bench_band_math import REPEAT, make_scene, measure  # noqa: E402

INDICES = ["(B1 - B2) / (B1 + B2)", "(B3 - B1) / (B3 + B1)", "B2 * 0.5 - B3 * 0.25"]


def job_one_index_memory(src, out):
    import gridmill
    gridmill.open(src).algebra(INDICES[0]).to_memory()


def job_three_chains_memory(src, out):
    import gridmill
    for expression in INDICES:
        gridmill.open(src).algebra(expression).to_memory()


def job_one_chain_memory(src, out):
    import gridmill
    gridmill.open(src).algebra(INDICES).to_memory()


def job_one_index_save(src, out):
    import gridmill
    gridmill.open(src).algebra(INDICES[0]).save_local(out)


def job_three_chains_save(src, out):
    import gridmill
    for expression in INDICES:
        gridmill.open(src).algebra(expression).save_local(out)


def job_one_chain_save(src, out):
    import gridmill
    gridmill.open(src).algebra(INDICES).save_local(out)


def job_warp_uint16_save(src, out):
    import gridmill
    gridmill.open(src).reproject("EPSG:4326", nodata=0).save_local(out, dtype="uint16")


def job_warp_uint16_memory(src, out):
    import gridmill
    gridmill.open(src).reproject("EPSG:4326", nodata=0).to_memory(dtype="uint16")


# What our GeoTIFF holds for a uint16 output.
UINT16_OPTIONS = ["TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512", "COMPRESS=DEFLATE",
                  "PREDICTOR=2", "BIGTIFF=YES", "INTERLEAVE=PIXEL", "NUM_THREADS=ALL_CPUS"]


def gdalwarp_uint16(src, out, to_memory):
    """Best wall time of gdalwarp as its users are told to run it: -multi, every core."""
    output = ["-of", "MEM"] if to_memory else [
        item for option in UINT16_OPTIONS for item in ("-co", option)]
    command = ["gdalwarp", "-q", "-overwrite", "-multi", "-wo", "NUM_THREADS=ALL_CPUS", "-wm",
               "1024", "-t_srs", "EPSG:4326", "-r", "bilinear", "-ot", "UInt16", "-dstnodata", "0",
               *output, src, out]
    best = None
    for _ in range(REPEAT):
        started = time.perf_counter()
        subprocess.run(command, check=True, capture_output=True,
                       env={**os.environ, "GDAL_NUM_THREADS": "ALL_CPUS"})
        elapsed = time.perf_counter() - started
        best = elapsed if best is None else min(best, elapsed)
    return best


# The measured jobs run through bench_band_math's child runner, which finds them by name.
bench_band_math.JOBS.update(
    {name[4:]: job for name, job in globals().items() if name.startswith("job_")})


def main():
    folder = os.environ.get("GRIDMILL_BENCH_DATA", os.path.join("/tmp", "gridmill-bench"))
    os.makedirs(folder, exist_ok=True)
    src = os.path.join(folder, "scene_8192_uint16.tif")
    if not os.path.exists(src):
        print(f"generating {src} ...", flush=True)
        make_scene(src)
    with tempfile.TemporaryDirectory(dir=folder) as scratch:
        out = os.path.join(scratch, "out.tif")
        for output in ["memory", "save"]:
            one = measure(f"one_index_{output}", src, out, __file__)
            three = measure(f"three_chains_{output}", src, out, __file__)
            together = measure(f"one_chain_{output}", src, out, __file__)
            print(f"{output}: one index {one[0]:.2f} s, three chains {three[0]:.2f} s, "
                  f"three indices in one chain {together[0]:.2f} s "
                  f"({together[0] / one[0]:.2f}x one index, {three[0] / together[0]:.2f}x "
                  f"faster than three chains; peak RSS {together[1]:.0f} MiB)", flush=True)
        for output, goal in [("save", 1.5), ("memory", 2.0)]:
            ours = measure(f"warp_uint16_{output}", src, out, __file__)
            theirs = gdalwarp_uint16(src, out, to_memory=output == "memory")
            print(f"3-band uint16 to EPSG:4326, {output}: gridmill {ours[0]:.2f} s (peak RSS "
                  f"{ours[1]:.0f} MiB), gdalwarp {theirs:.2f} s -> {theirs / ours[0]:.2f}x faster "
                  f"(goal >= {goal}x)", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        bench_band_math.child(*sys.argv[2:5])
    else:
        main()
