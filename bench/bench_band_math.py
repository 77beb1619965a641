"""Band math over an 8192 x 8192 3-band UInt16 scene: gridmill against GDAL's tools and NumPy.

Every measurement runs in its own process so that its peak RSS is its own. Run from the repository
root after `make build`:  PYTHONPATH=build/main .venv/bin/python bench/bench_band_math.py
"""

import json
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np
from osgeo import gdal, ogr, osr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_clip import POLYGONS  # noqa: E402  (same grid as the scene below)

gdal.UseExceptions()
SIZE = 8192
EXPRESSION = "(B1 - B2) / (B1 + B2)"
OUTPUT_OPTIONS = ["TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512", "COMPRESS=DEFLATE",
                  "PREDICTOR=3", "BIGTIFF=YES", "NUM_THREADS=ALL_CPUS"]
THREADED = {"GDAL_NUM_THREADS": "ALL_CPUS"}


def utm_wkt():
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    return srs.ExportToWkt()


def make_scene(path):
    """Smooth fields plus noise, written block row by block row to keep memory small."""
    driver = gdal.GetDriverByName("GTiff")
    options = ["TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512", "COMPRESS=DEFLATE", "PREDICTOR=2",
               "NUM_THREADS=ALL_CPUS"]
    dataset = driver.Create(path, SIZE, SIZE, 3, gdal.GDT_UInt16, options)
    dataset.SetGeoTransform((500000.0, 10.0, 0.0, 4600000.0, 0.0, -10.0))
    dataset.SetProjection(utm_wkt())
    rng = np.random.default_rng(1)
    x = np.arange(SIZE, dtype=np.float32) / SIZE
    for y0 in range(0, SIZE, 512):
        y = (np.arange(y0, y0 + 512, dtype=np.float32) / SIZE)[:, None]
        for band in range(3):
            smooth = 20000 + 15000 * np.sin((band + 2) * 3 * x + 2 * y) * np.cos(4 * y + band)
            noise = rng.normal(0, 300, smooth.shape)
            values = np.clip(smooth + noise, 0, 65535).astype(np.uint16)
            dataset.GetRasterBand(band + 1).WriteArray(values, 0, y0)
    dataset = None


# --- the measured jobs (each runs in a child process) ---------------------------------------------

def job_gridmill_save(src, out):
    import gridmill
    gridmill.open(src).algebra(EXPRESSION).save_local(out)


def job_gridmill_memory(src, out):
    import gridmill
    gridmill.open(src).algebra(EXPRESSION).to_memory()


def numpy_ratio(src):
    """The band math done the GDAL-Python + NumPy way: read two bands as float32, compute."""
    dataset = gdal.Open(src)
    b1 = dataset.GetRasterBand(1).ReadAsArray(buf_type=gdal.GDT_Float32)
    b2 = dataset.GetRasterBand(2).ReadAsArray(buf_type=gdal.GDT_Float32)
    return (b1 - b2) / (b1 + b2 + np.float32(1e-6)), dataset.GetGeoTransform()


def clip_text(src):
    with open(src + ".clip.json") as f:
        return f.read()


def clip_overhead(src, run):
    """Best times without and with the clip, alternating in one process so drift hits both."""
    import gridmill
    plain = gridmill.open(src).algebra(EXPRESSION)
    clipped = plain.clip(clip_text(src))
    best = {False: None, True: None}
    for _ in range(4):
        for with_clip in (False, True):
            started = time.perf_counter()
            run(clipped if with_clip else plain)
            elapsed = time.perf_counter() - started
            best[with_clip] = elapsed if best[with_clip] is None else min(best[with_clip], elapsed)
    print(f"{best[False]} {best[True]}")


def job_clip_overhead_save(src, out):
    clip_overhead(src, lambda chain: chain.save_local(out))


def job_clip_overhead_memory(src, out):
    clip_overhead(src, lambda chain: chain.to_memory())


