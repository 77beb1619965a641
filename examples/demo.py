"""The gridmill demo: NDVI of a generated land scene with its nodata border, clipped to a farm,
reprojected to EPSG:4326 and written as a Cloud-Optimized GeoTIFF, with a picture of the NDVI
before and after side by side.

    python examples/demo.py [OUTPUT_FOLDER]     (default: out/ beside examples/)
"""

import os
import sys

from osgeo import gdal

import gridmill

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_sample import farm_polygon, make_sample  # noqa: E402
from pictures import save_side_by_side  # noqa: E402

gdal.UseExceptions()
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NODATA = -9999.0
NDVI = "(B2 - B1) / (B2 + B1)"


def main(out):
    os.makedirs(out, exist_ok=True)
    sample = os.path.join(out, "land.tif")
    make_sample(sample)
    print(f"generated the sample scene {sample}")
    print(f"device backend: {gridmill.backend()}")

    ndvi = gridmill.open(sample).algebra(NDVI, nodata=NODATA)
    farm = (ndvi.reproject("EPSG:4326", nodata=NODATA)
            .clip(farm_polygon(), fill=NODATA, crs="EPSG:32633"))
    cog = os.path.join(out, "farm_ndvi_wgs84.tif")
    farm.save_local(cog, cog=True, progress=sys.stderr.isatty())
    info = farm.get_info()
    print(f"wrote {cog}: {NDVI} with nodata, clipped to the farm, in EPSG:4326, "
          f"{info['width']} x {info['height']} pixels, Cloud-Optimized")

    picture = os.path.join(out, "ndvi_before_after.png")
    renderer = save_side_by_side(
        picture, ndvi.to_memory().data(), farm.to_memory().data(), NODATA,
        ("NDVI of the scene (UTM 33N)", "the farm, reprojected to EPSG:4326"))
    print(f"wrote {picture} ({renderer})")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "out"))
