"""Fixtures shared by every Python suite: generated GeoTIFFs of each layout the system reads."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))

from rasters import LAYOUT_IDS, LAYOUTS, SAMPLE_LAYOUT, write_layout  # noqa: E402


@pytest.fixture(params=LAYOUTS, ids=LAYOUT_IDS)
def layout_raster(request, tmp_path):
    """One GeoTIFF per layout: a LayoutRaster(path, layout, pixels) with GDAL's float32 pixels."""
    return write_layout(tmp_path, request.param)


@pytest.fixture(scope="session")
def sample_raster(tmp_path_factory):
    """The shared 3-band sample scene as a LayoutRaster; tests must not modify the file."""
    return write_layout(tmp_path_factory.mktemp("sample"), SAMPLE_LAYOUT)


@pytest.fixture(scope="session")
def sample_path(sample_raster):
    """Path of the shared 3-band sample scene."""
    return sample_raster.path
