"""What the native calls owe the rest of the process: the interpreter lock released while they
work, and failures of the output file reported instead of a broken file left behind.

Each case runs in a child interpreter: one holds a FIFO open (a wrong lock would hang it, so the
child's timeout turns a hang into a failure), the other lowers the file-size limit."""

import os
import subprocess
import sys
import textwrap

import pytest

from rasters import sample_values, write_raster

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


def run_child(code, *args, env=None):
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *args],
        capture_output=True, text=True, timeout=60,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path), **(env or {})},
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


FIFO_CHILD = """
    import os, sys, threading
    import gridmill
    fifo, out, method = sys.argv[1:4]
    calls = {
        "get_info": lambda c: c.get_info(),
        "to_memory": lambda c: c.to_memory(),
        "save_local": lambda c: c.save_local(out),
        "next": lambda c: c.iter_begin().next(),
    }
    errors = []
    def work():
        try:
            calls[method](gridmill.open(fifo).algebra("B1"))
        except RuntimeError as error:
            errors.append(str(error))
    worker = threading.Thread(target=work)
    worker.start()
    # The native call blocks opening the FIFO until this writer arrives: this thread only gets
    # here if that call let go of the interpreter lock.
    with open(fifo, "wb") as f:
        f.write(b"not a GeoTIFF")
    worker.join()
    print(errors[0])
"""


@pytest.mark.parametrize("method", ["get_info", "to_memory", "save_local", "next"])
def test_native_work_releases_the_interpreter_lock(tmp_path, method):
    fifo = str(tmp_path / "source.tif")
    os.mkfifo(fifo)
    printed = run_child(FIFO_CHILD, fifo, str(tmp_path / "out.tif"), method)
    assert printed == f"Cannot open: {fifo}: not a raster GDAL can read"


FILE_SIZE_CHILD = """
    import os, resource, signal, sys
    import gridmill
    source, out = sys.argv[1:3]
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a short write fails with EFBIG instead
    resource.setrlimit(resource.RLIMIT_FSIZE, (200_000, 200_000))
    try:
        gridmill.open(source).algebra("B1 * 3").save_local(out)
        print("no error")
    except RuntimeError as error:
        print(error)
"""


@pytest.fixture(scope="module")
def noisy_source(tmp_path_factory):
    """A raster whose float output compresses to far more than the child's file-size limit."""
    bands = sample_values("Float32", (1, 2048, 2048), seed=11)
    return write_raster(tmp_path_factory.mktemp("noisy") / "noisy.tif", bands, block=(256, 256))


@pytest.mark.parametrize(
    "cache_mb", [None, "8"], ids=["fails_at_close", "fails_during_strip_writes"]
)
def test_write_failure_is_reported_and_leaves_the_old_file(noisy_source, tmp_path, cache_mb):
    folder = tmp_path / "outputs"
    folder.mkdir()
    out = folder / "result.tif"
    out.write_bytes(b"precious")
    env = {"GDAL_CACHEMAX": cache_mb} if cache_mb else {}
    printed = run_child(FILE_SIZE_CHILD, noisy_source, str(out), env=env)
    assert printed.startswith(f"Write failed: {out}: ")
    assert out.read_bytes() == b"precious"
    assert os.listdir(folder) == ["result.tif"]
