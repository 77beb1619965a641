"""moto's S3 server on 127.0.0.1 for the tests, with signature checking on.

Import the fixtures from a test module that needs them:

    from s3_server import s3_environment, s3_server  # noqa: F401

- s3_server (session): an S3Server whose requests must be signed. moto checks signatures only once
  its IAM user, access key and bucket exist and auth is switched on, so the fixture creates them
  (and a role for temporary keys) through boto3 before it switches auth on. Anonymous requests are
  refused there: moto fails them while it checks signatures.
- anonymous_s3_server (session, started on first use): an S3Server without any checks, for
  unsigned reads and writes.
- s3_environment (per test): the process environment pointed at s3_server with its user's keys,
  with every other AWS variable removed, so nothing of the machine's own AWS set-up leaks in.

Each server is a child process (this file run as a program) that serves until its standard input
closes, so it also ends when the test process dies.
"""

import json
import os
import subprocess
import sys
import urllib.request
from dataclasses import dataclass
from pathlib import Path

import boto3
import botocore.config
import botocore.session
import pytest

REGION = "us-east-1"
BUCKET = "gridmill-tests"
USER = "gridmill-tester"
ROLE = "gridmill-role"
ALLOW_ALL = {"Version": "2012-10-17",
             "Statement": [{"Effect": "Allow", "Action": ["s3:*", "sts:*"], "Resource": "*"}]}
ANYONE_MAY_ASSUME = {"Version": "2012-10-17",
                     "Statement": [{"Effect": "Allow", "Principal": {"AWS": "*"},
                                    "Action": "sts:AssumeRole"}]}
ANYONE_MAY_USE_BUCKET = {"Version": "2012-10-17",
                         "Statement": [{"Effect": "Allow", "Principal": "*", "Action": "s3:*",
                                        "Resource": [f"arn:aws:s3:::{BUCKET}",
                                                     f"arn:aws:s3:::{BUCKET}/*"]}]}
# Any key pair does while auth is off.
SETUP_KEYS = ("setup", "setup")


@dataclass(frozen=True)
class Keys:
    access_key_id: str
    secret_access_key: str
    session_token: str = ""

    def environment(self) -> dict[str, str]:
        env = {"AWS_ACCESS_KEY_ID": self.access_key_id,
               "AWS_SECRET_ACCESS_KEY": self.secret_access_key}
        if self.session_token:
            env["AWS_SESSION_TOKEN"] = self.session_token
        return env


@dataclass
class S3Server:
    endpoint: str  # "http://127.0.0.1:<port>"
    bucket: str
    keys: Keys | None  # the IAM user's; None where nothing is checked
    session_keys: Keys | None  # temporary keys of an assumed role, with their session token
    process: subprocess.Popen

    def client(self, keys: Keys | None = None):
        """A boto3 S3 client, path-style, signed with `keys` (default: the user's)."""
        return _client(self.endpoint, "s3", keys or self.keys or Keys(*SETUP_KEYS))

    def put(self, key: str, data: bytes | Path, bucket: str | None = None) -> None:
        """Stores bytes, or the contents of a file, as an object."""
        body = data.read_bytes() if isinstance(data, Path) else data
        self.client().put_object(Bucket=bucket or self.bucket, Key=key, Body=body)

    def get(self, key: str, bucket: str | None = None) -> bytes:
        """The bytes of an object; botocore's ClientError (code NoSuchKey) when there is none."""
        return self.client().get_object(Bucket=bucket or self.bucket, Key=key)["Body"].read()

    def keys_in(self, bucket: str | None = None) -> list[str]:
        """Every key of a bucket."""
        paginator = self.client().get_paginator("list_objects_v2")
        pages = paginator.paginate(Bucket=bucket or self.bucket)
        return [item["Key"] for page in pages for item in page.get("Contents", [])]

    def environment(self, keys: Keys | None = None) -> dict[str, str]:
        """The AWS variables that send gridmill's requests here, signed with `keys` (default: the
        user's) or unsigned where the server checks nothing."""
        env = {"AWS_ENDPOINT_URL": self.endpoint, "AWS_REGION": REGION}
        keys = keys or self.keys
        env.update(keys.environment() if keys else {"AWS_NO_SIGN_REQUEST": "YES"})
        return env

    def stop(self) -> None:
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def _start_process() -> tuple[subprocess.Popen, str]:
    # The server is no code under test: a sanitizer preloaded into the tests stays out of it.
    env = {name: value for name, value in os.environ.items()
           if name != "LD_PRELOAD" and not name.startswith("ASAN_")}
    process = subprocess.Popen([sys.executable, "-W", "ignore", __file__], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True, env=env)
    line = process.stdout.readline()
    if not line:
        process.wait()
        raise RuntimeError("the moto server did not start")
    return process, f"http://127.0.0.1:{int(line)}"


