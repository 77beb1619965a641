"""Writes the demo's sample scene: red, near-infrared and green reflectance (UInt16, nodata 0) of
land in UTM 33N: fields of different crops over a west-to-east vegetation gradient, a river and a
lake, and a nodata border where a tilted satellite footprint leaves the grid."""

import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()

WIDTH, HEIGHT = 800, 600
GEOTRANSFORM = (500000.0, 10.0, 0.0, 4600000.0, 0.0, -10.0)
EPSG = 32633


def vegetation(rng):
    """The vegetated fraction of each pixel, 0 to 1, and where the water is."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float32)
    cover = 0.15 + 0.7 * x / WIDTH  # drier in the west
    # Fields: a jittered grid of parcels, each with its crop's own vigour; some are bare soil.
    columns = np.sort(np.concatenate([[0, WIDTH], rng.integers(40, WIDTH - 40, 9)]))
    rows = np.sort(np.concatenate([[0, HEIGHT], rng.integers(40, HEIGHT - 40, 6)]))
    for x0, x1 in zip(columns[:-1], columns[1:]):
        for y0, y1 in zip(rows[:-1], rows[1:]):
            crop = rng.choice([0.1, 0.6, 0.9, 1.1, 1.3])
            cover[y0:y1, x0:x1] *= crop
    # A river meandering north to south, and a lake in the south-east.
    river = np.abs(x - (0.35 * WIDTH + 60 * np.sin(y / 55.0))) < 7 + 3 * np.sin(y / 23.0)
    lake = ((x - 0.72 * WIDTH) / 70) ** 2 + ((y - 0.78 * HEIGHT) / 45) ** 2 < 1
    return np.clip(cover, 0, 1), river | lake


def footprint():
    """Inside the tilted footprint of the acquisition: the rest is the nodata border."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float32)
    angle = np.deg2rad(8)
    u = (x - WIDTH / 2) * np.cos(angle) + (y - HEIGHT / 2) * np.sin(angle)
    v = -(x - WIDTH / 2) * np.sin(angle) + (y - HEIGHT / 2) * np.cos(angle)
    return (np.abs(u) < 0.46 * WIDTH) & (np.abs(v) < 0.44 * HEIGHT)


def make_sample(path, seed=7):
    rng = np.random.default_rng(seed)
    cover, water = vegetation(rng)
    red = 3200 - 2600 * cover
    nir = 2400 + 4200 * cover
    green = 2000 + 900 * cover
    red[water], nir[water], green[water] = 600, 250, 900
    inside = footprint()
    bands = []
    for band in (red, nir, green):
        noisy = np.clip(band + rng.normal(0, 60, band.shape), 1, 65535).astype(np.uint16)
        noisy[~inside] = 0
        bands.append(noisy)

    options = ["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=DEFLATE", "PREDICTOR=2"]
    dataset = gdal.GetDriverByName("GTiff").Create(path, WIDTH, HEIGHT, 3, gdal.GDT_UInt16,
                                                   options)
    dataset.SetGeoTransform(GEOTRANSFORM)
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(EPSG)
    dataset.SetProjection(srs.ExportToWkt())
    for index, band in enumerate(bands, start=1):
        dataset.GetRasterBand(index).SetNoDataValue(0)
        dataset.GetRasterBand(index).WriteArray(band)
    dataset = None


def farm_polygon():
    """A farm of several fields around the scene's centre, as GeoJSON in the scene's CRS."""
    x0, pixel, _, y0, _, _ = GEOTRANSFORM
    corners = [(250, 150), (560, 120), (640, 330), (470, 470), (230, 400), (250, 150)]
    return {"type": "Polygon",
            "coordinates": [[[x0 + c * pixel, y0 - r * pixel] for c, r in corners]]}


if __name__ == "__main__":
    make_sample(sys.argv[1])
