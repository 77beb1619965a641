"""The gridmill demo: band math on a generated sample scene, written as a GeoTIFF and a PNG."""

import os
import sys
import time

from osgeo import gdal

import gridmill

sys.path.insert(0, os.path.dirname(__file__))
from make_sample import make_sample  # noqa: E402

gdal.UseExceptions()
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(ROOT, "sample", "scene.tif")
OUT = os.path.join(ROOT, "out")


def main():
    os.makedirs(os.path.dirname(SAMPLE), exist_ok=True)
    os.makedirs(OUT, exist_ok=True)
    if not os.path.exists(SAMPLE):
        make_sample(SAMPLE)
        print(f"generated sample scene {SAMPLE}")

    scene = gridmill.open(SAMPLE)
    info = scene.get_info()
    print(f"source: {info['width']} x {info['height']} pixels, geotransform {info['geotransform']}")
    print(f"device backend: {gridmill.backend()}")

    expression = "(B2 - B1) / (B2 + B1)"
    ndvi = scene.algebra(expression)
    tif = os.path.join(OUT, "ndvi.tif")
    started = time.perf_counter()
    ndvi.save_local(tif)
    print(f"wrote {tif}: {expression} in {time.perf_counter() - started:.3f} s")

    png = os.path.join(OUT, "ndvi.png")
    gdal.Translate(png, tif, format="PNG", outputType=gdal.GDT_Byte, scaleParams=[[-1, 1, 0, 255]])
    print(f"wrote {png}: preview scaled from [-1, 1] to [0, 255]")

    pixels = ndvi.to_memory().data()
    print(f"in memory: min {pixels.min():.3f}, mean {pixels.mean():.3f}, max {pixels.max():.3f}")


if __name__ == "__main__":
    main()
