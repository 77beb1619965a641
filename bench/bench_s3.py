"""Reading from S3: gridmill's own S3 client against GDAL's /vsis3/, both served by a local nginx.

The band-math scene (8192 x 8192 x 3 UInt16, 512 tiles DEFLATE predictor 2, pixel-interleaved; made
as bench_band_math.py makes it) is served as s3://bench/scene_8192_uint16.tif by an nginx of this
benchmark's own: static files under <root>/<bucket>/<key>, byte ranges, ETags, path-style anonymous
requests on 127.0.0.1. Jobs, each in its own process, best of GRIDMILL_BENCH_REPEAT runs:
  a. band 1 to float32: gridmill `open(url).algebra("B1").to_memory()` against GDAL's /vsis3/
     `ReadAsArray(buf_type=GDT_Float32)` and against the same gridmill job on the local file. The
     pixels are taken as `np.asarray(result)`, the result's own; `.data()`, a copy into fresh
     memory, is measured too;
  b. '(B1 - B2) / (B1 + B2)': gridmill to_memory against GDAL /vsis3/ + NumPy, and against GDAL +
     NumPy on the local file.
GDAL runs with GDAL_NUM_THREADS=ALL_CPUS and GDAL_DISABLE_READDIR_ON_OPEN=EMPTY_DIR. The requests
and bytes of each job's best run are counted from nginx's access log.
Needs Debian's nginx, which the benchmark installs when it runs as root. Run from the repository
root after `make build`:  PYTHONPATH=build/main .venv/bin/python bench/bench_s3.py
"""

import collections
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import numpy as np
from osgeo import gdal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_band_math import EXPRESSION, make_scene, numpy_ratio  # noqa: E402

gdal.UseExceptions()
REPEAT = int(os.environ.get("GRIDMILL_BENCH_REPEAT", "3"))
BUCKET = "bench"
KEY = "scene_8192_uint16.tif"
NGINX = "/usr/sbin/nginx"
# One line a request: time, request line, status, body bytes, all bytes, Range and If-Match.
LOG_FORMAT = '$msec "$request" $status $body_bytes_sent $bytes_sent "$http_range" "$http_if_match"'


# --- nginx ----------------------------------------------------------------------------------------

