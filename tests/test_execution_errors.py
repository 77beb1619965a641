"""Errors of an execution: their messages, their order, and what they leave behind."""

import os
import re

import numpy as np
import pytest
from osgeo import gdal

import gridmill
from processes import run_script
from rasters import sample_values, write_raster

SQUARE = '{"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]}'


def run(method, chain, tmp_path):
    if method == "save_local":
        return chain.save_local(str(tmp_path / "out.tif"))
    if method == "to_memory":
        return chain.to_memory()
    queue = chain.iter_begin()
    while queue.next() is not None:
        pass


OUTPUT_METHODS = ["save_local", "to_memory", "iter_begin"]


@pytest.mark.parametrize("method", OUTPUT_METHODS)
@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda c: c.algebra("B1 +"), ValueError, "Invalid expression: "),
        (lambda c: c.algebra("1e39"), IndexError, "stof argument out of range"),
        (lambda c: c.algebra("B4"), RuntimeError, "Band B4 not in source: it has 3 bands"),
        (lambda c: c.algebra("B1").algebra("B9 + B5"), RuntimeError,
         "Band B9 not in source: it has 3 bands"),
        (lambda c: c.algebra("B1").reproject("EPSG:4326").reproject("EPSG:4326"), RuntimeError,
         "Only one reproject() per chain is supported"),
        (lambda c: c.algebra("B1").reproject("EPSG:4326", res_x=float("nan")), RuntimeError,
         "Invalid reprojection resolution res_x: nan"),
    ],
    ids=["bad_expression", "literal_range", "band_range",
         "band_range_later_op", "two_reprojections", "bad_resolution"],
)
def test_chain_errors_reach_every_output_method(sample_path, tmp_path, method, build, error,
                                                message):
    with pytest.raises(error, match=re.escape(message)):
        run(method, build(gridmill.open(sample_path)), tmp_path)


def test_reprojecting_chain_executes_on_the_grid_get_info_reports(sample_path):
    chain = gridmill.open(sample_path).algebra("B1").reproject("EPSG:4326")
    info = chain.get_info()
    result = chain.to_memory()
    assert (result.width, result.height) == (info["width"], info["height"])
    assert result.data().shape == (info["height"], info["width"])


def test_single_band_message_is_singular(tmp_path):
    src = write_raster(tmp_path / "one.tif", sample_values("Byte", (1, 5, 5)), dtype="Byte")
    with pytest.raises(RuntimeError, match="^Band B2 not in source: it has 1 band$"):
        gridmill.open(src).algebra("B2").to_memory()


@pytest.mark.parametrize("method", OUTPUT_METHODS)
def test_missing_source_is_reported_first(tmp_path, method):
    path = str(tmp_path / "nope.tif")
    with pytest.raises(RuntimeError,
                       match="^Cannot open: " + re.escape(path) + ": No such file or directory$"):
        run(method, gridmill.open(path), tmp_path)


def test_chains_run_independently(sample_path):
    source = gridmill.open(sample_path)
    derived = source.algebra("B1")
    assert source.to_memory().data().shape[0] == source.get_info()["count"] == 3
    assert derived.to_memory().data().shape == source.to_memory().data().shape[1:]


def test_memory_check_message(tmp_path):
    """A huge virtual raster is refused before anything runs."""
    src = write_raster(tmp_path / "small.tif", sample_values("Byte", (1, 4, 4)), dtype="Byte")
    vrt = tmp_path / "huge.vrt"
    gdal.Translate(str(vrt), src, format="VRT", width=400000, height=400000)
    required_mb = (400000 * 400000 * 4) >> 20
    with pytest.raises(gridmill.MemoryBudgetError) as raised:
        gridmill.open(str(vrt)).algebra("B1").to_memory()
    pattern = (rf"^MemoryError: raster requires {required_mb} MB but only \d+ MB is safely "
               r"available\. Use iter_begin\(\) to stream chunks instead\.$")
    assert re.match(pattern, str(raised.value))


