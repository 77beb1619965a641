"""A reprojection to a coarser grid reads the overview level gdalwarp reads (-ovr AUTO), from the
file's own overview directories (GDAL's internal overviews, GDAL's COG and ours, local and over
S3) or through GDAL (an external .ovr), and gives gdalwarp's pixels from it."""

import pickle
import re
import subprocess

import numpy as np
import pytest
from osgeo import gdal

import gridmill
from processes import run_script
from rasters import write_raster
from s3_fault_server import FaultServer
from warp_scenes import (NODATA, agreement, gdalwarp_on_grid, same_as_reprojection,
                         smooth_field)

gdal.UseExceptions()

OVERVIEW_FACTORS = [2, 4, 8, 16, 32]
LEVEL_LINE = re.compile(r"Reading overview level (\d+)")


def tilted_scene(size):
    """UInt16 data in a tilted footprint inside a frame of 0, the band's nodata."""
    y, x = np.mgrid[0:size, 0:size].astype(np.float64)
    angle = np.radians(12.0)
    u = (x - size / 2) * np.cos(angle) + (y - size / 2) * np.sin(angle)
    v = -(x - size / 2) * np.sin(angle) + (y - size / 2) * np.cos(angle)
    inside = (np.abs(u) < size * 0.38) & (np.abs(v) < size * 0.36)
    field = np.clip(smooth_field(size, size, 7), 1, None)
    return np.where(inside, field, 0).astype(np.uint16)[None]


def with_internal_overviews(path, size):
    write_raster(path, tilted_scene(size), dtype="UInt16", block=(256, 256), compress="DEFLATE",
                 geotransform=(400000.0, 10.0, 0.0, 4700000.0, 0.0, -10.0), crs="EPSG:32633",
                 nodata=0)
    dataset = gdal.Open(str(path), gdal.GA_Update)
    dataset.BuildOverviews("AVERAGE", OVERVIEW_FACTORS)
    dataset = None
    return str(path)


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    return with_internal_overviews(tmp_path_factory.mktemp("overviews") / "scene.tif", 1024)


@pytest.fixture(scope="module")
def large_scene(tmp_path_factory):
    return with_internal_overviews(tmp_path_factory.mktemp("overviews") / "large.tif", 4096)


def coarse_chain(src, coarser, overviews="auto", method="bilinear", target="EPSG:4326"):
    chain = gridmill.open(src)
    gt = chain.reproject(target).get_info()["geotransform"]
    return chain.reproject(target, res_x=gt[1] * coarser, res_y=-gt[5] * coarser,
                           resampling=method, overviews=overviews).algebra("B1")


def level_read(chain, capfd):
    """The overview level a run of `chain` reads (-1: the full resolution) and its pixels."""
    capfd.readouterr()
    pixels = chain.to_memory(verbose=True).data()
    found = LEVEL_LINE.search(capfd.readouterr().out)
    return (int(found.group(1)) if found else -1), pixels


def gdalwarp_level(src, info, ovr, tmp_path):
    """The level gdalwarp reports it selects for the grid of `info` with `-ovr ovr`."""
    gt, width, height = info["geotransform"], info["width"], info["height"]
    bounds = [gt[0], gt[3] + gt[5] * height, gt[0] + gt[1] * width, gt[3]]
    run = subprocess.run(
        ["gdalwarp", "-overwrite", "-t_srs", info["crs"], "-te", *map(repr, bounds),
         "-ts", str(width), str(height), "-ovr", str(ovr), "-et", "0", src,
         str(tmp_path / "level.tif")],
        capture_output=True, text=True, env={"CPL_DEBUG": "ON", "PATH": "/usr/bin:/bin"},
        check=True)
    found = re.search(r"Selecting overview level (\d+)", run.stderr)
    if found:
        return int(found.group(1))
    if "cannot get overview level" in run.stderr:
        return len(OVERVIEW_FACTORS) - 1  # gdalwarp falls back to the last level
    return -1


