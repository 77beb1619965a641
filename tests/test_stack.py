"""Band stacks: the bands of several files as one chain, on one grid, read file by file."""

import os
import pickle

import numpy as np
import pytest
from osgeo import gdal

import gridmill
from chain_outputs import every_output
from rasters import UTM_GEOTRANSFORM, read_bands, sample_values, write_raster
from warp_scenes import NODATA, agreement, gdalwarp_on_grid, same_as_reprojection, smooth_field

gdal.UseExceptions()

NDVI = "(B2 - B1) / (B2 + B1)"
# The lower-left quarter of the 120 x 100 grid of 30 m pixels at UTM_GEOTRANSFORM's origin.
QUARTER = ('{"type": "Polygon", "coordinates": [[[500000, 4597000], [501800, 4597000], '
           '[501800, 4598500], [500000, 4598500], [500000, 4597000]]]}')


@pytest.fixture(scope="module")
def separate(tmp_path_factory):
    """Three one-band files of different types and layouts on one grid, and the same three bands
    in one file (a uint16 file and the rest as float32, which hold every value)."""
    directory = tmp_path_factory.mktemp("stack")
    bands = sample_values("UInt16", (3, 100, 120), seed=7).astype(np.float32)
    bands[bands == 0] = 1
    bands[0, 10:20, 10:30] = 0
    files = [
        write_raster(directory / "red.tif", bands[0:1], dtype="UInt16", block=(64, 64),
                     compress="DEFLATE"),
        write_raster(directory / "nir.tif", bands[1:2], dtype="Float32", tiled=False,
                     block=(None, 7)),
        write_raster(directory / "swir.tif", bands[2:3], dtype="Float32", block=(32, 32),
                     compress="ZSTD"),
    ]
    together = write_raster(directory / "together.tif", bands, dtype="Float32", block=(64, 64))
    return files, together


def chains(files, together, make):
    return make(gridmill.stack(files)), make(gridmill.open(together))


@pytest.mark.parametrize("make", [
    lambda chain: chain,
    lambda chain: chain.algebra([NDVI, "B3 * 2 - B1"]),
    lambda chain: chain.algebra("B1 + B3", nodata=-1).clip(QUARTER, fill=-2),
    lambda chain: chain.algebra("B2 - B3").reproject("EPSG:4326", resampling="bilinear"),
], ids=["bands", "algebra", "nodata and clip", "reproject"])
@pytest.mark.parametrize("reading", ["auto", "gdal"])
def test_files_on_one_grid_equal_one_file_of_their_bands_in_every_output(
        separate, tmp_path, monkeypatch, make, reading):
    monkeypatch.setenv("GRIDMILL_INPUT", reading)
    files, together = separate
    stacked, single = chains(files, together, make)
    assert stacked.get_info() == single.get_info()
    (tmp_path / "single").mkdir()
    expected = every_output(single, tmp_path / "single")
    for name, pixels in every_output(stacked, tmp_path).items():
        assert np.array_equal(pixels, expected[name], equal_nan=True), name
    assert stacked.to_memory().nodata == single.to_memory().nodata


def test_only_the_files_whose_bands_are_read_are_opened_for_reading(separate, tmp_path,
                                                                    monkeypatch):
    monkeypatch.setenv("GRIDMILL_INPUT", "direct")
    files, together = separate
    jpeg = write_raster(tmp_path / "jpeg.tif", sample_values("Byte", (1, 100, 120)),
                        dtype="Byte", block=(16, 16), compress="JPEG")
    chain = gridmill.stack([files[1], jpeg])
    assert np.array_equal(chain.algebra("B1").to_memory().data(), read_bands(together)[1])
    with pytest.raises(gridmill.InputNotSupportedError,
                       match=f"^Direct input cannot decode JPEG compression in {jpeg}$"):
        chain.algebra("B1 + B2").to_memory()


def test_each_file_keeps_its_own_nodata(separate, tmp_path):
    files, together = separate
    bands = read_bands(together)
    with_nodata = write_raster(tmp_path / "red.tif", bands[0:1], dtype="UInt16", nodata=0)
    chain = gridmill.stack([with_nodata, files[1]])
    pixels = chain.algebra("B1 + B2", nodata=-1).to_memory().data()
    assert np.array_equal(pixels, np.where(bands[0] == 0, -1, bands[0] + bands[1]))
    assert np.any(pixels == -1)
    assert chain.to_memory().nodata == 0  # the first band's, as one file's bands carry it


