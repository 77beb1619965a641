"""Reprojection against gdalwarp on the same target grid.

The reference is exact gdalwarp (error threshold 0). Our output must be at least as close to it as
gdalwarp's own default approximation (error threshold 0.125) is.
"""

import numpy as np
import pytest
from osgeo import gdal, osr

import gridmill
from rasters import write_raster

NODATA = -9999.0


def smooth_scene(height, width, seed=0):
    """Smooth fields with mild noise: bilinear differences show, nearest ties are rare."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    field = 1000 + 400 * np.sin(x / 37.0) * np.cos(y / 23.0) + 3 * x / width * 100
    return (field + rng.normal(0, 5, field.shape)).astype(np.float32)[None]


def gdalwarp(src, info, resampling, tmp_path, name, approximate=False, src_nodata=None):
    """gdalwarp onto the grid of `info`, as a float32 array."""
    gt = info["geotransform"]
    width, height = info["width"], info["height"]
    bounds = (gt[0], gt[3] + gt[5] * height, gt[0] + gt[1] * width, gt[3])
    options = dict(format="GTiff", dstSRS=info["crs"], outputBounds=bounds, width=width,
                   height=height, resampleAlg=resampling, dstNodata=NODATA,
                   outputType=gdal.GDT_Float32, errorThreshold=0.125 if approximate else 0,
                   warpOptions=["XSCALE=1", "YSCALE=1"])
    if src_nodata is not None:
        options["srcNodata"] = src_nodata
    out = str(tmp_path / f"{name}.tif")
    gdal.Warp(out, src, **options)
    return gdal.Open(out).ReadAsArray().astype(np.float32)


def closeness(ours, reference, resampling):
    """Nearest: the share of equal pixels; bilinear: the 99.9th percentile relative error."""
    both = (ours != NODATA) & (reference != NODATA)
    if resampling == "near":
        return np.mean(ours == reference)
    relative = np.abs(ours[both] - reference[both]) / np.maximum(np.abs(reference[both]), 1e-6)
    return np.percentile(relative, 99.9)


CASES = {
    "utm_to_4326": dict(crs="EPSG:32633", gt=(500000.0, 30.0, 0.0, 4600000.0, 0.0, -30.0),
                        target="EPSG:4326"),
    "utm_to_3857": dict(crs="EPSG:32633", gt=(500000.0, 30.0, 0.0, 4600000.0, 0.0, -30.0),
                        target="EPSG:3857"),
    "utm_to_polar": dict(crs="EPSG:32633", gt=(500000.0, 30.0, 0.0, 7600000.0, 0.0, -30.0),
                         target="EPSG:3413"),
    "rotated_source": dict(crs="EPSG:32633", gt=(500000.0, 29.0, 4.0, 4600000.0, 5.0, -29.5),
                           target="EPSG:4326"),
}


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    folder = tmp_path_factory.mktemp("reproject")
    paths = {}
    for name, case in CASES.items():
        paths[name] = write_raster(folder / f"{name}.tif", smooth_scene(700, 900), block=(256, 256),
                                   geotransform=case["gt"], crs=case["crs"])
    return paths


@pytest.mark.parametrize("resampling", ["near", "bilinear"])
@pytest.mark.parametrize("name", list(CASES))
def test_as_close_to_exact_gdalwarp_as_its_approximation(sources, tmp_path, name, resampling):
    src = sources[name]
    chain = gridmill.open(src).reproject(CASES[name]["target"],
                                         resampling="nearest" if resampling == "near"
                                         else "bilinear").algebra("B1")
    info = chain.get_info()
    ours = chain.to_memory().data()
    exact = gdalwarp(src, info, resampling, tmp_path, "exact")
    approximate = gdalwarp(src, info, resampling, tmp_path, "approx", approximate=True)
    # The same pixels have data.
    assert np.mean((ours == NODATA) != (exact == NODATA)) < 0.002
    ours_score = closeness(ours, exact, resampling)
    their_score = closeness(approximate, exact, resampling)
    if resampling == "near":
        assert ours_score >= their_score - 0.002, (ours_score, their_score)
    else:
        assert ours_score <= max(their_score, 1e-5), (ours_score, their_score)


@pytest.mark.parametrize("resampling", ["nearest", "bilinear"])
def test_identity_returns_the_source_pixels(tmp_path, resampling):
    pixels = smooth_scene(70, 90)
    src = write_raster(tmp_path / "src.tif", pixels)
    wkt = gdal.Open(src).GetProjection()
    ours = gridmill.open(src).reproject(wkt, resampling=resampling).algebra("B1").to_memory()
    assert (ours.height, ours.width) == (70, 90)
    if resampling == "nearest":
        np.testing.assert_array_equal(ours.data(), pixels[0])
    else:
        np.testing.assert_allclose(ours.data(), pixels[0], rtol=1e-4)


def test_source_nodata_is_left_out_like_gdalwarp(tmp_path):
    pixels = smooth_scene(70, 90)
    pixels[0, 20:40, 30:60] = -1.0
    src = write_raster(tmp_path / "src.tif", pixels)
    dataset = gdal.Open(src, gdal.GA_Update)
    dataset.GetRasterBand(1).SetNoDataValue(-1.0)
    dataset = None
    chain = gridmill.open(src).reproject("EPSG:4326").algebra("B1")
    info = chain.get_info()
    ours = chain.to_memory().data()
    exact = gdalwarp(src, info, "bilinear", tmp_path, "exact")
    assert not np.any(ours == -1.0), "nodata never blends into neighbours"
    assert np.mean((ours == NODATA) != (exact == NODATA)) < 0.01
    both = (ours != NODATA) & (exact != NODATA)
    np.testing.assert_allclose(ours[both], exact[both], rtol=2e-3)


def test_warp_nodata_stays_nodata_through_the_algebra(tmp_path):
    # A rotated source leaves the corners of the north-up target grid without source.
    src = write_raster(tmp_path / "src.tif", np.concatenate([smooth_scene(70, 90)] * 2),
                       geotransform=CASES["rotated_source"]["gt"])
    chain = gridmill.open(src).reproject("EPSG:3857", nodata=-5.0)
    ndvi = chain.algebra("(B1 - B2) / (B1 + B2)").to_memory().data()
    warped = chain.algebra("B1").to_memory().data()
    outside = warped == -5.0
    assert outside.any()
    assert (ndvi[outside] == -5.0).all()
    out = tmp_path / "out.tif"
    chain.algebra("B1").save_local(str(out))
    dataset = gdal.Open(str(out))
    assert dataset.GetRasterBand(1).GetNoDataValue() == -5.0
    np.testing.assert_array_equal(dataset.ReadAsArray(), warped)


def test_world_raster_into_web_mercator(tmp_path):
    """Points beyond mercator's latitude limit fail: nodata there, never a crash."""
    pixels = smooth_scene(90, 180)
    src = write_raster(tmp_path / "world.tif", pixels, geotransform=(-180, 2, 0, 90, 0, -2),
                       crs="EPSG:4326")
    assert np.isfinite(gridmill.open(src).reproject("EPSG:3857").algebra("B1").to_memory()
                       .data()).all()
    # On mercator's square, where the poles fall outside the grid.
    e = 20037508.342789244
    chain = gridmill.open(src).reproject("EPSG:3857", res_x=e / 90, res_y=e / 90, te_xmin=-e,
                                         te_ymin=-e, te_xmax=e, te_ymax=e).algebra("B1")
    info = chain.get_info()
    ours = chain.to_memory().data()
    exact = gdalwarp(src, info, "bilinear", tmp_path, "exact")
    approximate = gdalwarp(src, info, "bilinear", tmp_path, "approx", approximate=True)
    assert np.array_equal(ours == NODATA, exact == NODATA)
    assert closeness(ours, exact, "bilinear") <= max(closeness(approximate, exact, "bilinear"), 1e-5)