@pytest.mark.parametrize("coarser", [1, 1.5, 1.98, 2, 3, 4.5, 8, 15, 16, 20, 40])
@pytest.mark.parametrize("target", ["EPSG:4326", "EPSG:32633"])
def test_auto_reads_the_level_gdalwarp_selects(scene, tmp_path, capfd, coarser, target):
    chain = coarse_chain(scene, coarser, target=target)
    level, _ = level_read(chain, capfd)
    assert level == gdalwarp_level(scene, chain.get_info(), "AUTO", tmp_path)


@pytest.mark.parametrize("overviews, ovr", [("none", "NONE"), ("NONE", "NONE"), (0, "0"),
                                            (3, "3"), (9, "9")])
@pytest.mark.parametrize("coarser", [1, 6])
def test_a_requested_level_is_read_as_gdalwarp_reads_it(scene, tmp_path, capfd, overviews, ovr,
                                                        coarser):
    chain = coarse_chain(scene, coarser, overviews=overviews)
    level, _ = level_read(chain, capfd)
    assert level == gdalwarp_level(scene, chain.get_info(), ovr, tmp_path)


def test_the_grid_does_not_depend_on_the_level(scene):
    infos = [coarse_chain(scene, 16, overviews=o).get_info() for o in ("auto", "none", 1)]
    assert infos[0] == infos[1] == infos[2]


@pytest.mark.parametrize("coarser", [3, 16])
@pytest.mark.parametrize("method", ["nearest", "bilinear", "cubic", "lanczos", "average", "mode",
                                    "max"])
def test_agrees_with_gdalwarp_reading_its_overview(scene, tmp_path, method, coarser):
    chain = coarse_chain(scene, coarser, method=method)
    info = chain.get_info()
    ours = chain.to_memory().data()
    name = "near" if method == "nearest" else method
    exact = gdalwarp_on_grid(scene, info, name, tmp_path / "exact.tif", exact=True,
                             fixed_scale=False)
    default = gdalwarp_on_grid(scene, info, name, tmp_path / "default.tif", exact=False,
                               fixed_scale=False)
    measured = agreement(ours, exact, default)
    assert measured.footprint <= measured.footprint_limit, measured
    assert measured.error <= measured.error_limit, measured
    if method in ("nearest", "max"):
        both = (ours != NODATA) & (exact != NODATA)
        assert np.mean(ours[both] == exact[both]) >= 0.995


READ_BYTES = """
    import sys
    import gridmill

    def read_bytes():
        with open("/proc/self/io") as io:
            return int(next(line for line in io if line.startswith("rchar:")).split()[1])

    chain = gridmill.open(sys.argv[1])
    gt = chain.reproject("EPSG:4326").get_info()["geotransform"]
    chain = chain.reproject("EPSG:4326", res_x=gt[1] * 16, res_y=-gt[5] * 16,
                            overviews=sys.argv[2]).algebra("B1")
    chain.to_memory()  # reads the CRS database's pages, which the count below leaves out
    before = read_bytes()
    chain.to_memory()
    print(read_bytes() - before)
"""


def test_a_sixteenth_of_the_resolution_reads_a_fiftieth_of_the_bytes(large_scene):
    read = {overviews: int(run_script(READ_BYTES, large_scene, overviews,
                                      GRIDMILL_INPUT="direct").stdout)
            for overviews in ("auto", "none")}
    assert read["none"] > 0
    assert read["auto"] * 50 <= read["none"], read


def s3_runs(path, monkeypatch, make_chain):
    """For overviews "auto" and "none": the pixels of make_chain(url, overviews) run on `path` as an
    S3 object, and the bytes of it the run fetched after the grid's inspection."""
    data = open(path, "rb").read()
    monkeypatch.setenv("AWS_NO_SIGN_REQUEST", "YES")
    monkeypatch.setenv("AWS_REGION", "us-east-1")
    fetched = {}
    pixels = {}
    for overviews in ("auto", "none"):
        with FaultServer({"/bucket/scene.tif": data}) as server:
            monkeypatch.setenv("AWS_ENDPOINT_URL", f"http://127.0.0.1:{server.port}")
            chain = make_chain("s3://bucket/scene.tif", overviews)
            chain.get_info()
            server.requests.clear()  # those of the grid's inspection
            pixels[overviews] = chain.to_memory().data()
            fetched[overviews] = server.bytes_served("/bucket/scene.tif")
    return pixels, fetched


