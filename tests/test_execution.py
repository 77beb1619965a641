"""Band algebra executed to every destination, checked against NumPy on GDAL's own pixels."""

import numpy as np
import pytest
from osgeo import gdal

import gridmill
from numpy_reference import assert_equals_numpy
from rasters import read_bands, sample_values, write_raster


def expression_and_reference(pixels):
    """An expression over every band of the raster and NumPy's float32 evaluation of it, which
    divides through the `divide` it is given (numpy_reference.py)."""
    b = [pixels[i] for i in range(pixels.shape[0])]
    if len(b) == 1:
        return "B1 * 2 + 3", lambda divide: b[0] * np.float32(2) + np.float32(3)
    if len(b) == 2:
        return "(B1 - B2) / (B1 + B2)", lambda divide: divide(b[0] - b[1], b[0] + b[1])
    return "(B1 - B2) / (B1 + B2) + B3 * 0.5", lambda divide: (
        divide(b[0] - b[1], b[0] + b[1]) + b[2] * np.float32(0.5))


def stream_all(chain, buf_chunks=4):
    """Every chunk of a stream, placed by its y_offset; also returns the chunk heights."""
    info = chain.get_info()
    image = np.full((info["height"], info["width"]), np.nan, dtype=np.float32)
    covered = np.zeros(info["height"], dtype=int)
    queue = chain.iter_begin(buf_chunks)
    while (chunk := queue.next()) is not None:
        y, h = chunk["y_offset"], chunk["height"]
        assert chunk["data"].shape == (h, info["width"])
        assert chunk["data"].dtype == np.float32
        image[y : y + h] = chunk["data"]
        covered[y : y + h] += 1
    return image, covered


def run_to(destination, chain, tmp_path):
    if destination == "save_local":
        out = tmp_path / "out.tif"
        chain.save_local(str(out))
        return read_bands(out)[0]
    if destination == "to_memory":
        return chain.to_memory().data()
    image, covered = stream_all(chain)
    assert (covered == 1).all(), "every output row arrives in exactly one chunk"
    return image


@pytest.mark.parametrize("destination", ["save_local", "to_memory", "iter_begin"])
def test_algebra_equals_numpy_on_every_layout(layout_raster, destination, tmp_path):
    expression, reference = expression_and_reference(layout_raster.pixels)
    chain = gridmill.open(layout_raster.path).algebra(expression)
    assert_equals_numpy(run_to(destination, chain, tmp_path), reference)


def test_output_geotiff_layout(sample_raster, tmp_path):
    out = tmp_path / "out.tif"
    gridmill.open(sample_raster.path).algebra("B1").save_local(str(out))
    dataset = gdal.Open(str(out))
    band = dataset.GetRasterBand(1)
    structure = dataset.GetMetadata("IMAGE_STRUCTURE")
    source = gdal.Open(sample_raster.path)
    assert dataset.RasterCount == 1
    assert band.DataType == gdal.GDT_Float32
    assert band.GetBlockSize() == [512, 512]
    assert structure["COMPRESSION"] == "DEFLATE"
    assert structure["PREDICTOR"] == "3"
    assert band.GetNoDataValue() is None
    assert dataset.GetGeoTransform() == source.GetGeoTransform()
    assert dataset.GetSpatialRef().IsSame(source.GetSpatialRef())
    with open(out, "rb") as f:
        assert f.read(4) == b"II*\x00", "a classic TIFF, where one holds the output"


def test_output_without_crs_keeps_geotransform(tmp_path):
    geotransform = (10.0, 2.0, 0.0, 50.0, 0.0, -2.0)
    src = write_raster(tmp_path / "plain.tif", sample_values("Byte", (1, 9, 7)),
                       dtype="Byte", geotransform=geotransform, crs=None)
    out = tmp_path / "out.tif"
    gridmill.open(src).algebra("B1").save_local(str(out))
    dataset = gdal.Open(str(out))
    assert dataset.GetProjectionRef() == ""
    assert dataset.GetGeoTransform() == geotransform


def test_output_of_a_source_without_georeferencing_has_no_geotransform(tmp_path):
    """As GDAL's own tools do: no invented (0, 1, 0, 0, 0, 1) transform in the output."""
    src = write_raster(tmp_path / "bare.tif", sample_values("Byte", (1, 9, 7)), dtype="Byte",
                       geotransform=None, crs=None)
    out = tmp_path / "out.tif"
    gridmill.open(src).algebra("B1").save_local(str(out))
    expected = gdal.Translate(str(tmp_path / "gdal.tif"), src, outputType=gdal.GDT_Float32)
    assert expected.GetGeoTransform(can_return_null=True) is None
    assert gdal.Open(str(out)).GetGeoTransform(can_return_null=True) is None
    expected = None


def test_bands_read_by_several_algebra_operations(sample_raster):
    """The last expression decides the result; every referenced band is still read."""
    chain = gridmill.open(sample_raster.path).algebra("B3").algebra("B1 - B2")
    b = sample_raster.pixels
    np.testing.assert_array_equal(chain.to_memory().data(), b[0] - b[1])


def test_constant_expression_fills_the_grid(sample_raster):
    result = gridmill.open(sample_raster.path).algebra("2.5").to_memory()
    assert (result.data() == np.float32(2.5)).all()


def test_empty_expression_is_an_error_not_zeros(sample_raster):
    with pytest.raises(gridmill.ExpressionError, match="empty expression"):
        gridmill.open(sample_raster.path).algebra("  ").to_memory()


def test_verbose_prints_progress_from_zero_to_done(sample_raster, tmp_path, capfd):
    gridmill.open(sample_raster.path).algebra("B1").save_local(str(tmp_path / "o.tif"), verbose=True)
    printed = capfd.readouterr().out
    assert printed.startswith("0")
    assert printed.rstrip().endswith("100 - done.")


def test_larger_raster_with_many_strips(tmp_path):
    """At least four strips per worker, each many 3-row blocks tall, the last one shorter: every
    row arrives once, in any order."""
    bands = sample_values("UInt16", (2, 1500, 260), seed=3)
    src = write_raster(tmp_path / "tall.tif", bands, dtype="UInt16", block=(None, 3), tiled=False,
                       compress="DEFLATE", predictor=2)
    pixels = read_bands(src)
    chain = gridmill.open(src).algebra("B1 - B2 * 0.25")
    expected = pixels[0] - pixels[1] * np.float32(0.25)
    image, covered = stream_all(chain, buf_chunks=1)
    assert (covered == 1).all()
    np.testing.assert_array_equal(image, expected)
    np.testing.assert_array_equal(chain.to_memory().data(), expected)


def test_save_over_the_chains_own_source(tmp_path):
    """The source is read to the end before the result replaces it."""
    bands = sample_values("Int16", (2, 300, 90), seed=6)
    src = write_raster(tmp_path / "scene.tif", bands, dtype="Int16", block=(32, 32))
    pixels = read_bands(src)
    gridmill.open(src).algebra("B1 + B2").save_local(src)
    np.testing.assert_array_equal(read_bands(src)[0], pixels[0] + pixels[1])
