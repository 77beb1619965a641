"""Our GeoTIFF writer on the 8192 x 8192 3-band UInt16 bench scene: band math saved against the
codec floor and tuned gdal_calc.py; peak memory of the same save at 8192² and 16384²; the
Cloud-Optimized layout against a plain save followed by GDAL's COG driver (what users do today).

Each measurement runs in its own process (best of GRIDMILL_BENCH_REPEAT runs). Run from the
repository root after `make build`:  PYTHONPATH=build/main .venv/bin/python bench/bench_writer.py
"""

import os
import subprocess
import sys
import tempfile

from osgeo import gdal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_band_math  # noqa: E402
from bench_band_math import (EXPRESSION, OUTPUT_OPTIONS, THREADED, make_scene,  # noqa: E402
                             measure, measure_command, measure_encode_cpu)

gdal.UseExceptions()


def job_save_cog(src, out):
    import gridmill
    gridmill.open(src).algebra(EXPRESSION).save_local(out, cog=True)


bench_band_math.JOBS.update(
    {name[4:]: job for name, job in globals().items() if name.startswith("job_")})


def make_large_scene(src, large):
    """16384² from four copies of the 8192² scene, encoded as the scene is."""
    vrt = large + ".vrt"
    size = 8192 * 10.0
    tiles = []
    for index, (dx, dy) in enumerate([(0, 0), (1, 0), (0, 1), (1, 1)]):
        tile = f"{large}.{index}.vrt"
        gdal.Translate(tile, src, format="VRT",  # bounds as upper left, lower right
                       outputBounds=(500000 + dx * size, 4600000 - dy * size,
                                     500000 + (dx + 1) * size, 4600000 - (dy + 1) * size))
        tiles.append(tile)
    gdal.BuildVRT(vrt, tiles)
    gdal.Translate(large, vrt, creationOptions=["TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512",
                                                "COMPRESS=DEFLATE", "PREDICTOR=2",
                                                "NUM_THREADS=ALL_CPUS"])


def gdal_cog_translate(plain, out):
    """Best wall time of gdal_translate -of COG over a plain save, as users do today."""
    return measure_command(["gdal_translate", "-q", "-of", "COG", "-co", "NUM_THREADS=ALL_CPUS",
                            "-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=YES", plain, out],
                           THREADED)


def main():
    folder = os.environ.get("GRIDMILL_BENCH_DATA", os.path.join(tempfile.gettempdir(),
                                                                "gridmill-bench"))
    os.makedirs(folder, exist_ok=True)
    src = os.path.join(folder, "scene_8192_uint16.tif")
    if not os.path.exists(src):
        print(f"generating {src} ...", flush=True)
        make_scene(src)
    large = os.path.join(folder, "scene_16384_uint16.tif")
    if not os.path.exists(large):
        print(f"generating {large} ...", flush=True)
        # In a child: the peak RSS that Linux reports for the measured children starts from ours.
        subprocess.run([sys.executable, __file__, "--make-large", src, large], check=True)
    out = os.path.join(folder, "writer_out.tif")
    cores = os.cpu_count()

    calc = ["gdal_calc.py", "--quiet", "--overwrite", "-A", src, "--A_band=1", "-B", src,
            "--B_band=2", "--type=Float32", f"--outfile={out}",
            "--calc=(A.astype(numpy.float32) - B) / (A.astype(numpy.float32) + B + 1e-6)"]
    gdal_calc = measure_command(calc + [f"--co={option}" for option in OUTPUT_OPTIONS], THREADED)
    save, save_rss, save_cpu = measure("gridmill_save", src, out)
    _, _, decode_cpu = measure("decode_two_bands", src, out)
    encode_cpu = measure_encode_cpu(src, out)
    floor = (decode_cpu + encode_cpu) / cores
    _, large_rss, _ = measure("gridmill_save", large, out)
    cog, cog_rss, _ = measure("save_cog", src, out, __file__)
    plain = out + ".plain.tif"
    measure("gridmill_save", src, plain)
    gdal_cog = save + gdal_cog_translate(plain, out)
    os.remove(plain)

    print(f"8192 x 8192 x 3 UInt16 -> '{EXPRESSION}' as float32 DEFLATE; {cores} cores")
    print(f"save_local   {save:6.2f} s ({save_cpu:.2f} CPU s), peak RSS {save_rss:5.0f} MiB")
    print(f"codec floor  {floor:6.2f} s  (decode {decode_cpu:.2f} + encode {encode_cpu:.2f} CPU s "
          f"/ {cores}) -> save_local at {save / floor:.2f}x (goal <= 1.1x)")
    print(f"gdal_calc.py {gdal_calc:6.2f} s  threaded -> gridmill {gdal_calc / save:.2f}x faster "
          f"(goal >= 1.4x)")
    print(f"memory       16384² save peaks at {large_rss:.0f} MiB vs {save_rss:.0f} MiB at 8192² "
          f"-> {100 * (large_rss / save_rss - 1):+.1f}% (goal within 10%)")
    print(f"cog=True     {cog:6.2f} s  peak RSS {cog_rss:5.0f} MiB; plain save + gdal_translate "
          f"-of COG {gdal_cog:.2f} s -> {gdal_cog / cog:.2f}x faster (goal >= 1.6x)", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        bench_band_math.child(*sys.argv[2:5])
    elif len(sys.argv) > 1 and sys.argv[1] == "--make-large":
        make_large_scene(*sys.argv[2:4])
    else:
        main()
