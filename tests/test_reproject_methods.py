"""Every resampling method gdalwarp has, against exact gdalwarp on our own grid, and the same
pixels however the work is cut.

The grids are small enough for gdalwarp to warp each as one chunk, so the kernel scale it computes
for that chunk is the whole grid's, the one we compute. Targets are at the source's resolution and
at 1/3 and 1/8 of it, where the interpolating kernels widen and the area methods read several
source pixels per target pixel.
"""

import numpy as np
import pytest
from osgeo import gdal

import gridmill
from rasters import write_raster
from warp_scenes import (NODATA, SCENES, agreement, gdalwarp_on_grid, hillshade_web_mercator,
                         utm_categorical_with_nodata_border, utm_with_nodata_border)

METHODS = ["nearest", "bilinear", "cubic", "cubicspline", "lanczos", "average", "rms", "mode",
           "max", "min", "med", "q1", "q3", "sum"]

# Methods that pick one source value: equal to gdalwarp's wherever both have data, but for
# positions that round the other way at pixel edges. Mode picks one too, but on a continuous
# field nearly every value is unique, so its pick hangs on those edges: it is held to this on the
# categorical band.
PICKING = ["nearest", "max", "min", "med", "q1", "q3"]
MIN_EQUAL_SHARE = 0.995

SCALES = [1, 3, 8]


@pytest.fixture(scope="module")
def scenes(tmp_path_factory):
    folder = tmp_path_factory.mktemp("methods")
    return {"continuous": utm_with_nodata_border(folder / "continuous.tif"),
            "categorical": utm_categorical_with_nodata_border(folder / "categorical.tif"),
            "to_the_edges": hillshade_web_mercator(folder / "hillshade.tif")}


def reprojected(src, method, coarser, target="EPSG:4326"):
    """src into `target` at the resolution of its own default grid, `coarser` times coarser."""
    chain = gridmill.open(src)
    gt = chain.reproject(target).get_info()["geotransform"]
    resolution = {} if coarser == 1 else {"res_x": gt[1] * coarser, "res_y": -gt[5] * coarser}
    return chain.reproject(target, resampling=method, **resolution).algebra("B1")


def gdal_name(method):
    return "near" if method == "nearest" else method


def equal_share(ours, exact, frame=2):
    inner = (slice(frame, -frame), slice(frame, -frame))
    ours, exact = ours[inner], exact[inner]
    both = (ours != NODATA) & (exact != NODATA)
    return float(np.mean(ours[both] == exact[both]))


def compare_with_gdalwarp(src, method, coarser, tmp_path, target="EPSG:4326"):
    chain = reprojected(src, method, coarser, target)
    info = chain.get_info()
    ours = chain.to_memory().data()
    exact = gdalwarp_on_grid(src, info, gdal_name(method), tmp_path / "exact.tif", exact=True,
                             fixed_scale=False)
    default = gdalwarp_on_grid(src, info, gdal_name(method), tmp_path / "default.tif",
                               exact=False, fixed_scale=False)
    assert np.count_nonzero(exact != NODATA) > 0.3 * exact.size, "the scene lands on the grid"
    return ours, exact, agreement(ours, exact, default)


@pytest.mark.parametrize("coarser", SCALES)
@pytest.mark.parametrize("method", METHODS)
def test_agrees_with_exact_gdalwarp(scenes, tmp_path, method, coarser):
    ours, exact, measured = compare_with_gdalwarp(scenes["continuous"], method, coarser, tmp_path)
    assert measured.footprint <= measured.footprint_limit, measured
    assert measured.error <= measured.error_limit, measured
    if method in PICKING:
        assert equal_share(ours, exact) >= MIN_EQUAL_SHARE


@pytest.mark.parametrize("coarser", SCALES)
def test_mode_of_a_categorical_band_agrees_with_exact_gdalwarp(scenes, tmp_path, coarser):
    ours, exact, measured = compare_with_gdalwarp(scenes["categorical"], "mode", coarser, tmp_path)
    assert measured.footprint <= measured.footprint_limit, measured
    assert measured.error <= measured.error_limit, measured
    assert equal_share(ours, exact) >= MIN_EQUAL_SHARE
    assert set(np.unique(ours[ours != NODATA])) <= set(range(1, 12)), "a class, never a blend"


@pytest.mark.parametrize("coarser", [1, 3])
@pytest.mark.parametrize("method", ["average", "sum", "mode", "max", "med"])
def test_area_methods_agree_where_data_reaches_the_raster_edges(scenes, tmp_path, method, coarser):
    """A hillshade with data up to three of its edges: target pixels whose footprints lie partly
    or just beyond them take gdalwarp's values, beside a ragged nodata hole."""
    ours, exact, measured = compare_with_gdalwarp(scenes["to_the_edges"], method, coarser,
                                                  tmp_path, target="EPSG:32632")
    assert measured.footprint <= measured.footprint_limit, measured
    assert measured.error <= measured.error_limit, measured


