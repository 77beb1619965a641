"""The output grid of a reprojection, as get_info reports it, checked against GDAL: gdalwarp's
suggested output for the same pair, OSR transforms and hand-computed sizes."""

import math
import re

import numpy as np
import pytest
from osgeo import gdal, osr

import gridmill
from rasters import UTM_GEOTRANSFORM, write_raster

# A 70 x 50 UTM zone 33N raster: the source of most cases below.
SOURCE_SHAPE = (1, 50, 70)

# Geotransform, shape (band_count, height, width), CRS of the raster, target CRS.
COVERAGE_CASES = {
    "utm-to-geographic": (UTM_GEOTRANSFORM, SOURCE_SHAPE, "EPSG:32633", "EPSG:4326"),
    "utm-to-web-mercator": (UTM_GEOTRANSFORM, SOURCE_SHAPE, "EPSG:32633", "EPSG:3857"),
    "utm-to-polar-stereographic": (UTM_GEOTRANSFORM, SOURCE_SHAPE, "EPSG:32633", "EPSG:3413"),
    "rotated-to-geographic": (
        (500000.0, 25.0, 10.0, 4600000.0, 8.0, -25.0), SOURCE_SHAPE, "EPSG:32633", "EPSG:4326"),
    # Wide rasters across the central meridian: their top and bottom edges bow outward by many
    # pixels, so their corners alone would cut the grid short.
    "wide-utm-to-geographic": (
        (200000.0, 1000.0, 0.0, 5200000.0, 0.0, -1000.0), (1, 300, 600), "EPSG:32633",
        "EPSG:4326"),
    "wide-utm-to-polar-stereographic": (
        (200000.0, 1000.0, 0.0, 6000000.0, 0.0, -1000.0), (1, 600, 600), "EPSG:32633",
        "EPSG:3413"),
    # Rows half a degree beyond both poles: the edge points there fail.
    "world-beyond-poles-to-web-mercator": (
        (-180.0, 1.0, 0.0, 90.5, 0.0, -1.0), (1, 181, 360), "EPSG:4326", "EPSG:3857"),
    # The north pole lies inside the raster, far from its edges.
    "arctic-to-geographic": (
        (-3000000.0, 60000.0, 0.0, 3000000.0, 0.0, -60000.0), (1, 100, 100), "EPSG:3413",
        "EPSG:4326"),
}


def wkt_of(crs):
    srs = osr.SpatialReference()
    srs.SetFromUserInput(crs)
    return srs.ExportToWkt()


def transform_point(source_crs, target_crs, x, y):
    """(x, y) from source_crs to target_crs, both in easting/longitude-first order."""
    source, target = osr.SpatialReference(), osr.SpatialReference()
    for srs, crs in ((source, source_crs), (target, target_crs)):
        srs.SetFromUserInput(crs)
        srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return osr.CoordinateTransformation(source, target).TransformPoint(x, y)[:2]


def grid_extent(geotransform, width, height):
    """(xmin, ymin, xmax, ymax) of a north-up grid."""
    xmin, res_x, _, ymax, _, neg_res_y = geotransform
    return xmin, ymax + neg_res_y * height, xmin + res_x * width, ymax


def write_source(tmp_path, geotransform=UTM_GEOTRANSFORM, shape=SOURCE_SHAPE, crs="EPSG:32633"):
    # Only the grid matters here: the smallest sample type keeps wide rasters small.
    return write_raster(tmp_path / "source.tif", np.zeros(shape, np.uint8), dtype="Byte",
                        geotransform=geotransform, crs=crs)


