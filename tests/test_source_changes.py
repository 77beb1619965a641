"""A source replaced while executions run: each result is one whole version, or an error."""

import os
import threading
import time

import numpy as np
import pytest

import gridmill
from rasters import read_bands, sample_values, write_raster

CHANGED = "Source changed during execution: "


def write_version(path, seed, band_count=2):
    bands = sample_values("Int16", (band_count, 400, 300), seed=seed)
    return write_raster(path, bands, dtype="Int16", block=(64, 16), compress="DEFLATE")


@pytest.fixture
def versions(tmp_path):
    """Two versions of the same shape and one with fewer bands, ready to be renamed over `path`."""
    path = tmp_path / "scene.tif"
    files = [write_version(tmp_path / f"v{seed}.tif", seed) for seed in (1, 2)]
    files.append(write_version(tmp_path / "one_band.tif", 3, band_count=1))
    expected = []
    for file in files[:2]:
        b = read_bands(file)
        expected.append(b[0] - b[1])
    return path, files, expected


def replace_in_a_loop(path, files, stop):
    """Renames fresh copies of the versions over `path` until told to stop."""
    index = 0
    while not stop.is_set():
        staging = f"{path}.{index}.staging"
        with open(files[index % len(files)], "rb") as source, open(staging, "wb") as target:
            target.write(source.read())
        os.replace(staging, path)
        index += 1


@pytest.mark.parametrize("method", ["to_memory", "save_local", "iter_begin"])
def test_replaced_source_gives_one_version_or_an_error(versions, tmp_path, method):
    path, files, expected = versions
    os.replace(write_version(tmp_path / "first.tif", 1), path)
    chain = gridmill.open(str(path)).algebra("B1 - B2")
    stop = threading.Event()
    replacer = threading.Thread(target=replace_in_a_loop, args=(path, files, stop))
    replacer.start()
    outcomes = {"whole": 0, "changed": 0}
    try:
        for run in range(40):
            try:
                if method == "to_memory":
                    image = chain.to_memory().data()
                elif method == "save_local":
                    out = tmp_path / f"out{run}.tif"
                    chain.save_local(str(out))
                    image = read_bands(out)[0]
                else:
                    queue = chain.iter_begin()
                    image = np.full_like(expected[0], np.nan)
                    while (chunk := queue.next()) is not None:
                        image[chunk["y_offset"]:chunk["y_offset"] + chunk["height"]] = chunk["data"]
            except RuntimeError as error:
                message = str(error)
                # Inspection itself may catch the file mid-swap or see the one-band version.
                assert message.startswith(CHANGED) or "not in source" in message, message
                outcomes["changed"] += 1
                continue
            assert any(np.array_equal(image, e) for e in expected), "pixels of two versions mixed"
            outcomes["whole"] += 1
    finally:
        stop.set()
        replacer.join()
    assert outcomes["whole"] + outcomes["changed"] == 40



def rewrite_in_place(path, data):
    """Writes `data` over the file's own bytes: same inode, as `cp new.tif path` does."""
    with open(path, "r+b") as target:
        target.write(data)
        target.truncate()


@pytest.mark.parametrize("rewrite", ["same size", "cut short"])
def test_a_source_rewritten_in_place_mid_stream_ends_the_stream_with_the_change(tmp_path, rewrite):
    path = tmp_path / "scene.tif"
    bands = [sample_values("Int16", (2, 1600, 300), seed=seed) for seed in (1, 2)]
    write_raster(tmp_path / "next.tif", bands[1], dtype="Int16", block=(64, 16))
    write_raster(path, bands[0], dtype="Int16", block=(64, 16))
    replacement = (tmp_path / "next.tif").read_bytes()
    if rewrite == "cut short":
        replacement = path.read_bytes()[:path.stat().st_size // 2]
    else:
        assert len(replacement) == path.stat().st_size
    expected = bands[0][0].astype(np.float32) - bands[0][1]

    # One chunk in the queue: the workers wait with the next strips while the file is rewritten.
    queue = gridmill.open(str(path)).algebra("B1 - B2").iter_begin(buf_chunks=1)
    chunks = [queue.next()]
    time.sleep(0.05)  # a later modification time than the inspected one, on any clock
    rewrite_in_place(path, replacement)
    with pytest.raises(gridmill.SourceChangedError, match="^" + CHANGED + str(path) + "$"):
        while (chunk := queue.next()) is not None:
            chunks.append(chunk)
    assert sum(chunk["height"] for chunk in chunks) < expected.shape[0]
    for chunk in chunks:
        rows = slice(chunk["y_offset"], chunk["y_offset"] + chunk["height"])
        np.testing.assert_array_equal(chunk["data"], expected[rows])
