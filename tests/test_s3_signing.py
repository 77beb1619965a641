"""Signed S3 requests compared with botocore's signer for the same time, keys, region and object.

The requests come from s3_sign_tool, a native test program built next to the module in test build
trees: it reads an S3 path and its environment as the module does and prints the URL and headers
of the request it would send (a GET, or an upload's PUT, POST or DELETE). The tests skip when the
module was installed without it.
"""

import datetime
import os
import subprocess
from pathlib import Path
from unittest import mock
from urllib.parse import quote

import pytest

from botocore import auth as botocore_auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

import gridmill

TOOL = Path(gridmill.__file__).resolve().parent.parent / "s3_sign_tool"
pytestmark = pytest.mark.skipif(not TOOL.is_file(), reason="s3_sign_tool is not built here")

TIME = datetime.datetime(2024, 2, 29, 23, 59, 59, tzinfo=datetime.timezone.utc)
KEYS = {"AWS_ACCESS_KEY_ID": "AKIDEXAMPLE", "AWS_SECRET_ACCESS_KEY": "wJalr/K7MDENG+bPxRfiCY=="}
TOKEN = {"AWS_SESSION_TOKEN": "IQoJb3JpZ2luX2VjE/Ab+c=="}


def run_tool(path, environment, headers=(), options=()):
    """The tool's request for `path`: (url, {lower-case header name: value})."""
    env = {name: value for name, value in os.environ.items() if not name.startswith("AWS_")}
    env.update(environment)
    arguments = [*options, *(f"{name}:{value}" for name, value in headers)]
    completed = subprocess.run(
        [str(TOOL), path, str(int(TIME.timestamp())), *arguments],
        capture_output=True, env=env, timeout=60, check=True,
    )
    url, *lines = completed.stdout.decode().splitlines()
    return url, {name.lower(): value for name, value in (line.split(": ", 1) for line in lines)}


def botocore_headers(url, headers, access_key, secret, token, region, method="GET", params=None,
                     body=b""):
    """The headers botocore's S3 signer adds to a request of `url` at TIME."""
    request = AWSRequest(method=method, url=url, headers=dict(headers), params=params or {},
                         data=body)
    signer = botocore_auth.S3SigV4Auth(Credentials(access_key, secret, token), "s3", region)
    with mock.patch("botocore.auth.get_current_datetime", return_value=TIME):
        signer.add_auth(request)
    return {name.lower(): value for name, value in request.headers.items()}


def same_authorization(value):
    # botocore puts a space after each comma of the Authorization value; both forms are valid.
    return value.replace(", ", ",")


# (id, path, environment, headers, url origin, path prefix of the bucket, region)
SIGNED = [
    ("plain", "s3://my-bucket/scene.tif", {}, [("Range", "bytes=0-1023")],
     "https://my-bucket.s3.us-east-1.amazonaws.com", "", "us-east-1"),
    ("nested_region", "s3://my-bucket/dir/sub/scene.tif", {"AWS_REGION": "eu-west-1"},
     [("Range", "bytes=16-31")], "https://my-bucket.s3.eu-west-1.amazonaws.com", "", "eu-west-1"),
    ("default_region", "/vsis3/my-bucket/dir/scene.tif", {"AWS_DEFAULT_REGION": "ap-south-1"},
     [("Range", "bytes=0-0")], "https://my-bucket.s3.ap-south-1.amazonaws.com", "", "ap-south-1"),
    ("spaces", "s3://my-bucket/my dir/a  b.tif", {}, [("Range", "bytes=0-99")],
     "https://my-bucket.s3.us-east-1.amazonaws.com", "", "us-east-1"),
    ("non_ascii", "s3://my-bucket/données/é€.tif", {}, [("Range", "bytes=0-99")],
     "https://my-bucket.s3.us-east-1.amazonaws.com", "", "us-east-1"),
    ("reserved", "s3://my-bucket/a+b=c&d@e%41,f;g:h.tif", {}, [],
     "https://my-bucket.s3.us-east-1.amazonaws.com", "", "us-east-1"),
    ("session_token", "s3://my-bucket/scene.tif", TOKEN, [("Range", "bytes=0-1023")],
     "https://my-bucket.s3.us-east-1.amazonaws.com", "", "us-east-1"),
    ("if_match", "s3://my-bucket/scene.tif", TOKEN,
     [("Range", "bytes=100-199"), ("If-Match", '"9b2cf535f27731c974343645a3985328"')],
     "https://my-bucket.s3.us-east-1.amazonaws.com", "", "us-east-1"),
    ("header_spaces", "s3://my-bucket/scene.tif", {}, [("If-Match", '  "a   b" ')],
     "https://my-bucket.s3.us-east-1.amazonaws.com", "", "us-east-1"),
    ("dotted_bucket", "s3://my.bucket/scene.tif", {}, [("Range", "bytes=0-9")],
     "https://s3.us-east-1.amazonaws.com", "my.bucket/", "us-east-1"),
    ("custom_http", "s3://my-bucket/dir/a b.tif", {"AWS_ENDPOINT_URL": "http://127.0.0.1:9000"},
     [("Range", "bytes=0-9")], "http://127.0.0.1:9000", "my-bucket/", "us-east-1"),
    ("custom_s3_wins", "s3://my-bucket/x.tif",
     {"AWS_ENDPOINT_URL": "http://127.0.0.1:1", "AWS_ENDPOINT_URL_S3": "store.example:8443",
      "AWS_REGION": "eu-central-1"},
     [("Range", "bytes=0-9")], "https://store.example:8443", "my-bucket/", "eu-central-1"),
    ("custom_default_port", "s3://my-bucket/x.tif", {"AWS_ENDPOINT_URL": "http://localhost:80/"},
     [], "http://localhost", "my-bucket/", "us-east-1"),
]