def test_named_files_call_their_bands_by_name(separate, tmp_path):
    files, together = separate
    three = write_raster(tmp_path / "three.tif", read_bands(together), dtype="Float32")
    chain = gridmill.stack({"red": files[0], "all": three})
    named = chain.algebra(["(all_2 - red) / (all_2 + red)", "all_3 - B1", "B4"]).to_memory()
    numbered = gridmill.stack([files[0], three]).algebra([
        "(B3 - B1) / (B3 + B1)", "B4 - B1", "B4"]).to_memory()
    assert np.array_equal(named.data(), numbered.data(), equal_nan=True)
    assert chain.get_info()["count"] == 4


@pytest.mark.parametrize("name", ["where", "min", "and", "not", "B2", "B01", "2red", "red-edge",
                                  ""])
def test_a_name_that_cannot_name_a_band_is_refused_by_stack(separate, name):
    with pytest.raises(ValueError, match="cannot name bands"):
        gridmill.stack({name: separate[0][0]})


@pytest.mark.parametrize("arguments, error, message", [
    ({"sources": "a.tif"}, TypeError, "list of paths"),
    ({"sources": ["a.tif"], "resolution": 0}, ValueError, "resolution"),
    ({"sources": ["a.tif"], "resolution": (10, 20, 30)}, ValueError, "resolution"),
    ({"sources": ["a.tif"], "resolution": "10"}, TypeError, "numbers"),
    ({"sources": ["a.tif"], "bounds": (0, 0, 10)}, ValueError, "bounds"),
    ({"sources": ["a.tif"], "bounds": (10, 0, 0, 10)}, ValueError, "xmin < xmax"),
    ({"sources": ["a.tif"], "resampling": "sharpest"}, ValueError, "Unknown resampling"),
])
def test_bad_grid_arguments_are_refused_by_stack(arguments, error, message):
    with pytest.raises(error, match=message):
        gridmill.stack(**arguments)


def test_no_file_is_refused_and_a_name_given_twice_is_found_at_inspection(separate, tmp_path):
    with pytest.raises(ValueError, match="at least one file"):
        gridmill.stack([])
    with pytest.raises(ValueError, match="at least one file"):
        gridmill.stack({})
    two = write_raster(tmp_path / "two.tif", sample_values("Byte", (2, 100, 120)), dtype="Byte")
    chain = gridmill.stack({"red": two, "red_1": separate[0][0]})
    with pytest.raises(ValueError, match=f"Band name 'red_1' of {separate[0][0]} is already"):
        chain.get_info()


def test_files_in_different_crss_are_named_when_first_inspected(separate, tmp_path):
    other = write_raster(tmp_path / "wgs84.tif", sample_values("Byte", (1, 100, 120)),
                         dtype="Byte", crs="EPSG:32634")
    chain = gridmill.stack([separate[0][0], other])  # reads nothing yet
    with pytest.raises(ValueError, match=f"different CRSs.*{separate[0][0]} and {other}$"):
        chain.get_info()
    with pytest.raises(ValueError, match="different CRSs"):
        chain.algebra("B1").to_memory()


def test_a_stack_pickles_its_files_names_and_grid_and_lists_them_in_its_repr(separate):
    files, _ = separate
    chain = gridmill.stack({"red": files[0], "nir": files[1]}, resolution=30,
                           bounds=(500000, 4597000, 503600, 4600000)).algebra("nir - red")
    assert repr(chain) == (
        f"<gridmill.Chain stack({{'red': {files[0]!r}, 'nir': {files[1]!r}}}, "
        "resolution=(30.0, 30.0), bounds=(500000.0, 4597000.0, 503600.0, 4600000.0))"
        ".algebra('nir - red')>")
    restored = pickle.loads(pickle.dumps(chain))
    assert repr(restored) == repr(chain)
    assert np.array_equal(restored.to_memory().data(), chain.to_memory().data())
    assert repr(gridmill.stack(files[:2])).startswith(
        f"<gridmill.Chain stack([{files[0]!r}, {files[1]!r}])")
    with pytest.raises(ValueError, match="Not the state"):
        gridmill.Chain.__new__(gridmill.Chain).__setstate__(
            ("", (), (("a.tif", "where"),), None, None, "nearest"))
    # A state pickled before stacks took overviews= reads as its default.
    earlier = gridmill.Chain.__new__(gridmill.Chain)
    earlier.__setstate__(chain.__getstate__()[:6])
    assert earlier.__getstate__() == chain.__getstate__()