def test_every_output_and_a_clip_on_the_target_grid(tmp_path):
    src = write_raster(tmp_path / "src.tif", smooth_scene(70, 90))
    chain = gridmill.open(src).reproject("EPSG:4326", resampling="nearest").algebra("B1 * 2")
    expected = chain.to_memory().data()
    out = tmp_path / "out.tif"
    chain.save_local(str(out))
    np.testing.assert_array_equal(gdal.Open(str(out)).ReadAsArray(), expected)
    image = np.full_like(expected, np.nan)
    queue = chain.iter_begin()
    while (chunk := queue.next()) is not None:
        image[chunk["y_offset"]:chunk["y_offset"] + chunk["height"]] = chunk["data"]
    np.testing.assert_array_equal(image, expected)

    gt = chain.get_info()["geotransform"]
    x0, y0 = gt[0] + gt[1] * 10.5, gt[3] + gt[5] * 5.5
    x1, y1 = gt[0] + gt[1] * 40.5, gt[3] + gt[5] * 30.5
    square = ('{"type": "Polygon", "coordinates": [[[%r, %r], [%r, %r], [%r, %r], [%r, %r], '
              '[%r, %r]]]}' % (x0, y0, x1, y0, x1, y1, x0, y1, x0, y0))
    clipped = chain.clip(square).to_memory().data()
    inside = np.zeros_like(expected, dtype=bool)
    inside[5:30, 10:40] = True  # centres on the left and top edges count as inside
    np.testing.assert_array_equal(clipped[inside], expected[inside])
    assert (clipped[~inside] == 0).all()


