"""Ctrl-C during save_local (plain and Cloud-Optimized) and to_memory: KeyboardInterrupt, workers
stopped, nothing left."""

import os
import signal

import pytest

from processes import start_script
from rasters import sample_values, write_raster

INTERRUPTED_CALL = """
    import os, signal, sys
    import gridmill

    # A shell that starts jobs in the background ignores SIGINT for them; Ctrl-C here must act.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    src, method, out = sys.argv[1:4]
    chain = gridmill.open(src).algebra("B1 - B2 * 0.5")
    returned = False
    try:
        if method == "save_local":
            chain.save_local(out, verbose=True)
        elif method == "save_cog":
            chain.save_local(out, verbose=True, cog=True)
        else:
            chain.to_memory(verbose=True)
        returned = True
    except KeyboardInterrupt:
        print("\\ninterrupted inside the call", flush=True)
    # The same chain still runs to the end afterwards.
    chain.to_memory()
    print("ran again", returned, flush=True)
"""


@pytest.fixture(scope="module")
def large_source(tmp_path_factory):
    folder = tmp_path_factory.mktemp("large")
    # Large enough that the execution is still running when the signal arrives.
    bands = sample_values("UInt16", (2, 16000, 4000), seed=21)
    return write_raster(folder / "large.tif", bands, dtype="UInt16", block=(512, 512),
                        compress="DEFLATE", predictor=2)


@pytest.mark.parametrize("method", ["save_local", "save_cog", "to_memory"])
def test_ctrl_c_stops_the_execution(large_source, tmp_path, method):
    out = tmp_path / "out.tif"
    staging = tmp_path / "staging"  # where a COG stages its tiles
    staging.mkdir()
    child = start_script(INTERRUPTED_CALL, large_source, method, out, TMPDIR=str(staging))
    try:
        # Progress starts at "0" once the plan is compiled, just before the workers start.
        assert child.stdout.read(1) == "0"
        os.kill(child.pid, signal.SIGINT)
        stdout, stderr = child.communicate(timeout=60)
    finally:
        child.kill()
    assert child.returncode == 0, stderr
    assert "interrupted inside the call" in stdout
    assert "100 - done" not in stdout.split("interrupted")[0], "the workers stopped early"
    assert "ran again False" in stdout
    assert os.listdir(tmp_path) == ["staging"], "no output and no temporary file is left"
    assert os.listdir(staging) == [], "no staged tiles are left"