@pytest.mark.parametrize("change", ["rewritten in place", "cut short in place"])
def test_a_file_changed_after_the_graph_was_built_is_named(separate, tmp_path, change):
    pytest.importorskip("dask")
    files, _ = separate
    changing = tmp_path / "changing.tif"
    write_raster(changing, sample_values("Float32", (1, 100, 120), seed=1))
    array = gridmill.stack([files[0], str(changing)]).algebra("B1 - B2").to_dask(chunk_rows=16)
    if change == "rewritten in place":
        write_raster(changing, sample_values("Float32", (1, 100, 120), seed=2))
        os.utime(changing, ns=(0, os.stat(changing).st_mtime_ns + 1_000_000_000))
    else:
        os.truncate(changing, changing.stat().st_size // 2)
    with pytest.raises(gridmill.SourceChangedError,
                       match=f"^Source changed during execution: {changing}$"):
        array.compute(scheduler="threads")


def shifted(geotransform, columns, rows):
    x0, dx, _, y0, _, dy = geotransform
    return (x0 + columns * dx, dx, 0.0, y0 + rows * dy, 0.0, dy)


@pytest.mark.parametrize("reading", ["auto", "gdal"])
def test_files_of_one_lattice_cover_the_union_of_their_extents_as_a_vrt_reads_it(
        tmp_path, monkeypatch, reading):
    monkeypatch.setenv("GRIDMILL_INPUT", reading)
    # Overlapping, apart, and one inside another: with nodata, without, and two bands.
    first = write_raster(tmp_path / "first.tif", sample_values("Int16", (1, 60, 80), seed=1),
                         dtype="Int16", nodata=-5, block=(32, 32))
    second = write_raster(tmp_path / "second.tif", sample_values("Float32", (2, 50, 40), seed=2),
                          geotransform=shifted(UTM_GEOTRANSFORM, 70, -15), tiled=False)
    third = write_raster(tmp_path / "third.tif", sample_values("Byte", (1, 10, 10), seed=3),
                         dtype="Byte", geotransform=shifted(UTM_GEOTRANSFORM, 5, 100))
    files = [first, second, third]
    vrt = gdal.BuildVRT(str(tmp_path / "all.vrt"), files, separate=True)
    expected = vrt.ReadAsArray(buf_type=gdal.GDT_Float32)
    geotransform = vrt.GetGeoTransform()
    vrt = None
    chain = gridmill.stack(files)
    info = chain.get_info()
    assert info["geotransform"] == pytest.approx(list(geotransform), abs=1e-6)
    assert (info["count"], info["height"], info["width"]) == (4, *expected.shape[1:])
    # gdalbuildvrt -separate takes every file's first band only.
    pixels = chain.algebra(["B1", "B2", "B4"]).to_memory().data()
    assert np.array_equal(pixels, expected)
    rows = chain.algebra("B3 * 2").to_dask(chunk_rows=9).compute(scheduler="threads")
    band_3 = np.zeros(expected.shape[1:], np.float32)
    band_3[0:50, 70:110] = read_bands(second)[1]  # 15 rows above the first file
    assert np.array_equal(rows, band_3 * 2)


def test_bounds_on_the_lattice_choose_a_window_of_it(separate):
    files, together = separate
    x0, dx, _, y0, _, dy = UTM_GEOTRANSFORM
    bounds = (x0 - 10 * dx, y0 + 90 * dy, x0 + 50 * dx, y0 + 5 * dy)
    pixels = gridmill.stack(files, bounds=bounds).algebra("B2").to_memory().data()
    expected = np.zeros((85, 60), np.float32)
    expected[:, 10:] = read_bands(together)[1, 5:90, :50]
    assert np.array_equal(pixels, expected)


@pytest.fixture(scope="module")
def two_resolutions(tmp_path_factory):
    """A 10 m band and a 20 m band of one place, the 20 m one a quarter pixel off the 10 m
    lattice, reaching past it at the right and holding NODATA in a patch."""
    directory = tmp_path_factory.mktemp("resolutions")
    fine = write_raster(directory / "fine.tif", smooth_field(120, 160, seed=1)[None],
                        geotransform=(500000.0, 10.0, 0.0, 4600000.0, 0.0, -10.0))
    coarse = smooth_field(60, 90, seed=2)
    coarse[20:30, 40:55] = NODATA
    coarse_path = write_raster(directory / "coarse.tif", coarse[None], nodata=NODATA,
                               geotransform=(500005.0, 20.0, 0.0, 4599995.0, 0.0, -20.0))
    return fine, coarse_path


def extent(info):
    gt = info["geotransform"]
    return (gt[0], gt[3] + gt[5] * info["height"], gt[0] + gt[1] * info["width"], gt[3])


@pytest.mark.parametrize("method", ["nearest", "bilinear", "cubic", "average", "mode"])
def test_a_band_of_another_resolution_is_resampled_as_its_reprojection_to_the_grid(
        two_resolutions, tmp_path, method):
    fine, coarse = two_resolutions
    chain = gridmill.stack({"fine": fine, "coarse": coarse}, resampling=method)
    info = chain.get_info()
    # The fine lattice over both extents: the coarse file reaches 205 m further right and 5 m
    # further down.
    assert (info["width"], info["height"]) == (181, 121)
    assert info["geotransform"] == [500000.0, 10.0, 0.0, 4600000.0, 0.0, -10.0]
    xmin, ymin, xmax, ymax = extent(info)
    reprojected = gridmill.open(coarse).reproject(
        info["crs"], res_x=10, res_y=10, resampling=method, nodata=NODATA, te_xmin=xmin,
        te_ymin=ymin, te_xmax=xmax, te_ymax=ymax).to_memory().data()[0]
    ours = chain.algebra("coarse").to_memory().data()
    assert same_as_reprojection(ours, reprojected)
    in_rows = chain.algebra("coarse * 2 + fine").to_dask(chunk_rows=7).compute(
        scheduler="threads")
    assert np.array_equal(in_rows, ours * np.float32(2) + np.pad(read_bands(fine)[0],
                                                                 ((0, 1), (0, 21))))
    gdal_method = "near" if method == "nearest" else method
    exact = gdalwarp_on_grid(coarse, info, gdal_method, tmp_path / "exact.tif", exact=True,
                             fixed_scale=False)
    default = gdalwarp_on_grid(coarse, info, gdal_method, tmp_path / "default.tif", exact=False,
                               fixed_scale=False)
    measured = agreement(ours, exact, default)
    assert measured.footprint <= measured.footprint_limit, measured
    assert measured.error <= measured.error_limit, measured
    assert np.count_nonzero(ours == NODATA) > 100  # the patch, and past the coarse file's edge


def test_resolution_and_bounds_choose_the_grid_every_file_is_resampled_to(two_resolutions):
    fine, coarse = two_resolutions
    bounds = (500100.0, 4599000.0, 501500.0, 4599900.0)
    chain = gridmill.stack([fine, coarse], resolution=(20, 30), bounds=bounds,
                           resampling="average")
    info = chain.get_info()
    assert (info["width"], info["height"]) == (70, 30)
    assert info["geotransform"] == [500100.0, 20.0, 0.0, 4599900.0, 0.0, -30.0]
    pixels = chain.to_memory().data()
    for band, path in enumerate([fine, coarse]):
        alone = gridmill.open(path).reproject(
            info["crs"], res_x=20, res_y=30, resampling="average", nodata=NODATA,
            te_xmin=bounds[0], te_ymin=bounds[1], te_xmax=bounds[2], te_ymax=bounds[3])
        expected = alone.to_memory().data()[0]
        # Without nodata, the fine file's pixels without a value read as 0, not as NODATA.
        expected[expected == NODATA] = NODATA if band == 1 else 0
        assert same_as_reprojection(pixels[band], expected), path


@pytest.mark.parametrize("options", [
    {"xRes": 25, "yRes": 35},
    {"xRes": 25, "yRes": 35, "outputBounds": (500100.0, 4598990.0, 501530.0, 4599900.0)},
    {"outputBounds": (500100.0, 4598990.0, 501533.0, 4599900.0)},
])
def test_resolution_and_bounds_give_the_grid_gdalwarp_gives(two_resolutions, options):
    """A resolution is kept and the extent's far edges move to whole pixels; bounds alone are
    kept and the finest file's resolution is stretched to whole pixels."""
    fine, coarse = two_resolutions
    warped = gdal.Warp("", fine, format="VRT", **options)
    arguments = {}
    if "xRes" in options:
        arguments["resolution"] = (options["xRes"], options["yRes"])
    if "outputBounds" in options:
        arguments["bounds"] = options["outputBounds"]
    info = gridmill.stack([fine], **arguments).get_info()
    assert (info["width"], info["height"]) == (warped.RasterXSize, warped.RasterYSize)
    assert info["geotransform"] == pytest.approx(list(warped.GetGeoTransform()), rel=1e-12)


@pytest.mark.parametrize("reading", ["auto", "gdal"])
def test_a_stack_with_a_resampled_band_reprojects_as_its_saved_grid_does(
        two_resolutions, tmp_path, monkeypatch, reading):
    monkeypatch.setenv("GRIDMILL_INPUT", reading)
    fine, coarse = two_resolutions
    # A GeoTIFF holds one nodata for all bands: both files have the same one.
    fine = write_raster(tmp_path / "fine.tif", read_bands(fine), nodata=NODATA,
                        geotransform=gdal.Open(fine).GetGeoTransform())
    chain = gridmill.stack([fine, coarse], resampling="bilinear")
    saved = tmp_path / "stacked.tif"
    chain.save_local(saved, compress="none")
    expression = "where(B2 == -9999, -1, B2 - B1)"

    def reprojected(start):
        return start.algebra(expression).reproject("EPSG:4326", resampling="cubic").to_memory()

    ours = reprojected(chain)
    expected = reprojected(gridmill.open(saved))
    assert np.array_equal(ours.data(), expected.data())
    assert ours.geotransform == expected.geotransform
