"""Outputs in the data type asked for: converted as gdal_translate -ot converts, nodata kept exact,
stored in the GeoTIFF with the type's predictor, and checked before anything runs."""

import pickle
import re
import subprocess

import numpy as np
import pytest
from osgeo import gdal

import gridmill
from chain_outputs import every_output
from rasters import read_stored, sample_values, write_raster
from warp_scenes import agreement, gdalwarp_every_band

# NumPy's name of each type and GDAL's (int8, which GDAL 3.6 lacks, has none).
TYPES = {"uint8": "Byte", "int8": None, "uint16": "UInt16", "int16": "Int16", "uint32": "UInt32",
         "int32": "Int32", "float32": "Float32", "float64": "Float64"}


def awkward_values():
    """Float32 values that conversions get wrong: exact .5 ties of both signs and their float
    neighbours, NaN, ±inf, each type's limits and beyond, and plain values of every magnitude."""
    rng = np.random.default_rng(7)
    ties = np.arange(-300, 300, dtype=np.float32) + np.float32(0.5)
    limits = np.array([0, 127, 128, 255, 256, 32767, 32768, 65535, 65536, 2**31 - 256, 2**31,
                       2**32 - 256, 2**32, 1e10], np.float32)
    limits = np.concatenate([limits, -limits])
    edges = np.concatenate([limits, limits + 0.5, limits - 0.5, ties])
    values = np.concatenate([
        edges, np.nextafter(edges, np.float32(np.inf)), np.nextafter(edges, np.float32(-np.inf)),
        np.float32([np.nan, np.inf, -np.inf, -0.0]),
        rng.uniform(-3, 3, 2000), rng.uniform(-70000, 70000, 2000),
        rng.uniform(-5e9, 5e9, 2000)]).astype(np.float32)
    width = 64
    padded = np.resize(values, -(-values.size // width) * width)  # repeats the first values
    return padded.reshape(-1, width)


@pytest.fixture(scope="module")
def awkward(tmp_path_factory):
    return write_raster(tmp_path_factory.mktemp("types") / "awkward.tif", awkward_values()[None],
                        dtype="Float32", block=(64, 16))


def gdal_translate(source, gdal_type, out):
    subprocess.run(["gdal_translate", "-q", "-ot", gdal_type, str(source), str(out)], check=True)
    return read_stored(out)[0]


@pytest.mark.parametrize("dtype", list(TYPES))
def test_conversion_is_gdal_translates(awkward, tmp_path, dtype):
    if dtype == "int8":  # as int16, clamped
        expected = np.clip(gdal_translate(awkward, "Int16", tmp_path / "ref.tif"), -128, 127)
        expected = expected.astype(np.int8)
    else:
        expected = gdal_translate(awkward, TYPES[dtype], tmp_path / "ref.tif")
    assert expected.dtype == np.dtype(dtype)
    for name, pixels in every_output(gridmill.open(awkward), tmp_path, dtype).items():
        assert pixels.dtype == np.dtype(dtype), name
        np.testing.assert_array_equal(pixels[0], expected, err_msg=name)


@pytest.mark.parametrize("dtype, predictor", [("uint8", "2"), ("int8", "2"), ("int16", "2"),
                                              ("uint32", "2"), ("float64", "3")])
def test_the_geotiff_stores_the_type_with_its_predictor(awkward, tmp_path, dtype, predictor):
    out = tmp_path / "out.tif"
    gridmill.open(awkward).algebra(["B1", "B1 * 2"]).save_local(str(out), dtype=dtype)
    dataset = gdal.Open(str(out))
    assert dataset.GetMetadataItem("PREDICTOR", "IMAGE_STRUCTURE") == predictor
    assert read_stored(out).dtype == np.dtype(dtype)
    assert dataset.RasterCount == 2


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    """Three UInt16 bands with nodata 0 in different places in each band."""
    bands = sample_values("UInt16", (3, 90, 110), seed=11)
    bands[bands == 0] = 1
    bands[0, 5:15, 10:40] = 0
    bands[1, 30:60, 70:80] = 0
    bands[2, :, 100:] = 0
    return write_raster(tmp_path_factory.mktemp("scene") / "scene.tif", bands, dtype="UInt16",
                        block=(32, 32), compress="DEFLATE", nodata=0)


def test_a_chain_without_operations_gives_back_the_source_in_its_type(scene, tmp_path):
    source = read_stored(scene)
    for name, pixels in every_output(gridmill.open(scene), tmp_path, "uint16").items():
        np.testing.assert_array_equal(pixels, source, err_msg=name)
    assert gdal.Open(str(tmp_path / "out.tif")).GetRasterBand(2).GetNoDataValue() == 0
    assert gridmill.open(scene).to_xarray(dtype="uint16").attrs["_FillValue"] == np.uint16(0)


def test_nodata_pixels_get_the_nodata_value_itself(scene):
    # 16777217 is the first integer a float32 cannot hold: converted, it would become 16777216.
    chain = gridmill.open(scene).algebra(["B1 + B2", "B3"], nodata=16777217)
    pixels = chain.to_memory(dtype="int32").data()
    source = read_stored(scene).astype(np.int64)
    missing = np.stack([(source[0] == 0) | (source[1] == 0), source[2] == 0])
    assert np.all(pixels[missing] == 16777217)
    valid = np.stack([source[0] + source[1], source[2]])[~missing]
    np.testing.assert_array_equal(pixels[~missing], valid)


def gdalwarp_uint16(scene, info, resampling, out, exact):
    """gdalwarp -ot UInt16 -dstnodata 0 of every band onto the grid of `info`."""
    return gdalwarp_every_band(scene, info, resampling, out, exact, 0, gdal.GDT_UInt16)


@pytest.mark.parametrize("resampling", ["near", "bilinear"])
def test_a_reprojected_uint16_scene_agrees_with_gdalwarp_in_every_output(scene, tmp_path,
                                                                        resampling):
    chain = gridmill.open(scene).reproject("EPSG:4326", nodata=0, resampling=resampling)
    info = chain.get_info()
    exact = gdalwarp_uint16(scene, info, resampling, tmp_path / "exact.tif", exact=True)
    default = gdalwarp_uint16(scene, info, resampling, tmp_path / "default.tif", exact=False)
    for name, ours in every_output(chain, tmp_path, "uint16").items():
        assert ours.dtype == np.uint16 and ours.shape == exact.shape, name
        if resampling == "near":
            assert np.mean(ours == exact) >= 0.999, name
        for band in range(3):
            measured = agreement(ours[band].astype(np.float32), exact[band].astype(np.float32),
                                 default[band].astype(np.float32), nodata=0)
            assert measured.footprint <= measured.footprint_limit, (name, band, measured)
            assert measured.error <= measured.error_limit, (name, band, measured)


@pytest.mark.parametrize("dtype, nodata", [("uint16", -9999), ("uint8", 256), ("int16", 0.5),
                                           ("int32", float("nan")), ("float32", 1e39)])
def test_a_nodata_the_type_cannot_hold_is_refused_before_anything_runs(scene, tmp_path, dtype,
                                                                       nodata):
    chain = gridmill.open(scene).algebra("B1", nodata=nodata)
    text = "nan" if nodata != nodata else f"{nodata:g}"
    message = f"nodata {text} does not fit {dtype}: pass nodata= a value of the type"
    out = tmp_path / "out.tif"
    with pytest.raises(ValueError, match=re.escape(message)):
        chain.save_local(str(out), dtype=dtype)
    assert not out.exists()
    with pytest.raises(ValueError, match="does not fit"):
        chain.to_memory(dtype=dtype)
    with pytest.raises(ValueError, match="does not fit"):
        chain.to_dask(dtype=dtype)
    with pytest.raises(ValueError, match="does not fit"):
        next(iter(chain.iter_begin(dtype=dtype)))


def test_the_reprojections_default_nodata_needs_a_signed_or_float_type(scene):
    chain = gridmill.open(scene).reproject("EPSG:4326")
    with pytest.raises(ValueError, match="nodata -9999 does not fit uint16"):
        chain.to_memory(dtype="uint16")
    assert chain.to_memory(dtype="int16").nodata == -9999


@pytest.mark.parametrize("dtype", ["complex64", "bool", "int64", "Byte", 3])
def test_unknown_types_are_refused_by_name(scene, dtype):
    chain = gridmill.open(scene)
    with pytest.raises(ValueError, match="Unknown dtype .*: use one of uint8, int8, uint16, int16, "
                                         "uint32, int32, float32, float64"):
        chain.to_memory(dtype=dtype)
    with pytest.raises(ValueError, match="Unknown dtype"):
        chain.iter_begin(dtype=dtype)


@pytest.mark.parametrize("dtype", ["UINT16", np.uint16, np.dtype("uint16"), None])
def test_types_are_taken_by_name_in_any_case_or_as_numpy_types(scene, dtype):
    result = gridmill.open(scene).to_memory(dtype=dtype)
    assert result.dtype == (np.float32 if dtype is None else np.uint16)


def test_typed_results_show_pickle_and_give_arrays_of_their_type(scene):
    result = gridmill.open(scene).algebra(["B1", "B2 - B1"], nodata=-1).to_memory(dtype="int16")
    assert "int16" in repr(result)
    assert np.asarray(result).dtype == np.int16
    copy = pickle.loads(pickle.dumps(result))
    assert copy.dtype == np.int16 and copy.nodata == -1
    np.testing.assert_array_equal(copy.data(), result.data())
