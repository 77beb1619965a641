"""save_s3 of the band-math chain to moto's S3 server on loopback, against save_local followed by
boto3's upload_file of that file to the same server (what users do today), in one run.

Each job runs in its own process, best of GRIDMILL_BENCH_REPEAT runs. Run from the repository root
after `make build`:  PYTHONPATH=build/main .venv/bin/python bench/bench_save_s3.py
"""

import logging
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_band_math import EXPRESSION, make_scene, measure_command  # noqa: E402

BUCKET = "bench"
CREDENTIALS = {"AWS_ACCESS_KEY_ID": "bench", "AWS_SECRET_ACCESS_KEY": "bench-secret",
               "AWS_REGION": "us-east-1"}


def job_save_s3(src, out, endpoint):
    import gridmill
    gridmill.open(src).algebra(EXPRESSION).save_s3(f"s3://{BUCKET}/save_s3.tif")


def job_save_then_upload(src, out, endpoint):
    import boto3
    import gridmill
    gridmill.open(src).algebra(EXPRESSION).save_local(out)
    boto3.client("s3", endpoint_url=endpoint).upload_file(out, BUCKET, "upload_file.tif")


JOBS = {name[4:]: job for name, job in globals().items() if name.startswith("job_")}


def best_of(name, src, out, endpoint):
    return measure_command([sys.executable, __file__, "--child", name, src, out, endpoint],
                           {**CREDENTIALS, "AWS_ENDPOINT_URL": endpoint})


def main():
    import boto3
    from moto.server import ThreadedMotoServer

    logging.getLogger("werkzeug").setLevel(logging.ERROR)  # one line per request otherwise

    folder = os.environ.get("GRIDMILL_BENCH_DATA", os.path.join(tempfile.gettempdir(),
                                                                "gridmill-bench"))
    os.makedirs(folder, exist_ok=True)
    src = os.path.join(folder, "scene_8192_uint16.tif")
    if not os.path.exists(src):
        print(f"generating {src} ...", flush=True)
        make_scene(src)
    server = ThreadedMotoServer("127.0.0.1", 0, verbose=False)
    server.start()
    try:
        host, port = server.get_host_and_port()
        endpoint = f"http://{host}:{port}"
        os.environ.update(CREDENTIALS)
        boto3.client("s3", endpoint_url=endpoint).create_bucket(Bucket=BUCKET)
        out = os.path.join(folder, "save_s3_local.tif")
        ours = best_of("save_s3", src, out, endpoint)
        theirs = best_of("save_then_upload", src, out, endpoint)
    finally:
        server.stop()
    print(f"'{EXPRESSION}' of the 8192 x 8192 scene to moto on loopback: save_s3 {ours:.2f} s; "
          f"save_local + boto3 upload_file {theirs:.2f} s -> save_s3 at {ours / theirs:.2f}x of it "
          f"(goal <= 1.2x)", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        JOBS[sys.argv[2]](*sys.argv[3:6])
    else:
        main()
