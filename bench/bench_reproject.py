"""Reprojection of band 1 of the 8192 x 8192 UInt16 bench scene: gridmill against gdalwarp,
bilinear (with the codec floor), then cubic, lanczos and average.

Each measurement runs in its own process so that its peak RSS is its own. Run from the repository
root after `make build`:  PYTHONPATH=build/main .venv/bin/python bench/bench_reproject.py
"""

import os
import resource
import subprocess
import sys
import time

from osgeo import gdal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_band_math import OUTPUT_OPTIONS, REPEAT, make_scene, utm_wkt  # noqa: E402

gdal.UseExceptions()
TARGETS = ["EPSG:4326", "EPSG:3857"]


# Methods measured after bilinear, to GeoTIFF and to memory only (the codec floor is the same).
MORE_METHODS = ["cubic", "lanczos", "average"]


def job_save(src, out, target, method):
    import gridmill
    gridmill.open(src).reproject(target, resampling=method).algebra("B1").save_local(out)


def job_memory(src, out, target, method):
    import gridmill
    gridmill.open(src).reproject(target, resampling=method).algebra("B1").to_memory()


def job_decode(src, out, target, method):
    dataset = gdal.Open(src)
    dataset.GetRasterBand(1).ReadAsArray(buf_type=gdal.GDT_Float32)


def job_encode(src, out, target, method):
    """Encoding an output of the reprojected size (gdalwarp's result, read back first)."""
    values = gdal.Open(out).ReadAsArray()
    dataset = gdal.GetDriverByName("GTiff").Create(out + ".enc.tif", values.shape[1],
                                                  values.shape[0], 1, gdal.GDT_Float32,
                                                  OUTPUT_OPTIONS)
    before = resource.getrusage(resource.RUSAGE_SELF)
    dataset.GetRasterBand(1).WriteArray(values)
    dataset = None
    after = resource.getrusage(resource.RUSAGE_SELF)
    os.remove(out + ".enc.tif")
    return after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime


JOBS = {name[4:]: job for name, job in globals().items() if name.startswith("job_")}


def child(name, src, out, target, method):
    gdal.SetConfigOption("GDAL_NUM_THREADS", "ALL_CPUS")
    before = resource.getrusage(resource.RUSAGE_SELF)
    started = time.perf_counter()
    own = JOBS[name](src, out, target, method)
    elapsed = time.perf_counter() - started
    usage = resource.getrusage(resource.RUSAGE_SELF)
    cpu = own if own is not None else (usage.ru_utime + usage.ru_stime - before.ru_utime -
                                       before.ru_stime)
    print(f"{elapsed} {usage.ru_maxrss} {cpu}")


def measure(name, src, out, target, method="bilinear"):
    """Best wall time over REPEAT runs, with the peak RSS (MiB) and CPU seconds of that run."""
    best = None
    for _ in range(REPEAT):
        result = subprocess.run([sys.executable, __file__, "--child", name, src, out, target,
                                 method],
                                check=True, capture_output=True, text=True)
        seconds, rss_kib, cpu = result.stdout.split()
        if best is None or float(seconds) < best[0]:
            best = (float(seconds), int(rss_kib) / 1024, float(cpu))
    return best


def measure_gdalwarp(src, out, target, options, method="bilinear"):
    # GDAL 3.6's gdalwarp has no -b: it warps band 1 of a VRT over the same file.
    band_1 = src + ".band1.vrt"
    gdal.Translate(band_1, src, bandList=[1], format="VRT")
    command = ["gdalwarp", "-q", "-overwrite", "-multi", "-wo", "NUM_THREADS=ALL_CPUS", "-wm",
               "1024", "-t_srs", target, "-r", method, "-ot", "Float32",
               "-dstnodata", "-9999", *options, band_1, out]
    best = None
    for _ in range(REPEAT):
        started = time.perf_counter()
        subprocess.run(command, check=True, capture_output=True,
                       env={**os.environ, "GDAL_NUM_THREADS": "ALL_CPUS"})
        elapsed = time.perf_counter() - started
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    folder = os.environ.get("GRIDMILL_BENCH_DATA", os.path.join("/tmp", "gridmill-bench"))
    os.makedirs(folder, exist_ok=True)
    src = os.path.join(folder, "scene_8192_uint16.tif")
    if not os.path.exists(src):
        print(f"generating {src} ...", flush=True)
        make_scene(src)
    if not gdal.Open(src).GetProjection():  # scenes made before they carried a CRS
        gdal.Open(src, gdal.GA_Update).SetProjection(utm_wkt())
    cores = os.cpu_count()
    print(f"8192 x 8192 UInt16 band 1, bilinear, {cores} cores, best of {REPEAT}")
    for target in TARGETS:
        ours_out = os.path.join(folder, "reprojected.tif")
        warp_out = os.path.join(folder, "gdalwarp.tif")
        plain_out = os.path.join(folder, "gdalwarp_plain.tif")
        compressed = [item for option in OUTPUT_OPTIONS for item in ("-co", option)]
        warp_save = measure_gdalwarp(src, warp_out, target, compressed)
        warp_memory = measure_gdalwarp(src, plain_out, target, [])
        ours_save, save_rss, _ = measure("save", src, ours_out, target)
        ours_memory, memory_rss, _ = measure("memory", src, ours_out, target)
        _, _, decode_cpu = measure("decode", src, ours_out, target)
        _, _, encode_cpu = measure("encode", src, warp_out, target)
        floor = (decode_cpu + encode_cpu) / cores
        print(f"-> {target}")
        print(f"  save_local  {ours_save:6.2f} s  peak RSS {save_rss:5.0f} MiB; gdalwarp "
              f"{warp_save:.2f} s -> gridmill {warp_save / ours_save:.2f}x faster")
        print(f"  codec floor {floor:6.2f} s  (decode {decode_cpu:.2f} + encode {encode_cpu:.2f} "
              f"CPU s / {cores}) -> save_local at {ours_save / floor:.2f}x (goal <= 1.15x)")
        print(f"  to_memory   {ours_memory:6.2f} s  peak RSS {memory_rss:5.0f} MiB; gdalwarp to an "
              f"uncompressed file {warp_memory:.2f} s -> gridmill {warp_memory / ours_memory:.2f}x "
              f"faster (goal >= 2x)", flush=True)
    for method in MORE_METHODS:
        print(f"{method}")
        for target in TARGETS:
            ours_out = os.path.join(folder, "reprojected.tif")
            warp_out = os.path.join(folder, "gdalwarp.tif")
            compressed = [item for option in OUTPUT_OPTIONS for item in ("-co", option)]
            warp_save = measure_gdalwarp(src, warp_out, target, compressed, method)
            warp_memory = measure_gdalwarp(src, warp_out, target, [], method)
            ours_save, save_rss, _ = measure("save", src, ours_out, target, method)
            ours_memory, memory_rss, _ = measure("memory", src, ours_out, target, method)
            print(f"  -> {target}: save_local {ours_save:.2f} s (peak RSS {save_rss:.0f} MiB), "
                  f"gdalwarp {warp_save:.2f} s -> {warp_save / ours_save:.2f}x faster; to_memory "
                  f"{ours_memory:.2f} s (peak RSS {memory_rss:.0f} MiB), gdalwarp to an "
                  f"uncompressed file {warp_memory:.2f} s -> {warp_memory / ours_memory:.2f}x "
                  f"faster", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(*sys.argv[2:7])
    else:
        main()
