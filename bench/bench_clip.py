"""The clip on an 8192 x 8192 grid: gridmill's span mask against GDAL's rasteriser plus NumPy masking.

For two 10 000-vertex polygons (a wavy outline like a coastline, and a spiky star whose every row
crosses it hundreds of times) this times GDAL + NumPy here, runs the native benchmark
bench_clip_mask on the same polygon, and prints ratios. Run from the repository root after building
with -DGRIDMILL_BENCH=ON:
    .venv/bin/python bench/bench_clip.py [path/to/bench_clip_mask]   (default build/main/...)
"""

import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from osgeo import gdal, ogr, osr

gdal.UseExceptions()
SIZE = 8192
VERTICES = 10_000
GEOTRANSFORM = (500000.0, 10.0, 0.0, 4600000.0, 0.0, -10.0)
EPSG = 32633


def polygon(radii, jitter):
    """A ring of VERTICES points around the grid's centre at the given radii (pixels)."""
    rng = np.random.default_rng(3)
    steps = np.arange(VERTICES) + 0.5 + rng.uniform(-jitter, jitter, VERTICES)
    angles = 2 * np.pi * steps / VERTICES
    r = radii(angles, rng)
    px = SIZE / 2 + r * np.cos(angles)
    py = SIZE / 2 + r * np.sin(angles)
    x = GEOTRANSFORM[0] + px * GEOTRANSFORM[1] + py * GEOTRANSFORM[2]
    y = GEOTRANSFORM[3] + px * GEOTRANSFORM[4] + py * GEOTRANSFORM[5]
    ring = [[float(a), float(b)] for a, b in zip(x, y)]
    ring.append(ring[0])
    return {"type": "Polygon", "coordinates": [ring]}


POLYGONS = {
    "wavy outline": lambda: polygon(
        lambda a, rng: 3000 + 600 * np.sin(5 * a) + rng.uniform(-4, 4, a.size), 0.0),
    "spiky star": lambda: polygon(lambda a, rng: rng.uniform(1000, 4000, a.size), 0.4),
}


def best_of(repeat, job):
    best = None
    for _ in range(repeat):
        started = time.perf_counter()
        result = job()
        elapsed = time.perf_counter() - started
        best = elapsed if best is None else min(best, elapsed)
    return best * 1000.0, result


def gdal_mask(geojson_text):
    """gdal.RasterizeLayer into a fresh byte raster, read back as the NumPy mask."""
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(EPSG)
    source = ogr.GetDriverByName("Memory").CreateDataSource("")
    layer = source.CreateLayer("clip", srs, ogr.wkbPolygon)
    feature = ogr.Feature(layer.GetLayerDefn())
    feature.SetGeometry(ogr.CreateGeometryFromJson(geojson_text))
    layer.CreateFeature(feature)

    def rasterize():
        raster = gdal.GetDriverByName("MEM").Create("", SIZE, SIZE, 1, gdal.GDT_Byte)
        raster.SetGeoTransform(GEOTRANSFORM)
        raster.SetProjection(srs.ExportToWkt())
        gdal.RasterizeLayer(raster, [1], layer, burn_values=[1])
        return raster.GetRasterBand(1).ReadAsArray()

    return best_of(3, rasterize)


def numpy_masking(mask):
    """Outside pixels to 0.0 in place, inside pixels untouched: the mask's own semantics."""
    data = np.random.default_rng(0).random((SIZE, SIZE), dtype=np.float32)
    outside = None

    def apply():
        nonlocal outside
        outside = mask == 0
        np.copyto(data, np.float32(0.0), where=outside)

    elapsed, _ = best_of(3, apply)
    return elapsed


def native_times(binary, geojson_path, pattern):
    result = subprocess.run([binary, "--benchmark_format=json", f"--benchmark_filter={pattern}"],
                            check=True, capture_output=True, text=True,
                            env={**os.environ, "GRIDMILL_CLIP_BENCH_GEOJSON": geojson_path})
    report = json.loads(result.stdout)
    return {entry["name"]: entry for entry in report["benchmarks"]}


def compare(binary, name, geojson):
    """Prints one polygon's figures; returns gridmill's time to apply its mask."""
    geojson_text = json.dumps(geojson)
    with tempfile.NamedTemporaryFile("w", suffix=".geojson", delete=False) as file:
        file.write(geojson_text)
        geojson_path = file.name
    try:
        gdal_ms, mask = gdal_mask(geojson_text)
        numpy_ms = numpy_masking(mask)
        native = native_times(binary, geojson_path, "clip|gdal|apply")
    finally:
        os.unlink(geojson_path)

    build_ms = native["BM_build_clip_mask"]["real_time"]
    spans = int(native["BM_build_clip_mask"]["spans"])
    gdal_c_ms = native["BM_gdal_rasterize"]["real_time"]
    apply_ms = native["BM_apply_mask"]["real_time"]
    print(f"{name}: {VERTICES} vertices, {spans} spans ({spans / SIZE:.0f} per row), "
          f"{int(mask.sum())} pixels inside")
    print(f"  mask building  gridmill {build_ms:7.1f} ms | GDALRasterizeGeometries "
          f"{gdal_c_ms:7.1f} ms -> {gdal_c_ms / build_ms:4.1f}x | gdal.RasterizeLayer + "
          f"ReadAsArray {gdal_ms:7.1f} ms -> {gdal_ms / build_ms:4.1f}x")
    print(f"  masking        gridmill pack + apply in {SIZE // 512} strips {apply_ms:7.1f} ms | "
          f"NumPy copyto(where=mask == 0) {numpy_ms:7.1f} ms -> {numpy_ms / apply_ms:4.1f}x")
    print(f"  whole clip     gridmill {build_ms + apply_ms:7.1f} ms | GDAL + NumPy "
          f"{gdal_ms + numpy_ms:7.1f} ms -> {(gdal_ms + numpy_ms) / (build_ms + apply_ms):4.1f}x")
    return build_ms, apply_ms


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "main", "bench_clip_mask")
    print(f"{SIZE} x {SIZE} float32, CPU backend on one thread ({os.cpu_count()} cores)")
    costs = {name: compare(binary, name, make()) for name, make in POLYGONS.items()}
    band_math_ms = native_times(binary, "", "band_math")["BM_band_math"]["real_time"]
    print(f"band math (B1 - B2) / (B1 + B2), same strips: {band_math_ms:.1f} ms; the clip adds "
          "(goal under 10 %):")
    for name, (build_ms, apply_ms) in costs.items():
        print(f"  {name}: applying {100 * apply_ms / band_math_ms:5.1f} %, building once "
              f"{100 * build_ms / band_math_ms:5.1f} %")


if __name__ == "__main__":
    main()