@pytest.mark.parametrize("case", list(COVERAGE_CASES.values()), ids=list(COVERAGE_CASES))
def test_default_grid_covers_gdalwarps_suggested_extent(tmp_path, case):
    geotransform, shape, source_crs, target_crs = case
    path = write_source(tmp_path, geotransform, shape, source_crs)

    info = gridmill.open(path).reproject(target_crs).get_info()
    suggested = gdal.Warp("", path, format="VRT", dstSRS=target_crs)

    ours = grid_extent(info["geotransform"], info["width"], info["height"])
    theirs = grid_extent(suggested.GetGeoTransform(), suggested.RasterXSize,
                         suggested.RasterYSize)
    assert all(math.isfinite(value) for value in ours)
    # gdalwarp anchors its grid at the top-left corner of its box, as we do, then rounds its
    # pixel counts: its right and bottom edges may pass the box by up to half of its pixel.
    _, their_res_x, _, _, _, their_neg_res_y = suggested.GetGeoTransform()
    slack_x, slack_y = their_res_x / 2, -their_neg_res_y / 2
    tiny = 1e-9 * max(abs(value) for value in theirs + ours)
    assert ours[0] <= theirs[0] + tiny
    assert ours[1] <= theirs[1] + slack_y + tiny
    assert ours[2] >= theirs[2] - slack_x - tiny
    assert ours[3] >= theirs[3] - tiny
    # Derived resolutions keep the source's pixel counts.
    assert (info["width"], info["height"]) == (shape[2], shape[1])
    assert info["crs"] == wkt_of(target_crs)


def test_world_beyond_the_poles_spans_the_mercator_width(tmp_path):
    geotransform, shape, source_crs, target_crs = COVERAGE_CASES[
        "world-beyond-poles-to-web-mercator"]
    path = write_source(tmp_path, geotransform, shape, source_crs)

    info = gridmill.open(path).reproject(target_crs).get_info()

    xmin, ymin, xmax, ymax = grid_extent(info["geotransform"], info["width"], info["height"])
    assert xmin == pytest.approx(transform_point(source_crs, target_crs, -180.0, 0.0)[0])
    assert xmax == pytest.approx(transform_point(source_crs, target_crs, 180.0, 0.0)[0])
    # The raster holds every latitude the usual square map of the world shows (up to 85.05
    # degrees, where the map is as tall as it is wide); the poles themselves are out of reach.
    _, pole_north = transform_point(source_crs, target_crs, 0.0, 90.0)
    assert xmax <= ymax < pole_north
    assert -pole_north < ymin <= xmin


@pytest.mark.parametrize(
    "geotransform",
    [UTM_GEOTRANSFORM, (500000.0, 25.0, 10.0, 4600000.0, 8.0, -25.0)],
    ids=["north-up", "rotated"],
)
@pytest.mark.parametrize(
    "target_crs",
    ["EPSG:32633", "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs", wkt_of("EPSG:32633")],
    ids=["epsg-code", "proj-string", "wkt"],
)
def test_reprojection_into_the_source_crs_keeps_the_grid(tmp_path, geotransform, target_crs):
    path = write_source(tmp_path, geotransform)

    info = gridmill.open(path).reproject(target_crs).get_info()

    # A rotated raster comes out north-up, over the box of its four corners.
    _, height, width = SOURCE_SHAPE
    gt = np.array(geotransform)
    corners = [(c, r) for c in (0, width) for r in (0, height)]
    xs = [gt[0] + c * gt[1] + r * gt[2] for c, r in corners]
    ys = [gt[3] + c * gt[4] + r * gt[5] for c, r in corners]
    res_x = (max(xs) - min(xs)) / width
    res_y = (max(ys) - min(ys)) / height
    assert (info["width"], info["height"]) == (width, height)
    assert info["geotransform"] == pytest.approx([min(xs), res_x, 0, max(ys), 0, -res_y],
                                                 rel=1e-9, abs=1e-6)
    srs = osr.SpatialReference()
    srs.SetFromUserInput(target_crs)
    assert info["crs"] == srs.ExportToWkt()


