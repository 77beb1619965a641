"""Reprojection of scenes shaped like real files, against exact gdalwarp on our own target grid.

Nodata borders, the limb of a geostationary disk, the edge of a pseudo-cylindrical world, the
antimeridian and the poles: each scene must agree with exact gdalwarp at least as well as
gdalwarp's own default approximation does (see warp_scenes.agreement).
"""

import numpy as np
import pytest

import gridmill
from warp_scenes import NODATA, SCENES, agreement, gdalwarp_on_grid


@pytest.fixture(scope="module")
def scene_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("scenes")
    paths = {}
    for scene in SCENES.values():
        if scene.make not in paths:
            paths[scene.make] = scene.make(folder / f"{scene.make.__name__}.tif")
    return paths


def reprojected(scene_files, name, resampling):
    scene = SCENES[name]
    return gridmill.open(scene_files[scene.make]).reproject(scene.target,
                                                            resampling=resampling).algebra("B1")


@pytest.mark.parametrize("resampling", ["nearest", "bilinear"])
@pytest.mark.parametrize("name", list(SCENES))
def test_agrees_with_exact_gdalwarp(scene_files, tmp_path, name, resampling):
    chain = reprojected(scene_files, name, resampling)
    info = chain.get_info()
    ours = chain.to_memory().data()
    src = scene_files[SCENES[name].make]
    method = "near" if resampling == "nearest" else "bilinear"
    exact = gdalwarp_on_grid(src, info, method, tmp_path / "exact.tif", exact=True)
    default = gdalwarp_on_grid(src, info, method, tmp_path / "default.tif", exact=False)
    measured = agreement(ours, exact, default)
    assert np.count_nonzero(exact != NODATA) > 0.1 * exact.size, "the scene lands on the grid"
    assert measured.footprint <= measured.footprint_limit, measured
    assert measured.error <= measured.error_limit, measured


# Scenes whose cells are mapped pixel by pixel along the limb or the edge of the world, and one
# mapped row by row.
PER_PIXEL_SCENES = ["geostationary_disk_to_4326", "globe_to_mollweide", "antimeridian_to_3832"]


@pytest.mark.parametrize("name", PER_PIXEL_SCENES)
def test_every_row_window_and_chunking_gives_the_same_pixels(scene_files, name):
    chain = reprojected(scene_files, name, "bilinear")
    expected = chain.to_memory().data()
    height = expected.shape[0]
    for y0, y1 in [(0, 1), (17, 93), (height // 2 - 1, height // 2 + 1), (height - 5, height)]:
        for threads in (1, 2):
            assert np.array_equal(chain._compute_rows(y0, y1, None, threads), expected[y0:y1],
                                  equal_nan=True), (y0, y1, threads)
    computed = chain.to_dask(chunk_rows=37).compute(scheduler="threads")
    assert np.array_equal(computed, expected, equal_nan=True)


def test_the_default_grid_holds_the_whole_geostationary_disk(scene_files):
    """The disk's western limb lies near 156.3° W for a satellite above 75° W; the grid reaches it
    and ends where the disk ends, not where the sampled points inside it end."""
    src = scene_files[SCENES["geostationary_disk_to_4326"].make]
    info = gridmill.open(src).reproject("EPSG:4326").get_info()
    gt = info["geotransform"]
    west, east = gt[0], gt[0] + gt[1] * info["width"]
    limb = np.degrees(np.arccos(6378137.0 / (6378137.0 + 35786023.0)))
    assert west == pytest.approx(-75.0 - limb, abs=0.05)
    assert east == pytest.approx(-75.0 + limb, abs=0.05)
