"""Each kind of failure a user can act on raises its own class, and every class is also the built-in
exception raised for it before, so existing `except` clauses keep working. Every case is a real
failure of the system, not a raised class."""

import os
import pickle

import pytest
from osgeo import gdal

import gridmill
from rasters import sample_values, write_raster
from s3_fault_server import FaultServer


def changed_source(tmp_path, monkeypatch):
    path = tmp_path / "scene.tif"
    write_raster(path, sample_values("Int16", (2, 40, 30), seed=1), dtype="Int16")
    chain = gridmill.open(str(path)).algebra("B1 - B2")
    version = chain._describe()["source_version"]
    write_raster(path, sample_values("Int16", (2, 40, 30), seed=2), dtype="Int16")
    os.utime(path, ns=(0, os.stat(path).st_mtime_ns + 1_000_000_000))
    return lambda: chain._compute_rows(0, 40, version)


def corrupt_block(tmp_path, monkeypatch):
    path = write_raster(tmp_path / "corrupt.tif", sample_values("Float32", (1, 128, 128), seed=5),
                        block=(32, 32), compress="DEFLATE")
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.seek(size // 3)
        f.write(b"\xff" * (size // 3))
    monkeypatch.setenv("GRIDMILL_INPUT", "direct")
    return lambda: gridmill.open(path).algebra("B1").to_memory()


def undecodable_layout(tmp_path, monkeypatch):
    path = write_raster(tmp_path / "jpeg.tif", sample_values("Byte", (3, 40, 48), seed=13),
                        dtype="Byte", block=(16, 16), interleave="PIXEL", compress="JPEG")
    monkeypatch.setenv("GRIDMILL_INPUT", "direct")
    return lambda: gridmill.open(path).algebra("B1").to_memory()


def oversized_to_memory(tmp_path, monkeypatch):
    small = write_raster(tmp_path / "small.tif", sample_values("Byte", (1, 4, 4)), dtype="Byte")
    vrt = tmp_path / "huge.vrt"
    gdal.Translate(str(vrt), small, format="VRT", width=400000, height=400000)
    return lambda: gridmill.open(str(vrt)).algebra("B1").to_memory()


def missing_file(tmp_path, monkeypatch):
    return lambda: gridmill.open(str(tmp_path / "absent.tif")).get_info()


CASES = {
    "changed source": (changed_source, gridmill.SourceChangedError, RuntimeError,
                       "Source changed during execution: "),
    "corrupt block": (corrupt_block, gridmill.CorruptBlockError, RuntimeError, "Corrupt block in "),
    "undecodable layout": (undecodable_layout, gridmill.InputNotSupportedError, RuntimeError,
                           "Direct input cannot decode JPEG compression in "),
    "oversized to_memory": (oversized_to_memory, gridmill.MemoryBudgetError, MemoryError,
                            "MemoryError: raster requires "),
    "missing file": (missing_file, gridmill.GridmillError, RuntimeError, "Cannot open: "),
}


@pytest.mark.parametrize("case", CASES)
def test_a_failure_is_its_class_and_the_built_in_before_it(tmp_path, monkeypatch, case):
    make_failure, error_class, built_in, message = CASES[case]
    run = make_failure(tmp_path, monkeypatch)
    with pytest.raises(error_class) as raised:
        run()
    assert str(raised.value).startswith(message)
    assert isinstance(raised.value, built_in)
    assert isinstance(raised.value, gridmill.GridmillError)
    with pytest.raises(built_in):
        run()


@pytest.fixture
def refusing_server(tmp_path, monkeypatch):
    """A server that answers every request with 403 AccessDenied."""
    path = write_raster(tmp_path / "scene.tif", sample_values("Float32", (1, 30, 40), seed=3))
    with FaultServer({"/bucket/scene.tif": open(path, "rb").read()}) as server:
        server.set_plan(then="403")
        for name, value in {"AWS_ENDPOINT_URL": f"http://127.0.0.1:{server.port}",
                            "AWS_NO_SIGN_REQUEST": "YES", "AWS_REGION": "us-east-1",
                            "AWS_SHARED_CREDENTIALS_FILE": str(tmp_path / "none")}.items():
            monkeypatch.setenv(name, value)
        yield server


def test_an_s3_refusal_is_an_s3_error_with_its_status(refusing_server):
    chain = gridmill.open("s3://bucket/scene.tif").algebra("B1")
    with pytest.raises(gridmill.S3Error) as raised:
        chain.to_memory()
    assert raised.value.status == 403
    assert str(raised.value).startswith("S3 read failed: s3://bucket/scene.tif bytes 0-")
    assert "HTTP 403" in str(raised.value)
    with pytest.raises(RuntimeError):
        chain.get_info()


@pytest.mark.parametrize(
    "expression, error_class, built_in, column",
    [
        ("B1 +", gridmill.ExpressionError, ValueError, 5),
        ("b1 + B2", gridmill.ExpressionError, ValueError, 1),
        ("1e-3 + .", gridmill.ExpressionError, ValueError, 8),
        ("B1 * 1e39", gridmill.ExpressionRangeError, IndexError, 6),
        ("B2 + B4294967296", gridmill.ExpressionRangeError, IndexError, 6),
    ],
)
def test_a_bad_expression_names_its_column(sample_path, expression, error_class, built_in,
                                           column):
    chain = gridmill.open(sample_path).algebra(expression)
    with pytest.raises(error_class) as raised:
        chain.to_memory()
    assert raised.value.column == column
    assert isinstance(raised.value, (built_in, ValueError))
    assert isinstance(raised.value, gridmill.ExpressionError)
    assert not isinstance(raised.value, gridmill.GridmillError)
    with pytest.raises(built_in):
        chain.to_memory()


def test_errors_keep_their_class_and_fields_through_pickle(sample_path, refusing_server):
    """Dask hands a task's error from a worker process to the client by pickle."""
    raised = []
    for chain in (gridmill.open(sample_path).algebra("B1 * 1e39"),
                  gridmill.open("s3://bucket/scene.tif").algebra("B1")):
        with pytest.raises(Exception) as error:
            chain.to_memory()
        raised.append(error.value)
    for error in raised:
        copy = pickle.loads(pickle.dumps(error))
        assert type(copy) is type(error)
        assert str(copy) == str(error)
        assert vars(copy) == vars(error)
    assert raised[0].column == 6 and raised[1].status == 403