@pytest.mark.parametrize(
    "path, environment, headers, origin, prefix, region", [case[1:] for case in SIGNED],
    ids=[case[0] for case in SIGNED],
)
def test_signed_request_equals_botocore(path, environment, headers, origin, prefix, region):
    variables = {**KEYS, **environment}
    url, sent = run_tool(path, variables, headers)

    key = path.split("/", 3)[3]  # after "s3://bucket/" or "/vsis3/bucket/"
    expected_url = origin + "/" + quote(prefix + key, safe="/~")
    assert url == expected_url

    expected = botocore_headers(
        expected_url, headers, KEYS["AWS_ACCESS_KEY_ID"], KEYS["AWS_SECRET_ACCESS_KEY"],
        variables.get("AWS_SESSION_TOKEN"), region,
    )
    assert sent.keys() == expected.keys()
    assert same_authorization(sent.pop("authorization")) == same_authorization(
        expected.pop("authorization"))
    assert sent == expected


@pytest.mark.parametrize("profile, access_key, secret, token", [
    ("default", "FILEDEFAULT", "file/default+secret", None),
    ("work", "FILEWORK", "file-work-secret", "file-work-token=="),
])
def test_shared_credentials_file_signs_like_botocore(tmp_path, profile, access_key, secret, token):
    (tmp_path / ".aws").mkdir()
    (tmp_path / ".aws" / "credentials").write_text(
        "[default]\naws_access_key_id = FILEDEFAULT\naws_secret_access_key = file/default+secret\n"
        "[work]\naws_access_key_id = FILEWORK\naws_secret_access_key = file-work-secret\n"
        "aws_session_token = file-work-token==\n"
    )
    environment = {"HOME": str(tmp_path)}
    if profile != "default":
        environment["AWS_PROFILE"] = profile
    headers = [("Range", "bytes=0-9")]
    url, sent = run_tool("s3://my-bucket/scene.tif", environment, headers)

    expected = botocore_headers(url, headers, access_key, secret, token, "us-east-1")
    assert sent.keys() == expected.keys()
    assert same_authorization(sent["authorization"]) == same_authorization(
        expected["authorization"])


@pytest.mark.parametrize("environment", [
    {},
    {**KEYS, "AWS_NO_SIGN_REQUEST": "YES"},
], ids=["no_keys", "no_sign_request"])
def test_unsigned_request_is_path_style_without_signing_headers(tmp_path, environment):
    url, sent = run_tool("s3://my-bucket/dir/a b.tif", {"HOME": str(tmp_path), **environment},
                         [("Range", "bytes=0-9")])
    assert url == "https://s3.us-east-1.amazonaws.com/my-bucket/dir/a%20b.tif"
    assert sent == {"range": "bytes=0-9"}


UPLOAD_ID = "VXBsb2Fk+SUQ/x=="  # base64, as services give them: "+", "/" and "=" are encoded
# (id, method, key, query, body, headers)
OPERATIONS = [
    ("create_upload", "POST", "out/scene.tif", [("uploads", "")], "",
     [("Content-Type", "image/tiff")]),
    ("upload_part", "PUT", "out/a b+é.tif", [("partNumber", "7"), ("uploadId", UPLOAD_ID)],
     "part bytes", []),
    ("complete", "POST", "out/scene.tif", [("uploadId", UPLOAD_ID)],
     "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber></Part></CompleteMultipartUpload>",
     [("Content-Type", "application/xml")]),
    ("abort", "DELETE", "out/scene.tif", [("uploadId", UPLOAD_ID)], "", []),
    ("put_dot_segments", "PUT", "a/./b/../c.tif", [], "whole object",
     [("Content-Type", "image/tiff")]),
    ("get_dot_segments", "GET", "a/../../b/./c.tif", [], "", [("Range", "bytes=0-9")]),
]


@pytest.mark.parametrize("method, key, query, body, headers", [case[1:] for case in OPERATIONS],
                         ids=[case[0] for case in OPERATIONS])
def test_signed_operation_equals_botocore(method, key, query, body, headers):
    """Methods, sub-resources, bodies and keys with dot segments, which S3 signs as they are."""
    # Over http botocore always signs the body's hash, as the tool does.
    environment = {**KEYS, **TOKEN, "AWS_ENDPOINT_URL": "http://127.0.0.1:9000"}
    options = [f"--method={method}", *(f"--query={name}={value}" for name, value in query)]
    if body:
        options.append(f"--body={body}")
    url, sent = run_tool(f"s3://my-bucket/{key}", environment, headers, options)

    base = "http://127.0.0.1:9000/my-bucket/" + quote(key, safe="/~")
    parameters = "&".join(name if not value else f"{name}={quote(value, safe='-_.~')}"
                          for name, value in query)
    assert url == base + (f"?{parameters}" if parameters else "")

    expected = botocore_headers(base, headers, KEYS["AWS_ACCESS_KEY_ID"],
                                KEYS["AWS_SECRET_ACCESS_KEY"], TOKEN["AWS_SESSION_TOKEN"],
                                "us-east-1", method, dict(query), body.encode())
    assert sent.keys() == expected.keys()
    assert same_authorization(sent.pop("authorization")) == same_authorization(
        expected.pop("authorization"))
    assert sent == expected
