"""Band stacks of S3 objects: each object read through our own client with its own version check,
and every failure naming the object it came from."""

import numpy as np
import pytest

import gridmill
from rasters import read_stored, sample_values, write_raster
from s3_fault_server import FaultServer
from s3_server import s3_environment, s3_server  # noqa: F401

NAMES = ("blue", "green", "red")


@pytest.fixture
def three_bands(tmp_path):
    """Three one-band files of 1500 x 200 float32 pixels (well past the header the opening
    request brings), in tiles of 64 x 32."""
    return {name: write_raster(tmp_path / f"{name}.tif",
                               sample_values("Float32", (1, 1500, 200), seed=index),
                               block=(64, 32))
            for index, name in enumerate(NAMES)}


@pytest.mark.parametrize("reading", ["auto", "gdal"])
def test_a_stack_of_objects_equals_the_stack_of_the_local_files(
        s3_environment, three_bands, tmp_path, monkeypatch, reading):
    monkeypatch.setenv("GRIDMILL_INPUT", reading)
    urls = {}
    for name, path in three_bands.items():
        s3_environment.put(f"stack/{reading}/{name}.tif", open(path, "rb").read())
        urls[name] = f"s3://{s3_environment.bucket}/stack/{reading}/{name}.tif"
    expressions = ["(red - green) / (red + green)", "blue * 2"]
    ours = gridmill.stack(urls).algebra(expressions)
    local = gridmill.stack(three_bands).algebra(expressions).to_memory().data()
    assert np.array_equal(ours.to_memory().data(), local, equal_nan=True)
    ours.save_s3(f"s3://{s3_environment.bucket}/stack/{reading}/out.tif")
    saved = tmp_path / "out.tif"
    saved.write_bytes(s3_environment.get(f"stack/{reading}/out.tif"))
    assert np.array_equal(read_stored(saved), local, equal_nan=True)


def test_a_dask_array_follows_each_object_version(s3_environment, three_bands, tmp_path):
    pytest.importorskip("dask")
    urls = {}
    for name, path in three_bands.items():
        s3_environment.put(f"versions/{name}.tif", open(path, "rb").read())
        urls[name] = f"s3://{s3_environment.bucket}/versions/{name}.tif"
    chain = gridmill.stack(urls).algebra("red - blue")
    array = chain.to_dask(chunk_rows=256)
    assert np.array_equal(array.compute(scheduler="threads"), chain.to_memory().data())
    other = write_raster(tmp_path / "other.tif", sample_values("Float32", (1, 1500, 200), seed=9))
    s3_environment.put("versions/green.tif", open(other, "rb").read())
    assert chain.to_dask(chunk_rows=256).name != array.name
    with pytest.raises(gridmill.SourceChangedError,
                       match=f"^Source changed during execution: {urls['green']}$"):
        array.compute(scheduler="threads")


@pytest.fixture
def fault_server(three_bands, tmp_path, monkeypatch):
    objects = {f"/bucket/{name}.tif": open(path, "rb").read() for name, path in three_bands.items()}
    with FaultServer(objects) as server:
        for name, value in {"AWS_ENDPOINT_URL": f"http://127.0.0.1:{server.port}",
                            "AWS_NO_SIGN_REQUEST": "YES", "AWS_REGION": "us-east-1",
                            "AWS_SHARED_CREDENTIALS_FILE": str(tmp_path / "none")}.items():
            monkeypatch.setenv(name, value)
        yield server


def test_the_object_that_fails_is_named(fault_server):
    # The files are opened in order, one request each: the third is refused.
    fault_server.set_plan(first=["ok", "ok", "403"])
    chain = gridmill.stack([f"s3://bucket/{name}.tif" for name in NAMES])
    with pytest.raises(gridmill.S3Error) as raised:
        chain.algebra("B1 + B3").to_memory()
    assert raised.value.status == 403
    assert str(raised.value).startswith("S3 read failed: s3://bucket/red.tif ")


def test_an_object_overwritten_during_a_run_is_named(fault_server, tmp_path):
    chain = gridmill.stack([f"s3://bucket/{name}.tif" for name in NAMES]).algebra("B2 - B1")
    chunks = chain.iter_begin(buf_chunks=1)
    next(chunks)  # the workers wait for the consumer, most of the blocks still unread
    other = write_raster(tmp_path / "other.tif", sample_values("Float32", (1, 1500, 200), seed=9))
    fault_server.store("/bucket/green.tif", open(other, "rb").read())
    with pytest.raises(gridmill.SourceChangedError,
                       match="^Source changed during execution: s3://bucket/green.tif$"):
        for _ in chunks:
            pass