def corrupt_tiles(path):
    """Overwrites the middle of the file, where the compressed tiles are, with garbage."""
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.seek(size // 3)
        f.write(b"\xff" * (size // 3))


@pytest.fixture
def corrupt_source(tmp_path):
    bands = sample_values("Float32", (1, 128, 128), seed=5)
    src = write_raster(tmp_path / "corrupt.tif", bands, block=(32, 32), compress="DEFLATE")
    corrupt_tiles(src)
    return src


@pytest.mark.parametrize("mode, message", [("gdal", "Read failed: "), ("auto", "Corrupt block in ")])
@pytest.mark.parametrize("method", OUTPUT_METHODS)
def test_read_failure_names_the_path(corrupt_source, tmp_path, monkeypatch, method, mode, message):
    monkeypatch.setenv("GRIDMILL_INPUT", mode)
    with pytest.raises(RuntimeError, match="^" + message + re.escape(corrupt_source) + ": .+") \
            as raised:
        run(method, gridmill.open(corrupt_source).algebra("B1"), tmp_path)
    assert str(raised.value).count(corrupt_source) == 1, "the path is named once"


@pytest.mark.parametrize(
    "make_chain",
    [
        lambda src, bad: gridmill.open(src).algebra("B1 +* 2"),
        lambda src, bad: gridmill.open(src).algebra("B7"),
        lambda src, bad: gridmill.open(bad).algebra("B1"),
    ],
    ids=["bad_expression", "band_range", "read_failure"],
)
def test_failed_save_leaves_existing_file_and_no_debris(sample_path, corrupt_source, tmp_path,
                                                         make_chain):
    folder = tmp_path / "outputs"
    folder.mkdir()
    out = folder / "result.tif"
    out.write_bytes(b"precious")
    with pytest.raises((RuntimeError, ValueError)):
        make_chain(sample_path, corrupt_source).save_local(str(out))
    assert out.read_bytes() == b"precious"
    assert os.listdir(folder) == ["result.tif"]


def test_save_replaces_existing_file_on_success(sample_path, tmp_path):
    out = tmp_path / "result.tif"
    out.write_bytes(b"old")
    gridmill.open(sample_path).algebra("B2").save_local(str(out))
    assert gdal.Open(str(out)).RasterCount == 1
    assert os.listdir(tmp_path) == ["result.tif"]


def test_save_into_missing_folder(sample_path, tmp_path):
    out = str(tmp_path / "no" / "such" / "dir.tif")
    folder = str(tmp_path / "no" / "such")
    message = (f"^Cannot create output: {re.escape(out)}: "
               f"the folder {re.escape(folder)} does not exist$")
    with pytest.raises(RuntimeError, match=message):
        gridmill.open(sample_path).algebra("B1").save_local(out)


def test_save_to_gdal_memory_path(sample_raster):
    out = "/vsimem/gridmill-test/out.tif"
    try:
        gridmill.open(sample_raster.path).algebra("B1 * 3").save_local(out)
        written = gdal.Open(out).ReadAsArray()
        np.testing.assert_array_equal(written, sample_raster.pixels[0] * np.float32(3))
        assert gdal.ReadDir("/vsimem/gridmill-test") == ["out.tif"]
    finally:
        gdal.Unlink(out)


# The peak is read from VmHWM, which starts afresh with the program: ru_maxrss would carry the
# test process's own peak over the exec.
HUGE_BLOCK_SCRIPT = """
    import sys
    import gridmill

    try:
        queue = gridmill.open(sys.argv[1]).algebra("B1").iter_begin()
        while queue.next() is not None:
            pass
    except gridmill.MemoryBudgetError as error:
        print(error)
    status = open("/proc/self/status").read().splitlines()
    print(next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) // 1024)
"""


@pytest.mark.parametrize("mode", ["direct", "gdal"])
def test_a_block_larger_than_the_budget_is_refused_before_it_is_allocated(tmp_path, mode):
    """A few kilobytes of file that claim one 65520 x 65520 Float64 tile."""
    path = tmp_path / "huge-tile.tif"
    dataset = gdal.GetDriverByName("GTiff").Create(
        str(path), 65520, 65520, 1, gdal.GDT_Float64,
        ["TILED=YES", "BLOCKXSIZE=65520", "BLOCKYSIZE=65520", "SPARSE_OK=TRUE", "BIGTIFF=YES"])
    dataset = None
    assert os.path.getsize(path) < 4096
    result = run_script(HUGE_BLOCK_SCRIPT, path, GRIDMILL_INPUT=mode)
    assert result.returncode == 0, result.stderr
    message, peak_mib = result.stdout.splitlines()
    assert message == (f"Block of 65520 x 65520 Float64 samples in {path} is larger than the "
                       "memory budget")
    assert int(peak_mib) < 300


TALL_TILES_SCRIPT = """
    import sys
    import numpy as np
    import gridmill

    def pattern(y0, height, width):
        y = np.arange(y0, y0 + height, dtype=np.int32)[:, None]
        x = np.arange(width, dtype=np.int32)[None, :]
        return ((x * 7 + y * 3) % 251).astype(np.float32)

    queue = gridmill.open(sys.argv[1]).algebra("B1").iter_begin()
    rows = 0
    while (chunk := queue.next()) is not None:
        expected = pattern(chunk["y_offset"], chunk["height"], chunk["width"])
        assert np.array_equal(chunk["data"], expected), chunk["y_offset"]
        rows += chunk["height"]
    status = open("/proc/self/status").read().splitlines()
    print(rows, next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) // 1024)
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer's own memory would be measured")
def test_tall_tiles_stream_in_bounded_memory(tmp_path):
    """40000 x 16000 Byte in 16 x 16000 tiles: every strip needs every tile of the block row, so
    strips cut the tiles and the tiles a worker's cache cannot hold are decoded again. (Through
    GDAL, GDAL's own block cache bounds the memory.)"""
    path = tmp_path / "tall-tiles.tif"
    width, height = 40000, 16000
    dataset = gdal.GetDriverByName("GTiff").Create(
        str(path), width, height, 1, gdal.GDT_Byte,
        ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16000", "COMPRESS=DEFLATE"])
    y = np.arange(height, dtype=np.int64)[:, None]
    for x0 in range(0, width, 2000):
        x = np.arange(x0, x0 + 2000, dtype=np.int64)[None, :]
        dataset.GetRasterBand(1).WriteArray(((x * 7 + y * 3) % 251).astype(np.uint8), x0, 0)
    dataset = None
    # GDAL's own read of a few tiles agrees with the pattern the child compares against.
    source = gdal.Open(str(path))
    for x0 in (0, 20000, width - 32):
        x = np.arange(x0, x0 + 32)[None, :]
        np.testing.assert_array_equal(source.GetRasterBand(1).ReadAsArray(x0, 0, 32, height),
                                      (x * 7 + np.arange(height)[:, None] * 3) % 251)
    source = None
    result = run_script(TALL_TILES_SCRIPT, path, timeout=300)
    assert result.returncode == 0, result.stderr
    rows, peak_mib = map(int, result.stdout.split())
    assert rows == height
    assert peak_mib < 1536, f"peak RSS {peak_mib} MiB"
