"""Executions and processes: forking around executions, interpreter exit while calls run."""

import os
import time
from pathlib import Path

import numpy as np
import pytest

from processes import run_script, start_script
from rasters import read_bands, sample_values, write_raster
from s3_fault_server import FaultServer


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    """A raster big enough for a few hundred milliseconds of work, and its NumPy reference."""
    folder = tmp_path_factory.mktemp("scene")
    bands = sample_values("UInt16", (2, 3000, 2000), seed=11)
    path = write_raster(folder / "scene.tif", bands, dtype="UInt16", block=(256, 256),
                        compress="DEFLATE", predictor=2)
    pixels = read_bands(path)
    return path, pixels[0] - pixels[1] * np.float32(0.5)


FORK_SCRIPT = """
    import multiprocessing, sys
    import numpy as np
    import gridmill
    from rasters import read_bands

    src, folder, when = sys.argv[1:4]
    chain = gridmill.open(src).algebra("B1 - B2 * 0.5")

    def child(queue):
        pixels = chain.to_memory().data()
        chain.save_local(folder + "/child.tif")
        queue.put(pixels)

    def run_child():
        context = multiprocessing.get_context("fork")
        queue = context.Queue()
        process = context.Process(target=child, args=(queue,))
        process.start()
        pixels = queue.get(timeout=60)
        process.join(60)
        assert process.exitcode == 0, process.exitcode
        return pixels

    if when == "before":
        child_pixels = run_child()
        parent = chain.to_memory().data()
    else:
        parent = chain.to_memory().data()
        chain.save_local(folder + "/parent.tif")
        child_pixels = run_child()
        if when == "between":
            assert np.array_equal(chain.to_memory().data(), parent)
    np.save(folder + "/parent.npy", parent)
    np.save(folder + "/child.npy", child_pixels)
"""


@pytest.mark.parametrize("when", ["before", "after", "between"])
def test_forked_child_executes_like_its_parent(scene, tmp_path, when):
    """A child forked before, after or between executions runs to_memory and save_local (GDAL's
    own output pool included) and gets the parent's pixels."""
    src, expected = scene
    result = run_script(FORK_SCRIPT, src, tmp_path, when, timeout=120)
    assert result.returncode == 0, result.stderr
    np.testing.assert_array_equal(np.load(tmp_path / "parent.npy"), expected)
    np.testing.assert_array_equal(np.load(tmp_path / "child.npy"), expected)
    np.testing.assert_array_equal(read_bands(tmp_path / "child.tif")[0], expected)


def test_forked_child_with_gdal_threads_configured(scene, tmp_path):
    """GDAL_NUM_THREADS set: the parent's reads start GDAL's own pool, which the child inherits
    without its threads; the child still executes."""
    src, expected = scene
    result = run_script(FORK_SCRIPT, src, tmp_path, "after", timeout=120,
                        GDAL_NUM_THREADS="ALL_CPUS")
    assert result.returncode == 0, result.stderr
    np.testing.assert_array_equal(np.load(tmp_path / "child.npy"), expected)


EXIT_SCRIPT = """
    import sys, threading, time
    import gridmill

    src, call = sys.argv[1:3]
    chain = gridmill.open(src).algebra("B1 - B2 * 0.5")
    started = threading.Event()

    def busy():
        started.set()
        while True:
            if call == "to_memory":
                chain.to_memory()
            elif call == "get_info":
                chain.get_info()
            elif call == "save_local":
                chain.save_local(sys.argv[3])
            else:
                queue = chain.iter_begin(1)
                queue.next()  # the producer then waits for room while the consumer exits
                time.sleep(10)

    for _ in range(2):
        threading.Thread(target=busy, daemon=True).start()
    started.wait()
    time.sleep(0.2)
    print("exiting", flush=True)
"""


@pytest.mark.parametrize("call", ["to_memory", "get_info", "save_local", "iter_begin"])
def test_interpreter_exit_with_daemon_threads_inside_calls(scene, tmp_path, call):
    src, _ = scene
    result = run_script(EXIT_SCRIPT, src, call, tmp_path / "out.tif")
    assert result.returncode == 0, result.stderr
    assert "exiting" in result.stdout
    assert "terminate" not in result.stderr


def test_exits_during_saves_leave_no_temporary_files(scene, tmp_path):
    src, _ = scene
    folder = tmp_path / "out"
    folder.mkdir()
    for _ in range(20):
        result = run_script(EXIT_SCRIPT, src, "save_local", folder / "out.tif")
        assert result.returncode == 0, result.stderr
    assert set(os.listdir(folder)) <= {"out.tif"}


STALLED_SAVE_SCRIPT = """
    import os, sys, threading, time
    import gridmill

    src, destination, go = sys.argv[1:4]
    save = lambda: gridmill.open(src).save_s3(destination)
    threading.Thread(target=save, daemon=True).start()
    while not os.path.exists(go):
        time.sleep(0.01)
"""


def test_exit_while_a_save_waits_on_a_stalled_read_leaves_no_temporary_file(tmp_path):
    """The save's own thread waits on the source's opening read and looks for Ctrl-C between
    waits; from the exit on, that look ends the save, which removes its staging file before the
    exit's wait for running saves gives up."""
    local = write_raster(tmp_path / "scene.tif", sample_values("UInt16", (1, 256, 256), seed=5),
                         dtype="UInt16")
    staging = tmp_path / "staging"
    staging.mkdir()
    go = tmp_path / "go"
    with FaultServer({"/bucket/scene.tif": Path(local).read_bytes()}) as server:
        server.stall_from = 0
        child = start_script(STALLED_SAVE_SCRIPT, "s3://bucket/scene.tif", "s3://bucket/out.tif",
                             go, TMPDIR=staging,
                             AWS_ENDPOINT_URL=f"http://127.0.0.1:{server.port}",
                             AWS_NO_SIGN_REQUEST="YES", AWS_REGION="us-east-1",
                             GRIDMILL_S3_LOW_SPEED_TIME="600")
        try:
            while not server.requests:
                assert child.poll() is None, child.stderr.read()
                time.sleep(0.01)
            assert len(os.listdir(staging)) == 1  # made before the source is opened
            go.touch()
            _, stderr = child.communicate(timeout=60)
        finally:
            child.kill()
    assert child.returncode == 0, stderr
    assert os.listdir(staging) == []