def test_over_s3_a_sixteenth_of_the_resolution_fetches_a_fiftieth_of_the_bytes(large_scene,
                                                                             monkeypatch):
    pixels, fetched = s3_runs(large_scene, monkeypatch, lambda url, overviews: coarse_chain(
        url, 16, overviews=overviews))
    assert fetched["auto"] * 50 <= fetched["none"], fetched
    local = coarse_chain(large_scene, 16).to_memory().data()
    np.testing.assert_array_equal(pixels["auto"], local)


@pytest.fixture(scope="module")
def cogs(scene, tmp_path_factory):
    folder = tmp_path_factory.mktemp("cogs")
    gdal.Translate(str(folder / "gdal.tif"), scene, format="COG",
                   creationOptions=["BLOCKSIZE=256", "COMPRESS=DEFLATE", "OVERVIEWS=AUTO"])
    gridmill.open(scene).save_local(folder / "ours.tif", cog=True, blocksize=256, dtype="uint16")
    return {"gdal": str(folder / "gdal.tif"), "ours": str(folder / "ours.tif")}


@pytest.mark.parametrize("writer", ["gdal", "ours"])
@pytest.mark.parametrize("coarser", [2, 5, 12])
def test_cog_levels_are_read_by_the_direct_input(cogs, capfd, monkeypatch, writer, coarser):
    chain = coarse_chain(cogs[writer], coarser, method="average")
    monkeypatch.setenv("GRIDMILL_INPUT", "gdal")
    through_gdal = level_read(chain, capfd)
    monkeypatch.setenv("GRIDMILL_INPUT", "direct")
    direct = level_read(chain, capfd)
    assert direct[0] == through_gdal[0] >= 0
    np.testing.assert_array_equal(direct[1], through_gdal[1])


@pytest.fixture(scope="module")
def external_overviews(scene, tmp_path_factory):
    folder = tmp_path_factory.mktemp("external")
    path = folder / "plain.tif"
    gdal.Translate(str(path), scene, creationOptions=["TILED=YES", "COMPRESS=DEFLATE"])
    dataset = gdal.Open(str(path), gdal.GA_ReadOnly)  # read-only: the overviews go to a .ovr
    dataset.BuildOverviews("AVERAGE", OVERVIEW_FACTORS)
    dataset = None
    assert (folder / "plain.tif.ovr").exists()
    return str(path)


def test_an_external_ovr_is_read_through_gdal(external_overviews, scene, capfd, tmp_path,
                                              monkeypatch):
    chain = coarse_chain(external_overviews, 8)
    level, pixels = level_read(chain, capfd)
    assert level == gdalwarp_level(external_overviews, chain.get_info(), "AUTO", tmp_path) >= 0
    np.testing.assert_array_equal(pixels, coarse_chain(scene, 8).to_memory().data())
    monkeypatch.setenv("GRIDMILL_INPUT", "direct")
    with pytest.raises(RuntimeError, match="an overview kept outside the file"):
        chain.to_memory()


def test_a_file_without_overviews_reads_its_full_resolution(tmp_path, capfd):
    src = write_raster(tmp_path / "bare.tif", tilted_scene(256), dtype="UInt16", nodata=0,
                       geotransform=(400000.0, 10.0, 0.0, 4700000.0, 0.0, -10.0))
    assert level_read(coarse_chain(src, 8, overviews=2), capfd)[0] == -1


@pytest.mark.parametrize("overviews, error", [("some", ValueError), (-1, ValueError),
                                              ("", ValueError), (1.5, TypeError),
                                              (True, TypeError), (None, TypeError)])
def test_bad_overviews_arguments(scene, overviews, error):
    with pytest.raises(error, match="overviews must be 'auto', 'none' or a level number"):
        gridmill.open(scene).reproject("EPSG:4326", overviews=overviews)


