"""The S3 byte source against a local server that breaks on request (s3_fault_server.py).

The reads come from s3_fetch_tool, a native test program built next to the module in test build
trees: it opens an S3 object the way the module does (one look at its first bytes for size and
ETag) and fetches byte ranges, printing their SHA-256 digests or the error message. The server
counts requests, so retries are checked by count, never by time.
"""

import hashlib
import os
import random
import shutil
import ssl
import subprocess
from pathlib import Path

import pytest

import gridmill
from s3_fault_server import FaultServer

TOOL = Path(gridmill.__file__).resolve().parent.parent / "s3_fetch_tool"
pytestmark = pytest.mark.skipif(not TOOL.is_file(), reason="s3_fetch_tool is not built here")

MIB = 1024 * 1024
DATA = random.Random(7).randbytes(20 * MIB)
SMALL = bytes(range(256)) * 40
OBJECTS = {"/bucket/scene.tif": DATA, "/bucket/small.tif": SMALL}
HEAD = "bytes=0-15"  # the tool's first request: size, ETag and the first bytes
SECRET = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYzzSECRET"


def run_tool(port, path, *arguments, scheme="http", environment=None):
    """Runs the tool against the server: (exit status, stdout lines, stderr text)."""
    env = {name: value for name, value in os.environ.items()
           if not name.startswith(("AWS_", "GRIDMILL_S3_"))}
    env.update({"AWS_ENDPOINT_URL": f"{scheme}://127.0.0.1:{port}", "AWS_NO_SIGN_REQUEST": "YES"})
    env.update(environment or {})
    completed = subprocess.run([str(TOOL), path, *arguments], capture_output=True, env=env,
                               timeout=60, text=True)
    return completed.returncode, completed.stdout.splitlines(), completed.stderr.strip()


def digests(data, ranges):
    return [f"{offset}:{count} {hashlib.sha256(data[offset:offset + count]).hexdigest()}"
            for offset, count in ranges]


@pytest.fixture
def server():
    with FaultServer(OBJECTS) as running:
        yield running


# (id, ranges as (offset, count), Range headers expected after the head's)
GROUPING = [
    ("neighbours_merge", [(1000, 1000), (40_000, 1000)], ["bytes=1000-40999"]),
    ("far_apart_split", [(1000, 1000), (500_000, 1000)], ["bytes=1000-1999", "bytes=500000-500999"]),
    ("descending_order", [(500_000, 1000), (1000, 1000)], ["bytes=1000-1999", "bytes=500000-500999"]),
    ("duplicates_once", [(5000, 300), (5000, 300), (5100, 50)], ["bytes=5000-5299"]),
    ("capped_at_16_mib", [(0, 9 * MIB), (9 * MIB, 9 * MIB)],
     [f"bytes=0-{9 * MIB - 1}", f"bytes={9 * MIB}-{18 * MIB - 1}"]),
    ("up_to_the_end", [(len(DATA) - 10, 10)], [f"bytes={len(DATA) - 10}-{len(DATA) - 1}"]),
]


@pytest.mark.parametrize("ranges, expected_ranges", [case[1:] for case in GROUPING],
                         ids=[case[0] for case in GROUPING])
def test_fetch_merges_neighbours_and_returns_exact_bytes(server, ranges, expected_ranges):
    status, lines, error = run_tool(server.port, "s3://bucket/scene.tif",
                                    *[f"{offset}:{count}" for offset, count in ranges])
    assert status == 0, error
    assert lines == [f"size {len(DATA)} etag \"etag-0\"", *digests(DATA, ranges)]
    assert server.ranges()[0] == HEAD
    assert sorted(server.ranges()[1:]) == sorted(expected_ranges)
    assert all(request.headers["if-match"] == '"etag-0"' for request in server.requests[1:])