def test_wide_raster(tmp_path):
    pixels = smooth_scene(40, 8192)
    src = write_raster(tmp_path / "wide.tif", pixels, block=(512, 16),
                       geotransform=(300000.0, 10.0, 0.0, 4600000.0, 0.0, -10.0))
    chain = gridmill.open(src).reproject("EPSG:4326", resampling="nearest").algebra("B1")
    info = chain.get_info()
    ours = chain.to_memory().data()
    exact = gdalwarp(src, info, "near", tmp_path, "exact")
    approximate = gdalwarp(src, info, "near", tmp_path, "approx", approximate=True)
    assert closeness(ours, exact, "near") >= closeness(approximate, exact, "near") - 0.002


@pytest.mark.parametrize("method", ["save_local", "iter_begin"])
def test_strip_beyond_the_memory_budget_is_an_error(tmp_path, method):
    """2e9 columns: one strip's buffers alone exceed host memory; an error, nothing written."""
    src = write_raster(tmp_path / "src.tif", smooth_scene(70, 90))
    gt = gdal.Open(src).GetGeoTransform()
    wkt = gdal.Open(src).GetProjection()
    width = 90 * gt[1]
    chain = gridmill.open(src).reproject(wkt, res_x=width / 2e9, res_y=30.0, te_xmin=gt[0],
                                         te_ymin=gt[3] - 30.0, te_xmax=gt[0] + width,
                                         te_ymax=gt[3]).algebra("B1")
    assert chain.get_info()["width"] == 2_000_000_000
    out = tmp_path / "out.tif"
    with pytest.raises(gridmill.MemoryBudgetError, match="more than the host memory budget"):
        if method == "save_local":
            chain.save_local(str(out))
        else:
            queue = chain.iter_begin()
            while queue.next() is not None:
                pass
    assert not out.exists()


@pytest.mark.parametrize("name, method", [("near", "nearest"), ("NEAREST", "nearest"),
                                          ("Bilinear", "bilinear"), ("Lanczos", "lanczos"),
                                          ("MODE", "mode"), ("Q3", "q3")])
def test_resampling_names_are_matched_as_gdalwarp_matches_them(tmp_path, name, method):
    src = write_raster(tmp_path / "src.tif", smooth_scene(70, 90))
    chain = gridmill.open(src)
    ours = chain.reproject("EPSG:4326", resampling=name).algebra("B1").to_memory().data()
    named = chain.reproject("EPSG:4326", resampling=method).algebra("B1").to_memory().data()
    assert np.array_equal(ours, named)


@pytest.mark.parametrize("name", ["", "bicubic", "nearest ", "lanczos3", "gauss", "mean"])
def test_unknown_resampling_names_are_refused(tmp_path, name):
    chain = gridmill.open(write_raster(tmp_path / "src.tif", smooth_scene(7, 9)))
    with pytest.raises(ValueError) as raised:
        chain.reproject("EPSG:4326", resampling=name)
    assert str(raised.value) == (f"Unknown resampling '{name}': use one of nearest, bilinear, "
                                 "cubic, cubicspline, lanczos, average, rms, mode, max, min, med, "
                                 "q1, q3, sum")