@pytest.mark.parametrize("overviews, shown", [("auto", None), ("None", "'none'"), (2, "2"),
                                              (np.int64(3), "3")])
def test_overviews_survive_pickling_and_show_in_repr(scene, overviews, shown):
    chain = gridmill.open(scene).reproject("EPSG:4326", overviews=overviews)
    if shown is None:
        assert ", overviews=" not in repr(chain)
    else:
        assert f"overviews={shown}" in repr(chain)
    assert repr(pickle.loads(pickle.dumps(chain))) == repr(chain)


@pytest.mark.parametrize("method", ["bilinear", "average"])
def test_an_overview_read_is_the_same_whatever_the_workers_and_chunks(scene, method):
    chain = coarse_chain(scene, 6, method=method)
    expected = chain.to_memory().data()
    height = expected.shape[0]
    for threads in (1, 2, 7):
        computed = chain._compute_rows(0, height, None, threads)
        assert np.array_equal(computed, expected, equal_nan=True), threads
    for chunk_rows in (5, 64):
        computed = chain.to_dask(chunk_rows=chunk_rows).compute(scheduler="threads")
        assert np.array_equal(computed, expected, equal_nan=True), chunk_rows


def stack_and_its_reprojection(src, resolution, method, overviews):
    """`src` stacked alone on a grid of `resolution`, and its reprojection to that grid."""
    chain = gridmill.stack({"scene": src}, resolution=resolution, resampling=method,
                           overviews=overviews)
    info = chain.get_info()
    gt = info["geotransform"]
    reprojected = gridmill.open(src).reproject(
        info["crs"], res_x=resolution, res_y=resolution, resampling=method, nodata=0,
        overviews=overviews, te_xmin=gt[0], te_ymin=gt[3] + gt[5] * info["height"],
        te_xmax=gt[0] + gt[1] * info["width"], te_ymax=gt[3])
    return chain.algebra("scene"), reprojected.algebra("B1")


@pytest.mark.parametrize("method", ["nearest", "bilinear", "average"])
@pytest.mark.parametrize("resolution", [25, 45, 160])
@pytest.mark.parametrize("overviews", ["auto", "none", 1])
def test_a_coarse_stack_reads_the_level_a_reprojection_of_its_file_reads(scene, method,
                                                                         resolution, overviews):
    stacked, reprojected = stack_and_its_reprojection(scene, resolution, method, overviews)
    expected = reprojected.to_memory().data()
    assert same_as_reprojection(stacked.to_memory().data(), expected)
    if overviews == "auto" and resolution > 40:
        full = stack_and_its_reprojection(scene, resolution, method, "none")[1]
        assert not np.array_equal(full.to_memory().data(), expected)  # the level tells


def test_over_s3_a_stack_at_a_sixteenth_of_the_resolution_fetches_a_fiftieth(large_scene,
                                                                              monkeypatch):
    _, fetched = s3_runs(large_scene, monkeypatch, lambda url, overviews: gridmill.stack(
        [url], resolution=160, resampling="average", overviews=overviews).algebra("B1"))
    assert fetched["auto"] * 50 <= fetched["none"], fetched


@pytest.mark.parametrize("overviews, shown", [("auto", None), ("none", "'none'"), (2, "2")])
def test_a_stacks_overviews_survive_pickling_and_show_in_repr(scene, overviews, shown):
    chain = gridmill.stack([scene], resolution=40, overviews=overviews)
    if shown is None:
        assert ", overviews=" not in repr(chain)
    else:
        assert f"overviews={shown}" in repr(chain)
    restored = pickle.loads(pickle.dumps(chain))
    assert repr(restored) == repr(chain)
    assert np.array_equal(restored.to_memory().data(), chain.to_memory().data())


@pytest.mark.parametrize("overviews, error", [("some", ValueError), (-1, ValueError),
                                              (1.5, TypeError), (None, TypeError)])
def test_bad_stack_overviews_arguments(scene, overviews, error):
    with pytest.raises(error, match="overviews must be 'auto', 'none' or a level number"):
        gridmill.stack([scene], overviews=overviews)