# (id, tool options, range requests made, fewest and most connections they may use)
CONNECTIONS = [
    ("one_fetch", [], 8, 1, 4),
    ("reads_in_a_row", ["--read"], 8, 1, 1),
    ("four_threads_reading", ["--read", "--threads=4"], 32, 4, 4),
    ("four_threads_fetching", ["--threads=4"], 32, 4, 16),
]


@pytest.mark.parametrize("options, count, fewest, most", [case[1:] for case in CONNECTIONS],
                         ids=[case[0] for case in CONNECTIONS])
def test_each_thread_keeps_its_connections(server, options, count, fewest, most):
    """Eight far-apart ranges: a fetch runs four at a time, each thread on connections of its own."""
    ranges = [(index * MIB, 100) for index in range(8)]
    status, lines, error = run_tool(server.port, "s3://bucket/scene.tif", *options,
                                    *[f"{offset}:{count}" for offset, count in ranges])
    assert status == 0, error
    assert lines[1:] == digests(DATA, ranges)
    assert len(server.requests) == 1 + count
    assert fewest <= len({request.port for request in server.requests[1:]}) <= most


# (id, faults of the first requests, fault of every later one, requests made)
RECOVERED = [
    ("500_then_ok", ["ok", "500"], "ok", 3),
    ("429_then_ok", ["ok", "429"], "ok", 3),
    ("503_twice_then_ok", ["ok", "503", "503"], "ok", 4),
    ("truncated_then_ok", ["ok", "truncate"], "ok", 3),
    ("range_ignored", ["ok"], "ignore_range", 2),
    ("head_range_ignored", [], "ignore_range", 2),
]


@pytest.mark.parametrize("first, then, count", [case[1:] for case in RECOVERED],
                         ids=[case[0] for case in RECOVERED])
def test_transient_faults_are_retried_and_whole_objects_sliced(server, first, then, count):
    ranges = [(3 * MIB + 17, 70_000), (3 * MIB + 100_000, 5)]
    server.set_plan(first, then)
    status, lines, error = run_tool(server.port, "s3://bucket/scene.tif",
                                    *[f"{offset}:{count}" for offset, count in ranges])
    assert status == 0, error
    assert lines == [f"size {len(DATA)} etag \"etag-0\"", *digests(DATA, ranges)]
    assert len(server.requests) == count


PREFIX = "S3 read failed: s3://bucket/scene.tif bytes 1000-1999: "

# (id, faults of the first requests, fault of every later one, message, requests made)
FAILED = [
    ("403_at_once", ["ok"], "403", PREFIX + "HTTP 403 AccessDenied", 2),
    ("404_at_once", ["ok"], "404", PREFIX + "HTTP 404 NoSuchKey", 2),
    ("head_403", [], "403", "S3 read failed: s3://bucket/scene.tif bytes 0-15: HTTP 403 AccessDenied", 1),
    ("500_four_times", ["ok"], "500", PREFIX + "HTTP 500 InternalError", 5),
    ("truncated_four_times", ["ok"], "truncate",
     PREFIX + "transfer closed with 500 bytes remaining to read", 5),
]


@pytest.mark.parametrize("first, then, message, count", [case[1:] for case in FAILED],
                         ids=[case[0] for case in FAILED])
def test_failures_raise_after_the_allowed_attempts(server, first, then, message, count):
    server.set_plan(first, then)
    status, lines, error = run_tool(server.port, "s3://bucket/scene.tif", "1000:1000")
    assert (status, error) == (1, message)
    assert len(server.requests) == count


def test_missing_object_at_open(server):
    status, _, error = run_tool(server.port, "s3://bucket/absent.tif", "0:10")
    assert (status, error) == (1, "S3 read failed: s3://bucket/absent.tif bytes 0-15: HTTP 404 NoSuchKey")


