"""Several output bands from one chain, nodata carried through the algebra, the clip's fill, and
results that know where their pixels are."""

import pickle
import subprocess

import numpy as np
import pytest
from osgeo import gdal

import gridmill
from chain_outputs import every_output
from rasters import read_bands, sample_values, write_raster
from warp_scenes import agreement, gdalwarp_every_band

EXPRESSIONS = ["B1 - B2", "B2 * 0.5 + B3", "where(B3 > B1, B3, B1)"]

# The output grid's lower-left quarter, in the UTM coordinates of write_raster's default grid.
QUARTER = ('{"type": "Polygon", "coordinates": [[[500000, 4597000], [501500, 4597000], '
           '[501500, 4598500], [500000, 4598500], [500000, 4597000]]]}')


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    """Three UInt16 bands, 0 (the file's nodata) in different places in each band."""
    bands = sample_values("UInt16", (3, 100, 120), seed=3)
    bands[bands == 0] = 1
    bands[0, 10:20, 10:30] = 0
    bands[1, 15:40, 25:35] = 0
    bands[2, 60:70, :] = 0
    path = write_raster(tmp_path_factory.mktemp("bands") / "scene.tif", bands, dtype="UInt16",
                        block=(64, 64), compress="DEFLATE", nodata=0)
    return path


def test_a_list_of_expressions_gives_one_band_each_from_every_output(scene, tmp_path):
    chain = gridmill.open(scene).algebra(EXPRESSIONS)
    singles = np.stack([gridmill.open(scene).algebra(e).to_memory().data() for e in EXPRESSIONS])
    assert chain.get_info()["count"] == 3
    for name, pixels in every_output(chain, tmp_path).items():
        assert pixels.shape == (3, 100, 120), name
        assert np.array_equal(pixels, singles), name
    dataset = gdal.Open(str(tmp_path / "out.tif"))
    assert dataset.RasterCount == 3
    assert dataset.GetMetadataItem("INTERLEAVE", "IMAGE_STRUCTURE") == "PIXEL"
    grid = chain.to_xarray()
    assert grid.dims == ("band", "y", "x")
    assert list(grid["band"].values) == [1, 2, 3]


def test_a_list_of_one_keeps_its_band_axis_and_a_string_does_not(scene):
    listed = gridmill.open(scene).algebra(["B1 + B2"]).to_memory()
    single = gridmill.open(scene).algebra("B1 + B2").to_memory()
    assert listed.data().shape == (1, 100, 120)
    assert single.data().shape == (100, 120)
    assert np.array_equal(listed.data()[0], single.data())
    assert gridmill.open(scene).algebra(("B1",)).to_dask().shape == (1, 100, 120)


def test_a_chain_without_algebra_passes_every_band_and_its_nodata(scene, tmp_path):
    chain = gridmill.open(scene).clip(QUARTER)
    expected = read_bands(scene)
    inside = np.zeros((100, 120), bool)
    inside[50:100, 0:50] = True  # the quarter: columns of 30 m from 500000, rows from 4600000
    expected[:, ~inside] = 0
    for name, pixels in every_output(chain, tmp_path).items():
        assert np.array_equal(pixels, expected), name
    assert chain.to_memory().nodata == 0
    assert gdal.Open(str(tmp_path / "out.tif")).GetRasterBand(3).GetNoDataValue() == 0
    assert chain.to_xarray().attrs["_FillValue"] == 0


def gdalwarp_bands(scene, info, resampling, out, exact):
    """Every band of the scene warped by gdalwarp onto the grid of `info`, nodata 0."""
    return gdalwarp_every_band(scene, info, resampling, out, exact, 0, gdal.GDT_Float32)


@pytest.mark.parametrize("resampling", ["near", "bilinear"])
def test_reprojecting_every_band_agrees_with_gdalwarp(scene, tmp_path, resampling):
    chain = gridmill.open(scene).reproject("EPSG:4326", nodata=0, resampling=resampling)
    info = chain.get_info()
    ours = chain.to_memory().data()
    exact = gdalwarp_bands(scene, info, resampling, tmp_path / "exact.tif", exact=True)
    default = gdalwarp_bands(scene, info, resampling, tmp_path / "default.tif", exact=False)
    assert ours.shape == exact.shape == (3, info["height"], info["width"])
    if resampling == "near":
        assert np.mean(ours == exact) >= 0.999
    for band in range(3):
        measured = agreement(ours[band], exact[band], default[band], nodata=0)
        assert measured.footprint <= measured.footprint_limit, (band, measured)
        assert measured.error <= measured.error_limit, (band, measured)


def gdal_calc(tmp_path, scene, expression, band_count, nodata, name):
    """gdal_calc.py over bands 1..band_count of the scene as A, B, ..., with --NoDataValue (which
    marks every pixel where any of its inputs holds its nodata)."""
    out = tmp_path / f"{name}.tif"
    inputs = []
    for band, letter in zip(range(1, band_count + 1), "ABC"):
        inputs += [f"-{letter}", scene, f"--{letter}_band={band}"]
    subprocess.run(["gdal_calc.py", "--quiet", *inputs, f"--calc={expression}",
                    f"--NoDataValue={nodata}", "--type=Float32", f"--outfile={out}"],
                   check=True)
    dataset = gdal.Open(str(out))
    return dataset.ReadAsArray(), dataset.GetRasterBand(1).GetNoDataValue()