# reproject() keywords, then the expected width, height and (res_x, res_y).
EXPLICIT_CASES = {
    "rounds-down-below-half": (
        dict(res_x=1, res_y=1, te_xmin=0, te_ymin=0, te_xmax=100.4, te_ymax=50), 100, 50, (1, 1)),
    "rounds-half-up": (
        dict(res_x=1, res_y=1, te_xmin=0, te_ymin=0, te_xmax=100.5, te_ymax=50.5), 101, 51,
        (1, 1)),
    "narrower-than-half-a-pixel": (
        dict(res_x=1, res_y=2, te_xmin=7, te_ymin=3, te_xmax=7.4, te_ymax=3.9), 1, 1, (1, 2)),
    "both-left-out-derives-both": (
        dict(te_xmin=0, te_ymin=0, te_xmax=700, te_ymax=100), 70, 50, (10, 2)),
    "extent-far-from-the-source": (
        dict(target_crs="EPSG:4326", res_x=0.5, res_y=0.25, te_xmin=-170, te_ymin=-80,
             te_xmax=-160, te_ymax=-75), 20, 20, (0.5, 0.25)),
    "huge-but-representable": (
        dict(res_x=1, res_y=1, te_xmin=0, te_ymin=0, te_xmax=2147483647, te_ymax=1),
        2147483647, 1, (1, 1)),
}


@pytest.mark.parametrize("case", list(EXPLICIT_CASES.values()), ids=list(EXPLICIT_CASES))
def test_explicit_extent_and_resolution(tmp_path, case):
    arguments, width, height, (res_x, res_y) = case
    arguments = {"target_crs": "EPSG:32633", **arguments}
    path = write_source(tmp_path)

    info = gridmill.open(path).reproject(**arguments).get_info()

    assert (info["width"], info["height"]) == (width, height)
    assert info["geotransform"] == pytest.approx(
        [arguments["te_xmin"], res_x, 0, arguments["te_ymax"], 0, -res_y], rel=1e-12)
    assert info["crs"] == wkt_of(arguments["target_crs"])


NAN, INF = float("nan"), float("inf")

# Resolutions that would leave the grid to something the caller did not ask for.
PARTIAL_RESOLUTIONS = {
    "res-x-alone": (dict(res_x=30), "res_x=30, res_y=0"),
    "res-y-alone": (dict(res_y=0.5), "res_x=0, res_y=0.5"),
    "gdal-negative-y": (dict(res_x=30, res_y=-30), "res_x=30, res_y=-30"),
    "both-negative": (dict(res_x=-5, res_y=-5), "res_x=-5, res_y=-5"),
}


@pytest.mark.parametrize("case", list(PARTIAL_RESOLUTIONS.values()), ids=list(PARTIAL_RESOLUTIONS))
def test_resolutions_must_both_be_positive_or_both_left_out(tmp_path, case):
    arguments, got = case
    chain = gridmill.open(write_source(tmp_path))
    with pytest.raises(ValueError) as raised:
        chain.reproject("EPSG:32633", **arguments)
    assert str(raised.value) == (
        f"res_x and res_y must both be positive, or both left out (got {got})")