def test_stall_is_abandoned_by_the_low_speed_time(server):
    server.set_plan(["ok"], "stall")
    status, _, error = run_tool(server.port, "s3://bucket/scene.tif", "1000:1000",
                                environment={"GRIDMILL_S3_LOW_SPEED_TIME": "1"})
    assert status == 1
    assert error.startswith(PREFIX + "Operation too slow")
    assert len(server.requests) == 5


def test_connection_refused_reports_curls_text():
    with FaultServer(OBJECTS) as stopped:
        port = stopped.port  # closed when the block ends: nothing listens there any more
    status, _, error = run_tool(port, "s3://bucket/scene.tif", "0:10")
    assert status == 1
    assert error.startswith("S3 read failed: s3://bucket/scene.tif bytes 0-15: "
                            f"Failed to connect to 127.0.0.1 port {port} ")


def test_other_version_fails_as_a_changed_source(server):
    status, _, error = run_tool(server.port, "/vsis3/bucket/scene.tif", "--etag=\"etag-old\"", "0:10")
    assert (status, error) == (1, "Source changed during execution: /vsis3/bucket/scene.tif")
    assert [request.headers.get("if-match") for request in server.requests] == [None, '"etag-old"']


def test_range_past_the_end_fails_without_a_request(server):
    status, _, error = run_tool(server.port, "s3://bucket/small.tif", f"{len(SMALL) - 5}:10")
    assert (status, error) == (1, f"S3 read failed: s3://bucket/small.tif bytes {len(SMALL) - 5}-"
                                  f"{len(SMALL) + 4}: past the end of the object ({len(SMALL)} bytes)")
    assert len(server.requests) == 1


@pytest.mark.parametrize("fault", ["403", "500"])
def test_messages_hold_no_secret_or_signature(server, fault):
    server.set_plan(["ok"], fault)
    status, _, error = run_tool(server.port, "s3://bucket/scene.tif", "1000:1000", environment={
        "AWS_NO_SIGN_REQUEST": "", "AWS_ACCESS_KEY_ID": "AKIDFAULTTEST", "AWS_SECRET_ACCESS_KEY": SECRET,
        "AWS_SESSION_TOKEN": "TOKEN/FAULT+TEST=="})
    assert status == 1 and error.startswith(PREFIX)
    assert "Signature=" in server.requests[1].headers["authorization"]
    for secret in (SECRET, "Signature=", "TOKEN/FAULT", "AKIDFAULTTEST"):
        assert secret not in error


@pytest.mark.parametrize("variable, value", [
    ("GRIDMILL_S3_LOW_SPEED_TIME", "0"), ("GRIDMILL_S3_CONNECT_TIMEOUT", "ten"),
])
def test_invalid_timeouts_are_named(server, variable, value):
    status, _, error = run_tool(server.port, "s3://bucket/scene.tif", "0:10",
                                environment={variable: value})
    assert (status, error) == (1, f"Invalid {variable}: {value}")
    assert server.requests == []


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """A self-signed certificate for 127.0.0.1 made by the openssl tool: (certificate, key)."""
    if shutil.which("openssl") is None:
        pytest.skip("the openssl command line tool is not installed")
    directory = tmp_path_factory.mktemp("tls")
    cert, key = directory / "cert.pem", directory / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    return cert, key


def test_https_trusts_the_ca_bundle_given(certificate):
    cert, key = certificate
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    with FaultServer(OBJECTS, tls=context) as server:
        status, lines, error = run_tool(server.port, "s3://bucket/small.tif", "100:200",
                                        scheme="https", environment={"AWS_CA_BUNDLE": str(cert)})
        assert status == 0, error
        assert lines[1:] == digests(SMALL, [(100, 200)])

        server.requests.clear()
        status, _, error = run_tool(server.port, "s3://bucket/small.tif", "100:200", scheme="https")
        assert status == 1
        assert error.startswith("S3 read failed: s3://bucket/small.tif bytes 0-15: ")
        assert "certificate" in error  # not trusted, or no system trust store at all
        assert server.requests == []
