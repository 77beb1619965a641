"""The demo runs end to end: its Cloud-Optimized NDVI of the farm in EPSG:4326, and its picture
of before and after, opened and looked at (size, colours) with either renderer."""

import importlib.util
from pathlib import Path

import numpy as np
import pytest
from osgeo import gdal, osr

from processes import run_script

DEMO = Path(__file__).parent.parent / "examples" / "demo.py"

RUN_DEMO = """
    import runpy, sys
    if sys.argv[2] == "built-in ramp":
        sys.modules["matplotlib"] = None  # import matplotlib raises ImportError
    sys.argv = [sys.argv[1], sys.argv[3]]
    runpy.run_path(sys.argv[0], run_name="__main__")
"""

RENDERERS = ["built-in ramp", pytest.param("matplotlib", marks=pytest.mark.skipif(
    importlib.util.find_spec("matplotlib") is None, reason="matplotlib is not installed"))]


@pytest.mark.parametrize("renderer", RENDERERS)
def test_demo_writes_the_farm_and_its_picture(tmp_path, renderer):
    done = run_script(RUN_DEMO, DEMO, renderer, tmp_path, timeout=300)
    assert done.returncode == 0, done.stderr
    assert f"({renderer})" in done.stdout

    cog = gdal.Open(str(tmp_path / "farm_ndvi_wgs84.tif"))
    assert cog.GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE") == "COG"
    crs = osr.SpatialReference(wkt=cog.GetProjectionRef())
    assert crs.GetAuthorityCode(None) == "4326"
    band = cog.GetRasterBand(1)
    values = band.ReadAsArray()
    valid = values != band.GetNoDataValue()
    assert valid.any() and (~valid).any(), "the farm and the nodata around it"
    assert np.all((values[valid] >= -1) & (values[valid] <= 1))

    scene = gdal.Open(str(tmp_path / "land.tif"))
    picture = gdal.Open(str(tmp_path / "ndvi_before_after.png"))
    assert picture.RasterCount >= 3
    assert picture.RasterXSize > 2 * scene.RasterXSize * 0.8
    rgb = picture.ReadAsArray()[:3].reshape(3, -1).T
    assert len(np.unique(rgb, axis=0)) > 50, "a picture, not one colour"
