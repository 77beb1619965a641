"""Strips of an S3 object fetched ahead: each worker's next strip (or reprojection window) is
fetched while it computes the current one. Results equal the local file's, every stored block is
fetched once, and a strip whose fetch fails ahead of its turn fails the run with that fetch's
error."""

import numpy as np
import pytest

import gridmill
from rasters import UTM_GEOTRANSFORM, write_raster
from s3_fault_server import FaultServer

KEY = "/bucket/strips.tif"
OPENING_READ = 64 * 1024  # the opening request reads at most this much of the object
# A triangle over columns 30 to 200 and rows 20 to 400 of the scene's 30 m grid.
STAR = {"type": "Polygon", "coordinates": [[[500900.0, 4599400.0], [506000.0, 4591300.0],
                                             [503000.0, 4588000.0], [500900.0, 4599400.0]]]}


@pytest.fixture
def scene(tmp_path):
    """512 rows of 16-row tiles: several strips a worker, each whole block rows."""
    bands = np.random.default_rng(3).integers(0, 60000, (2, 512, 256)).astype(np.uint16)
    path = write_raster(tmp_path / "strips.tif", bands, dtype="UInt16", block=(64, 16),
                        compress="DEFLATE", predictor=2)
    return path, open(path, "rb").read()


@pytest.fixture
def s3(monkeypatch, scene):
    monkeypatch.setenv("AWS_NO_SIGN_REQUEST", "YES")
    monkeypatch.setenv("AWS_REGION", "us-east-1")
    monkeypatch.setenv("GRIDMILL_INPUT", "direct")
    with FaultServer({KEY: scene[1]}) as server:
        monkeypatch.setenv("AWS_ENDPOINT_URL", f"http://127.0.0.1:{server.port}")
        yield server


def stream(chain):
    """The streamed rows, each chunk placed by its y_offset (chunks come as strips finish)."""
    info = chain.get_info()
    rows = np.full((info["height"], info["width"]), np.nan, np.float32)
    for chunk in chain.iter_begin(buf_chunks=1):
        rows[chunk["y_offset"]:chunk["y_offset"] + chunk["height"]] = chunk["data"]
    return rows


def expect_local_pixels(local, remote, clipped, threads, polygon=STAR):
    """The remote chain gives the local chain's pixels, in rows and streamed."""
    if clipped:
        local, remote = local.clip(polygon), remote.clip(polygon)
    height = local.get_info()["height"]
    expected = local._compute_rows(0, height, None, threads)
    assert np.count_nonzero(np.nan_to_num(expected)) > 10000
    np.testing.assert_array_equal(remote._compute_rows(0, height, None, threads), expected)
    np.testing.assert_array_equal(stream(remote), expected)


@pytest.mark.parametrize("clipped", [False, True])
@pytest.mark.parametrize("threads", [1, 2, 3])
def test_strips_fetched_ahead_equal_the_local_file(scene, s3, clipped, threads):
    local, remote = (gridmill.open(source).algebra("B1 * 2 - B2")
                     for source in (str(scene[0]), "s3:/" + KEY))
    expect_local_pixels(local, remote, clipped, threads)


def test_every_stored_block_is_fetched_once(scene, s3):
    gridmill.open("s3:/" + KEY).algebra("B1 + B2")._compute_rows(0, 512, None, 2)
    assert s3.bytes_served(KEY) <= len(scene[1]) + OPENING_READ


def reprojected(source, method):
    """Into the next UTM zone at 12 m: 1280 rows, strips of 256 rows, windows that share tile
    rows with their neighbours."""
    return gridmill.open(source).algebra("B1 * 2 - B2").reproject("EPSG:32632", 12, 12,
                                                                   resampling=method)


def triangle_within(chain):
    """A triangle over about a quarter of the chain's output grid, in its CRS."""
    info = chain.get_info()
    x0, dx, _, y0, _, dy = info["geotransform"]

    def at(column, row):
        return [x0 + column * dx, y0 + row * dy]

    width, height = info["width"], info["height"]
    corners = [at(0.1 * width, 0.1 * height), at(0.9 * width, 0.4 * height),
               at(0.3 * width, 0.8 * height)]
    return {"type": "Polygon", "coordinates": [corners + corners[:1]]}


@pytest.mark.parametrize("method", ["bilinear", "average"])
@pytest.mark.parametrize("clipped", [False, True])
@pytest.mark.parametrize("threads", [1, 3])
def test_reprojected_windows_fetched_ahead_equal_the_local_file(scene, s3, method, clipped,
                                                                threads):
    local, remote = (reprojected(source, method) for source in (str(scene[0]), "s3:/" + KEY))
    assert remote.get_info()["height"] > 3 * 256
    expect_local_pixels(local, remote, clipped, threads, triangle_within(local))


def test_windows_fetched_ahead_leave_out_the_blocks_a_worker_holds(scene, s3):
    """Neighbouring windows share two tile rows. A window's blocks do not all fit in the worker's
    cache, which keeps the lowest (those the next window shares), and those are not fetched ahead
    again: the object travels once, but for a block or two. Keeping the highest took 1.31 times
    the object, and fetching every block of each window 1.47."""
    chain = reprojected("s3:/" + KEY, "bilinear")
    chain._compute_rows(0, chain.get_info()["height"], None, 1)
    assert s3.bytes_served(KEY) <= 1.05 * len(scene[1]) + OPENING_READ


