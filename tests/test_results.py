"""RasterResult and ChunkQueue: how pixels come back to Python."""

import gc
import os
import re
import threading

import numpy as np
import pytest

import gridmill
from rasters import read_bands, sample_values, write_raster


def test_raster_result_properties(sample_raster):
    chain = gridmill.open(sample_raster.path).algebra("B1 + B2")
    result = chain.to_memory()
    info = chain.get_info()
    assert (result.width, result.height) == (info["width"], info["height"])
    assert result.proj == info["crs"] and result.proj.startswith("PROJCS")
    assert result.crs == result.proj
    assert result.geotransform == tuple(info["geotransform"])
    assert (result.count, result.nodata, result.dtype) == (1, None, np.float32)
    assert np.array_equal(np.asarray(result), result.data())


def test_data_is_a_fresh_copy_each_call(sample_raster):
    result = gridmill.open(sample_raster.path).algebra("B1").to_memory()
    first = result.data()
    assert first.shape == (result.height, result.width)
    assert first.dtype == np.float32 and first.flags["C_CONTIGUOUS"]
    original = first[0, 0]
    first[0, 0] = 1.0 if original != 1.0 else 2.0
    assert result.data()[0, 0] == original
    del result
    gc.collect()
    assert first.sum() != 0  # still valid after the result is gone


def test_stream_chunks_are_independent_writable_arrays(sample_raster):
    queue = gridmill.open(sample_raster.path).algebra("B1").iter_begin(buf_chunks=1)
    chunks = []
    while (chunk := queue.next()) is not None:
        assert list(chunk) == ["y_offset", "width", "height", "data"]
        assert chunk["data"].flags["WRITEABLE"] and chunk["data"].flags["C_CONTIGUOUS"]
        chunks.append(chunk)
    assert queue.next() is None and queue.next() is None
    del queue
    gc.collect()
    chunks[0]["data"][:] = -1  # one chunk's buffer is its own
    expected = sample_raster.pixels[0]
    for chunk in chunks[1:]:
        y = chunk["y_offset"]
        np.testing.assert_array_equal(chunk["data"], expected[y : y + chunk["height"]])
    assert sum(c["height"] for c in chunks) == sample_raster.pixels.shape[1]


@pytest.mark.parametrize("buf_chunks", [0, -5])
def test_buf_chunks_below_one_is_rejected(sample_path, buf_chunks):
    with pytest.raises(ValueError, match="^buf_chunks must be at least 1$"):
        gridmill.open(sample_path).algebra("B1").iter_begin(buf_chunks)


def test_failed_stream_raises_once_then_ends(tmp_path):
    path = str(tmp_path / "missing.tif")
    queue = gridmill.open(path).algebra("B1").iter_begin()
    with pytest.raises(RuntimeError,
                       match="^Cannot open: " + re.escape(path) + ": No such file or directory$"):
        queue.next()
    assert queue.next() is None
    assert queue.next() is None


def test_stream_error_after_some_chunks(tmp_path):
    """Chunks produced before a failure are delivered, then the failure is raised."""
    bands = sample_values("Float32", (1, 512, 64), seed=9)
    src = write_raster(tmp_path / "late.tif", bands, tiled=False, block=(None, 8),
                       compress="DEFLATE")
    size = os.path.getsize(src)
    with open(src, "r+b") as f:  # spoil the last strips only
        f.seek(size - size // 6)
        f.write(b"\xff" * (size // 8))
    queue = gridmill.open(src).algebra("B1").iter_begin(buf_chunks=64)
    rows = 0
    with pytest.raises(gridmill.CorruptBlockError, match="^Corrupt block in "):
        while (chunk := queue.next()) is not None:
            rows += chunk["height"]
    assert rows < 512
    assert queue.next() is None


def os_thread_count():
    return len(os.listdir("/proc/self/task"))


def test_abandoned_stream_stops_its_producer(tmp_path):
    bands = sample_values("UInt16", (1, 2000, 200), seed=1)
    src = write_raster(tmp_path / "long.tif", bands, dtype="UInt16", tiled=False, block=(None, 1))
    before = os_thread_count()
    queue = gridmill.open(src).algebra("B1").iter_begin(buf_chunks=1)
    assert queue.next() is not None
    del queue
    gc.collect()
    for _ in range(500):
        if os_thread_count() <= before:
            break
        threading.Event().wait(0.01)
    assert os_thread_count() <= before


def test_stream_matches_memory_result(tmp_path):
    bands = sample_values("Int16", (2, 300, 130), seed=4)
    src = write_raster(tmp_path / "s.tif", bands, dtype="Int16", block=(64, 32),
                       interleave="PIXEL", compress="ZSTD", predictor=2)
    chain = gridmill.open(src).algebra("B2 * B1 - 7")
    image = np.empty((300, 130), dtype=np.float32)
    queue = chain.iter_begin(2)
    while (chunk := queue.next()) is not None:
        image[chunk["y_offset"] : chunk["y_offset"] + chunk["height"]] = chunk["data"]
    pixels = read_bands(src)
    np.testing.assert_array_equal(image, pixels[1] * pixels[0] - np.float32(7))
    np.testing.assert_array_equal(chain.to_memory().data(), image)
