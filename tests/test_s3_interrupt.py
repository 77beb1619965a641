"""Ctrl-C while the workers or an upload wait on a stalled S3 server: the call stops, not the
server's timeouts."""

import os
import signal
import time

import pytest
from osgeo import gdal

from processes import start_script
from rasters import sample_values, write_raster
from s3_fault_server import FaultServer

STALLED_CALL = """
    import signal, sys
    import gridmill

    signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        gridmill.open(sys.argv[1]).algebra("B1").to_memory(verbose=True)
        print("\\nreturned", flush=True)
    except KeyboardInterrupt:
        print("\\ninterrupted", flush=True)
"""


def directory_first_copy(tmp_path):
    """Uncompressed tiles after the directory, as cloud-optimised files lay them out."""
    local = write_raster(tmp_path / "scene.tif", sample_values("UInt16", (1, 1024, 1024), seed=3),
                         dtype="UInt16", block=(256, 256))
    path = str(tmp_path / "cog.tif")
    gdal.Translate(path, local, creationOptions=["COPY_SRC_OVERVIEWS=YES", "TILED=YES",
                                                "BLOCKXSIZE=256", "BLOCKYSIZE=256"])
    dataset = gdal.Open(path)
    band = dataset.GetRasterBand(1)
    first_tile = min(int(band.GetMetadataItem(f"BLOCK_OFFSET_{c}_{r}", "TIFF"))
                     for c in range(4) for r in range(4))
    return path, first_tile


def range_start(request):
    return int(request.headers["range"].split("=")[1].split("-")[0])


def a_read_stalls(server):
    return any("range" in request.headers and range_start(request) >= server.stall_from
               for request in list(server.requests))


def test_ctrl_c_stops_reads_from_a_stalled_server(tmp_path):
    path, first_tile = directory_first_copy(tmp_path)
    with FaultServer({"/bucket/cog.tif": open(path, "rb").read()}) as server:
        # The header reads succeed; every block read stalls, longer than the test would wait.
        server.stall_from = max(first_tile, 64 * 1024)
        child = start_script(STALLED_CALL, "s3://bucket/cog.tif",
                             AWS_ENDPOINT_URL=f"http://127.0.0.1:{server.port}",
                             AWS_NO_SIGN_REQUEST="YES", AWS_REGION="us-east-1",
                             GRIDMILL_INPUT="direct", GRIDMILL_S3_LOW_SPEED_TIME="600")
        try:
            assert child.stdout.read(1) == "0", child.stderr.read()  # the workers have started
            while not a_read_stalls(server):
                time.sleep(0.01)
            os.kill(child.pid, signal.SIGINT)
            stdout, stderr = child.communicate(timeout=30)
        finally:
            child.kill()
    assert "interrupted" in stdout, stderr


OPENING_CALL = """
    import signal, sys
    import gridmill

    signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        gridmill.open(sys.argv[1]).get_info()
        print("returned", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
"""


def test_ctrl_c_stops_the_opening_read_from_a_stalled_server(tmp_path):
    """The first request, made on the caller's own thread, waits on the server too."""
    path, _ = directory_first_copy(tmp_path)
    with FaultServer({"/bucket/cog.tif": open(path, "rb").read()}) as server:
        server.stall_from = 0
        child = start_script(OPENING_CALL, "s3://bucket/cog.tif",
                             AWS_ENDPOINT_URL=f"http://127.0.0.1:{server.port}",
                             AWS_NO_SIGN_REQUEST="YES", AWS_REGION="us-east-1",
                             GRIDMILL_S3_LOW_SPEED_TIME="600")
        try:
            while not server.requests:
                time.sleep(0.01)
            os.kill(child.pid, signal.SIGINT)
            stdout, stderr = child.communicate(timeout=30)
        finally:
            child.kill()
    assert stdout.strip() == "interrupted", stderr


INTERRUPTED_UPLOAD = """
    import signal, sys
    import gridmill

    signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        gridmill.open(sys.argv[1]).algebra("B1 * 3").save_s3(sys.argv[2])
        print("returned", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
"""


# (id, raster shape, faults until the request that stalls; parts are 5 MiB)
STALLED_UPLOADS = [
    ("single_put", (1, 50, 70), ["stall"]),
    ("a_part", (1, 1600, 1600), ["ok", "ok", "stall"]),
]


@pytest.mark.parametrize("shape, plan", [case[1:] for case in STALLED_UPLOADS],
                         ids=[case[0] for case in STALLED_UPLOADS])
def test_ctrl_c_stops_a_stalled_upload(tmp_path, shape, plan):
    """The upload runs on the caller's thread: Ctrl-C stops it, nothing is stored, the multipart
    upload is aborted and the temporary file removed."""
    source = write_raster(tmp_path / "source.tif", sample_values("Float32", shape, seed=3))
    temporary = tmp_path / "tmpdir"
    temporary.mkdir()
    with FaultServer({}) as server:
        server.set_plan(plan)
        child = start_script(INTERRUPTED_UPLOAD, source, "s3://bucket/out.tif",
                             AWS_ENDPOINT_URL=f"http://127.0.0.1:{server.port}",
                             AWS_NO_SIGN_REQUEST="YES", AWS_REGION="us-east-1",
                             GRIDMILL_S3_LOW_SPEED_TIME="600", GRIDMILL_S3_PART_SIZE="5",
                             TMPDIR=temporary)
        try:
            while len(server.requests) < len(plan):  # the stalled request has arrived
                assert child.poll() is None, child.stderr.read()
                time.sleep(0.01)
            os.kill(child.pid, signal.SIGINT)
            stdout, stderr = child.communicate(timeout=30)
        finally:
            child.kill()
        assert stdout.strip() == "interrupted", stderr
        assert server.stored("/bucket/out.tif") is None
        assert server.open_uploads() == []
    assert list(temporary.iterdir()) == []
