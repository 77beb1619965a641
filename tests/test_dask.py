"""Chains as Dask arrays and xarray DataArrays: the same pixels as to_memory under every kind of
scheduler, tokens that follow the source file, and sources that change under a graph."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import gridmill
from rasters import UTM_GEOTRANSFORM, sample_values, write_raster

dask = pytest.importorskip("dask")
import dask.array  # noqa: E402

TRIANGLE = ('{"type": "Polygon", "coordinates": [[[500300, 4599900], [501800, 4599000], '
            '[500100, 4598600], [500300, 4599900]]]}')

CHAINS = {
    "algebra": lambda path: gridmill.open(path).algebra("(B1 - B2) / (B1 + B2)"),
    "clipped": lambda path: gridmill.open(path).algebra("B3 * 2").clip(TRIANGLE),
    "reprojected": lambda path: gridmill.open(path).reproject("EPSG:4326").algebra("B1 + B3"),
}


def same_pixels(first, second):
    assert first.dtype == second.dtype == np.float32
    np.testing.assert_array_equal(first.view(np.uint32), second.view(np.uint32))


@pytest.fixture(scope="module")
def tall_source(tmp_path_factory):
    """Three bands tall enough for several chunks of whole 16-row tiles, and a ragged last one."""
    bands = sample_values("UInt16", (3, 150, 90), seed=31)
    return write_raster(tmp_path_factory.mktemp("tall") / "tall.tif", bands, dtype="UInt16",
                        block=(32, 16), compress="DEFLATE", predictor=2)


@pytest.mark.parametrize("chunk_rows", [None, 16, 37, 1000])
@pytest.mark.parametrize("make", CHAINS.values(), ids=CHAINS.keys())
def test_threaded_compute_equals_to_memory(tall_source, make, chunk_rows):
    chain = make(tall_source)
    array = chain.to_dask(chunk_rows=chunk_rows)
    expected = chain.to_memory().data()
    assert array.shape == expected.shape and array.dtype == np.float32
    if chunk_rows is not None:
        assert set(array.chunks[0][:-1]) <= {chunk_rows}
    same_pixels(array.compute(scheduler="threads"), expected)


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("make", CHAINS.values(), ids=CHAINS.keys())
def test_any_row_window_equals_those_rows_of_to_memory(tall_source, make, threads):
    chain = make(tall_source)
    expected = chain.to_memory().data()
    height = expected.shape[0]
    for y0, y1 in [(0, 1), (17, 93), (31, 33), (height - 1, height), (0, height)]:
        same_pixels(chain._compute_rows(y0, y1, None, threads), expected[y0:y1])


def test_a_row_window_outside_the_grid_is_an_error(tall_source):
    chain = CHAINS["algebra"](tall_source)
    for y0, y1 in [(-1, 3), (5, 5), (140, 151)]:
        with pytest.raises(IndexError, match="is not inside the output's 150 rows"):
            chain._compute_rows(y0, y1)


def test_a_task_may_use_more_workers(tall_source):
    chain = CHAINS["reprojected"](tall_source)
    with dask.config.set({"gridmill.threads-per-task": 2}):
        array = chain.to_dask(chunk_rows=40)
    same_pixels(array.compute(scheduler="threads"), chain.to_memory().data())


@pytest.mark.parametrize("context", ["fork", "spawn"])
def test_process_pools_compute_the_same_pixels(tall_source, context):
    chain = CHAINS["reprojected"](tall_source)
    expected = chain.to_memory().data()  # the parent has run an execution before it forks
    with dask.config.set({"multiprocessing.context": context}):
        computed = chain.to_dask(chunk_rows=32).compute(scheduler="processes", num_workers=2)
    same_pixels(computed, expected)


def test_a_local_cluster_computes_the_same_pixels(tall_source):
    distributed = pytest.importorskip("distributed")
    chains = [make(tall_source) for make in CHAINS.values()]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            computed = client.compute([chain.to_dask(chunk_rows=48) for chain in chains],
                                      sync=True)
    for chain, pixels in zip(chains, computed):
        same_pixels(pixels, chain.to_memory().data())


def test_names_follow_the_chain_and_the_file(tmp_path):
    path = write_raster(tmp_path / "scene.tif", sample_values("Int16", (2, 40, 30), seed=1),
                        dtype="Int16")
    chain = gridmill.open(path).algebra("B1 - B2")
    assert chain.to_dask().name == gridmill.open(path).algebra("B1 - B2").to_dask().name
    assert chain.to_dask().name != gridmill.open(path).algebra("B1 + B2").to_dask().name
    assert chain.to_dask().name != chain.to_dask(chunk_rows=8).name
    before = chain.to_dask().name
    os.utime(path, ns=(0, os.stat(path).st_mtime_ns + 1_000_000_000))
    assert chain.to_dask().name != before


@pytest.mark.parametrize("change", ["rewritten in place", "renamed over", "cut short in place",
                                    "emptied in place", "removed"])
def test_a_source_changed_after_the_graph_was_built_is_an_error(tmp_path, change):
    path = tmp_path / "scene.tif"
    write_raster(path, sample_values("Int16", (2, 40, 30), seed=1), dtype="Int16")
    array = gridmill.open(str(path)).algebra("B1 - B2").to_dask(chunk_rows=16)
    other = sample_values("Int16", (2, 40, 30), seed=2)
    if change == "renamed over":
        write_raster(tmp_path / "other.tif", other, dtype="Int16")
        os.replace(tmp_path / "other.tif", path)
    elif change == "rewritten in place":
        write_raster(path, other, dtype="Int16")
        os.utime(path, ns=(0, os.stat(path).st_mtime_ns + 1_000_000_000))
    elif change == "removed":
        path.unlink()
    else:
        # What `cp other.tif scene.tif` leaves while it runs: the same file, cut, no GeoTIFF.
        os.truncate(path, path.stat().st_size // 2 if change == "cut short in place" else 0)
    with pytest.raises(gridmill.SourceChangedError, match=f"^Source changed during execution: {path}$"):
        array.compute(scheduler="threads")


def test_default_chunks_are_whole_tile_rows_near_the_configured_chunk_size(tmp_path):
    path = write_raster(tmp_path / "wide.tif", np.zeros((1, 2000, 1000), np.float32),
                        block=(256, 256))
    chain = gridmill.open(path).algebra("B1")
    with dask.config.set({"array.chunk-size": "4MiB"}):
        # 4 MiB hold 1048 rows of 1000 float32: two tile rows of 512.
        assert chain.to_dask().chunks == ((1024, 976), (1000,))
    with dask.config.set({"array.chunk-size": "1KiB"}):
        assert chain.to_dask().chunks[0][:3] == (512, 512, 512)
    with dask.config.set({"array.chunk-size": "1GiB"}):
        assert chain.to_dask().chunks == ((2000,), (1000,))


@pytest.mark.parametrize("chunk_rows", [0, -5, 2.5, "16", True])
def test_chunk_rows_must_be_a_positive_whole_number(sample_path, chunk_rows):
    with pytest.raises(ValueError, match="chunk_rows must be a positive whole number of rows"):
        gridmill.open(sample_path).algebra("B1").to_dask(chunk_rows=chunk_rows)


xarray = pytest.importorskip("xarray")


def test_a_data_array_carries_the_grid(tall_source):
    chain = CHAINS["algebra"](tall_source)
    info = chain.get_info()
    x0, dx, _, y0, _, dy = info["geotransform"]
    data = chain.to_xarray(chunk_rows=32)
    assert data.dims == ("y", "x")
    np.testing.assert_allclose(data.x, x0 + dx * (np.arange(info["width"]) + 0.5))
    np.testing.assert_allclose(data.y, y0 + dy * (np.arange(info["height"]) + 0.5))
    assert data.spatial_ref.attrs["crs_wkt"] == info["crs"]
    assert [float(v) for v in data.spatial_ref.attrs["GeoTransform"].split()] == list(
        info["geotransform"])
    assert "_FillValue" not in data.attrs
    same_pixels(data.values, chain.to_memory().data())


def test_a_reprojected_data_array_names_its_fill_value(tall_source):
    data = gridmill.open(tall_source).reproject("EPSG:4326", nodata=-77.0).algebra("B1").to_xarray()
    assert data.attrs["_FillValue"] == -77.0
    assert data.y.values[0] > data.y.values[-1], "north-up: rows run south"


def test_a_data_array_works_with_rioxarray(tall_source):
    rioxarray = pytest.importorskip("rioxarray")  # noqa: F841
    chain = CHAINS["reprojected"](tall_source)
    data = chain.to_xarray()
    assert data.rio.crs.to_epsg() == 4326
    assert tuple(data.rio.transform())[:6] == tuple(
        np.array(chain.get_info()["geotransform"])[[1, 2, 0, 4, 5, 3]])


def test_a_rotated_grid_has_no_data_array(tmp_path):
    rotated = (UTM_GEOTRANSFORM[0], 30.0, 5.0, UTM_GEOTRANSFORM[3], 5.0, -30.0)
    path = write_raster(tmp_path / "rotated.tif", sample_values("Byte", (1, 10, 12)),
                        dtype="Byte", geotransform=rotated)
    with pytest.raises(ValueError, match="^to_xarray needs a north-up grid without rotation$"):
        gridmill.open(path).algebra("B1").to_xarray()


WITHOUT = """
import sys
sys.modules[{module!r}] = None  # as if it were not installed
import gridmill
chain = gridmill.open(sys.argv[1]).algebra("B1")
assert chain.to_memory().data().shape == (50, 70)
try:
    chain.{method}()
except ImportError as error:
    print(error)
"""


@pytest.mark.parametrize("module, method, message", [
    ("dask", "to_dask", "to_dask needs dask: pip install gridmill[dask]"),
    ("xarray", "to_xarray", "to_xarray needs xarray: pip install gridmill[dask]"),
    ("dask", "to_xarray", "to_xarray needs dask: pip install gridmill[dask]"),
])
def test_without_the_extra_everything_else_works(sample_path, module, method, message):
    script = textwrap.dedent(WITHOUT.format(module=module, method=method))
    result = subprocess.run([sys.executable, "-c", script, sample_path], capture_output=True,
                            text=True, check=True)
    assert result.stdout.strip() == message