@pytest.mark.parametrize("nodata", [-5.0, 65535.0])
def test_algebra_nodata_follows_gdal_calc(scene, tmp_path, nodata):
    ours_expressions = ["B1 - B2", "B1 + B2 + B3"]
    calc_expressions = ["A.astype(float) - B", "A.astype(float) + B + C"]
    chain = gridmill.open(scene).algebra(ours_expressions, nodata=nodata)
    ours = chain.to_memory()
    assert ours.nodata == nodata
    chain.save_local(str(tmp_path / "ours.tif"))
    assert gdal.Open(str(tmp_path / "ours.tif")).GetRasterBand(2).GetNoDataValue() == nodata
    for k, (expression, band_count) in enumerate(zip(calc_expressions, [2, 3])):
        theirs, their_nodata = gdal_calc(tmp_path, scene, expression, band_count, nodata,
                                         f"calc{k}")
        assert their_nodata == nodata
        assert np.array_equal(ours.data()[k], theirs.astype(np.float32)), expression


def test_algebra_nodata_over_bands_without_nodata_only_tags_the_output(tmp_path):
    bands = sample_values("UInt16", (2, 30, 40), seed=8)
    src = write_raster(tmp_path / "plain.tif", bands, dtype="UInt16")
    result = gridmill.open(src).algebra(["B1 - B2", "B2"], nodata=-1).to_memory()
    expected = np.stack([bands[0].astype(np.float32) - bands[1], bands[1].astype(np.float32)])
    np.testing.assert_array_equal(result.data(), expected)
    assert result.nodata == -1


def test_nan_nodata_matches_nan_pixels_and_keeps_computed_nans(tmp_path):
    bands = sample_values("Float32", (2, 40, 50), seed=8)
    bands[0, :5] = np.nan
    bands[1, :, :7] = np.nan
    path = write_raster(tmp_path / "float.tif", bands, nodata=float("nan"))
    # B2 * 1e38 overflows to ±inf where |B2| > 3.4, and inf - inf is NaN.
    result = gridmill.open(path).algebra(["B1 * 2", "B2 * 1e38 - B2 * 1e38 + B1 * 0"],
                                         nodata=-1.0).to_memory()
    pixels = read_bands(path)
    big = np.float32(1e38)
    with np.errstate(all="ignore"):
        expected = np.stack([pixels[0] * 2, pixels[1] * big - pixels[1] * big + pixels[0] * 0])
    expected[0][np.isnan(pixels[0])] = -1
    expected[1][np.isnan(pixels[0]) | np.isnan(pixels[1])] = -1
    assert np.array_equal(result.data(), expected.astype(np.float32), equal_nan=True)
    computed_nan = np.isnan(result.data()[1]) & ~np.isnan(pixels[1]) & ~np.isnan(pixels[0])
    assert computed_nan.any()  # NaN computed on valid pixels stays NaN


def test_warp_nodata_takes_the_algebras_value(scene):
    chain = gridmill.open(scene).reproject("EPSG:4326", nodata=-9999).algebra("B1", nodata=-7)
    pixels = chain.to_memory().data()
    plain = gridmill.open(scene).reproject("EPSG:4326", nodata=-9999).algebra("B1")
    outside = plain.to_memory().data() == -9999
    assert outside.any()
    assert np.all(pixels[outside] == -7) and not np.any(pixels[~outside] == -9999)
    assert chain.to_memory().nodata == -7


@pytest.mark.parametrize("fill", [0.0, -1.0, float("nan")])
def test_the_clip_fill_is_written_outside_the_polygons(scene, fill):
    chain = gridmill.open(scene).algebra("B1 + 1").clip(QUARTER, fill=fill)
    pixels = chain.to_memory().data()
    expected = read_bands(scene)[0] + 1
    expected[:50, :] = fill
    expected[:, 50:] = fill
    assert np.array_equal(pixels, expected, equal_nan=True)


def test_results_know_their_grid_bands_and_nodata(scene):
    chain = gridmill.open(scene).reproject("EPSG:3857", nodata=0)
    info = chain.get_info()
    result = chain.to_memory()
    assert result.geotransform == tuple(info["geotransform"])
    assert result.crs == result.proj == info["crs"]
    assert (result.count, result.nodata, result.dtype) == (3, 0.0, np.dtype(np.float32))
    assert np.array_equal(np.asarray(result), result.data())
    restored = pickle.loads(pickle.dumps(result))
    assert (restored.geotransform, restored.crs, restored.count, restored.nodata) == (
        result.geotransform, result.crs, result.count, result.nodata)
    assert np.array_equal(restored.data(), result.data())
    assert "3 bands" in repr(result)


def test_chains_with_lists_nodata_and_fill_pickle_and_show_them(scene):
    chain = gridmill.open(scene).algebra(["B1", "B2"], nodata=-1.5).clip(QUARTER, fill=2.0)
    restored = pickle.loads(pickle.dumps(chain))
    assert repr(restored) == repr(chain)
    assert ".algebra(['B1', 'B2'], nodata=-1.5)" in repr(chain)
    assert ", fill=2.0)" in repr(chain)
    assert np.array_equal(restored.to_memory().data(), chain.to_memory().data())


@pytest.mark.parametrize("expression, error", [
    ([], ValueError), (["B1", 3], TypeError), (5, TypeError), ({"B1"}, TypeError)])
def test_bad_expression_lists_are_refused(scene, expression, error):
    with pytest.raises(error):
        gridmill.open(scene).algebra(expression)
