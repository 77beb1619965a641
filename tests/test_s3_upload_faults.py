"""save_s3 against a server that breaks on request (s3_fault_server.py): which failures are
retried, what each failure reports, and that no multipart upload is left open (asked of the server
with ListMultipartUploads). Parts are 5 MiB here (GRIDMILL_S3_PART_SIZE), so a 1600 x 1600 float32
output of random values goes up in parts, side by side, and a small one in one PUT."""

import re

import numpy as np
import pytest

import gridmill
from rasters import read_bands, sample_values, write_raster
from s3_fault_server import FaultServer

MIB = 1 << 20
DESTINATION = "s3://bucket/out/scene.tif"
STORED = "/bucket/out/scene.tif"
PUT = ("PUT", (), 0)
CREATE = ("POST", ("uploads",), 0)
COMPLETE = ("POST", ("uploadId",), 0)
ABORT = ("DELETE", ("uploadId",), 0)


def part(number):
    return ("PUT", ("partNumber", "uploadId"), number)


@pytest.fixture(scope="module")
def outputs(tmp_path_factory):
    """{"small" | "large": (source path, pixels of save_local's output, number of 5 MiB parts it
    takes, 0 for one PUT)}."""
    made = {}
    for kind, shape in {"small": (1, 50, 70), "large": (1, 1600, 1600)}.items():
        folder = tmp_path_factory.mktemp(kind)
        source = write_raster(folder / "source.tif", sample_values("Float32", shape, seed=11))
        local = folder / "local.tif"
        gridmill.open(source).algebra("B1 * 3").save_local(str(local))
        size = local.stat().st_size
        made[kind] = (source, read_bands(local), 0 if size <= 5 * MIB else -(-size // (5 * MIB)))
    assert made["large"][2] >= 2
    return made


@pytest.fixture
def server(tmp_path, monkeypatch):
    with FaultServer({}) as running:
        for name in ("AWS_PROFILE", "AWS_SESSION_TOKEN", "AWS_NO_SIGN_REQUEST"):
            monkeypatch.delenv(name, raising=False)
        for name, value in {"AWS_ENDPOINT_URL": f"http://127.0.0.1:{running.port}",
                            "AWS_ACCESS_KEY_ID": "AKIDEXAMPLE",
                            "AWS_SECRET_ACCESS_KEY": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYzzSECRET",
                            "AWS_REGION": "us-east-1", "GRIDMILL_S3_PART_SIZE": "5",
                            "GRIDMILL_S3_LOW_SPEED_TIME": "1",
                            "TMPDIR": str(tmp_path)}.items():
            monkeypatch.setenv(name, value)
        yield running


def whole_upload(parts):
    """The requests of an upload without faults."""
    return [PUT] if parts == 0 else [CREATE, *[part(n) for n in range(1, parts + 1)], COMPLETE]


# (id, output, faults in request order for an output of that many parts, faults by part number,
# the requests the faults add to those of an upload without faults)
RECOVERED = [
    ("put_503_then_ok", "small", lambda parts: ["503"], {}, [PUT]),
    ("put_stalls_once", "small", lambda parts: ["stall"], {}, [PUT]),
    ("create_429_then_ok", "large", lambda parts: ["429"], {}, [CREATE]),
    ("part_500_then_ok", "large", lambda parts: [], {1: ["500"]}, [part(1)]),
    ("part_stalls_once", "large", lambda parts: [], {2: ["stall"]}, [part(2)]),
    ("complete_500_then_ok", "large", lambda parts: ["ok"] * (parts + 1) + ["500"], {},
     [COMPLETE]),
]


@pytest.mark.parametrize("kind, plan, part_faults, retried", [case[1:] for case in RECOVERED],
                         ids=[case[0] for case in RECOVERED])
def test_transient_faults_are_retried(server, outputs, tmp_path, kind, plan, part_faults,
                                      retried):
    source, pixels, parts = outputs[kind]
    server.set_plan(plan(parts), parts=part_faults)
    gridmill.open(source).algebra("B1 * 3").save_s3(DESTINATION)

    downloaded = tmp_path / "downloaded.tif"
    downloaded.write_bytes(server.stored(STORED))
    np.testing.assert_array_equal(read_bands(downloaded), pixels)
    made = server.methods()
    assert sorted(made) == sorted(whole_upload(parts) + retried)
    assert made[-1] == whole_upload(parts)[-1]
    assert server.open_uploads() == []


# (id, output, faults in request order for an output of that many parts, faults by part number,
# error detail, its status, the requests made for an output of that many parts: those of parts
# that run beside a failing part are left out, they may or may not have been sent)
FAILED = [
    ("put_403", "small", lambda parts: ["403"], {}, "HTTP 403 AccessDenied", 403,
     lambda parts: [PUT]),
    ("put_500_every_attempt", "small", lambda parts: ["500"] * 4, {}, "HTTP 500 InternalError",
     500, lambda parts: [PUT] * 4),
    ("create_403", "large", lambda parts: ["403"], {}, "HTTP 403 AccessDenied", 403,
     lambda parts: [CREATE]),
    ("part_403", "large", lambda parts: [], {2: ["403"]}, "HTTP 403 AccessDenied", 403,
     lambda parts: [CREATE, part(2), ABORT]),
    ("part_503_every_attempt", "large", lambda parts: [], {1: ["503"] * 4}, "HTTP 503 SlowDown",
     503, lambda parts: [CREATE, *[part(1)] * 4, ABORT]),
    ("complete_403", "large", lambda parts: ["ok"] * (parts + 1) + ["403"], {},
     "HTTP 403 AccessDenied", 403, lambda parts: whole_upload(parts) + [ABORT]),
]


@pytest.mark.parametrize("kind, plan, part_faults, detail, status, made",
                         [case[1:] for case in FAILED], ids=[case[0] for case in FAILED])
def test_failures_abort_and_name_the_destination(server, outputs, tmp_path, kind, plan,
                                                 part_faults, detail, status, made):
    source, _, parts = outputs[kind]
    server.set_plan(plan(parts), parts=part_faults)
    message = f"S3 upload failed: {DESTINATION}: {detail}"
    with pytest.raises(gridmill.S3Error, match=f"^{re.escape(message)}$") as raised:
        gridmill.open(source).algebra("B1 * 3").save_s3(DESTINATION)
    assert raised.value.status == status
    beside = {number for number in range(1, parts + 1) if part_faults and number not in part_faults}
    sent = [request for request in server.methods() if request[2] not in beside]
    assert sorted(sent) == sorted(made(parts))
    assert (sent[0], sent[-1]) == (made(parts)[0], made(parts)[-1])
    assert server.stored(STORED) is None
    assert server.open_uploads() == []
    assert list(tmp_path.iterdir()) == [], "the temporary file is removed"


def test_parts_go_up_as_the_file_grows_and_the_header_last(server, outputs, tmp_path):
    """Every part but the first is final once the tiles have passed it; the first holds the
    header, written when the file is finished, so it goes up last."""
    source, pixels, parts = outputs["large"]
    gridmill.open(source).algebra("B1 * 3").save_s3(DESTINATION)
    made = server.methods()
    assert made == [CREATE, *[part(n) for n in range(2, parts + 1)], part(1), COMPLETE]
    downloaded = tmp_path / "downloaded.tif"
    downloaded.write_bytes(server.stored(STORED))
    np.testing.assert_array_equal(read_bands(downloaded), pixels)
