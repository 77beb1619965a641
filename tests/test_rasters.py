"""The test rig itself: every generated layout really has the structure its id promises."""

import struct

import numpy as np
from osgeo import gdal, osr

from rasters import LAYOUTS, sample_values

TILE_WIDTH_TAG = 322
STRIP_OFFSETS_TAG = 273


def tiff_header(path):
    """(byte order "<" or ">", BigTIFF) of a TIFF file, from its first bytes."""
    with open(path, "rb") as file:
        header = file.read(4)
    assert header in (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+"), header
    return ("<" if header[:2] == b"II" else ">"), header[2:] in (b"+\0", b"\0+")


def first_directory_tags(path):
    """Tag numbers of the first image directory of a TIFF or BigTIFF of either byte order."""
    order, big = tiff_header(path)
    with open(path, "rb") as file:
        header = file.read(16)
        if big:
            file.seek(struct.unpack(order + "Q", header[8:16])[0])
            (count,) = struct.unpack(order + "Q", file.read(8))
            size = 20
        else:
            file.seek(struct.unpack(order + "I", header[4:8])[0])
            (count,) = struct.unpack(order + "H", file.read(2))
            size = 12
        entries = file.read(size * count)
    return {struct.unpack_from(order + "H", entries, size * i)[0] for i in range(count)}


def test_layouts_cover_every_property_value():
    def values(key):
        return {layout[key] for layout in LAYOUTS}

    assert values("tiled") == {True, False}
    assert values("interleave") == {"PIXEL", "BAND"}
    assert values("compress") == {"NONE", "DEFLATE", "ZSTD", "LZW", "PACKBITS"}
    assert values("predictor") == {1, 2, 3}
    assert values("dtype") == {
        "Byte",
        "Int8",
        "Int16",
        "UInt16",
        "UInt32",
        "Int32",
        "Float32",
        "Float64",
    }
    options = {option for layout in LAYOUTS for option in layout["options"]}
    assert {"ENDIANNESS=BIG", "BIGTIFF=YES"} <= options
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
    if layout["dtype"] == "Int8":
        assert gdal.GetDataTypeName(band.DataType) == "Byte"
        assert band.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE") == "SIGNEDBYTE"
    else:
        assert gdal.GetDataTypeName(band.DataType) == layout["dtype"]
    order, big = tiff_header(layout_raster.path)
    assert (order == ">") == ("ENDIANNESS=BIG" in layout["options"])
    assert big == ("BIGTIFF=YES" in layout["options"])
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
    # libtiff 4.5 byte-swaps samples before the floating-point predictor when it writes a
    # big-endian file on a little-endian machine, so its byte planes come out least significant
    # first; readers (GDAL's and ours) follow the predictor's definition, most significant first.
    # Such a file does not give back what was written, but still serves to compare readers.
    if not (layout["predictor"] == 3 and "ENDIANNESS=BIG" in layout["options"]):
        np.testing.assert_array_equal(layout_raster.pixels, written)
    assert layout_raster.pixels.dtype == np.float32
    for first, second in zip(layout_raster.pixels, layout_raster.pixels[1:]):
        assert not np.array_equal(first, second)


def test_sample_is_three_georeferenced_bands(sample_raster, sample_path):
    assert sample_path == sample_raster.path
    assert sample_raster.pixels.shape[0] == 3
    assert gdal.Open(sample_path).GetProjectionRef() != ""
