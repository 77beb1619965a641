"""A clip keeping about 10 % of the 8192 x 8192 3-band UInt16 bench scene (one field polygon): the
clipped chain against the same chain unclipped and against tuned gdalwarp -cutline on the same grid
(no -crop_to_cutline), to GeoTIFF; then the bytes an S3 read of the clipped chain fetches against the
unclipped one's, counted by a local S3 server.

Run from the repository root after `make build`:
    PYTHONPATH=build/main .venv/bin/python bench/bench_clip_reads.py
"""

import json
import os
import sys
import time

import numpy as np
from osgeo import gdal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from bench_band_math import (EXPRESSION, OUTPUT_OPTIONS, REPEAT, THREADED,  # noqa: E402
                             make_scene, measure_command)

gdal.UseExceptions()
JOBS = {
    "clipped": lambda chain, field: chain.algebra("B1").clip(field),
    "unclipped": lambda chain, field: chain.algebra("B1"),
    "ndvi clipped": lambda chain, field: chain.algebra(EXPRESSION).clip(field),
    "ndvi wgs84 clipped": lambda chain, field: chain.algebra(EXPRESSION).reproject(
        "EPSG:4326").clip(field, crs="EPSG:32633"),
}


def field_polygon(path):
    """A field of about 10 % of the scene: a wobbly ellipse right of the centre."""
    dataset = gdal.Open(path)
    gt, width, height = dataset.GetGeoTransform(), dataset.RasterXSize, dataset.RasterYSize
    angles = np.linspace(0, 2 * np.pi, 200, endpoint=False)
    radius = 1 + 0.08 * np.sin(7 * angles)
    col = width * 0.62 + width * 0.2 * radius * np.cos(angles)
    row = height * 0.45 + height * 0.16 * radius * np.sin(angles)
    ring = [[gt[0] + c * gt[1], gt[3] + r * gt[5]] for c, r in zip(col, row)]
    return {"type": "Polygon", "coordinates": [ring + [ring[0]]]}


def child(job, src, out, field_path):
    import gridmill
    field = json.load(open(field_path))
    started = time.perf_counter()
    JOBS[job](gridmill.open(src), field).save_local(out)
    print(time.perf_counter() - started)


def ours(job, src, out, field_path):
    import subprocess
    best = None
    for _ in range(REPEAT):
        result = subprocess.run([sys.executable, __file__, "--child", job, src, out, field_path],
                                check=True, capture_output=True, text=True)
        best = float(result.stdout) if best is None else min(best, float(result.stdout))
    return best


def fetched_share(src, field):
    """Bytes the clipped band-1 chain fetches over S3, over the unclipped chain's."""
    import gridmill
    from s3_fault_server import FaultServer

    data = open(src, "rb").read()
    os.environ.update(AWS_NO_SIGN_REQUEST="YES", AWS_REGION="us-east-1")
    fetched = {}
    for job in ("clipped", "unclipped"):
        with FaultServer({"/bucket/scene.tif": data}) as server:
            os.environ["AWS_ENDPOINT_URL"] = f"http://127.0.0.1:{server.port}"
            JOBS[job](gridmill.open("s3://bucket/scene.tif"), field).to_memory()
            fetched[job] = server.bytes_served("/bucket/scene.tif")
    return fetched["clipped"] / fetched["unclipped"]


def calc_and_warp(src, folder, cutline_path, creation):
    """gdal_calc.py's NDVI, then gdalwarp -cutline of it into EPSG:4326, both tuned."""
    ndvi = os.path.join(folder, "clip_reads_ndvi.tif")
    calc = ["gdal_calc.py", "--quiet", "--overwrite", "-A", src, "--A_band=1", "-B", src,
            "--B_band=2", "--type=Float32", f"--outfile={ndvi}",
            "'--calc=(A.astype(numpy.float32) - B) / (A.astype(numpy.float32) + B + 1e-6)'",
            *[f"--co={option}" for option in OUTPUT_OPTIONS]]
    warp = ["gdalwarp", "-q", "-overwrite", "-multi", "-wo", "NUM_THREADS=ALL_CPUS", "-wm",
            "1024", "-t_srs", "EPSG:4326", "-r", "bilinear", "-cutline", cutline_path, *creation,
            ndvi, os.path.join(folder, "clip_reads_ndvi_wgs84.tif")]
    return calc + ["&&"] + warp


def main():
    folder = os.environ.get("GRIDMILL_BENCH_DATA", os.path.join("/tmp", "gridmill-bench"))
    os.makedirs(folder, exist_ok=True)
    src = os.path.join(folder, "scene_8192_uint16.tif")
    if not os.path.exists(src):
        print(f"generating {src} ...", flush=True)
        make_scene(src)
    field = field_polygon(src)
    field_path = os.path.join(folder, "field.geojson")
    with open(field_path, "w") as file:
        json.dump(field, file)
    # GeoJSON is read as WGS 84 unless it names its CRS: OGR reads the old "crs" member.
    cutline_path = os.path.join(folder, "field_cutline.geojson")
    with open(cutline_path, "w") as file:
        json.dump({"type": "FeatureCollection",
                   "crs": {"type": "name", "properties": {"name": "EPSG:32633"}},
                   "features": [{"type": "Feature", "properties": {}, "geometry": field}]}, file)
    out = os.path.join(folder, "clip_reads.tif")
    band_1 = src + ".band1.vrt"
    gdal.Translate(band_1, src, bandList=[1], format="VRT")
    creation = [item for option in OUTPUT_OPTIONS for item in ("-co", option)]
    warp = measure_command(["gdalwarp", "-q", "-overwrite", "-multi", "-wo",
                            "NUM_THREADS=ALL_CPUS", "-wm", "1024", "-ot", "Float32",
                            "-cutline", cutline_path, *creation, band_1,
                            os.path.join(folder, "clip_gdalwarp.tif")],
                           {"GDAL_NUM_THREADS": "ALL_CPUS"})
    clipped = ours("clipped", src, out, field_path)
    unclipped = ours("unclipped", src, out, field_path)
    ndvi = ours("ndvi clipped", src, out, field_path)
    print(f"band 1 clipped to a field of about 10 % of the 8192 x 8192 scene, to GeoTIFF, "
          f"{os.cpu_count()} cores, best of {REPEAT}")
    print(f"  clipped {clipped:.2f} s; unclipped {unclipped:.2f} s -> {unclipped / clipped:.2f}x "
          f"faster (goal >= 4x)")
    print(f"  gdalwarp -cutline {warp:.2f} s -> gridmill {warp / clipped:.2f}x faster "
          f"(goal >= 3x); NDVI clipped {ndvi:.2f} s", flush=True)
    chain = ours("ndvi wgs84 clipped", src, out, field_path)
    calc_then_warp = measure_command(
        ["sh", "-c", " ".join(calc_and_warp(src, folder, cutline_path, creation))], THREADED)
    print(f"  NDVI -> EPSG:4326 -> field clip as one chain {chain:.2f} s; gdal_calc.py then "
          f"gdalwarp -cutline {calc_then_warp:.2f} s -> gridmill {calc_then_warp / chain:.2f}x "
          f"faster (goal >= 4x)", flush=True)
    print(f"  over S3: the clipped run fetches {100 * fetched_share(src, field):.1f} % of the "
          f"unclipped run's bytes (goal <= 20 %)", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(*sys.argv[2:6])
    else:
        main()
