"""Chains and results as Python objects: pickling, iteration over a stream, and their reprs."""

import pickle

import numpy as np
import pytest

import gridmill
from rasters import sample_values, write_raster

TRIANGLE = ('{"type": "Polygon", "coordinates": [[[500300, 4599900], [501800, 4599000], '
            '[500100, 4598600], [500300, 4599900]]]}')

CHAINS = {
    "algebra": lambda path: gridmill.open(path).algebra("(B1 - B2) / (B1 + B2)"),
    "clipped": lambda path: gridmill.open(path).algebra("B3 * 2").clip(TRIANGLE),
    "reprojected": lambda path: gridmill.open(path).reproject(
        "EPSG:3857", res_x=40, res_y=45, resampling="nearest", nodata=-1.5, te_xmin=1670000,
        te_ymin=4960000, te_xmax=1672000, te_ymax=4962000).algebra("B1 + B3"),
}


def same_pixels(first, second):
    np.testing.assert_array_equal(first.view(np.uint32), second.view(np.uint32))


@pytest.mark.parametrize("make", CHAINS.values(), ids=CHAINS.keys())
def test_a_pickled_chain_computes_the_same_pixels(sample_path, make):
    chain = make(sample_path)
    restored = pickle.loads(pickle.dumps(chain))
    assert isinstance(restored, gridmill.Chain)
    assert restored is not chain
    assert repr(restored) == repr(chain)
    assert restored.__getstate__() == chain.__getstate__()
    same_pixels(restored.to_memory().data(), chain.to_memory().data())


def test_a_chain_pickles_only_its_path_and_operations(sample_path):
    state = gridmill.open(sample_path).algebra("B1").clip(TRIANGLE).__getstate__()
    assert state == (sample_path, (("algebra", "B1", None), ("clip", TRIANGLE, 0.0, "")))


@pytest.mark.parametrize("state", [
    ("x.tif", (("sharpen", "B1"),)),
    ("x.tif", (("algebra",),)),
    ("x.tif",),
    (3, ()),
])
def test_a_state_no_chain_made_is_refused(state):
    with pytest.raises(ValueError, match="Not the state of a gridmill Chain"):
        gridmill.Chain.__new__(gridmill.Chain).__setstate__(state)


@pytest.mark.parametrize("given, recorded", [
    ("nearest", "nearest"),
    ("bilinear", "bilinear"),
    ("Nearest", "nearest"),
    ("near", "nearest"),
    ("BILINEAR", "bilinear"),
])
def test_a_chain_records_the_resampling_it_runs_by_name(sample_path, given, recorded):
    chain = gridmill.open(sample_path).reproject("EPSG:3857", resampling=given)
    (_, (reproject,)) = chain.__getstate__()
    assert reproject[4] == recorded
    assert f"resampling='{recorded}'" in repr(chain)
    restored = pickle.loads(pickle.dumps(chain))
    assert restored.__getstate__() == chain.__getstate__()
    assert repr(restored) == repr(chain)


def test_a_pickled_result_keeps_its_pixels_and_grid(sample_path):
    result = CHAINS["reprojected"](sample_path).to_memory()
    restored = pickle.loads(pickle.dumps(result))
    assert (restored.width, restored.height, restored.proj) == (
        result.width, result.height, result.proj)
    same_pixels(restored.data(), result.data())
    assert repr(restored) == repr(result)


def test_a_result_state_with_the_wrong_pixel_count_is_refused(sample_path):
    width, height, proj, geotransform, pixels, count, band_axis, nodata, dtype = (
        gridmill.open(sample_path).algebra(["B1", "B2"]).to_memory().__getstate__())
    for wrong_pixels, wrong_count, wrong_dtype in [
            (pixels[:-4], count, dtype), (pixels, count + 1, dtype), (pixels, 0, dtype),
            (pixels, count, "float64"), (pixels, count, "complex64")]:
        with pytest.raises(ValueError, match="Not the state of a gridmill RasterResult"):
            gridmill.RasterResult.__new__(gridmill.RasterResult).__setstate__(
                (width, height, proj, geotransform, wrong_pixels, wrong_count, band_axis, nodata,
                 wrong_dtype))


def test_a_stream_is_an_iterator(sample_path):
    chain = gridmill.open(sample_path).algebra("B2")
    expected = chain.to_memory().data()
    queue = chain.iter_begin(buf_chunks=2)
    assert iter(queue) is queue
    image = np.full_like(expected, np.nan)
    for chunk in queue:
        image[chunk["y_offset"]:chunk["y_offset"] + chunk["height"]] = chunk["data"]
    same_pixels(image, expected)
    assert queue.next() is None
    assert list(queue) == []
    assert repr(queue) == "<gridmill.ChunkQueue 0 of 2 chunks ready, finished>"


def test_iteration_raises_where_next_raises(tmp_path):
    bands = sample_values("Float32", (1, 512, 64), seed=9)
    src = write_raster(tmp_path / "late.tif", bands, tiled=False, block=(None, 8),
                       compress="DEFLATE")
    with open(src, "r+b") as f:  # spoil the last strips only
        size = f.seek(0, 2)
        f.seek(size - size // 6)
        f.write(b"\xff" * (size // 8))
    rows = 0
    with pytest.raises(gridmill.CorruptBlockError, match="^Corrupt block in "):
        for chunk in gridmill.open(src).algebra("B1").iter_begin(buf_chunks=64):
            rows += chunk["height"]
    assert rows < 512


def test_reprs_show_what_the_objects_hold(sample_path):
    chain = CHAINS["reprojected"](sample_path).clip(TRIANGLE)
    assert repr(chain) == (
        f"<gridmill.Chain open({sample_path!r}).reproject('EPSG:3857', res_x=40.0, res_y=45.0, "
        "resampling='nearest', nodata=-1.5, te_xmin=1670000.0, te_ymin=4960000.0, "
        f"te_xmax=1672000.0, te_ymax=4962000.0).algebra('B1 + B3')"
        f".clip(<GeoJSON of {len(TRIANGLE)} characters>)>")
    assert repr(gridmill.open("a 'quoted' name.tif")) == (
        "<gridmill.Chain open(\"a 'quoted' name.tif\")>")
    result = chain.to_memory()
    assert repr(result) == (
        f"<gridmill.RasterResult {result.width} x {result.height} float32, "
        "CRS WGS 84 / Pseudo-Mercator>")


def test_a_result_without_a_crs_says_so(tmp_path):
    src = write_raster(tmp_path / "plain.tif", sample_values("Byte", (1, 4, 6)), dtype="Byte",
                       geotransform=None, crs=None)
    assert repr(gridmill.open(src).algebra("B1").to_memory()) == (
        "<gridmill.RasterResult 6 x 4 float32, no CRS>")