@pytest.mark.parametrize("coarser", [1, 3])
@pytest.mark.parametrize("method", ["sum", "average"])
def test_sheared_footprints_agree_with_exact_gdalwarp(scenes, tmp_path, method, coarser):
    """Into Mollweide, far from its central meridian, a pixel's corners map to a sheared
    quadrilateral: sum adds the source pixels' overlaps with it, average weighs over the box of
    two corners, each as gdalwarp does. gdalwarp's own approximation moves its sum by up to 13 %
    (99th percentile), so the pixels are held to exact gdalwarp directly."""
    ours, exact, measured = compare_with_gdalwarp(scenes["continuous"], method, coarser, tmp_path,
                                                  target="ESRI:54009")
    assert measured.footprint <= measured.footprint_limit, measured
    both = (ours != NODATA) & (exact != NODATA)
    relative = np.abs(ours[both] - exact[both]) / np.maximum(np.abs(exact[both]), 1.0)
    assert np.percentile(relative, 99) <= 1e-3


@pytest.mark.parametrize("method", ["average", "rms", "sum", "max", "mode", "q1"])
@pytest.mark.parametrize("offset, pixel", [(-0.5, 2.0), (-0.25, 2.0), (-1.25, 2.0), (-0.75, 1.0),
                                           (-1.5, 1.0), (0.5, 1.5)])
def test_footprints_over_the_raster_edges_take_gdalwarps_values_at_every_pixel(
        tmp_path, method, offset, pixel):
    """A 6 x 5 raster of data to its edges onto grids that start `offset` source pixels before it
    and end past it, with pixels `pixel` source pixels wide: footprints across an edge, ending on
    it or just beyond it. Every pixel of the grid is compared, the border included."""
    values = np.random.default_rng(7).uniform(1, 100, (1, 5, 6)).astype(np.float32)
    src = write_raster(tmp_path / "small.tif", values,
                       geotransform=(500000.0, 1.0, 0.0, 4000005.0, 0.0, -1.0))
    width, height = int(np.ceil((6 - offset) / pixel)) + 1, int(np.ceil((5 - offset) / pixel)) + 1
    west, north = 500000.0 + offset, 4000005.0 - offset
    bounds = (west, north - height * pixel, west + width * pixel, north)
    ours = gridmill.open(src).reproject("EPSG:32633", pixel, pixel, resampling=method,
                                        te_xmin=bounds[0], te_ymin=bounds[1], te_xmax=bounds[2],
                                        te_ymax=bounds[3]).algebra("B1").to_memory().data()
    theirs = gdal.Warp("", src, format="MEM", outputBounds=bounds, width=width, height=height,
                       resampleAlg=method, dstNodata=NODATA, outputType=gdal.GDT_Float32,
                       errorThreshold=0).ReadAsArray()
    assert ours.shape == theirs.shape
    np.testing.assert_array_equal(ours == NODATA, theirs == NODATA)
    np.testing.assert_allclose(ours, theirs, rtol=1e-6)


@pytest.mark.parametrize("method", ["cubic", "lanczos", "average", "mode"])
@pytest.mark.parametrize("name", ["geostationary_disk_to_4326", "globe_to_mollweide",
                                  "antimeridian_to_3832"])
def test_agrees_where_positions_fail_or_wrap(tmp_path, name, method):
    """The limb of a disk and the edge of a pseudo-cylindrical world, where some corners and centres
    have no position, and longitudes past 180°."""
    scene = SCENES[name]
    src = scene.make(tmp_path / "scene.tif")
    chain = gridmill.open(src).reproject(scene.target, resampling=method).algebra("B1")
    info = chain.get_info()
    ours = chain.to_memory().data()
    exact = gdalwarp_on_grid(src, info, method, tmp_path / "exact.tif", exact=True,
                             fixed_scale=False)
    default = gdalwarp_on_grid(src, info, method, tmp_path / "default.tif", exact=False,
                               fixed_scale=False)
    measured = agreement(ours, exact, default)
    assert measured.footprint <= measured.footprint_limit, measured
    assert measured.error <= measured.error_limit, measured


@pytest.mark.parametrize("method", METHODS)
def test_the_same_pixels_whatever_the_workers_and_chunks(scenes, method):
    """Three strips at full resolution, one at 1/3: row windows and Dask chunks cut through them,
    and the kernel scale and footprints stay the whole grid's."""
    for coarser in (1, 3):
        chain = reprojected(scenes["continuous"], method, coarser)
        expected = chain.to_memory().data()
        height = expected.shape[0]
        for threads in (1, 2, 7):
            computed = chain._compute_rows(0, height, None, threads)
            assert np.array_equal(computed, expected, equal_nan=True), (coarser, threads)
        for chunk_rows in (1, 37, 100):
            if chunk_rows == 1 and coarser == 1:
                continue  # 600 one-row tasks add nothing that 37 rows do not
            computed = chain.to_dask(chunk_rows=chunk_rows).compute(scheduler="threads")
            assert np.array_equal(computed, expected, equal_nan=True), (coarser, chunk_rows)