def job_numpy_memory_clipped(src, out):
    result, geotransform = numpy_ratio(src)
    mask = gdal.GetDriverByName("MEM").Create("", SIZE, SIZE, 1, gdal.GDT_Byte)
    mask.SetGeoTransform(geotransform)
    vectors = ogr.GetDriverByName("Memory").CreateDataSource("")
    layer = vectors.CreateLayer("clip")
    feature = ogr.Feature(layer.GetLayerDefn())
    feature.SetGeometry(ogr.CreateGeometryFromJson(clip_text(src)))
    layer.CreateFeature(feature)
    gdal.RasterizeLayer(mask, [1], layer, burn_values=[1])
    np.copyto(result, np.float32(0), where=mask.ReadAsArray() == 0)


def job_numpy_memory(src, out):
    numpy_ratio(src)


def job_decode_two_bands(src, out):
    dataset = gdal.Open(src)
    dataset.ReadAsArray(band_list=[1, 2], buf_type=gdal.GDT_Float32)


def job_encode_result(src, out):
    """Encoding the very pixels the band math produces; only the encoding is timed."""
    values, _ = numpy_ratio(src)
    started = time.perf_counter()
    dataset = gdal.GetDriverByName("GTiff").Create(out, SIZE, SIZE, 1, gdal.GDT_Float32,
                                                  OUTPUT_OPTIONS)
    dataset.GetRasterBand(1).WriteArray(values)
    dataset = None
    return time.perf_counter() - started


def job_encode_cpu(src, out):
    """CPU seconds of the encoding alone (this process's threads and GDAL's pool)."""
    values, _ = numpy_ratio(src)
    before = resource.getrusage(resource.RUSAGE_SELF)
    dataset = gdal.GetDriverByName("GTiff").Create(out, SIZE, SIZE, 1, gdal.GDT_Float32,
                                                  OUTPUT_OPTIONS)
    dataset.GetRasterBand(1).WriteArray(values)
    dataset = None
    after = resource.getrusage(resource.RUSAGE_SELF)
    print(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)


JOBS = {name[4:]: job for name, job in globals().items() if name.startswith("job_")}


def child(name, src, out):
    for key, value in THREADED.items():
        gdal.SetConfigOption(key, value)
    before = resource.getrusage(resource.RUSAGE_SELF)
    started = time.perf_counter()
    own = JOBS[name](src, out)
    elapsed = own if own is not None else time.perf_counter() - started
    usage = resource.getrusage(resource.RUSAGE_SELF)
    cpu = usage.ru_utime + usage.ru_stime - before.ru_utime - before.ru_stime
    print(f"{elapsed} {usage.ru_maxrss} {cpu}")


REPEAT = int(os.environ.get("GRIDMILL_BENCH_REPEAT", "5"))


def measure(name, src, out, script=__file__):
    """Best wall time over REPEAT runs of `script`'s job `name`, the peak RSS (MiB) and the CPU
    seconds of the best run."""
    best = None
    for _ in range(REPEAT):
        result = subprocess.run([sys.executable, script, "--child", name, src, out],
                                check=True, capture_output=True, text=True)
        seconds, rss_kib, cpu = result.stdout.split()
        if best is None or float(seconds) < best[0]:
            best = (float(seconds), int(rss_kib) / 1024, float(cpu))
    return best


def measure_encode_cpu(src, out):
    result = subprocess.run([sys.executable, __file__, "--child", "encode_cpu", src, out],
                            check=True, capture_output=True, text=True)
    return float(result.stdout.split()[0])


def run_pair(name, src, out):
    result = subprocess.run([sys.executable, __file__, "--child", name, src, out], check=True,
                            capture_output=True, text=True)
    return [float(value) for value in result.stdout.split()[:2]]


