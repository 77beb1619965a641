"""Writes the demo's sample scene: a 3-band UInt16 GeoTIFF of smooth fields plus noise."""

import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()


def make_sample(path, size=1024, seed=7):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:size, 0:size].astype(np.float32) / size
    red = 3000 + 1500 * np.sin(6 * x) * np.cos(4 * y)
    nir = 5000 + 2500 * np.cos(5 * x + 2 * y)
    green = 2500 + 1000 * np.sin(3 * y)
    bands = [b + rng.normal(0, 80, b.shape) for b in (red, nir, green)]

    driver = gdal.GetDriverByName("GTiff")
    options = ["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=DEFLATE", "PREDICTOR=2"]
    dataset = driver.Create(path, size, size, 3, gdal.GDT_UInt16, options)
    dataset.SetGeoTransform((500000.0, 10.0, 0.0, 4600000.0, 0.0, -10.0))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    dataset.SetProjection(srs.ExportToWkt())
    for index, band in enumerate(bands, start=1):
        dataset.GetRasterBand(index).WriteArray(np.clip(band, 0, 65535).astype(np.uint16))
    dataset = None


if __name__ == "__main__":
    make_sample(sys.argv[1])