def ensure_nginx():
    """Debian's nginx, installed here when missing and this runs as root."""
    if os.path.exists(NGINX):
        return
    if os.geteuid() != 0:
        sys.exit("bench_s3: nginx is missing: run scripts/bootstrap as root")
    print("bench_s3: installing nginx", flush=True)
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", "nginx"],
                   check=True, env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"},
                   stdout=subprocess.DEVNULL)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Nginx:
    """An nginx in the foreground, a child of this process, serving `files` (key: path) as
    <bucket>/<key> from a root folder under `prefix`, which holds its configuration and logs too."""

    def __init__(self, prefix, files):
        self.prefix = prefix
        self.port = free_port()
        self.log = os.path.join(prefix, "access.log")
        root = os.path.join(prefix, "root")
        os.makedirs(os.path.join(root, BUCKET))
        for key, path in files.items():
            os.symlink(path, os.path.join(root, BUCKET, key))
        os.makedirs(os.path.join(prefix, "temp"))
        # Workers read the files as the master's user: root's temp folders are not open to nobody.
        user = "user root root;" if os.geteuid() == 0 else ""
        config = os.path.join(prefix, "nginx.conf")
        with open(config, "w") as f:
            f.write(f"""
{user}
worker_processes 1;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 1024; }}
http {{
    log_format s3 '{LOG_FORMAT}';
    access_log {self.log} s3;
    client_body_temp_path {prefix}/temp/body;
    proxy_temp_path {prefix}/temp/proxy;
    fastcgi_temp_path {prefix}/temp/fastcgi;
    uwsgi_temp_path {prefix}/temp/uwsgi;
    scgi_temp_path {prefix}/temp/scgi;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{self.port};
        root {root};
    }}
}}
""")
        self.process = subprocess.Popen(
            [NGINX, "-p", prefix, "-c", config, "-e", os.path.join(prefix, "error.log"),
             "-g", "daemon off;"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("nginx did not start: " + self.process.stderr.read().decode())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def url(self, key):
        return f"http://127.0.0.1:{self.port}/{BUCKET}/{key}"

    def log_size(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def requests_since(self, offset):
        """The access log's entries written after `offset`."""
        time.sleep(0.2)  # a request the client dropped is logged once nginx sees it go
        with open(self.log, "rb") as f:
            f.seek(offset)
            lines = f.read().decode().splitlines()
        entries = []
        for line in lines:
            fields = line.split('"')
            status, body, sent = fields[2].split()
            entries.append({"request": fields[1], "status": int(status), "body": int(body),
                            "sent": int(sent), "range": fields[3], "if_match": fields[5]})
        return entries

    def stop(self):
        self.process.send_signal(signal.SIGQUIT)  # graceful: finish open requests, then exit
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def check_if_match(server):
    """The ETag nginx gives the scene, and the statuses of ranged GETs with it and with another
    one in If-Match."""
    url = server.url(KEY)
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with direct.open(urllib.request.Request(url, method="HEAD")) as answer:
        etag = answer.headers["ETag"]
    statuses = []
    for tag in (etag, '"0-0"'):
        request = urllib.request.Request(url, headers={"Range": "bytes=0-15", "If-Match": tag})
        try:
            with direct.open(request) as answer:
                answer.read()
                statuses.append(answer.status)
        except urllib.error.HTTPError as error:
            statuses.append(error.code)
    return etag, statuses


# --- the measured jobs (each runs in a child process) ---------------------------------------------

def job_gridmill_band1(s3_url, local):
    import gridmill
    started = time.perf_counter()
    pixels = np.asarray(gridmill.open(s3_url).algebra("B1").to_memory())
    return time.perf_counter() - started, pixels


def job_gridmill_band1_copy(s3_url, local):
    import gridmill
    started = time.perf_counter()
    pixels = gridmill.open(s3_url).algebra("B1").to_memory().data()
    return time.perf_counter() - started, pixels


def job_gridmill_band1_local(s3_url, local):
    import gridmill
    started = time.perf_counter()
    pixels = np.asarray(gridmill.open(local).algebra("B1").to_memory())
    return time.perf_counter() - started, pixels


def job_gdal_band1(s3_url, local):
    started = time.perf_counter()
    dataset = gdal.Open("/vsis3/" + s3_url[len("s3://"):])
    pixels = dataset.GetRasterBand(1).ReadAsArray(buf_type=gdal.GDT_Float32)
    return time.perf_counter() - started, pixels


def job_gridmill_ratio(s3_url, local):
    import gridmill
    started = time.perf_counter()
    pixels = gridmill.open(s3_url).algebra(EXPRESSION).to_memory().data()
    return time.perf_counter() - started, pixels


def job_gdal_ratio_s3(s3_url, local):
    started = time.perf_counter()
    pixels, _ = numpy_ratio("/vsis3/" + s3_url[len("s3://"):])
    return time.perf_counter() - started, pixels


def job_gdal_ratio_local(s3_url, local):
    started = time.perf_counter()
    pixels, _ = numpy_ratio(local)
    return time.perf_counter() - started, pixels


JOBS = {name[4:]: job for name, job in globals().items() if name.startswith("job_")}


def child(name, s3_url, local):
    import gridmill  # noqa: F401  (loaded before the clock starts, as GDAL's bindings are)
    before = resource.getrusage(resource.RUSAGE_SELF)
    seconds, pixels = JOBS[name](s3_url, local)
    after = resource.getrusage(resource.RUSAGE_SELF)
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    # A checksum of the pixels so that the sides can be compared; not timed.
    print(f"{seconds} {cpu} {np.float64(np.nansum(pixels, dtype=np.float64))}")


def job_environment(name, port):
    """The process environment without the caller's AWS settings, plus each side's own."""
    environment = {key: value for key, value in os.environ.items()
                   if not key.startswith(("AWS_", "GDAL_", "CPL_", "VSI_"))}
    environment["GDAL_NUM_THREADS"] = "ALL_CPUS"
    environment["no_proxy"] = environment["NO_PROXY"] = "127.0.0.1"  # both clients use libcurl
    if name.startswith("gridmill"):
        environment.update({"AWS_ENDPOINT_URL": f"http://127.0.0.1:{port}",
                            "AWS_NO_SIGN_REQUEST": "YES", "AWS_REGION": "us-east-1"})
    else:
        environment.update({"AWS_S3_ENDPOINT": f"127.0.0.1:{port}", "AWS_HTTPS": "NO",
                            "AWS_VIRTUAL_HOSTING": "FALSE", "AWS_NO_SIGN_REQUEST": "YES",
                            "AWS_REGION": "us-east-1",
                            "GDAL_DISABLE_READDIR_ON_OPEN": "EMPTY_DIR"})
    return environment


def traffic(entries):
    statuses = collections.Counter(entry["status"] for entry in entries)
    return {"requests": len(entries), "body": sum(entry["body"] for entry in entries),
            "sent": sum(entry["sent"] for entry in entries),
            "ranged": sum(1 for entry in entries if entry["range"] != "-"),
            "if_match": sum(1 for entry in entries if entry["if_match"] != "-"),
            "statuses": dict(sorted(statuses.items()))}


def measure(name, server, local):
    """Best wall time over REPEAT runs with that run's CPU seconds, checksum and nginx traffic."""
    best = None
    for _ in range(REPEAT):
        offset = server.log_size()
        result = subprocess.run([sys.executable, __file__, "--child", name,
                                 f"s3://{BUCKET}/{KEY}", local],
                                check=True, capture_output=True, text=True,
                                env=job_environment(name, server.port))
        seconds, cpu, checksum = (float(value) for value in result.stdout.split()[:3])
        seen = traffic(server.requests_since(offset))
        if best is None or seconds < best[0]:
            best = (seconds, cpu, checksum, seen)
    return best


def describe(seen):
    statuses = ", ".join(f"{count} x {status}" for status, count in seen["statuses"].items())
    return (f"{seen['requests']:4d} requests ({statuses or 'none'}; {seen['ranged']} ranged, "
            f"{seen['if_match']} with If-Match), {seen['body'] / 2**20:7.1f} MiB body, "
            f"{seen['sent'] / 2**20:7.1f} MiB sent")


def main():
    ensure_nginx()
    folder = os.environ.get("GRIDMILL_BENCH_DATA", os.path.join(tempfile.gettempdir(),
                                                                "gridmill-bench"))
    os.makedirs(folder, exist_ok=True)
    local = os.path.join(folder, KEY)
    if not os.path.exists(local):
        print(f"generating {local} ...", flush=True)
        make_scene(local)

    prefix = tempfile.mkdtemp(prefix="gridmill-bench-nginx-")
    server = None
    try:
        server = Nginx(prefix, {KEY: local})
        etag, statuses = check_if_match(server)
        results = {name: measure(name, server, local) for name in
                   ("gridmill_band1", "gridmill_band1_copy", "gridmill_band1_local",
                    "gdal_band1", "gridmill_ratio", "gdal_ratio_s3",
                    "gdal_ratio_local")}
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(prefix, ignore_errors=True)

    size = os.path.getsize(local)
    print(f"s3://{BUCKET}/{KEY} from nginx on 127.0.0.1 ({size / 2**20:.1f} MiB object): "
          f"8192 x 8192 x 3 UInt16, 512 tiles DEFLATE predictor 2, pixel-interleaved; "
          f"{os.cpu_count()} cores; best of {REPEAT}")
    print(f"nginx ETag {etag}: ranged GET with If-Match of it -> {statuses[0]}, "
          f"with another -> {statuses[1]} (want 206, 412)")

    def line(label, name):
        seconds, cpu, checksum, seen = results[name]
        print(f"  {label:26s} {seconds:6.2f} s  CPU {cpu:5.2f} s  pixel sum {checksum:.6g}")
        if not name.endswith("local"):
            print(f"  {'':26s} {describe(seen)}")
        return seconds

    print("a. band 1 to float32")
    ours = line("gridmill to_memory", "gridmill_band1")
    copied = line("gridmill to_memory().data()", "gridmill_band1_copy")
    local_ours = line("gridmill, local file", "gridmill_band1_local")
    peer = line("GDAL /vsis3/ ReadAsArray", "gdal_band1")
    print(f"  -> gridmill is {peer / ours:.2f}x faster ({peer / copied:.2f}x with .data()) "
          f"(goal >= 1.3x)")
    print(f"  -> gridmill from S3 takes {ours / local_ours:.2f}x its time on the local file "
          f"(goal <= 1.1x)")
    print(f"b. '{EXPRESSION}'")
    ours = line("gridmill to_memory", "gridmill_ratio")
    peer = line("GDAL /vsis3/ + NumPy", "gdal_ratio_s3")
    local_peer = line("GDAL + NumPy, local file", "gdal_ratio_local")
    print(f"  -> gridmill from S3 is {peer / ours:.2f}x faster than GDAL /vsis3/ + NumPy "
          f"(goal >= 1.5x)")
    print(f"  -> gridmill from S3 is {local_peer / ours:.2f}x faster than GDAL + NumPy on the "
          f"local file (goal >= 1.2x)")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(*sys.argv[2:5])
    else:
        main()