def measure_command(command, env):
    best = None
    for _ in range(REPEAT):
        started = time.perf_counter()
        subprocess.run(command, check=True, capture_output=True, env={**os.environ, **env})
        elapsed = time.perf_counter() - started
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    folder = os.environ.get("GRIDMILL_BENCH_DATA", os.path.join(tempfile.gettempdir(),
                                                                "gridmill-bench"))
    os.makedirs(folder, exist_ok=True)
    src = os.path.join(folder, "scene_8192_uint16.tif")
    if not os.path.exists(src):
        print(f"generating {src} ...", flush=True)
        make_scene(src)
    out = os.path.join(folder, "out.tif")
    with open(src + ".clip.json", "w") as f:
        json.dump(POLYGONS["wavy outline"](), f)

    calc_out = os.path.join(folder, "calc.tif")
    calc = ["gdal_calc.py", "--quiet", "--overwrite", "-A", src, "--A_band=1", "-B", src,
            "--B_band=2", "--type=Float32", f"--outfile={calc_out}",
            "--calc=(A.astype(numpy.float32) - B) / (A.astype(numpy.float32) + B + 1e-6)"]
    plain_options = [option for option in OUTPUT_OPTIONS if not option.startswith("NUM_THREADS")]
    gdal_calc_plain = measure_command(calc + [f"--co={option}" for option in plain_options], {})
    gdal_calc = measure_command(calc + [f"--co={option}" for option in OUTPUT_OPTIONS], THREADED)

    ours_save, ours_save_rss, _ = measure("gridmill_save", src, out)
    decode, _, decode_cpu = measure("decode_two_bands", src, out)
    encode, _, _ = measure("encode_result", src, out)
    encode_cpu = measure_encode_cpu(src, out)
    floor = decode + encode
    cores = os.cpu_count()
    cpu_floor = (decode_cpu + encode_cpu) / cores
    ours_memory, ours_memory_rss, _ = measure("gridmill_memory", src, out)
    numpy_memory, numpy_rss, _ = measure("numpy_memory", src, out)
    save_plain, save_clipped = run_pair("clip_overhead_save", src, out)
    memory_plain, memory_clipped = run_pair("clip_overhead_memory", src, out)
    numpy_clipped, _, _ = measure("numpy_memory_clipped", src, out)

    print(f"8192 x 8192 x 3 UInt16, 512 tiles DEFLATE predictor 2; '{EXPRESSION}'; "
          f"{os.cpu_count()} cores")
    print(f"save_local      {ours_save:6.2f} s  peak RSS {ours_save_rss:6.0f} MiB")
    print(f"gdal_calc.py    {gdal_calc_plain:6.2f} s  plain -> gridmill is "
          f"{gdal_calc_plain / ours_save:.2f}x faster")
    print(f"gdal_calc.py    {gdal_calc:6.2f} s  GDAL_NUM_THREADS=ALL_CPUS, NUM_THREADS=ALL_CPUS -> "
          f"gridmill is {gdal_calc / ours_save:.2f}x faster (goal >= 1.2x)")
    print(f"codec floor     {floor:6.2f} s  (decode 2 bands {decode:.2f} s + encode {encode:.2f} s)"
          f" -> gridmill at {ours_save / floor:.2f}x the floor (goal <= 1.15x)")
    print(f"codec CPU floor {cpu_floor:6.2f} s  (decode {decode_cpu:.2f} + encode {encode_cpu:.2f} "
          f"CPU s over {cores} cores) -> gridmill at {ours_save / cpu_floor:.2f}x it")
    print(f"to_memory       {ours_memory:6.2f} s  peak RSS {ours_memory_rss:6.0f} MiB")
    print(f"GDAL + NumPy    {numpy_memory:6.2f} s  peak RSS {numpy_rss:6.0f} MiB -> gridmill is "
          f"{numpy_memory / ours_memory:.2f}x faster (goal > 1x)")
    print(f"threaded decode {decode:6.2f} s  -> to_memory at {ours_memory / decode:.2f}x of it "
          f"(goal <= 1.2x)")
    print("clip by a 10 000-vertex polygon (bench_clip.py's wavy outline):")
    print(f"save_local      {save_clipped:6.2f} s  vs {save_plain:.2f} s unclipped in the same "
          f"process -> the clip adds {100 * (save_clipped / save_plain - 1):+.1f}% (goal < 10%)")
    print(f"to_memory       {memory_clipped:6.2f} s  vs {memory_plain:.2f} s unclipped in the same "
          f"process -> the clip adds {100 * (memory_clipped / memory_plain - 1):+.1f}% "
          f"(goal < 10%)")
    print(f"GDAL + NumPy    {numpy_clipped:6.2f} s  (RasterizeLayer + copyto) -> gridmill is "
          f"{numpy_clipped / memory_clipped:.2f}x faster")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(*sys.argv[2:5])
    else:
        main()