def _client(endpoint: str, service: str, keys: Keys):
    # Explicit keys and region alone: an AWS_PROFILE that a test sets (or the machine has) must
    # not be looked up.
    session = botocore.session.Session(session_vars={"profile": (None, None, None, None)})
    return boto3.session.Session(botocore_session=session).client(
        service, endpoint_url=endpoint, region_name=REGION, aws_access_key_id=keys.access_key_id,
        aws_secret_access_key=keys.secret_access_key,
        aws_session_token=keys.session_token or None,
        config=botocore.config.Config(s3={"addressing_style": "path"}))


def _switch_auth_on(endpoint: str) -> None:
    # From now on every request is authenticated: 0 requests are let through unchecked.
    request = urllib.request.Request(f"{endpoint}/moto-api/reset-auth", data=b"0", method="POST",
                                     headers={"Content-Type": "text/plain"})
    urllib.request.urlopen(request, timeout=10).read()


def start_signed_server() -> S3Server:
    process, endpoint = _start_process()
    try:
        iam = _client(endpoint, "iam", Keys(*SETUP_KEYS))
        iam.create_user(UserName=USER)
        iam.put_user_policy(UserName=USER, PolicyName="all", PolicyDocument=json.dumps(ALLOW_ALL))
        created = iam.create_access_key(UserName=USER)["AccessKey"]
        keys = Keys(created["AccessKeyId"], created["SecretAccessKey"])
        role = iam.create_role(RoleName=ROLE,
                               AssumeRolePolicyDocument=json.dumps(ANYONE_MAY_ASSUME))["Role"]
        iam.put_role_policy(RoleName=ROLE, PolicyName="all", PolicyDocument=json.dumps(ALLOW_ALL))
        assumed = _client(endpoint, "sts", Keys(*SETUP_KEYS)).assume_role(
            RoleArn=role["Arn"], RoleSessionName="gridmill-tests", DurationSeconds=43200)
        session = assumed["Credentials"]
        session_keys = Keys(session["AccessKeyId"], session["SecretAccessKey"],
                            session["SessionToken"])
        server = S3Server(endpoint, BUCKET, keys, session_keys, process)
        server.client().create_bucket(Bucket=BUCKET)
        _switch_auth_on(endpoint)
        return server
    except BaseException:
        process.stdin.close()
        process.kill()
        process.wait()
        raise


def start_anonymous_server() -> S3Server:
    process, endpoint = _start_process()
    server = S3Server(endpoint, BUCKET, None, None, process)
    try:
        server.client().create_bucket(Bucket=BUCKET)
        # moto still applies bucket policies to unsigned requests.
        server.client().put_bucket_policy(Bucket=BUCKET, Policy=json.dumps(ANYONE_MAY_USE_BUCKET))
    except BaseException:
        server.stop()
        raise
    return server


@pytest.fixture(scope="session")
def s3_server():
    """The signed S3 server (an S3Server); tests share it, so they write keys of their own."""
    server = start_signed_server()
    yield server
    server.stop()


@pytest.fixture(scope="session")
def anonymous_s3_server():
    """An S3 server that checks nothing: unsigned requests read and write."""
    server = start_anonymous_server()
    yield server
    server.stop()


@pytest.fixture
def s3_environment(monkeypatch, s3_server, tmp_path):
    """The environment of this test sends S3 requests to s3_server with its user's keys; no other
    AWS variable is set and no shared credentials file is found. Returns the server."""
    for name in list(os.environ):
        if name.startswith("AWS_"):
            monkeypatch.delenv(name)
    monkeypatch.setenv("AWS_SHARED_CREDENTIALS_FILE", str(tmp_path / "no-credentials"))
    monkeypatch.setenv("AWS_CONFIG_FILE", str(tmp_path / "no-config"))
    for name, value in s3_server.environment().items():
        monkeypatch.setenv(name, value)
    return s3_server


def _serve() -> None:
    import logging

    from moto.server import ThreadedMotoServer

    logging.getLogger("werkzeug").setLevel(logging.ERROR)
    server = ThreadedMotoServer("127.0.0.1", 0, verbose=False)
    server.start()
    print(server.get_host_and_port()[1], flush=True)
    sys.stdin.read()
    server.stop()


if __name__ == "__main__":
    _serve()