# reproject() keywords, then the message of the RuntimeError that get_info raises.
ERROR_CASES = {
    "unknown-epsg-code": (dict(target_crs="EPSG:99999999"), "Invalid target CRS: EPSG:99999999"),
    "not-a-crs": (dict(target_crs="not a crs at all"), "Invalid target CRS: not a crs at all"),
    "res-x-nan": (dict(res_x=NAN, res_y=30), "Invalid reprojection resolution res_x: nan"),
    "res-y-inf": (dict(res_x=30, res_y=INF), "Invalid reprojection resolution res_y: inf"),
    "res-x-minus-inf": (dict(res_x=-INF), "Invalid reprojection resolution res_x: -inf"),
    "te-xmin-nan": (dict(te_xmin=NAN, te_ymin=0, te_xmax=1, te_ymax=1),
                    "Invalid target extent te_xmin: nan"),
    "te-ymin-minus-inf": (dict(te_xmin=0, te_ymin=-INF, te_xmax=1, te_ymax=1),
                          "Invalid target extent te_ymin: -inf"),
    "te-xmax-inf": (dict(te_xmin=0, te_ymin=0, te_xmax=INF, te_ymax=1),
                    "Invalid target extent te_xmax: inf"),
    "te-ymax-nan": (dict(te_xmin=0, te_ymin=0, te_xmax=1, te_ymax=NAN),
                    "Invalid target extent te_ymax: nan"),
    "inverted-x": (dict(te_xmin=10, te_ymin=0, te_xmax=5, te_ymax=1),
                   "Invalid target extent: te_xmax (5) must be greater than te_xmin (10)"),
    "empty-y": (dict(te_xmin=0, te_ymin=3, te_xmax=1, te_ymax=3),
                "Invalid target extent: te_ymax (3) must be greater than te_ymin (3)"),
    "inverted-y-fractions": (
        dict(te_xmin=0, te_ymin=2.5, te_xmax=1, te_ymax=1.25),
        "Invalid target extent: te_ymax (1.25) must be greater than te_ymin (2.5)"),
    "width-overflows": (
        dict(te_xmin=-1e308, te_ymin=0, te_xmax=1e308, te_ymax=1),
        "Invalid target extent: te_xmax - te_xmin is not finite (inf)"),
    "too-many-columns": (
        dict(res_x=1, res_y=1, te_xmin=0, te_ymin=0, te_xmax=3e9, te_ymax=1),
        "Target grid too large: 3000000000 columns"),
    "too-many-rows": (
        dict(res_x=1, res_y=1, te_xmin=0, te_ymin=0, te_xmax=1, te_ymax=2.5e9),
        "Target grid too large: 2500000000 rows"),
    "one-past-int32": (
        dict(res_x=1, res_y=1, te_xmin=0, te_ymin=0, te_xmax=2147483647.5, te_ymax=1),
        "Target grid too large: 2147483648 columns"),
}


@pytest.mark.parametrize("case", list(ERROR_CASES.values()), ids=list(ERROR_CASES))
def test_bad_parameters_raise_from_get_info(tmp_path, case):
    arguments, message = case
    arguments = {"target_crs": "EPSG:32633", **arguments}
    chain = gridmill.open(write_source(tmp_path)).reproject(**arguments)
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        chain.get_info()


# Source written with (geotransform, crs), the chain's operations, the expected message.
SOURCE_ERROR_CASES = {
    "source-without-crs": (
        UTM_GEOTRANSFORM, None, lambda c: c.reproject("EPSG:4326"),
        "{path} has no CRS: reproject() needs one"),
    "source-without-crs-extent-given": (
        UTM_GEOTRANSFORM, None,
        lambda c: c.reproject("EPSG:4326", te_xmin=1, te_ymin=1, te_xmax=2, te_ymax=2),
        "{path} has no CRS: reproject() needs one"),
    # Latitudes 150 to 200 have no place on Mercator's map.
    "no-point-maps": (
        (0.0, 1.0, 0.0, 200.0, 0.0, -1.0), "EPSG:4326", lambda c: c.reproject("EPSG:3857"),
        "Cannot compute the target extent: no point of the source maps into EPSG:3857"),
    "two-reprojections": (
        UTM_GEOTRANSFORM, "EPSG:32633",
        lambda c: c.reproject("EPSG:4326").reproject("EPSG:3857"),
        "Only one reproject() per chain is supported"),
    "two-reprojections-apart": (
        UTM_GEOTRANSFORM, "EPSG:32633",
        lambda c: c.reproject("EPSG:4326").clip("{}").algebra("B1").reproject("EPSG:4326"),
        "Only one reproject() per chain is supported"),
}


@pytest.mark.parametrize("case", list(SOURCE_ERROR_CASES.values()), ids=list(SOURCE_ERROR_CASES))
def test_chains_that_cannot_have_a_target_grid(tmp_path, case):
    geotransform, crs, build, message = case
    path = write_source(tmp_path, geotransform, crs=crs)
    message = message.replace("{path}", str(path))
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        build(gridmill.open(path)).get_info()
