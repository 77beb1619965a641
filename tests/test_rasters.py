"""The test rig itself: every generated layout really has the structure its id promises."""

import struct

import numpy as np
from osgeo import gdal, osr

from rasters import LAYOUTS, sample_values

TILE_WIDTH_TAG = 322
STRIP_OFFSETS_TAG = 273


def first_directory_tags(path):
    """Tag numbers of the first image directory of a classic little-endian TIFF."""
    with open(path, "rb") as file:
        header = file.read(8)
        assert header[:4] == b"II*\0", "expected a classic little-endian TIFF"
        file.seek(struct.unpack("<I", header[4:])[0])
        (count,) = struct.unpack("<H", file.read(2))
        entries = file.read(12 * count)
    return {struct.unpack_from("<H", entries, 12 * i)[0] for i in range(count)}


def test_layouts_cover_every_property_value():
    def values(key):
        return {layout[key] for layout in LAYOUTS}

    assert values("tiled") == {True, False}
    assert values("interleave") == {"PIXEL", "BAND"}
    assert values("compress") == {"NONE", "DEFLATE", "ZSTD", "LZW", "PACKBITS"}
    assert values("predictor") == {1, 2, 3}
    assert values("dtype") == {"Byte", "Int16", "UInt16", "Int32", "Float32", "Float64"}
    assert values("crs") == {"EPSG:32633", None}
    widths = [layout["shape"][2] for layout in LAYOUTS]
    assert any(width % 4 for width in widths)
    assert any(
        layout["tiled"] and layout["block"][0] == layout["shape"][2] for layout in LAYOUTS
    ), "a tiled layout whose tiles are as wide as the raster"
    assert any(
        layout["block"]
        and layout["block"][0]
        and layout["shape"][2] < layout["block"][0]
        and layout["shape"][1] < layout["block"][1]
        for layout in LAYOUTS
    ), "a raster smaller than one block"
    assert len({layout["id"] for layout in LAYOUTS}) == len(LAYOUTS)


def test_layout_file_has_the_declared_structure(layout_raster):
    layout = layout_raster.layout
    band_count, height, width = layout["shape"]
    dataset = gdal.Open(layout_raster.path)
    band = dataset.GetRasterBand(1)

    assert (dataset.RasterCount, dataset.RasterYSize, dataset.RasterXSize) == layout["shape"]
    assert gdal.GetDataTypeName(band.DataType) == layout["dtype"]
    if layout["block"] is not None:
        expected_block = [layout["block"][0] or width, layout["block"][1]]
        assert band.GetBlockSize() == expected_block

    structure = dataset.GetMetadata("IMAGE_STRUCTURE")
    assert structure.get("COMPRESSION", "NONE") == layout["compress"]
    assert int(structure.get("PREDICTOR", "1")) == layout["predictor"]
    if band_count > 1:
        assert structure["INTERLEAVE"] == layout["interleave"]

    tags = first_directory_tags(layout_raster.path)
    assert (TILE_WIDTH_TAG in tags) == layout["tiled"]
    assert (STRIP_OFFSETS_TAG in tags) == (not layout["tiled"])

    if layout["crs"] is None:
        assert dataset.GetProjectionRef() == ""
        assert dataset.GetGeoTransform(can_return_null=True) is None
    else:
        srs = osr.SpatialReference(wkt=dataset.GetProjectionRef())
        assert srs.GetAuthorityCode(None) == "32633"
        assert dataset.GetGeoTransform() == layout["geotransform"]


def test_layout_pixels_round_trip_and_differ_per_band(layout_raster):
    layout = layout_raster.layout
    written = sample_values(layout["dtype"], layout["shape"]).astype(np.float32)
    np.testing.assert_array_equal(layout_raster.pixels, written)
    assert layout_raster.pixels.dtype == np.float32
    for first, second in zip(layout_raster.pixels, layout_raster.pixels[1:]):
        assert not np.array_equal(first, second)


def test_sample_is_three_georeferenced_bands(sample_raster, sample_path):
    assert sample_path == sample_raster.path
    assert sample_raster.pixels.shape[0] == 3
    assert gdal.Open(sample_path).GetProjectionRef() != ""