@pytest.mark.parametrize("threads", [1, 2])
def test_a_strip_failing_ahead_of_its_turn_fails_the_run(s3, threads):
    # The opening read and the first strips' ranges succeed, then every request is refused.
    s3.set_plan(first=["ok"] * 3, then="403")
    chain = gridmill.open("s3:/" + KEY).algebra("B1")
    with pytest.raises(gridmill.S3Error, match=r"^S3 read failed: s3://bucket/strips.tif bytes "
                                               r"\d+-\d+: HTTP 403"):
        chain._compute_rows(0, 512, None, threads)
    with pytest.raises(gridmill.S3Error, match="HTTP 403"):
        s3.set_plan(first=["ok"] * 3, then="403")
        stream(chain)


@pytest.mark.parametrize("threads", [1, 2])
def test_a_window_refused_midway_fails_the_run(s3, threads):
    """Reads refused after the first ones (fetched ahead or as needed: the threads race) fail
    the run with the refused read's error."""
    chain = reprojected("s3:/" + KEY, "bilinear")
    s3.set_plan(first=["ok"] * 3, then="403")
    with pytest.raises(gridmill.S3Error, match=r"^S3 read failed: s3://bucket/strips.tif bytes "
                                               r"\d+-\d+: HTTP 403"):
        chain._compute_rows(0, chain.get_info()["height"], None, threads)


@pytest.fixture
def stack_scene(tmp_path, scene, s3):
    """The scene, a file on its lattice 32 rows lower (two whole tile rows: fetched ahead), and
    one 5 rows lower and 10 columns right (its tiles cross strips: read as they are needed)."""
    rng = np.random.default_rng(4)
    x0, dx, _, y0, _, dy = UTM_GEOTRANSFORM
    lower = write_raster(tmp_path / "lower.tif", rng.uniform(0, 100, (1, 480, 256)),
                         block=(64, 16), compress="DEFLATE",
                         geotransform=(x0, dx, 0.0, y0 + 32 * dy, 0.0, dy))
    across = write_raster(tmp_path / "across.tif", rng.uniform(0, 100, (1, 500, 200)),
                          block=(32, 16), compress="DEFLATE",
                          geotransform=(x0 + 10 * dx, dx, 0.0, y0 + 5 * dy, 0.0, dy))
    local = {"scene": str(scene[0]), "lower": str(lower), "across": str(across)}
    for name, path in local.items():
        if name != "scene":
            s3.store(f"/bucket/{name}.tif", open(path, "rb").read())
    remote = {name: f"s3://bucket/{name}.tif" if name != "scene" else "s3:/" + KEY
              for name in local}
    return local, remote


STACK_NDVI = "(scene_1 - lower) / (scene_1 + lower) + across * scene_2"


@pytest.mark.parametrize("clipped", [False, True])
@pytest.mark.parametrize("threads", [1, 2, 3])
def test_stack_files_fetched_ahead_equal_the_local_files(stack_scene, clipped, threads):
    local, remote = (gridmill.stack(files).algebra(STACK_NDVI) for files in stack_scene)
    expect_local_pixels(local, remote, clipped, threads)


def test_every_stored_block_of_a_stack_file_fetched_ahead_is_fetched_once(stack_scene, s3):
    gridmill.stack(stack_scene[1]).algebra(STACK_NDVI)._compute_rows(0, 512, None, 2)
    for path in (KEY, "/bucket/lower.tif"):
        assert s3.bytes_served(path) <= len(s3.stored(path)) + OPENING_READ, path


@pytest.fixture
def resampling_stack(tmp_path, stack_scene, s3):
    """The stack with a file of pixels twice as large, resampled onto the grid: workers take
    their strips in runs, fetching the lattice files ahead and reading the coarse one as
    needed."""
    x0, dx, _, y0, _, dy = UTM_GEOTRANSFORM
    coarse = write_raster(tmp_path / "coarse.tif",
                          np.random.default_rng(5).uniform(0, 100, (1, 256, 128)), block=(32, 16),
                          compress="DEFLATE", geotransform=(x0, 2 * dx, 0.0, y0, 0.0, 2 * dy))
    s3.store("/bucket/coarse.tif", open(coarse, "rb").read())
    local, remote = stack_scene
    return {**local, "coarse": str(coarse)}, {**remote, "coarse": "s3://bucket/coarse.tif"}


RESAMPLING_NDVI = STACK_NDVI + " - coarse"


@pytest.mark.parametrize("clipped", [False, True])
@pytest.mark.parametrize("threads", [1, 2, 3])
def test_stack_files_fetched_ahead_beside_a_resampled_one_equal_the_local_files(
        resampling_stack, clipped, threads):
    local, remote = (gridmill.stack(files, resampling="bilinear").algebra(RESAMPLING_NDVI)
                     for files in resampling_stack)
    expect_local_pixels(local, remote, clipped, threads)


def test_lattice_files_fetched_ahead_beside_a_resampled_one_are_fetched_once(resampling_stack,
                                                                             s3):
    chain = gridmill.stack(resampling_stack[1], resampling="bilinear").algebra(RESAMPLING_NDVI)
    chain._compute_rows(0, 512, None, 2)
    for path in (KEY, "/bucket/lower.tif"):
        assert s3.bytes_served(path) <= len(s3.stored(path)) + OPENING_READ, path


@pytest.mark.parametrize("threads", [1, 2])
def test_a_stack_file_failing_midway_names_it(stack_scene, s3, threads):
    """Reads refused after the first strips' (fetched ahead or as needed: the threads race) fail
    the run with the refused read of the file it belongs to."""
    chain = gridmill.stack(stack_scene[1]).algebra(STACK_NDVI)
    s3.set_plan(first=["ok"] * 8, then="403")
    with pytest.raises(gridmill.S3Error, match=r"^S3 read failed: s3://bucket/\w+\.tif bytes "
                                               r"\d+-\d+: HTTP 403"):
        chain._compute_rows(0, 512, None, threads)

